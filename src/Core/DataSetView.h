#pragma once
// TDataSetView: some records of a data set in an order of their own, read through
// without a copy. A chain's FILTER, SORTBY, FIRSTN and MAXN give each marker its own
// view of the run's cached set, so that no marker changes the rows another one reads:
// the set itself is never written through a view, and its cursor is never moved.
//
// A view holds the set by pointer: the set must outlive it. Not thread-safe, as the set.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <memory>
#include <vector>

#include "Database/DataSet.h"

class TDataSetView {
 public:
  TDataSetView() = default;
  // Every record of the set, in its order; a null set gives an empty view.
  TDataSetView(const TDataSet* ASet) : FSet(ASet) {}  // NOLINT: a set is a view of itself
  // The set's records ARows[0], ARows[1], ... (indexes into the set, each below its count).
  TDataSetView(const TDataSet* ASet, std::vector<size_t> ARows)
      : FSet(ASet), FWhole(false), FRows(std::make_shared<const std::vector<size_t>>(std::move(ARows))) {}

  const TDataSet* Set() const { return FSet; }
  explicit operator bool() const { return FSet != nullptr; }
  // Every record of the set in the set's own order.
  bool IsWhole() const { return FWhole; }

  size_t RecordCount() const { return !FSet ? 0 : FWhole ? FSet->RecordCount() : FRows ? FRows->size() : 0; }
  bool IsEmpty() const { return RecordCount() == 0; }
  int FieldCount() const { return FSet ? FSet->FieldCount() : 0; }
  const TFieldDef& FieldDef(int AField) const { return FSet->FieldDef(AField); }
  // The set's record that is record AIndex of the view.
  size_t SetRow(size_t AIndex) const { return FWhole ? AIndex : (*FRows)[AIndex]; }

  // Values of record AIndex of the view (field index checked as the set checks it).
  std::string StringAt(size_t AIndex, int AField) const { return FSet->StringAt(SetRow(AIndex), AField); }
  std::string_view TextViewAt(size_t AIndex, int AField) const { return FSet->TextViewAt(SetRow(AIndex), AField); }
  std::optional<double> NumberAt(size_t AIndex, int AField) const { return FSet->NumberAt(SetRow(AIndex), AField); }
  bool IsNullAt(size_t AIndex, int AField) const { return FSet->IsNullAt(SetRow(AIndex), AField); }
  TValue::TKind KindAt(size_t AIndex, int AField) const { return FSet->KindAt(SetRow(AIndex), AField); }

  // ----- the view's own records (the set stays as it is) -----
  // The records in a new order: AOrder[i] is the view's index of what becomes record i.
  void Reorder(const std::vector<size_t>& AOrder);
  // Only the first ACount records stay.
  void Truncate(size_t ACount);
  // Only the records whose view indexes are listed stay, in the listed order.
  void Keep(const std::vector<size_t>& AIndexes) { Reorder(AIndexes); }

  // A new set holding the view's records (fields and values as the set has them), on
  // its first record.
  TDataSetPtr Copy() const;

 private:
  const TDataSet* FSet = nullptr;
  bool FWhole = true;
  // Shared by copies, never changed in place: a copy of a view (a cached narrowing read
  // by every row of a table) costs no copy of its records.
  std::shared_ptr<const std::vector<size_t>> FRows;
};
