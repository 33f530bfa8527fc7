#include "Database/DataSet.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Core/StrUtils.h"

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
  if (FRowCount != 0) throw std::logic_error("Fields cannot be added to a data set that holds records");
  FFields.push_back(TFieldDef{std::move(name), type, size});
  int idx = int(FFields.size()) - 1;
  FIndex.emplace(FFields.back().Name, idx);  // keeps the first of duplicate names
  return idx;
}

int TDataSet::FindField(std::string_view name) const {
  auto it = FIndex.find(std::string(name));
  return it == FIndex.end() ? -1 : it->second;
}

int TDataSet::FindFieldCI(std::string_view name) const {
  int i = FindField(name);
  if (i >= 0) return i;
  for (size_t k = 0; k < FFields.size(); ++k)
    if (StrUtils::SameText(FFields[k].Name, name)) return int(k);
  return -1;
}

void TDataSet::CopyStructure(const TDataSet& other) {
  FFields = other.FFields;
  FCells.clear();
  FText.clear();
  FGarbage = 0;
  FRowCount = 0;
  FCursor = 0;
  RebuildIndex();
}

void TDataSet::RebuildIndex() {
  FIndex.clear();
  for (size_t k = 0; k < FFields.size(); ++k) FIndex.emplace(FFields[k].Name, int(k));
}

const TDataSet::TCellData& TDataSet::CellAt(size_t row, int field) const {
  static const TCellData nullCell;
  if (row >= FRowCount || field < 0 || size_t(field) >= FFields.size()) return nullCell;
  return FCells[row * FFields.size() + size_t(field)];
}

TDataSet::TCellData* TDataSet::MutableCell(size_t row, int field) {
  if (row >= FRowCount || field < 0 || size_t(field) >= FFields.size()) return nullptr;
  return &FCells[row * FFields.size() + size_t(field)];
}

std::string_view TDataSet::TextViewAt(size_t row, int field) const {
  const TCellData& c = CellAt(row, field);
  if (c.Kind != TValue::vkText && c.Kind != TValue::vkBlob) return {};
  return std::string_view(FText.data() + c.Offset, c.Len);
}

std::string TDataSet::StringAt(size_t row, int field) const {
  const TCellData& c = CellAt(row, field);
  switch (c.Kind) {
    case TValue::vkNull: return "";
    case TValue::vkInteger: return StrUtils::IntToStr(c.Int);
    case TValue::vkBoolean: return c.Int ? "True" : "False";
    case TValue::vkFloat:
    case TValue::vkDateTime: return StrUtils::FormatGeneralNumber(c.Float);
    case TValue::vkText:
    case TValue::vkBlob: return std::string(FText.data() + c.Offset, c.Len);
  }
  return "";
}

std::optional<double> TDataSet::NumberAt(size_t row, int field) const {
  const TCellData& c = CellAt(row, field);
  switch (c.Kind) {
    case TValue::vkInteger:
    case TValue::vkBoolean: return double(c.Int);
    case TValue::vkFloat:
    case TValue::vkDateTime: return c.Float;
    case TValue::vkText: return StrUtils::ParseNumber(std::string_view(FText.data() + c.Offset, c.Len));
    default: return std::nullopt;
  }
}

int64_t TDataSet::AsInteger(int field) const {
  const TCellData& c = CellAt(FCursor, field);
  if (c.Kind == TValue::vkInteger || c.Kind == TValue::vkBoolean) return c.Int;
  auto n = NumberAt(FCursor, field);
  if (!n || *n != *n || *n >= 9.2e18 || *n <= -9.2e18) return 0;
  return int64_t(*n);
}

TValue TDataSet::ValueAt(size_t row, int field) const {
  const TCellData& c = CellAt(row, field);
  switch (c.Kind) {
    case TValue::vkNull: return TValue();
    case TValue::vkInteger: return TValue::Integer(c.Int);
    case TValue::vkBoolean: return TValue::Boolean(c.Int != 0);
    case TValue::vkFloat: return TValue::Float(c.Float);
    case TValue::vkDateTime: return TValue::DateTime(c.Float);
    case TValue::vkText: return TValue::Text(std::string(FText.data() + c.Offset, c.Len));
    case TValue::vkBlob: return TValue::Blob(std::string(FText.data() + c.Offset, c.Len));
  }
  return TValue();
}

void TDataSet::Append() {
  FCells.resize(FCells.size() + FFields.size());
  FCursor = FRowCount++;
}

void TDataSet::StoreText(TCellData& cell, std::string_view text, TValue::TKind kind) {
  if (text.size() > UINT32_MAX) throw std::length_error("Text value too large");
  if (cell.Kind == TValue::vkText || cell.Kind == TValue::vkBlob) FGarbage += cell.Len;
  cell.Kind = kind;
  cell.Offset = FText.size();
  cell.Len = uint32_t(text.size());
  FText.append(text);
}

void TDataSet::SetValueAt(size_t row, int field, const TValue& v) {
  TCellData* c = MutableCell(row, field);
  if (!c) return;
  if (v.Kind() == TValue::vkText || v.Kind() == TValue::vkBlob) {
    StoreText(*c, v.TextRaw(), v.Kind());
    MaybeCompact();
    return;
  }
  if (c->Kind == TValue::vkText || c->Kind == TValue::vkBlob) FGarbage += c->Len;
  c->Kind = v.Kind();
  c->Len = 0;
  switch (v.Kind()) {
    case TValue::vkInteger:
    case TValue::vkBoolean: c->Int = v.AsIntegerRaw(); break;
    case TValue::vkFloat:
    case TValue::vkDateTime: c->Float = v.AsFloatRaw(); break;
    default: c->Int = 0; break;
  }
}

void TDataSet::SetText(int field, std::string_view text) {
  TCellData* c = MutableCell(FCursor, field);
  if (!c) return;
  StoreText(*c, text, TValue::vkText);
  MaybeCompact();
}

void TDataSet::SetBlob(int field, std::string_view data) {
  TCellData* c = MutableCell(FCursor, field);
  if (!c) return;
  StoreText(*c, data, TValue::vkBlob);
  MaybeCompact();
}

void TDataSet::SetInteger(int field, int64_t v) { SetValueAt(FCursor, field, TValue::Integer(v)); }
void TDataSet::SetFloat(int field, double v) { SetValueAt(FCursor, field, TValue::Float(v)); }

void TDataSet::AppendRecordFrom(const TDataSet& src, size_t srcRow) {
  Append();
  int n = std::min(FieldCount(), src.FieldCount());
  for (int f = 0; f < n; ++f) {
    const TCellData& s = src.CellAt(srcRow, f);
    TCellData& d = FCells[FCursor * FFields.size() + size_t(f)];
    if (s.Kind == TValue::vkText || s.Kind == TValue::vkBlob)
      StoreText(d, std::string_view(src.FText.data() + s.Offset, s.Len), s.Kind);
    else
      d = s;
  }
}

void TDataSet::AppendRecordFrom(const TDataSet& src, size_t srcRow, const std::vector<int>& srcFields) {
  Append();
  size_t n = std::min(FFields.size(), srcFields.size());
  for (size_t f = 0; f < n; ++f) {
    const TCellData& s = src.CellAt(srcRow, srcFields[f]);
    TCellData& d = FCells[FCursor * FFields.size() + f];
    if (s.Kind == TValue::vkText || s.Kind == TValue::vkBlob)
      StoreText(d, std::string_view(src.FText.data() + s.Offset, s.Len), s.Kind);
    else
      d = s;
  }
}

void TDataSet::DeleteAt(size_t row) {
  if (row >= FRowCount) return;
  size_t w = FFields.size();
  for (size_t f = 0; f < w; ++f) {
    const TCellData& c = FCells[row * w + f];
    if (c.Kind == TValue::vkText || c.Kind == TValue::vkBlob) FGarbage += c.Len;
  }
  FCells.erase(FCells.begin() + long(row * w), FCells.begin() + long((row + 1) * w));
  --FRowCount;
  if (FCursor > FRowCount) FCursor = FRowCount;
  MaybeCompact();
}

void TDataSet::Delete() { DeleteAt(FCursor); }

void TDataSet::ClearRecords() {
  FCells.clear();
  FText.clear();
  FGarbage = 0;
  FRowCount = 0;
  FCursor = 0;
}

void TDataSet::Reorder(const std::vector<size_t>& newOrder) {
  if (newOrder.size() != FRowCount) throw std::invalid_argument("Reorder: wrong record count");
  size_t w = FFields.size();
  std::vector<TCellData> cells(FCells.size());
  for (size_t i = 0; i < FRowCount; ++i) {
    size_t from = newOrder[i];
    if (from >= FRowCount) throw std::invalid_argument("Reorder: index out of range");
    std::copy_n(FCells.begin() + long(from * w), w, cells.begin() + long(i * w));
  }
  FCells.swap(cells);
}

void TDataSet::SwapRecords(size_t a, size_t b) {
  if (a >= FRowCount || b >= FRowCount || a == b) return;
  size_t w = FFields.size();
  std::swap_ranges(FCells.begin() + long(a * w), FCells.begin() + long((a + 1) * w),
                   FCells.begin() + long(b * w));
}

void TDataSet::Reserve(size_t n) { FCells.reserve(n * FFields.size()); }

size_t TDataSet::MemoryUsed() const {
  return FCells.capacity() * sizeof(TCellData) + FText.capacity();
}

// Rewrites the arena once most of it is unreferenced, so repeated edits stay bounded.
void TDataSet::MaybeCompact() {
  if (FGarbage < 4096 || FGarbage * 2 < FText.size()) return;
  std::string fresh;
  fresh.reserve(FText.size() - FGarbage);
  for (auto& c : FCells)
    if (c.Kind == TValue::vkText || c.Kind == TValue::vkBlob) {
      uint64_t off = fresh.size();
      fresh.append(FText, c.Offset, c.Len);
      c.Offset = off;
    }
  FText.swap(fresh);
  FGarbage = 0;
}
