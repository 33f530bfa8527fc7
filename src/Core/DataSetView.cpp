/*
 * Out-of-line view operations: Reorder and Truncate build a fresh row list instead of editing the
 * shared one, and Copy materialises the view's records into a new set.
 */
#include "Core/DataSetView.h"

#include <algorithm>
#include <numeric>

#include "Base/Errors.h"

void TDataSetView::Reorder(const std::vector<size_t>& AOrder) {
  const size_t n = RecordCount();
  std::vector<size_t> next;
  next.reserve(AOrder.size());
  for (size_t i : AOrder) {
    // Throwing before the assignment leaves the view unchanged; translating through SetRow
    // composes the new order with any earlier narrowing.
    if (i >= n) throw EDBError("Reorder: index out of range");
    next.push_back(SetRow(i));
  }
  FRows = std::make_shared<const std::vector<size_t>>(std::move(next));
  FWhole = false;
}

void TDataSetView::Truncate(size_t ACount) {
  if (ACount >= RecordCount()) return;
  std::vector<size_t> rows(ACount);
  // A whole view's first ACount records are set rows 0..ACount-1.
  if (FWhole) std::iota(rows.begin(), rows.end(), size_t(0));
  else std::copy(FRows->begin(), FRows->begin() + ptrdiff_t(ACount), rows.begin());
  FRows = std::make_shared<const std::vector<size_t>>(std::move(rows));
  FWhole = false;
}

TDataSetPtr TDataSetView::Copy() const {
  auto out = std::make_unique<TDataSet>();
  // A null set gives an empty set with no fields.
  if (!FSet) return out;
  out->CopyStructure(*FSet);
  const size_t n = RecordCount();
  out->Reserve(n);
  for (size_t i = 0; i < n; ++i) out->AppendRecordFrom(*FSet, SetRow(i));
  out->First();
  return out;
}
