/*
 * Keeps records in blocks of BlockRows rows, each cell an 8-byte payload plus a kind byte at
 * CellIndex, and keeps text and blob bytes in an append-only arena of chunks. A text payload holds
 * the chunk index in its high 32 bits and the byte offset in its low 32 bits; at that offset sit a
 * varint length and the bytes. Overwriting or deleting a text cell leaves its bytes in place and
 * adds their size to FGarbage, and MaybeCompact copies the live texts into new chunks once enough
 * is garbage. Reads go through KindRaw, which gives NULL for any cell out of range, and then
 * decode ValueRaw by kind.
 */
#include "Database/DataSet.h"

#include <algorithm>
#include <cstring>

#include "Base/Errors.h"
#include "Base/StrUtils.h"

// Date-times share the float branch, so they read as a day count such as 45000.5, not as a date.
std::string TValue::AsString() const {
  switch (FKind) {
    case vkNull: return "";
    case vkInteger: return StrUtils::IntToStr(FInt);
    case vkBoolean: return FInt ? "True" : "False";
    case vkFloat:
    case vkDateTime: return StrUtils::FormatGeneralNumber(FFloat);
    case vkText:
    case vkBlob: return FText;
  }
  return "";
}

// Kind is compared first: Integer(1) and Boolean(true) both hold FInt 1 but are unequal, and a NaN
// float is unequal to itself.
bool TValue::operator==(const TValue& o) const {
  if (FKind != o.FKind) return false;
  switch (FKind) {
    case vkNull: return true;
    case vkInteger:
    case vkBoolean: return FInt == o.FInt;
    case vkFloat:
    case vkDateTime: return FFloat == o.FFloat;
    case vkText:
    case vkBlob: return FText == o.FText;
  }
  return false;
}

int TDataSet::AddField(std::string name, TFieldType type, int32_t size) {
  // A new field would change the row width that CellIndex multiplies by, so every stored row would
  // be read at the wrong offsets.
  if (FRowCount != 0) throw EDBError("Fields cannot be added to a data set that holds records");
  FFields.push_back(TFieldDef{std::move(name), type, size});
  int idx = int(FFields.size()) - 1;
  FIndex.emplace(FFields.back().Name, idx);  // keeps the first of duplicate names
  return idx;
}

int TDataSet::FindField(std::string_view name) const {
  auto it = FIndex.find(name);
  return it == FIndex.end() ? -1 : it->second;
}

// Names that differ only in case resolve to the earliest such field, unless an exact match exists.
int TDataSet::FindFieldCI(std::string_view name) const {
  int i = FindField(name);
  if (i >= 0) return i;
  for (size_t k = 0; k < FFields.size(); ++k)
    if (StrUtils::SameText(FFields[k].Name, name)) return int(k);
  return -1;
}

void TDataSet::CopyStructure(const TDataSet& other) {
  FFields = other.FFields;
  // Records laid out for the old width cannot stay, so they are dropped before the index is
  // rebuilt for the copied names.
  ClearRecords();
  RebuildIndex();
}

void TDataSet::RenameField(int index, std::string name) {
  if (index < 0 || size_t(index) >= FFields.size()) return;
  FFields[size_t(index)].Name = std::move(name);
  // Rebuilt whole rather than patched: with duplicate names, the old name may still belong to a
  // later field, which must keep being found.
  RebuildIndex();
}

void TDataSet::RebuildIndex() {
  FIndex.clear();
  for (size_t k = 0; k < FFields.size(); ++k) FIndex.emplace(FFields[k].Name, int(k));
}

// ----- cells -----

uint8_t TDataSet::KindRaw(size_t row, int field) const {
  // ValueRaw does no checks; callers read the kind here first, and only a non-NULL kind proves the
  // cell exists.
  if (!ValidCell(row, field)) return TValue::vkNull;
  return FBlocks[row >> BlockShift].Kinds[CellIndex(row, field)];
}

uint64_t TDataSet::ValueRaw(size_t row, int field) const {
  return FBlocks[row >> BlockShift].Values[CellIndex(row, field)];
}

// Unchecked. The pointers stay valid until a block's vectors are resized (Append, DeleteAt) or
// replaced (Reorder).
TDataSet::TCellRef TDataSet::Cell(size_t row, int field) {
  TBlock& b = FBlocks[row >> BlockShift];
  size_t i = CellIndex(row, field);
  return TCellRef{&b.Values[i], &b.Kinds[i]};
}

namespace {

// Seven bits per byte: 127 takes 1 byte, 128 and 300 take 2.
size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

template <class T>
T FromBits(uint64_t bits) {
  T v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

template <class T>
uint64_t ToBits(T v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof v);
  return bits;
}

}  // namespace

std::string_view TDataSet::TextOf(uint64_t payload) const { return TextIn(FChunks, payload); }

// A copy allocates just Size bytes, so it is full; the next text added to a copied data set always
// opens a new chunk.
TDataSet::TChunk::TChunk(const TChunk& o) : Data(o.Size ? new char[o.Size] : nullptr), Size(o.Size), Capacity(o.Size) {
  if (Size) std::memcpy(Data.get(), o.Data.get(), Size);
}

TDataSet::TChunk& TDataSet::TChunk::operator=(const TChunk& o) {
  if (this != &o) *this = TChunk(o);
  return *this;
}

// Static so that MaybeCompact can read chunks it has already taken out of FChunks. The length is
// base-128, low bits first: bytes 0xAC 0x02 give 0x2C + (2 << 7) = 300.
std::string_view TDataSet::TextIn(const std::vector<TChunk>& chunks, uint64_t payload) {
  if (payload == EmptyText) return {};
  const TChunk& chunk = chunks[payload >> 32];
  const unsigned char* p = reinterpret_cast<const unsigned char*>(chunk.Data.get()) + (payload & 0xffffffffu);
  uint64_t len = 0;
  for (int shift = 0;; shift += 7) {
    len |= uint64_t(*p & 0x7f) << shift;
    if (!(*p++ & 0x80)) break;
  }
  return std::string_view(reinterpret_cast<const char*>(p), size_t(len));
}

// A 300-byte text takes 2 + 300 = 302 arena bytes; the empty text takes none.
size_t TDataSet::StoredSize(uint64_t payload) const {
  if (payload == EmptyText) return 0;
  size_t len = TextOf(payload).size();
  return VarintSize(len) + len;
}

// Empty text takes no arena bytes and gets the EmptyText payload.
uint64_t TDataSet::AppendToArena(std::string_view text) {
  if (text.empty()) return EmptyText;
  if (text.size() > UINT32_MAX) throw EDBError("Text value too large");
  const size_t need = VarintSize(text.size()) + text.size();
  if (FChunks.empty() || FChunks.back().Capacity - FChunks.back().Size < need) {
    // Chunks double from 4 KiB up to 1 MiB; a larger text gets a chunk of its own size.
    size_t cap = FChunks.empty() ? 4096 : std::min<size_t>(std::max<size_t>(FChunks.back().Capacity * 2, 4096), 1 << 20);
    FChunks.emplace_back(std::max(cap, need));
  }
  TChunk& chunk = FChunks.back();
  // Taken before Size advances, so the offset points at the text's length varint.
  uint64_t payload = (uint64_t(FChunks.size() - 1) << 32) | uint64_t(chunk.Size);
  char* out = chunk.Data.get() + chunk.Size;
  uint64_t len = text.size();
  // Same encoding TextIn decodes: low seven bits first, high bit set while more bytes follow.
  while (len >= 0x80) {
    *out++ = char(uint8_t(len) | 0x80);
    len >>= 7;
  }
  *out++ = char(len);
  std::memcpy(out, text.data(), text.size());
  chunk.Size += need;
  FArenaBytes += need;
  return payload;
}

// Must run before the cell's payload is overwritten, since it measures the old text; the bytes
// themselves stay until compaction.
void TDataSet::Release(TCellRef cell) {
  if (IsTextKind(*cell.Kind)) FGarbage += StoredSize(*cell.Value);
}

// No compaction here: the text passed in may point into this arena, and compacting replaces those
// chunks. Callers compact after the copy is made.
void TDataSet::StoreText(TCellRef cell, std::string_view text, TValue::TKind kind) {
  Release(cell);
  *cell.Value = AppendToArena(text);
  *cell.Kind = kind;
}

// ----- reading -----

std::string_view TDataSet::TextViewAt(size_t row, int field) const {
  if (!IsTextKind(KindRaw(row, field))) return {};
  return TextOf(ValueRaw(row, field));
}

// Integer payloads are cast back to int64, so -5 stored as its 64-bit pattern prints as -5.
std::string TDataSet::StringAt(size_t row, int field) const {
  const uint8_t kind = KindRaw(row, field);
  switch (kind) {
    case TValue::vkNull: return "";
    case TValue::vkInteger: return StrUtils::IntToStr(int64_t(ValueRaw(row, field)));
    case TValue::vkBoolean: return ValueRaw(row, field) ? "True" : "False";
    case TValue::vkFloat:
    case TValue::vkDateTime: return StrUtils::FormatGeneralNumber(FromBits<double>(ValueRaw(row, field)));
    case TValue::vkText:
    case TValue::vkBlob: return std::string(TextOf(ValueRaw(row, field)));
  }
  return "";
}

std::optional<double> TDataSet::NumberAt(size_t row, int field) const {
  switch (KindRaw(row, field)) {
    // Cast to int64 before double, so -1 reads as -1.0, not about 1.8e19.
    case TValue::vkInteger: return double(int64_t(ValueRaw(row, field)));
    case TValue::vkBoolean: return double(ValueRaw(row, field));
    case TValue::vkFloat:
    case TValue::vkDateTime: return FromBits<double>(ValueRaw(row, field));
    case TValue::vkText: return StrUtils::ParseNumber(TextOf(ValueRaw(row, field)));
    // NULL and blobs end here.
    default: return std::nullopt;
  }
}

// Integers and booleans are returned exactly, without a trip through double that would lose digits
// above 2^53. Otherwise NaN, no number, or a value beyond about ±9.2e18 gives 0, and the rest is
// truncated toward zero: 2.9 gives 2, text "-3.7" gives -3.
int64_t TDataSet::AsInteger(int field) const {
  const uint8_t kind = KindRaw(FCursor, field);
  if (kind == TValue::vkInteger || kind == TValue::vkBoolean) return int64_t(ValueRaw(FCursor, field));
  auto n = NumberAt(FCursor, field);
  if (!n || *n != *n || *n >= 9.2e18 || *n <= -9.2e18) return 0;
  return int64_t(*n);
}

TValue TDataSet::ValueAt(size_t row, int field) const {
  switch (KindRaw(row, field)) {
    case TValue::vkNull: return TValue();
    case TValue::vkInteger: return TValue::Integer(int64_t(ValueRaw(row, field)));
    case TValue::vkBoolean: return TValue::Boolean(ValueRaw(row, field) != 0);
    case TValue::vkFloat: return TValue::Float(FromBits<double>(ValueRaw(row, field)));
    case TValue::vkDateTime: return TValue::DateTime(FromBits<double>(ValueRaw(row, field)));
    case TValue::vkText: return TValue::Text(std::string(TextOf(ValueRaw(row, field))));
    case TValue::vkBlob: return TValue::Blob(std::string(TextOf(ValueRaw(row, field))));
  }
  return TValue();
}

// ----- editing -----

void TDataSet::Append() {
  // FBlocks.size() << BlockShift is the room in all blocks; with 4096 rows in one block the count
  // equals it, and a second block starts. Zero blocks and zero rows also count as full.
  if (FRowCount == FBlocks.size() << BlockShift) {  // every block is full
    FBlocks.emplace_back();
    // A second block means a large result: each later block is sized whole at once
    // rather than grown row by row through a dozen copies.
    if (FBlocks.size() > 1) {
      FBlocks.back().Values.reserve(BlockRows * FFields.size());
      FBlocks.back().Kinds.reserve(BlockRows * FFields.size());
    }
  }
  TBlock& b = FBlocks.back();
  // The new row's cells go on the end of the last block, so each row's cells stay contiguous.
  b.Values.resize(b.Values.size() + FFields.size(), 0);
  b.Kinds.resize(b.Kinds.size() + FFields.size(), TValue::vkNull);
  FCursor = FRowCount++;
}

// A cell out of range is ignored. A NULL value stores payload 0 after releasing any old text.
void TDataSet::SetValueAt(size_t row, int field, const TValue& v) {
  if (!ValidCell(row, field)) return;
  TCellRef c = Cell(row, field);
  if (v.Kind() == TValue::vkText || v.Kind() == TValue::vkBlob) {
    StoreText(c, v.TextRaw(), v.Kind());
    MaybeCompact();
    return;
  }
  Release(c);
  *c.Kind = v.Kind();
  switch (v.Kind()) {
    case TValue::vkInteger:
    case TValue::vkBoolean: *c.Value = uint64_t(v.AsIntegerRaw()); break;
    case TValue::vkFloat:
    case TValue::vkDateTime: *c.Value = ToBits(v.AsFloatRaw()); break;
    default: *c.Value = 0; break;
  }
}

void TDataSet::SetText(int field, std::string_view text) {
  if (!ValidCell(FCursor, field)) return;
  StoreText(Cell(FCursor, field), text, TValue::vkText);
  MaybeCompact();
}

void TDataSet::SetBlob(int field, std::string_view data) {
  if (!ValidCell(FCursor, field)) return;
  StoreText(Cell(FCursor, field), data, TValue::vkBlob);
  MaybeCompact();
}

void TDataSet::SetInteger(int field, int64_t v) {
  if (!ValidCell(FCursor, field)) return;
  TCellRef c = Cell(FCursor, field);
  Release(c);
  *c.Kind = TValue::vkInteger;
  *c.Value = uint64_t(v);
}

void TDataSet::SetFloat(int field, double v) {
  if (!ValidCell(FCursor, field)) return;
  TCellRef c = Cell(FCursor, field);
  Release(c);
  *c.Kind = TValue::vkFloat;
  *c.Value = ToBits(v);
}

// A NULL source, including a source field of -1 or out of range, leaves the destination untouched,
// which relies on the fresh record being all NULL. Text is copied into this arena, because the
// payload means nothing outside its own arena.
void TDataSet::CopyCell(const TDataSet& src, size_t srcRow, int srcField, int field) {
  const uint8_t kind = src.KindRaw(srcRow, srcField);
  if (kind == TValue::vkNull) return;
  TCellRef d = Cell(FCursor, field);
  if (IsTextKind(kind)) {
    StoreText(d, src.TextOf(src.ValueRaw(srcRow, srcField)), TValue::TKind(kind));
  } else {
    *d.Kind = kind;
    *d.Value = src.ValueRaw(srcRow, srcField);
  }
}

void TDataSet::AppendRecordFrom(const TDataSet& src, size_t srcRow) {
  Append();
  // Fields beyond the narrower of the two sets get no copy.
  int n = std::min(FieldCount(), src.FieldCount());
  for (int f = 0; f < n; ++f) CopyCell(src, srcRow, f, f);
}

void TDataSet::AppendRecordFrom(const TDataSet& src, size_t srcRow, const std::vector<int>& srcFields) {
  Append();
  size_t n = std::min(FFields.size(), srcFields.size());
  for (size_t f = 0; f < n; ++f) CopyCell(src, srcRow, srcFields[f], int(f));  // -1 or out of range: NULL
}

// Moving payloads leaves arena bytes where they are, so only the deleted row's texts become
// garbage. Rows move cell by cell through Cell, since they may cross a block boundary.
void TDataSet::DeleteAt(size_t row) {
  if (row >= FRowCount) return;
  const size_t w = FFields.size();
  for (size_t f = 0; f < w; ++f) Release(Cell(row, int(f)));
  // Later records move up by one, across block boundaries.
  for (size_t r = row; r + 1 < FRowCount; ++r)
    for (size_t f = 0; f < w; ++f) {
      TCellRef to = Cell(r, int(f));
      TCellRef from = Cell(r + 1, int(f));
      *to.Value = *from.Value;
      *to.Kind = *from.Kind;
    }
  --FRowCount;
  TBlock& last = FBlocks.back();
  // The vacated slots are always the last row's. With 4097 rows, deleting one leaves 4096 and an
  // empty second block, which is dropped, so Append's full-block test stays true.
  last.Values.resize(last.Values.size() - w);
  last.Kinds.resize(last.Kinds.size() - w);
  if (last.Kinds.empty() && (FRowCount & (BlockRows - 1)) == 0) FBlocks.pop_back();
  // The index is kept, so it now names the record that followed the deleted one.
  if (FCursor > FRowCount) FCursor = FRowCount;
  MaybeCompact();
}

void TDataSet::Delete() { DeleteAt(FCursor); }

// Drops the arena as well; field definitions stay.
void TDataSet::ClearRecords() {
  FBlocks.clear();
  FChunks.clear();
  FArenaBytes = 0;
  FGarbage = 0;
  FRowCount = 0;
  FCursor = 0;
}

// Records are copied into fresh blocks of the same sizes; text payloads are copied as they are and
// keep pointing at the same arena bytes. With newOrder {2, 0, 1}, old record 2 becomes record 0.
void TDataSet::Reorder(const std::vector<size_t>& newOrder) {
  if (newOrder.size() != FRowCount) throw EDBError("Reorder: wrong record count");
  for (size_t from : newOrder)
    if (from >= FRowCount) throw EDBError("Reorder: index out of range");
  const size_t w = FFields.size();
  std::vector<TBlock> blocks(FBlocks.size());
  for (size_t k = 0; k < blocks.size(); ++k) {
    blocks[k].Values.resize(FBlocks[k].Values.size());
    blocks[k].Kinds.resize(FBlocks[k].Kinds.size());
  }
  for (size_t i = 0; i < FRowCount; ++i) {
    const size_t from = newOrder[i];
    const TBlock& src = FBlocks[from >> BlockShift];
    TBlock& dst = blocks[i >> BlockShift];
    const size_t s = (from & (BlockRows - 1)) * w, d = (i & (BlockRows - 1)) * w;
    std::copy_n(src.Values.begin() + long(s), w, dst.Values.begin() + long(d));
    std::copy_n(src.Kinds.begin() + long(s), w, dst.Kinds.begin() + long(d));
  }
  FBlocks.swap(blocks);
}

void TDataSet::SwapRecords(size_t a, size_t b) {
  if (a >= FRowCount || b >= FRowCount || a == b) return;
  for (int f = 0; f < FieldCount(); ++f) {
    TCellRef x = Cell(a, f), y = Cell(b, f);
    std::swap(*x.Value, *y.Value);
    std::swap(*x.Kind, *y.Kind);
  }
}

// With n 10000 and 3 fields, 4096 × 3 = 12288 cells are reserved, since the first block never
// holds more.
void TDataSet::Reserve(size_t n) {
  // Only the first block is sized ahead; later blocks are allocated whole as they fill.
  if (FBlocks.empty() && n) FBlocks.emplace_back();
  if (FBlocks.size() == 1) {
    size_t cells = std::min(n, BlockRows) * FFields.size();
    FBlocks[0].Values.reserve(cells);
    FBlocks[0].Kinds.reserve(cells);
  }
}

// Only kind tags change; payloads keep pointing at the same bytes, which both kinds store alike.
void TDataSet::BlobsAsText() {
  for (TBlock& b : FBlocks)
    for (size_t i = 0; i < b.Kinds.size(); ++i)
      if (b.Kinds[i] == TValue::vkBlob) b.Kinds[i] = TValue::vkText;
  for (TFieldDef& f : FFields)
    if (f.DataType == TFieldType::ftBlob) f.DataType = TFieldType::ftString;
}

// Capacities, not sizes, so reserved but unused room counts.
size_t TDataSet::MemoryUsed() const {
  size_t bytes = FBlocks.capacity() * sizeof(TBlock);
  for (const TBlock& b : FBlocks) bytes += b.Values.capacity() * sizeof(uint64_t) + b.Kinds.capacity();
  for (const TChunk& c : FChunks) bytes += c.Capacity;
  return bytes;
}

// Rewrites the arena once most of it is unreferenced, so repeated edits stay bounded.
void TDataSet::MaybeCompact() {
  // Both must hold: at least 4096 garbage bytes and at least half the arena. With 10000 arena
  // bytes, 5000 garbage compacts and 3000 does not. The old chunks stay alive in old until every
  // live text is copied out of them.
  if (FGarbage < 4096 || FGarbage * 2 < FArenaBytes) return;
  std::vector<TChunk> old;
  old.swap(FChunks);
  FArenaBytes = 0;
  FGarbage = 0;
  for (TBlock& b : FBlocks)
    for (size_t i = 0; i < b.Kinds.size(); ++i)
      if (IsTextKind(b.Kinds[i])) b.Values[i] = AppendToArena(TextIn(old, b.Values[i]));
}
