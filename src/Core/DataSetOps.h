#pragma once
// The chain operations that act on a whole data set: the row filter of FILTER, SORTBY,
// FIRSTN, MAXN, ADDNO, COLUMN, SKIPCOLUMN, LISTTEXT and SUM. Stateless; each call works
// on a set that the calling thread owns.
//
// The chain evaluator works on views (Core/DataSetView): FilterRows, SortRows and
// FirstRows narrow or reorder a view's records without touching the set, and ADDNO,
// COLUMN and SKIPCOLUMN copy a view into a new set (on its first record), or give null
// when they have nothing to do, in which case the caller keeps its input. The forms on
// a set are for callers that own one: ApplyFilterToDataSet copies, ApplySortToDataSet,
// ApplyFirstNToDataSet and ApplyMaxNToDataSet change the set itself and leave it on its
// first record.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/Errors.h"
#include "Core/DataSetView.h"
#include "Database/DataSet.h"

// The first field whose name equals the name ignoring ASCII case; -1 when none.
int FindFieldIgnoreCase(const TDataSet& ds, std::string_view name);
// The field a name from a template means, when the set stores some columns under other
// names (aliasMap: column name as the SQL returned it to field name; may be null): the
// map's entry, the set's own names, the map ignoring case, the own names ignoring case,
// in that order. -1 when none.
int FindFieldThroughAliases(const TDataSet& ds, std::string_view name,
                            const std::map<std::string, std::string>* aliasMap);

// Strict numeric reading of one cell as the text it reads as (a number as its general
// number text): nullopt for NULL and empty text (skipped, as SQL skips them);
// EMarkerError for any other text that is not a number.
std::optional<double> ReadNumberStrict(const TDataSet& ds, size_t row, int field);

// Blanks around the comparison operators (">=", "<=", "<>", ">", "<", "="), trimmed.
std::string NormalizeFilterExpr(std::string_view filter);

// Why a filter text cannot be read (ffNone: it can). The detail names the condition, or
// the field for ffUnknownField.
enum class TFilterFault { ffNone, ffEmptyCondition, ffParentheses, ffNoOperator, ffNoValue, ffUnknownField };

// What reading a filter found besides its records: its fault, and the unquoted words
// that name no field, which are compared as text ("grp = A" as "grp = 'A'").
struct TFilterCheck {
  TFilterFault Fault = TFilterFault::ffNone;
  std::string Detail;
  std::vector<std::string> TextWords;
};

// A filter text read once; holds for a record or not. OR binds looser than AND, both
// in any case, and parentheses group. A condition compares a field with a number, a
// quoted text, another field, or a word taken as text; IN, NOT IN, LIKE and NOT LIKE
// as written. Field names are looked up in the set given to Bind, ignoring case. A
// filter with a fault holds for no record.
class TRowFilter {
 public:
  explicit TRowFilter(std::string_view filter);
  ~TRowFilter();
  TRowFilter(const TRowFilter&) = delete;
  TRowFilter& operator=(const TRowFilter&) = delete;

  // After it, a field that the set lacks is the fault, and TextWords are known.
  void Bind(const TDataSet& ds);
  // Needs Bind on the same set first. May throw EMarkerError (numeric comparison on a
  // value that is not a number).
  bool Matches(const TDataSet& ds, size_t row) const;
  TFilterFault Fault() const { return FFault; }
  const std::string& FaultDetail() const { return FFaultDetail; }
  const std::vector<std::string>& TextWords() const { return FTextWords; }

  struct TNode;

 private:
  std::unique_ptr<TNode> FRoot;
  TFilterFault FFault = TFilterFault::ffNone;
  std::string FFaultDetail;
  std::vector<std::string> FTextWords;
};

// ----- views: the set is read, never changed -----

// Only the view's records for which the filter holds stay, in their order (none for a
// filter with a fault, which ACheck then names); nothing happens for empty filter text.
void FilterRows(TDataSetView& view, std::string_view filter, TFilterCheck* ACheck = nullptr);
// The view's records in the order of the comma-separated field list and directions
// ("d..." descending); nothing happens without a field list.
void SortRows(TDataSetView& view, std::string_view fields, std::string_view dirs);
// Only the view's first n records stay; nothing happens for n below 1.
void FirstRows(TDataSetView& view, int n);

// ----- sets -----

// The records of ds for which the filter holds, as a new set; null for a missing set or
// empty filter text. ds is left after its last record.
TDataSetPtr ApplyFilterToDataSet(TDataSet* ds, std::string_view filter);

// Sorts the set itself as SortRows orders a view.
void ApplySortToDataSet(TDataSet* ds, std::string_view fields, std::string_view dirs);
// The same order, always by the pairwise exchange procedure (O(n^2)); the reference for
// the faster paths.
void ApplySortToDataSetExchange(TDataSet* ds, std::string_view fields, std::string_view dirs);

void ApplyFirstNToDataSet(TDataSet* ds, int n);
void ApplyMaxNToDataSet(TDataSet* ds, int n);

// ----- copies and values of a view (a set is a view of itself) -----

// A copy with a leading 32-bit integer field numbering the records from 1.
TDataSetPtr ApplyAddNoToDataSet(const TDataSetView& ds, std::string_view fieldName);

// A new set of the listed fields in list order: each comma-separated item a 0-based
// index or a field name (ignoring case); with matchPrefixedName a name also finds a field
// called "p_" + name. Unknown items are skipped; null when nothing remains. A field
// listed twice throws EMarkerError (a set cannot hold two fields of one name).
// A set abort flag, read before each record, stops the copy short.
TDataSetPtr ApplyColumnToDataSet(const TDataSetView& ds, std::string_view columnSpec,
                                 bool matchPrefixedName = false,
                                 const std::atomic<bool>* abort = nullptr);
// The set without its first n fields; null when n < 1 or there is no set.
TDataSetPtr ApplySkipColumnToDataSet(const TDataSetView& ds, int n, const std::atomic<bool>* abort = nullptr);

// Every non-NULL value of the field joined with "、"; nullopt when no field is named so.
std::optional<std::string> JoinFieldValues(const TDataSetView& ds, std::string_view fieldName);

// Sum of a field read strictly as a number over every record (NULL and empty skipped).
// A float counts as its general number text, or with AsStored as the double itself (a
// workbook cell takes the sum so, every digit kept).
double SumField(const TDataSetView& ds, int field, bool AsStored = false);

// The VALUE lookup: the first record's value of the field the key names (through the
// alias map when one is given), else the key looked up in column 0 (column 1 when
// swapped), giving the other column of the first exact match; empty text otherwise.
std::string ApplyValue(const TDataSetView& ds, std::string_view key, bool swap,
                       const std::map<std::string, std::string>* aliasMap = nullptr);
// The record and field of the view that the VALUE lookup reads; nullopt when it finds
// none.
std::optional<std::pair<size_t, int>> FindValueCell(const TDataSetView& ds, std::string_view key, bool swap,
                                                    const std::map<std::string, std::string>* aliasMap = nullptr);
