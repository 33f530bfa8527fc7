/*
 * Tests the data set operations: filter text normalization, filtering into a new set or a view,
 * sorting, cutting to the first records, column selection, numbering, joining, value lookup and
 * summing. Sales builds a fresh five-record table for each case, because the operations either
 * reorder the set in place or return a new one. Column reads one field of every record by index as
 * text. Most tests feed a case table through one loop, so each expected result sits next to its
 * input.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <random>

#include "Base/Errors.h"
#include "Core/DataSetOps.h"
#include "Core/MarkerParser.h"
#include "TextTable.h"

namespace {


// Reads field f of each record by record index, in record order, so the result shows both the
// selection and its order.
std::vector<std::string> Column(TDataSet& ds, int f) {
  std::vector<std::string> v;
  for (size_t r = 0; r < ds.RecordCount(); ++r) v.push_back(ds.StringAt(r, f));
  return v;
}

// Its rows mix upper and lower case and non-ASCII names for LIKE and byte-order cases, and the two
// last amounts are empty text and the cell the filter cases treat as NULL.
TDataSet Sales() {
  return TextTable({"region", "name", "amount", "status"},
               {{"North", "Alice", "10", "open"},
                {"South", "bob", "9", "closed"},
                {"East", "Anna", "100", "void"},
                {"North", "北京分店", "", "open"},
                {"West", "上海", "\x01", "new"}});
}

// The cases show that each operator gets one space on each side and outer spaces are trimmed.
// ">=", "<=" and "<>" stay joined, but "!=" is split into "! =". Text inside quotes is padded as
// well, and empty input stays empty.
TEST(DataSetOps, NormalizeFilterExpr) {
  const std::pair<const char*, const char*> cases[] = {
      {"a=1", "a = 1"},       {"a>=1", "a >= 1"},     {"a<>b", "a <> b"},
      {"a != 1", "a ! = 1"},  {"=x", "= x"},          {" a <= 'x=y' ", "a <= 'x = y'"},
      {"a= ", "a ="},         {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeFilterExpr(in), out) << in;
}

// Each filter runs twice. ApplyFilterToDataSet gets the normalized text and returns a new set.
// FilterRows gets the raw text on a view and also reports the fault and the unquoted words it read
// as text.
TEST(DataSetOps, FilterCases) {
  using F = TFilterFault;
  // Names list the expected "name" values in order. Fault and words are compared only against what
  // FilterRows reports.
  struct Case {
    const char* filter;
    std::vector<std::string> names;  // expected selection, in order
    F fault = F::ffNone;
    std::vector<std::string> words = {};  // unquoted words compared as text
  };
  // AND binds tighter than OR. For "region = 'North' AND amount > 5 OR name = 'Anna'", the first
  // part keeps only Alice (10 > 5, while 北京分店 has an empty amount), and the OR adds Anna.
  const Case cases[] = {
      {"region = 'North' OR region = 'South'", {"Alice", "bob", "北京分店"}},
      {"region = 'North' or region = 'South'", {"Alice", "bob", "北京分店"}},  // any case
      {"region = 'North' and status = 'open'", {"Alice", "北京分店"}},
      {"region = 'North' AND amount > 5 OR name = 'Anna'", {"Alice", "Anna"}},
      {"(region = 'North' OR region = 'South') AND status = 'open'", {"Alice", "北京分店"}},
      {"region = 'South' OR (region = 'North' AND amount > 5)", {"Alice", "bob"}},
      {"((region = 'North'))", {"Alice", "北京分店"}},
      {"name = 'a OR b' or name = 'bob'", {"bob"}},  // keywords in quotes are text
      {"name = 'x(y'", {}},
      {"status NOT IN ('closed', 'void')", {"Alice", "北京分店", "上海"}},
      {"status IN('closed','void')", {"bob", "Anna"}},
      {"status in ('closed','void') AND amount > 50", {"Anna"}},
      {"status IN (\"open\")", {"Alice", "北京分店"}},
      {"name NOT LIKE 'A%'", {"bob", "北京分店", "上海"}},
      {"name LIKE 'a%'", {"Alice", "Anna"}},
      {"name LIKE '%North%'", {}},
      {"region LIKE '%North%'", {"Alice", "北京分店"}},
      {"name LIKE '北京%'", {"北京分店"}},
      {"name LIKE '__'", {"上海"}},
      {"name LIKE '_ob'", {"bob"}},
      {"amount > 9", {"Alice", "Anna"}},  // empty and NULL values: false
      {"amount <= 10", {"Alice", "bob"}},
      {"amount <> 10", {"bob", "Anna"}},
      {"name >= 'a'", {"bob", "北京分店", "上海"}},  // byte order, case-sensitive
      {"name = 'Alice'", {"Alice"}},
      {"name = \"上海\"", {"上海"}},
      {"name = 'a>b'", {}},
      {"name = 'O\\'Brien'", {}},
      // An unquoted word is a field when it names one, else a text (and reported).
      {"status = open", {"Alice", "北京分店"}, F::ffNone, {"open"}},
      {"region = North OR status = void", {"Alice", "Anna", "北京分店"}, F::ffNone, {"North", "void"}},
      {"region <> name", {"Alice", "bob", "Anna", "北京分店", "上海"}},
      // What cannot be read keeps no record and says why.
      {"nosuch = 1", {}, F::ffUnknownField},
      {"nosuch NOT IN ('x')", {}, F::ffUnknownField},
      {"just words", {}, F::ffNoOperator},
      {"region = 'North' OR ", {}, F::ffEmptyCondition},
      {"(region = 'North'", {}, F::ffParentheses},
      {"region = 'North')", {}, F::ffParentheses},
      {"name = 'open", {}, F::ffParentheses},
      {"region =", {}, F::ffNoValue},
      {"= 'North'", {}, F::ffNoValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    TDataSet ds = Sales();
    // The filtered set starts at its first record, while the source keeps all five records and is
    // left at its end.
    auto out = ApplyFilterToDataSet(&ds, NormalizeFilterExpr(c.filter));
    ASSERT_TRUE(out);
    EXPECT_EQ(Column(*out, 1), c.names);
    EXPECT_EQ(out->RecNo(), 0u);
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecordCount(), 5u);
    TDataSet again = Sales();
    TDataSetView view(&again);
    TFilterCheck check;
    // The raw, unnormalized filter must give the same selection here as the normalized one above.
    FilterRows(view, c.filter, &check);
    EXPECT_EQ(check.Fault, c.fault);
    EXPECT_EQ(check.TextWords, c.words);
    EXPECT_EQ(view.RecordCount(), c.names.size());
  }
}

// The first record never sets "t", so that cell is NULL, while the second holds empty text. The
// copy must keep the integer kind, the NULL and the field size of 10. A null set or an empty
// filter gives nullptr.
TEST(DataSetOps, FilterKeepsValuesAndNulls) {
  TDataSet ds;
  ds.AddField("n", TFieldType::ftInteger);
  ds.AddField("t", TFieldType::ftString, 10);
  ds.Append();
  ds.SetInteger(0, 7);
  ds.Append();
  ds.SetInteger(0, 8);
  ds.SetText(1, "");
  auto out = ApplyFilterToDataSet(&ds, "n > 0");
  ASSERT_EQ(out->RecordCount(), 2u);
  EXPECT_EQ(out->KindAt(0, 0), TValue::vkInteger);
  EXPECT_TRUE(out->IsNullAt(0, 1));
  EXPECT_FALSE(out->IsNullAt(1, 1));
  EXPECT_EQ(out->FieldDef(1).Size, 10);
  EXPECT_EQ(ApplyFilterToDataSet(nullptr, "n > 0"), nullptr);
  EXPECT_EQ(ApplyFilterToDataSet(&ds, ""), nullptr);
}

// "1" compares as a number, but "abc" in a numeric comparison throws an error that names the
// value.
TEST(DataSetOps, FilterNumericOnTextThrows) {
  TDataSet ds = TextTable({"a"}, {{"1"}, {"abc"}});
  EXPECT_THAT([&] { ApplyFilterToDataSet(&ds, "a > 0"); },
              ::testing::ThrowsMessage<EMarkerError>(::testing::StrEq("\"abc\" is not a valid number")));
}

// The filter must read "0.3" with a dot even under a locale that writes decimals with a comma. The
// old locale is restored before any assertion, so a failing check cannot leave it changed. Only
// 1.5 is kept, since 0.3 is not greater than itself and 0.25 is smaller.
TEST(DataSetOps, FilterIgnoresCommaLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  bool have = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  TDataSet ds = TextTable({"a"}, {{"1.5"}, {"0.3"}, {"0.25"}});
  auto out = ApplyFilterToDataSet(&ds, "a > 0.3");
  std::setlocale(LC_ALL, saved.c_str());
  if (!have) GTEST_SKIP() << "no comma locale installed";
  ASSERT_TRUE(out);
  EXPECT_EQ(Column(*out, 0), (std::vector<std::string>{"1.5"}));
}

// Numbers sort as numbers (9, 10, 100) and "1e1" counts as 10. Text sorts by bytes, so "A" comes
// before "a". The key "amount" matches the field "Amount", an empty or "a"/"A" direction is
// ascending, and "desc" reverses the order.
TEST(DataSetOps, SortCases) {
  struct Case {
    std::vector<std::string> values;
    const char* dir;
    std::vector<std::string> sorted;
  };
  const Case cases[] = {
      {{"10", "9", "100"}, "", {"9", "10", "100"}},
      {{"b", "A", "a"}, "a", {"A", "a", "b"}},
      {{"10", "9", "100"}, "desc", {"100", "10", "9"}},
      {{"1.5", "-2", "1e1"}, "A", {"-2", "1.5", "1e1"}},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<std::string>> rows;
    for (auto& v : c.values) rows.push_back({v});
    TDataSet ds = TextTable({"Amount"}, rows);
    ApplySortToDataSet(&ds, "amount", c.dir);
    EXPECT_EQ(Column(ds, 0), c.sorted);
    EXPECT_EQ(ds.RecNo(), 0u);
  }
  // Two keys in one argument, an unknown key skipped, the procedure's unstable ties.
  TDataSet ds = TextTable({"r", "a", "id"}, {{"N", "1", "x"}, {"S", "5", "y"}, {"N", "3", "z"}, {"S", "5", "w"}});
  // Directions pair with keys by position, the unknown key included. So "r" is ascending and "a"
  // descending: N gives z (3) then x (1), and S gives its tie 5/5 as y then w.
  ApplySortToDataSet(&ds, "r, nosuch, a", "a,a,d");
  EXPECT_EQ(Column(ds, 2), (std::vector<std::string>{"z", "x", "y", "w"}));
  // The two k=1 records come out as b then a, the reverse of their input order, so ties are not
  // kept stable.
  TDataSet ties = TextTable({"k", "id"}, {{"1", "a"}, {"1", "b"}, {"0", "c"}});
  ApplySortToDataSet(&ties, "k", "");
  EXPECT_EQ(Column(ties, 1), (std::vector<std::string>{"c", "b", "a"}));
}

// The fast paths must give the exchange procedure's order exactly, ties included.
TEST(DataSetOps, SortMatchesExchangeProcedure) {
  // A fixed seed makes a failing round repeatable. Small value ranges force many ties, and the id
  // column holds each row's input position so the two orders can be compared exactly.
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    // The first 250 rounds use 1 to 60 rows and the last 50 use up to 400, so larger inputs are
    // covered too.
    size_t n = 1 + rng() % (round < 250 ? 60 : 400);
    int kind = round % 4;  // numbers, text, mixed, two keys
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < n; ++i) {
      // k2 is 0 to 2 in every row but is a sort key only in the two-key kind.
      std::string a, b = std::to_string(rng() % 3);
      switch (kind) {
        case 0: a = std::to_string(int(rng() % 7) - 3); break;
        case 1: a = std::string(1, char('a' + rng() % 4)); break;
        case 2: a = (rng() % 2) ? std::to_string(rng() % 12) : std::string(1, char('a' + rng() % 3)); break;
        default: a = std::to_string(rng() % 4); break;
      }
      rows.push_back({a, b, std::to_string(i)});
    }
    // Directions cycle with round % 3. For example, round 4 sorts k1 alone with "a,d" and uses
    // numbers from -3 to 3.
    const char* dirs = (round % 3 == 0) ? "d,a" : (round % 3 == 1) ? "a,d" : "";
    const char* keys = kind == 3 ? "k1,k2" : "k1";
    TDataSet fast = TextTable({"k1", "k2", "id"}, rows);
    TDataSet slow = TextTable({"k1", "k2", "id"}, rows);
    ApplySortToDataSet(&fast, keys, dirs);
    ApplySortToDataSetExchange(&slow, keys, dirs);
    ASSERT_EQ(Column(fast, 2), Column(slow, 2)) << "round " << round;
  }
}

TEST(DataSetOps, FirstNAndMaxN) {
  // A count below 1, or at or above the record count, leaves all three records.
  for (int n : {0, -1, 3, 4}) {
    TDataSet ds = TextTable({"a"}, {{"1"}, {"2"}, {"3"}});
    ApplyFirstNToDataSet(&ds, n);
    EXPECT_EQ(ds.RecordCount(), 3u) << n;
  }
  TDataSet ds = TextTable({"a"}, {{"3"}, {"1"}, {"2"}});
  ApplyMaxNToDataSet(&ds, 2);  // keeps the first records, no sort
  EXPECT_EQ(Column(ds, 0), (std::vector<std::string>{"3", "1"}));
  EXPECT_EQ(ds.RecNo(), 0u);
}

// The view forms: a view's records are filtered, ordered and cut; the set is only read.
TEST(DataSetOps, ViewsFilterSortAndCutWithoutTouchingTheSet) {
  // Filtering "a > 1" keeps x, z and w, sorting descending by "a" gives w (5), x (3), z (2), and
  // the cut keeps w and x. The source set's values and its record number 2 must stay unchanged
  // throughout.
  TDataSet ds = TextTable({"a", "b"}, {{"3", "x"}, {"1", "y"}, {"2", "z"}, {"5", "w"}});
  ds.SetRecNo(2);
  TDataSetView v(&ds);
  FilterRows(v, "a > 1");
  SortRows(v, "a", "d");
  FirstRows(v, 2);
  ASSERT_EQ(v.RecordCount(), 2u);
  EXPECT_EQ(v.StringAt(0, 1), "w");
  EXPECT_EQ(v.StringAt(1, 1), "x");
  EXPECT_EQ(v.SetRow(1), 0u);
  FirstRows(v, 0);  // below 1: nothing
  EXPECT_EQ(v.RecordCount(), 2u);
  EXPECT_EQ(Column(*v.Copy(), 1), (std::vector<std::string>{"w", "x"}));
  // The number field comes first, so "b" is at index 2 in the numbered copy.
  auto numbered = ApplyAddNoToDataSet(v, "no");
  EXPECT_EQ(Column(*numbered, 2), (std::vector<std::string>{"w", "x"}));
  EXPECT_EQ(JoinFieldValues(v, "b"), "w、x");
  // 5 + 3 from the two kept records; z's 2 was cut away.
  EXPECT_DOUBLE_EQ(SumField(v, 0), 8);
  EXPECT_EQ(ApplyValue(v, "b", false), "w");
  EXPECT_EQ(Column(ds, 1), (std::vector<std::string>{"x", "y", "z", "w"}));
  EXPECT_EQ(ds.RecNo(), 2u);
}

// The number field is an integer field put before all others and counting from 1. Values and NULLs
// move one field to the right. An empty set or an empty name gives nullptr.
TEST(DataSetOps, AddNo) {
  TDataSet ds = TextTable({"a", "b"}, {{"x", "\x01"}, {"y", "2"}});
  auto out = ApplyAddNoToDataSet(&ds, "no");
  ASSERT_TRUE(out);
  ASSERT_EQ(out->FieldCount(), 3);
  EXPECT_EQ(out->FieldDef(0).Name, "no");
  EXPECT_EQ(out->FieldDef(0).DataType, TFieldType::ftInteger);
  EXPECT_EQ(Column(*out, 0), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Column(*out, 1), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(out->IsNullAt(0, 2));
  TDataSet empty = TextTable({"a"}, {});
  EXPECT_EQ(ApplyAddNoToDataSet(&empty, "no"), nullptr);
  EXPECT_EQ(ApplyAddNoToDataSet(&ds, ""), nullptr);
}

TEST(DataSetOps, ColumnAndSkipColumn) {
  TDataSet ds = Sales();
  // "AMOUNT" matches "amount" ignoring case, and "0" picks the field at index 0 ("region"). The
  // unknown name, the out-of-range index 9 and the empty entries are dropped, leaving two fields.
  auto c = ApplyColumnToDataSet(&ds, "AMOUNT, 0, nosuch, 9,,");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->FieldCount(), 2);
  EXPECT_EQ(c->FieldDef(0).Name, "amount");
  EXPECT_EQ(c->FieldDef(1).Name, "region");
  EXPECT_TRUE(c->IsNullAt(4, 0));
  EXPECT_EQ(ApplyColumnToDataSet(&ds, "nosuch"), nullptr);
  // Index 1 is "name" again, so asking for it twice throws.
  EXPECT_THAT([&] { ApplyColumnToDataSet(&ds, "name, 1"); },
              ::testing::ThrowsMessage<EMarkerError>(::testing::StrEq("Duplicate field name \"name\"")));
  TDataSet p = TextTable({"p_name"}, {{"v"}});
  EXPECT_EQ(ApplyColumnToDataSet(&p, "name"), nullptr);
  // With the third argument true, "name" is accepted against the only field, "p_name".
  EXPECT_TRUE(ApplyColumnToDataSet(&p, "name", true));
  // Skipping the first two fields of four leaves "amount" and "status".
  auto s = ApplySkipColumnToDataSet(&ds, 2);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->FieldCount(), 2);
  EXPECT_EQ(s->FieldDef(0).Name, "amount");
  // A binary field becomes text of no fixed width; its value is copied whole.
  TDataSet bin;
  bin.AddField("b", TFieldType::ftBlob);
  bin.Append();
  bin.SetBlob(0, std::string(300, 'x'));
  auto text = ApplyColumnToDataSet(&bin, "b");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->FieldDef(0).DataType, TFieldType::ftString);
  EXPECT_EQ(text->FieldDef(0).Size, 0);
  EXPECT_EQ(text->StringAt(0, 0), std::string(300, 'x'));
}

// The cases also show that the field name is matched ignoring case ("C" for "c"), and that an
// empty set gives empty text.
TEST(DataSetOps, ListText) {
  // NULL is skipped and empty text kept; one joining rule, with "、" only.
  const struct {
    std::vector<std::vector<std::string>> Rows;
    std::string Text;
  } cases[] = {
      {{}, ""},
      {{{"甲"}}, "甲"},
      {{{"甲"}, {"乙"}}, "甲、乙"},
      {{{"甲"}, {"乙"}, {"丙"}}, "甲、乙、丙"},
      {{{"甲"}, {"\x01"}, {"乙"}, {"丙"}}, "甲、乙、丙"},
      {{{"a"}, {"\x01"}, {""}, {"b"}}, "a、、b"},
  };
  for (const auto& c : cases) {
    TDataSet ds = TextTable({"c"}, c.Rows);
    EXPECT_EQ(JoinFieldValues(&ds, "C"), c.Text) << c.Text;
  }
  TDataSet nulls = TextTable({"c"}, {{"a"}});
  // An unknown field gives no value at all, unlike the empty text of an empty set.
  EXPECT_FALSE(JoinFieldValues(&nulls, "x").has_value());
}

// A field name, matched ignoring case, gives the first record's value in that field. Another key
// gives the amount of the first record whose city matches (7, not 8). With the flag true, an
// amount gives its city. No match or a null set gives empty text, and the alias table maps "金额" to
// "AMOUNT" first.
TEST(DataSetOps, ValueLookup) {
  TDataSet ds = TextTable({"city", "amount"}, {{"上海", "5"}, {"北京", "7"}, {"北京", "8"}});
  EXPECT_EQ(TMarkerParser::ApplyValueToDataSet(&ds, "AMOUNT", false, nullptr), "5");
  EXPECT_EQ(TMarkerParser::ApplyValueToDataSet(&ds, "北京", false, nullptr), "7");
  EXPECT_EQ(TMarkerParser::ApplyValueToDataSet(&ds, "7", true, nullptr), "北京");
  EXPECT_EQ(TMarkerParser::ApplyValueToDataSet(&ds, "广州", false, nullptr), "");
  EXPECT_EQ(TMarkerParser::ApplyValueToDataSet(nullptr, "x", false, nullptr), "");
  TStringDict alias{{"金额", "AMOUNT"}};
  EXPECT_EQ(TMarkerParser::ApplyValueToDataSet(&ds, "金额", false, &alias), "5");
}

TEST(DataSetOps, SumSkipsEmptyAndNull) {
  // Empty text and NULL are skipped: 1.5 + 2 = 3.5. Text that is not a number throws.
  TDataSet ds = TextTable({"a"}, {{"1.5"}, {""}, {"\x01"}, {"2"}});
  EXPECT_DOUBLE_EQ(SumField(&ds, 0), 3.5);
  TDataSet bad = TextTable({"a"}, {{"1"}, {"x"}});
  EXPECT_THAT([&] { SumField(&bad, 0); },
              ::testing::ThrowsMessage<EMarkerError>(::testing::StrEq("\"x\" is not a valid number")));
}

}  // namespace
