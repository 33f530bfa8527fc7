#pragma once
// TDataSet: the record set every driver returns and the in-memory table the marker
// language and the report run work on. Fields are defined up front; records are read
// from the first on with First/Next/Eof, fields by index or by name.
//
// Storage is compact: each cell is 9 bytes (a kind tag plus a number or a reference into
// one text arena per data set), so a large result costs little more than its text.
// NULL is its own kind, distinct from empty text.
//
// Not thread-safe: one data set serves one thread at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What a column holds, as its database declares it. Values keep their own kind (a
// server driver gives text); the field's kind says how a report cell takes them.
enum class TFieldType : uint8_t { ftString, ftInteger, ftFloat, ftBoolean, ftDateTime, ftBlob, ftDate, ftTime };

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftString;
  int32_t Size = 0;  // declared text size where the driver knows it; 0 otherwise
};

// A value passed into or read out of a data set (owning).
class TValue {
 public:
  enum TKind : uint8_t { vkNull, vkInteger, vkFloat, vkBoolean, vkDateTime, vkText, vkBlob };

  TValue() = default;
  static TValue Null() { return TValue(); }
  static TValue Integer(int64_t v) { TValue r; r.FKind = vkInteger; r.FInt = v; return r; }
  static TValue Float(double v) { TValue r; r.FKind = vkFloat; r.FFloat = v; return r; }
  static TValue Boolean(bool v) { TValue r; r.FKind = vkBoolean; r.FInt = v ? 1 : 0; return r; }
  // Days since 1899-12-30 with the time as fraction, as spreadsheets count.
  static TValue DateTime(double v) { TValue r; r.FKind = vkDateTime; r.FFloat = v; return r; }
  static TValue Text(std::string v) { TValue r; r.FKind = vkText; r.FText = std::move(v); return r; }
  static TValue Blob(std::string v) { TValue r; r.FKind = vkBlob; r.FText = std::move(v); return r; }

  TKind Kind() const { return FKind; }
  bool IsNull() const { return FKind == vkNull; }
  int64_t AsIntegerRaw() const { return FInt; }
  double AsFloatRaw() const { return FFloat; }
  const std::string& TextRaw() const { return FText; }
  // Text form as the data set's AsString gives it.
  std::string AsString() const;

  bool operator==(const TValue& o) const;

 private:
  TKind FKind = vkNull;
  int64_t FInt = 0;
  double FFloat = 0;
  std::string FText;
};

class TDataSet {
 public:
  TDataSet() = default;
  TDataSet(const TDataSet&) = default;
  TDataSet& operator=(const TDataSet&) = default;
  TDataSet(TDataSet&&) = default;
  TDataSet& operator=(TDataSet&&) = default;

  // ----- field definitions (before the first record is appended) -----
  int AddField(std::string name, TFieldType type = TFieldType::ftString, int32_t size = 0);
  int FieldCount() const { return int(FFields.size()); }
  const TFieldDef& FieldDef(int index) const { return FFields[size_t(index)]; }
  const std::vector<TFieldDef>& FieldDefs() const { return FFields; }
  // Exact name lookup (hashed); -1 when absent. Duplicate names: the first wins.
  int FindField(std::string_view name) const;
  // Exact first, then ignoring ASCII case; -1 when absent.
  int FindFieldCI(std::string_view name) const;
  // Copies the field definitions of another data set (no records).
  void CopyStructure(const TDataSet& other);
  // Gives field index a new name (also while records are held); refusing a name the
  // set holds already is the caller's part.
  void RenameField(int index, std::string name);

  // ----- navigation -----
  size_t RecordCount() const { return FRowCount; }
  bool IsEmpty() const { return FRowCount == 0; }
  void First() { FCursor = 0; }
  void Last() { FCursor = FRowCount ? FRowCount - 1 : 0; }
  void Next() { if (FCursor < FRowCount) ++FCursor; }
  void Prior() { if (FCursor > 0) --FCursor; }
  bool Eof() const { return FCursor >= FRowCount; }
  bool Bof() const { return FCursor == 0; }
  // 0-based index of the current record (== RecordCount() at end of data).
  size_t RecNo() const { return FCursor; }
  void SetRecNo(size_t index) { FCursor = index < FRowCount ? index : FRowCount; }

  // ----- values of the current record (index checked: out of range reads as NULL) -----
  bool IsNull(int field) const { return KindRaw(FCursor, field) == TValue::vkNull; }
  std::string AsString(int field) const { return StringAt(FCursor, field); }
  // Borrowed text of a text or blob cell; valid until the data set is next modified.
  std::string_view TextView(int field) const { return TextViewAt(FCursor, field); }
  std::optional<double> AsNumber(int field) const { return NumberAt(FCursor, field); }
  double AsFloat(int field) const { return NumberAt(FCursor, field).value_or(0.0); }
  int64_t AsInteger(int field) const;
  TValue GetValue(int field) const { return ValueAt(FCursor, field); }
  TValue::TKind KindOf(int field) const { return TValue::TKind(KindRaw(FCursor, field)); }

  // By name (exact, then ignoring case); an unknown name reads as NULL.
  bool IsNull(std::string_view name) const { return IsNull(FindFieldCI(name)); }
  std::string AsString(std::string_view name) const { return AsString(FindFieldCI(name)); }

  // ----- random access by record index -----
  std::string StringAt(size_t row, int field) const;
  std::string_view TextViewAt(size_t row, int field) const;
  // Integer, float, boolean and date cells as numbers; text that reads as a number
  // (see StrUtils::ParseNumber); nullopt otherwise (NULL, other text, blobs).
  std::optional<double> NumberAt(size_t row, int field) const;
  TValue ValueAt(size_t row, int field) const;
  TValue::TKind KindAt(size_t row, int field) const { return TValue::TKind(KindRaw(row, field)); }
  bool IsNullAt(size_t row, int field) const { return KindRaw(row, field) == TValue::vkNull; }

  // ----- editing -----
  // Appends a record with every field NULL and makes it current.
  void Append();
  void SetValue(int field, const TValue& v) { SetValueAt(FCursor, field, v); }
  void SetNull(int field) { SetValueAt(FCursor, field, TValue()); }
  void SetText(int field, std::string_view text);
  void SetBlob(int field, std::string_view data);
  void SetInteger(int field, int64_t v);
  void SetFloat(int field, double v);
  void SetValueAt(size_t row, int field, const TValue& v);
  // Appends a copy of record srcRow of src (same field layout by position; values copied
  // as they are, NULL stays NULL).
  void AppendRecordFrom(const TDataSet& src, size_t srcRow);
  // Appends a record whose field k is a copy of field srcFields[k] of record srcRow of
  // src (values as they are); an index of -1 or out of range leaves the field NULL.
  void AppendRecordFrom(const TDataSet& src, size_t srcRow, const std::vector<int>& srcFields);
  // Deletes the current record; the cursor stays on the record that followed it.
  void Delete();
  void DeleteAt(size_t row);
  void ClearRecords();
  // Puts the records in the given order: newOrder[i] is the old index of record i.
  void Reorder(const std::vector<size_t>& newOrder);
  void SwapRecords(size_t a, size_t b);
  // Reserves room for n records.
  void Reserve(size_t n);
  // Every binary value becomes a text of its bytes, so that every value reads as text
  // (numbers stay numbers, read as their text; NULL stays NULL, read as empty text).
  void BlobsAsText();

  // Bytes held by cells and text (for diagnostics and benchmarks).
  size_t MemoryUsed() const;

 private:
  // Rows live in blocks of BlockRows records (the last one grows as needed), so a large
  // result never reallocates what it already holds. Each cell is an 8-byte payload and a
  // kind byte: the number itself, or for text a reference into the arena, whose chunks
  // never move either. A text is stored as a varint length followed by its bytes.
  static constexpr size_t BlockShift = 12;
  static constexpr size_t BlockRows = size_t(1) << BlockShift;
  static constexpr uint64_t EmptyText = ~uint64_t(0);  // payload of a text of length 0

  struct TBlock {
    std::vector<uint64_t> Values;  // row-major within the block
    std::vector<uint8_t> Kinds;    // TValue::TKind of each cell
  };
  // A chunk of the text arena. Its buffer never moves or grows, so a text's bytes stay
  // where they are while other texts are added (even a text taken from this arena).
  struct TChunk {
    std::unique_ptr<char[]> Data;
    size_t Size = 0, Capacity = 0;
    TChunk() = default;
    explicit TChunk(size_t capacity) : Data(new char[capacity]), Capacity(capacity) {}
    TChunk(const TChunk& o);  // copies hold just the bytes in use
    TChunk& operator=(const TChunk& o);
    TChunk(TChunk&&) noexcept = default;
    TChunk& operator=(TChunk&&) noexcept = default;
  };
  struct TCellRef {
    uint64_t* Value;
    uint8_t* Kind;
  };

  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };

  static bool IsTextKind(uint8_t k) { return k == TValue::vkText || k == TValue::vkBlob; }
  bool ValidCell(size_t row, int field) const {
    return row < FRowCount && field >= 0 && size_t(field) < FFields.size();
  }
  size_t CellIndex(size_t row, int field) const {
    return (row & (BlockRows - 1)) * FFields.size() + size_t(field);
  }
  uint8_t KindRaw(size_t row, int field) const;
  uint64_t ValueRaw(size_t row, int field) const;
  TCellRef Cell(size_t row, int field);
  std::string_view TextOf(uint64_t payload) const;
  static std::string_view TextIn(const std::vector<TChunk>& chunks, uint64_t payload);
  size_t StoredSize(uint64_t payload) const;  // arena bytes the text takes
  // Stores text (or blob) into the cell, counting what it replaces as garbage.
  void StoreText(TCellRef cell, std::string_view text, TValue::TKind kind);
  uint64_t AppendToArena(std::string_view text);
  void Release(TCellRef cell);
  // Copies cell (srcRow, srcField) of src into field of the current record, which is NULL.
  void CopyCell(const TDataSet& src, size_t srcRow, int srcField, int field);
  void RebuildIndex();
  void MaybeCompact();

  std::vector<TFieldDef> FFields;
  std::unordered_map<std::string, int, TNameHash, std::equal_to<>> FIndex;  // exact names
  std::vector<TBlock> FBlocks;
  std::vector<TChunk> FChunks;       // the text arena
  size_t FArenaBytes = 0;            // bytes stored in the arena
  size_t FGarbage = 0;               // arena bytes no cell refers to
  size_t FRowCount = 0;
  size_t FCursor = 0;
};

using TDataSetPtr = std::unique_ptr<TDataSet>;
