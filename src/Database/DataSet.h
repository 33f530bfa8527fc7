#pragma once
// TDataSet: the record set every driver returns and the in-memory table the marker
// language and the report run work on. Fields are defined up front; records are read
// from the first on with First/Next/Eof, fields by index or by name.
//
// Storage is compact: each cell is 16 bytes (a kind tag plus a number or an offset into
// one text arena per data set), so a large result costs little more than its text.
// NULL is its own kind, distinct from empty text.
//
// Not thread-safe: one data set serves one thread at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum class TFieldType : uint8_t { ftString, ftInteger, ftFloat, ftBoolean, ftDateTime, ftBlob };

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
  bool IsNull(int field) const { return CellAt(FCursor, field).Kind == TValue::vkNull; }
  std::string AsString(int field) const { return StringAt(FCursor, field); }
  // Borrowed text of a text or blob cell; valid until the data set is next modified.
  std::string_view TextView(int field) const { return TextViewAt(FCursor, field); }
  std::optional<double> AsNumber(int field) const { return NumberAt(FCursor, field); }
  double AsFloat(int field) const { return NumberAt(FCursor, field).value_or(0.0); }
  int64_t AsInteger(int field) const;
  TValue GetValue(int field) const { return ValueAt(FCursor, field); }
  TValue::TKind KindOf(int field) const { return CellAt(FCursor, field).Kind; }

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
  TValue::TKind KindAt(size_t row, int field) const { return CellAt(row, field).Kind; }
  bool IsNullAt(size_t row, int field) const { return CellAt(row, field).Kind == TValue::vkNull; }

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

  // Bytes held by cells and text (for diagnostics and benchmarks).
  size_t MemoryUsed() const;

 private:
  struct TCellData {
    TValue::TKind Kind = TValue::vkNull;
    uint32_t Len = 0;   // text length for text and blob cells
    union {
      int64_t Int;
      double Float;
      uint64_t Offset;  // into FText for text and blob cells
    };
    TCellData() : Int(0) {}
  };
  static_assert(sizeof(TCellData) == 16);

  const TCellData& CellAt(size_t row, int field) const;
  TCellData* MutableCell(size_t row, int field);
  void StoreText(TCellData& cell, std::string_view text, TValue::TKind kind);
  void RebuildIndex();
  void MaybeCompact();

  std::vector<TFieldDef> FFields;
  std::unordered_map<std::string, int> FIndex;  // exact names
  std::vector<TCellData> FCells;                // row-major
  std::string FText;                            // text arena
  size_t FGarbage = 0;                          // arena bytes no cell refers to
  size_t FRowCount = 0;
  size_t FCursor = 0;
};

using TDataSetPtr = std::unique_ptr<TDataSet>;
