#pragma once
// The chain operations that act on a whole data set: the row filter of FILTER, SORTBY,
// FIRSTN, MAXN, ADDNO, COLUMN, SKIPCOLUMN, LISTTEXT and SUM. Stateless; each call works
// on a set that the calling thread owns.
//
// FILTER, ADDNO, COLUMN and SKIPCOLUMN return a new set (on its first record) or null
// when they have nothing to do, in which case the caller keeps its input. SORTBY, FIRSTN
// and MAXN change the given set in place and leave it on its first record.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Database/DataSet.h"
#include "Base/Errors.h"

// The first field whose name equals the name ignoring ASCII case; -1 when none.
int FindFieldIgnoreCase(const TDataSet& ds, std::string_view name);
// The field a name from a template means, when the set stores some columns under other
// names (aliasMap: column name as the SQL returned it to field name; may be null): the
// map's entry, the set's own names, the map ignoring case, the own names ignoring case,
// in that order. -1 when none.
int FindFieldThroughAliases(const TDataSet& ds, std::string_view name,
                            const std::map<std::string, std::string>* aliasMap);

// Strict numeric reading of one cell: nullopt for NULL and empty text (skipped, as SQL
// skips them); EMarkerError for any other text that is not a number.
std::optional<double> ReadNumberStrict(const TDataSet& ds, size_t row, int field);

// Blanks around the comparison operators (">=", "<=", "<>", ">", "<", "="), trimmed.
std::string NormalizeFilterExpr(std::string_view filter);

// A filter text read once; holds for a record or not. Field names are looked up in the
// set given to Bind (first ignoring case); an unknown field makes its condition false.
class TRowFilter {
 public:
  explicit TRowFilter(std::string_view filter);
  ~TRowFilter();
  TRowFilter(const TRowFilter&) = delete;
  TRowFilter& operator=(const TRowFilter&) = delete;

  void Bind(const TDataSet& ds);
  // Needs Bind on the same set first. May throw EMarkerError (numeric comparison on a
  // value that is not a number).
  bool Matches(const TDataSet& ds, size_t row) const;

  struct TNode;

 private:
  std::unique_ptr<TNode> FRoot;
};

// The records of ds for which the filter holds, as a new set; null for a missing set or
// empty filter text. ds is left after its last record.
TDataSetPtr ApplyFilterToDataSet(TDataSet* ds, std::string_view filter);

// Sorts by the comma-separated field list and directions ("d..." descending).
void ApplySortToDataSet(TDataSet* ds, std::string_view fields, std::string_view dirs);
// The same order, always by the pairwise exchange procedure (O(n^2)); the reference for
// the faster paths.
void ApplySortToDataSetExchange(TDataSet* ds, std::string_view fields, std::string_view dirs);

void ApplyFirstNToDataSet(TDataSet* ds, int n);
void ApplyMaxNToDataSet(TDataSet* ds, int n);

// A copy with a leading 32-bit integer field numbering the records from 1.
TDataSetPtr ApplyAddNoToDataSet(TDataSet* ds, std::string_view fieldName);

// A new set of the listed fields in list order: each comma-separated item a 0-based
// index or a field name (ignoring case); with matchPrefixedName a name also finds a field
// called "p_" + name. Unknown items are skipped; null when nothing remains. A field
// listed twice throws EMarkerError (a set cannot hold two fields of one name).
// A set abort flag, read before each record, stops the copy short.
TDataSetPtr ApplyColumnToDataSet(TDataSet* ds, std::string_view columnSpec,
                                 bool matchPrefixedName = false,
                                 const std::atomic<bool>* abort = nullptr);
// The set without its first n fields; null when n < 1 or there is no set.
TDataSetPtr ApplySkipColumnToDataSet(TDataSet* ds, int n, const std::atomic<bool>* abort = nullptr);

// The field's values joined as a Chinese list: A、B和C.
std::string FormatListText(TDataSet* ds, std::string_view fieldName);
// Every non-NULL value of the field joined with "、"; nullopt when no field is named so.
std::optional<std::string> JoinFieldValues(TDataSet* ds, std::string_view fieldName);

// Sum of a field read strictly as a number over every record (NULL and empty skipped).
double SumField(TDataSet* ds, int field);
