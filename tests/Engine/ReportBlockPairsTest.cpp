// Two blocks on one sheet, through ExecuteReport on a small SQLite table: every pair of
// block kinds, in both orders, on one row, in one column, and below or right of each
// other, over sets of 0, 1 and 6 records. Whatever the pair, the report's sheet is what
// the blocks' records and the rows and columns they make give: no marker left, each
// made row one record across its set's columns in order, every other template cell
// once where the insertions moved it, and the totals and references under a block
// covering exactly the rows of its data row. The expected sheet is worked out from the
// data and from what each kind makes, independently of the fill; a few templates users
// wrote are rows of the same table with their cells written out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ReportRunTestUtil.h"

using ReportTest::MergedRanges;
using ReportTest::Put;
using ReportTest::RawMarkers;
using ReportTest::RefOf;
using ReportTest::SqliteRows;
using ReportTest::TReport;
using ReportTest::TRunFixture;

namespace ReportBlockPairs {

// Report cells that hold something: "A1" to the text, "=" and the formula for a formula.
using TCells = std::map<std::string, std::string>;

// One sheet of a template and the sheet the report should hold for it.
struct TSheetCase {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Template;  // A1 reference, text ("=" for a formula)
  std::vector<std::string> Merges;                            // merged ranges of the template
  TCells Want;
  std::vector<std::string> WantMerges;  // compared when the template has merges
};

// The table t: six rows of id, grp, name, amount, qty; grp 'A' in rows 1, 3 and 6, name
// NULL in row 4. Data sets over it of 6, 1 and 0 records, the group 'A' alone, and one
// record of three texts for a horizontal header.
struct TPairsFixture : TRunFixture {
  TPairsFixture() {
    ReportTest::ExecSql(DbFile, "CREATE TABLE t (id INTEGER, grp TEXT, name TEXT, amount REAL, qty INTEGER)");
    ReportTest::ExecSql(DbFile,
                        "INSERT INTO t VALUES (1, 'A', '甲', 10.125, 3), (2, 'B', '乙', 20.5, 5), "
                        "(3, 'A', '丙', 7.25, 8), (4, 'B', NULL, 3.75, 1), (5, 'C', '戊', 12.5, 6), "
                        "(6, 'A', '己', 4.5, 0)");
    for (const auto& [name, sql] : Sets) AddDataSet(name, sql);
  }
  const std::map<std::string, std::string> Sets = {
      {"d", "SELECT id, grp, name, amount, qty FROM t ORDER BY id"},
      {"d1", "SELECT id, grp, name, amount, qty FROM t WHERE id = 5 ORDER BY id"},
      {"d0", "SELECT id, grp, name, amount, qty FROM t WHERE id < 0 ORDER BY id"},
      {"dA", "SELECT id, grp, name, amount, qty FROM t WHERE grp = 'A' ORDER BY id"},
      {"hrow", "SELECT 'Q1' AS q1, 'Q2' AS q2, 'Q3' AS q3"},
  };
  // A data set's rows of the named columns, as SQLite gives them.
  std::vector<std::vector<std::string>> Rows(const std::string& ASet, const std::string& AColumns) const {
    std::vector<std::vector<std::string>> r;
    for (const std::string& line : SqliteRows(DbFile, "SELECT " + AColumns + " FROM (" + Sets.at(ASet) + ")")) {
      std::vector<std::string> fields;
      std::istringstream in(line + "|");
      for (std::string f; std::getline(in, f, '|');) fields.push_back(f);
      r.push_back(std::move(fields));
    }
    return r;
  }
  std::string One(const std::string& ASet, const std::string& AExpr) const { return Rows(ASet, AExpr).at(0).at(0); }
};

// ---- What each kind of block makes ---------------------------------------------------

enum class TKind { v, vfill, fill, column, cells, h, hfill, one, ref };
constexpr TKind KAllKinds[] = {TKind::v,     TKind::vfill, TKind::fill,  TKind::column, TKind::cells,
                               TKind::h,     TKind::hfill, TKind::one,   TKind::ref};

const char* KindName(TKind K) {
  switch (K) {
    case TKind::v: return "v";
    case TKind::vfill: return "vfill";
    case TKind::fill: return "fill";
    case TKind::column: return "column";
    case TKind::cells: return "cells";
    case TKind::h: return "h";
    case TKind::hfill: return "hfill";
    case TKind::one: return "one";
    case TKind::ref: return "ref";
  }
  return "";
}

std::string MarkerOf(TKind K, const std::string& S) {
  const std::string grid = "{%" + S + ".COLUMN(id,name,qty)";
  switch (K) {
    case TKind::v: return grid + " v%}";
    case TKind::vfill: return grid + " vfill%}";
    case TKind::fill: return grid + " fill%}";
    case TKind::column: return grid + "%}";
    case TKind::cells: return "{%" + S + ".COLUMN(name)%}（{%" + S + ".COLUMN(qty)%}）";
    case TKind::h: return grid + " h%}";
    case TKind::hfill: return grid + " hfill%}";
    case TKind::one: return "{%" + S + ".SUM(qty)%}";
    case TKind::ref: return "{%=1+1%}";
  }
  return "";
}

// Rows are made below the data row, once for all of its blocks: one row per record of
// the longest. Columns are made right of a block's column, once for all blocks of that
// column: one per field beyond the first.
bool MakesRows(TKind K) { return K == TKind::v || K == TKind::vfill || K == TKind::fill || K == TKind::cells; }
bool MakesColumns(TKind K) { return K == TKind::fill || K == TKind::h || K == TKind::hfill; }
// A grid of the set's three fields from the block's cell: one record per row.
bool IsGrid(TKind K) { return K != TKind::cells && K != TKind::one && K != TKind::ref; }
constexpr uint32_t KGridFields = 3;

struct TBlock {
  TKind Kind;
  uint32_t Row, Col;  // the template's cell, 0-based
  std::string Set;
};

// Where the sheet's cells end up once its blocks made their rows and columns.
class TLayout {
 public:
  TLayout(const std::vector<TBlock>& ABlocks, const std::map<std::string, size_t>& ARecords) {
    for (const TBlock& b : ABlocks) {
      const size_t n = ARecords.at(b.Set);
      size_t& rows = FRows[b.Row];
      rows = std::max<size_t>({rows, 1, MakesRows(b.Kind) ? n : 1});
      if (MakesColumns(b.Kind) && n > 0) FColsAfter[b.Col] = std::max(FColsAfter[b.Col], KGridFields - 1);
    }
  }
  // The rows of a template row in the report: its data row and those made below it.
  size_t RowsOf(uint32_t ARow) const {
    auto it = FRows.find(ARow);
    return it == FRows.end() ? 1 : it->second;
  }
  std::pair<uint32_t, uint32_t> Pos(uint32_t ARow, uint32_t ACol) const {
    uint32_t r = ARow, c = ACol;
    for (const auto& [row, rows] : FRows)
      if (row < ARow) r += uint32_t(rows - 1);
    for (const auto& [col, cols] : FColsAfter)
      if (col < ACol) c += cols;
    return {r, c};
  }
  std::string Ref(uint32_t ARow, uint32_t ACol) const {
    auto [r, c] = Pos(ARow, ACol);
    return RefOf(r, c);
  }

 private:
  std::map<uint32_t, size_t> FRows;
  std::map<uint32_t, uint32_t> FColsAfter;
};

enum class TArrangement { sameRow, sameColumn, below, right };
constexpr TArrangement KAllArrangements[] = {TArrangement::sameRow, TArrangement::sameColumn, TArrangement::below,
                                             TArrangement::right};
const char* ArrangementName(TArrangement A) {
  switch (A) {
    case TArrangement::sameRow: return "row";
    case TArrangement::sameColumn: return "col";
    case TArrangement::below: return "below";
    case TArrangement::right: return "right";
  }
  return "";
}

// The cells of the two blocks: A3 and F3, A3 and A12, A3 and F12, A12 and F3. A block
// writes at most 3 columns and 6 rows without making them, so the cells around are
// clear of it: labels above, between and below the blocks and right of them, and under
// each block (7 rows down) a total of its data row's column and a reference to its cell.
std::array<std::pair<uint32_t, uint32_t>, 2> Anchors(TArrangement A) {
  switch (A) {
    case TArrangement::sameRow: return {{{2, 0}, {2, 5}}};
    case TArrangement::sameColumn: return {{{2, 0}, {11, 0}}};
    case TArrangement::below: return {{{2, 0}, {11, 5}}};
    case TArrangement::right: return {{{11, 0}, {2, 5}}};
  }
  return {};
}
const std::pair<const char*, const char*> KLabels[] = {{"A1", "top"},   {"L1", "topR"},  {"E5", "gap"},
                                                      {"L5", "gapR"},  {"E14", "gap2"}, {"L14", "gap2R"},
                                                      {"A21", "tail"}, {"L21", "tailR"}};

struct TSetValues {
  std::vector<std::vector<std::string>> Grid;  // id, name, qty of each record
  std::string Sum;                             // SUM(qty)
};

TSheetCase PairCase(TKind X, TKind Y, TArrangement A, const std::string& ASetX, const std::string& ASetY,
                    const std::map<std::string, TSetValues>& AValues) {
  TSheetCase c;
  c.Name = std::string(KindName(X)) + "." + KindName(Y) + "." + ArrangementName(A) + "." +
           std::to_string(AValues.at(ASetX).Grid.size()) + std::to_string(AValues.at(ASetY).Grid.size());
  const auto anchors = Anchors(A);
  const std::vector<TBlock> blocks = {{X, anchors[0].first, anchors[0].second, ASetX},
                                      {Y, anchors[1].first, anchors[1].second, ASetY}};
  std::map<std::string, size_t> records;
  for (const auto& [name, v] : AValues) records[name] = v.Grid.size();
  const TLayout at(blocks, records);
  for (const auto& [ref, text] : KLabels) {
    c.Template.emplace_back(ref, text);
    uint32_t r = 0, col = 0;
    ParseCellString(ref, r, col);
    c.Want[at.Ref(r, col)] = text;
  }
  for (const TBlock& b : blocks) {
    c.Template.emplace_back(RefOf(b.Row, b.Col), MarkerOf(b.Kind, b.Set));
    const TSetValues& v = AValues.at(b.Set);
    const auto [r, col] = at.Pos(b.Row, b.Col);
    const size_t rows = at.RowsOf(b.Row);
    auto put = [&](uint32_t ARow, uint32_t ACol, const std::string& AText) {
      if (!AText.empty()) c.Want[RefOf(ARow, ACol)] = AText;
    };
    if (IsGrid(b.Kind)) {
      for (size_t k = 0; k < v.Grid.size(); ++k)
        for (uint32_t j = 0; j < KGridFields; ++j) put(r + uint32_t(k), col + j, v.Grid[k][j]);
    } else if (b.Kind == TKind::cells) {
      for (size_t k = 0; k < v.Grid.size(); ++k) put(r + uint32_t(k), col, v.Grid[k][1] + "（" + v.Grid[k][2] + "）");
      if (v.Grid.empty()) put(r, col, "（）");
    } else {
      // One value on a data row is on every row made for it, as the row's constants are.
      for (size_t k = 0; k < rows; ++k) put(r + uint32_t(k), col, b.Kind == TKind::one ? v.Sum : "2");
    }
    // Under the block: the total of its data row's column and a reference to its cell.
    c.Template.emplace_back(RefOf(b.Row + 7, b.Col), "=SUM(" + RefOf(b.Row, b.Col) + ":" + RefOf(b.Row, b.Col) + ")");
    c.Template.emplace_back(RefOf(b.Row + 7, b.Col + 1), "=" + RefOf(b.Row, b.Col));
    c.Want[at.Ref(b.Row + 7, b.Col)] = "=SUM(" + RefOf(r, col) + ":" + RefOf(r + uint32_t(rows) - 1, col) + ")";
    c.Want[at.Ref(b.Row + 7, b.Col + 1)] = "=" + RefOf(r, col);
  }
  return c;
}

// ---- Reading the report back -----------------------------------------------------------

TCells SheetCells(TReport& ARep, int32_t ASheet) {
  TCells r;
  TsWorksheet* ws = ARep.Engine().GetWorksheetByIndex(ASheet);
  for (const TCell* cell : ws->Cells().GetEnumerator()) {
    std::string text = HasFormula(cell) ? "=" + ws->ReadFormulaAsString(cell) : ws->ReadAsUTF8Text(cell);
    if (!text.empty()) r[RefOf(cell->Row, cell->Col)] = std::move(text);
  }
  return r;
}

// The cells that differ, one line each: "A3: want 'x', got 'y'".
std::string CellDiff(const TCells& AWant, const TCells& AGot) {
  std::string r;
  auto text = [](const TCells& ACells, const std::string& ARef) {
    auto it = ACells.find(ARef);
    return it == ACells.end() ? std::string("(none)") : "'" + it->second + "'";
  };
  // In sheet order: by row, then column.
  std::map<std::pair<uint32_t, uint32_t>, std::string> ordered;
  for (const TCells* cells : {&AWant, &AGot})
    for (const auto& [ref, unused] : *cells) {
      uint32_t row = 0, col = 0;
      ParseCellString(ref, row, col);
      ordered[{row, col}] = ref;
    }
  for (const auto& [pos, ref] : ordered) {
    const std::string w = text(AWant, ref), g = text(AGot, ref);
    if (w != g) r += "  " + ref + ": want " + w + ", got " + g + "\n";
  }
  return r;
}

// One workbook of the cases, one sheet each, run and compared sheet by sheet.
void RunCases(TPairsFixture& f, const std::string& AFile, const std::vector<TSheetCase>& ACases) {
  f.MakeWorkbook(AFile, [&](TsWorkbook& wb) {
    for (const TSheetCase& c : ACases) {
      TsWorksheet* ws = wb.AddWorksheet(c.Name);
      for (const auto& [ref, text] : c.Template) {
        if (text.rfind("=", 0) == 0) {
          uint32_t row = 0, col = 0;
          ParseCellString(ref, row, col);
          ws->WriteFormula(row, col, text.substr(1));
        } else {
          Put(ws, ref, text);
        }
      }
      for (const std::string& m : c.Merges) ws->MergeCells(m);
    }
  });
  TReportRunResult r;
  try {
    r = f.Run(AFile);
  } catch (const std::exception& e) {
    ADD_FAILURE() << AFile << ": the run failed: " << e.what();
    return;
  }
  ASSERT_FALSE(r.OutputPath.empty()) << AFile;
  // No block of these templates writes over another cell: a warning that one did names
  // a misplaced block.
  EXPECT_THAT(r.Warnings, ::testing::IsEmpty()) << AFile;
  TReport rep(r.OutputPath);
  const std::vector<std::string> markers = RawMarkers(rep);
  for (size_t i = 0; i < ACases.size(); ++i) {
    const TSheetCase& c = ACases[i];
    const TCells got = SheetCells(rep, int32_t(i));
    std::string left;
    for (const std::string& m : markers)
      if (m.rfind(c.Name + "!", 0) == 0) left += " " + m.substr(c.Name.size() + 1);
    EXPECT_TRUE(left.empty()) << c.Name << ": markers left in" << left;
    const std::string diff = CellDiff(c.Want, got);
    EXPECT_TRUE(diff.empty()) << c.Name << ":\n" << diff;
    if (!c.Merges.empty()) {
      EXPECT_EQ(MergedRanges(rep, int32_t(i)), c.WantMerges) << c.Name;
    }
  }
}

// ---- Templates users wrote, with their cells written out -------------------------------

std::vector<TSheetCase> UserCases(const TPairsFixture& f) {
  std::vector<TSheetCase> cases;
  const auto d = f.Rows("d", "id, name, amount, qty");
  const auto groupA = f.Rows("dA", "name");
  const std::string count = f.One("d", "COUNT(*)");
  // A plain column and a cell of two markers on one data row, in either order, and a
  // plain column after them: the cell makes the rows, the columns fill them one record
  // each, and the cell below moves by the rows made.
  for (const auto& [name, ids, texts] : {std::array<std::string, 3>{"column.cells.column", "A", "B"},
                                         std::array<std::string, 3>{"cells.column.column", "B", "A"}}) {
    TSheetCase c{name,
                 {{ids + "2", "{%d.COLUMN(id)%}"},
                  {texts + "2", "{%d.COLUMN(name)%}（{%d.COLUMN(qty)%}）"},
                  {"C2", "{%d.COLUMN(amount)%}"},
                  {"A9", "尾"}},
                 {},
                 {},
                 {}};
    for (size_t k = 0; k < d.size(); ++k) {
      const std::string row = std::to_string(2 + k);
      c.Want[ids + row] = d[k][0];
      c.Want[texts + row] = d[k][1] + "（" + d[k][3] + "）";
      c.Want["C" + row] = d[k][2];
    }
    c.Want["A" + std::to_string(9 + d.size() - 1)] = "尾";
    cases.push_back(c);
  }
  for (const char* kind : {"h", "hfill", "fill"}) {
    // Two header blocks in one column: the columns are made once, both read Q1 Q2 Q3.
    const std::string marker = std::string("{%hrow ") + kind + "%}";
    TSheetCase c{std::string("hrow.") + kind + ".A1.A3", {}, {}, {}, {}};
    c.Template = {{"A1", marker}, {"A3", marker}, {"A5", "tail"}, {"B5", "b5"}};
    c.Want = {{"A1", "Q1"}, {"B1", "Q2"}, {"C1", "Q3"}, {"A3", "Q1"},  {"B3", "Q2"},
              {"C3", "Q3"}, {"A5", "tail"}, {"D5", "b5"}};
    cases.push_back(c);
    // The second one in B3 beside x: it moves right with the first one's columns.
    TSheetCase b{std::string("hrow.") + kind + ".A1.B3", {}, {}, {}, {}};
    b.Template = {{"A1", marker}, {"A3", "x"}, {"B3", marker}, {"A5", "tail"}, {"B5", "b5"}};
    b.Want = {{"A1", "Q1"}, {"B1", "Q2"}, {"C1", "Q3"}, {"A3", "x"},    {"D3", "Q1"},
              {"E3", "Q2"}, {"F3", "Q3"}, {"A5", "tail"}, {"D5", "b5"}};
    cases.push_back(b);
  }
  {
    // A column inside text with a one-value marker beside a vfill column: every row of
    // the cell's records holds both, rows past them are empty, no marker is left.
    struct TVariant {
      std::string Name, Cell, Tail;
    };
    const TVariant variants[] = {
        {"vtext.rowcount.vfill", "{%d.FILTER(grp='A').name v%} of {%d.ROWCOUNT%}", " of " + count},
        {"vtext.valueref.vfill", "{%dA.name v%} of {%=1+1%}", " of 2"},
    };
    const auto names = f.Rows("d", "name");
    for (const TVariant& v : variants) {
      TSheetCase c{v.Name, {{"A4", v.Cell}, {"B4", "{%d.name vfill%}"}}, {}, {}, {}};
      for (size_t k = 0; k < groupA.size(); ++k) c.Want["A" + std::to_string(4 + k)] = groupA[k][0] + v.Tail;
      for (size_t k = 0; k < names.size(); ++k)
        if (!names[k][0].empty()) c.Want["B" + std::to_string(4 + k)] = names[k][0];
      cases.push_back(c);
    }
  }
  {
    // A data row merged over two rows: one band of two rows per record, each merged as
    // the template's; the plain column beside it puts its records on the bands' rows.
    TSheetCase c{"vfill.merged.column",
                 {{"A2", "{%d.COLUMN(name) vfill%}"}, {"B2", "{%d.COLUMN(qty)%}"}, {"A5", "尾"}},
                 {"A2:A3"},
                 {},
                 {}};
    for (size_t k = 0; k < d.size(); ++k) {
      const uint32_t row = uint32_t(1 + 2 * k);
      if (!d[k][1].empty()) c.Want[RefOf(row, 0)] = d[k][1];
      c.Want[RefOf(row, 1)] = d[k][3];
      c.WantMerges.push_back(GetCellRangeString(row, 0, row + 1, 0));
    }
    std::sort(c.WantMerges.begin(), c.WantMerges.end());
    c.Want[RefOf(uint32_t(4 + 2 * (d.size() - 1)), 0)] = "尾";
    cases.push_back(c);
  }
  {
    // A one-value marker on a data row is on every row made, so a formula of the row
    // dividing by it stays right when filled down.
    const std::string sum = f.One("d", "SUM(amount)");
    const std::array<std::string, 3> variants[] = {{"vfill.sum.formula", "{%d.SUM(amount)%}", sum},
                                                   {"vfill.rowcount.formula", "{%d.ROWCOUNT%}", count}};
    for (const auto& [name, marker, value] : variants) {
      TSheetCase c{name,
                   {{"A2", "{%d.COLUMN(name) vfill%}"},
                    {"B2", "{%d.COLUMN(amount) vfill%}"},
                    {"C2", marker},
                    {"E2", "=B2/C2"}},
                   {},
                   {},
                   {}};
      for (size_t k = 0; k < d.size(); ++k) {
        const std::string row = std::to_string(2 + k);
        if (!d[k][1].empty()) c.Want["A" + row] = d[k][1];
        c.Want["B" + row] = d[k][2];
        c.Want["C" + row] = value;
        c.Want["E" + row] = "=B" + row + "/C" + row;
      }
      cases.push_back(c);
    }
  }
  return cases;
}

// The templates users wrote: two blocks sharing a data row, two header blocks in one
// column, a column in text beside a vfill column, a merged data row, a one-value marker
// on a data row.
TEST(ReportBlockPairs, UserTemplatesOfTwoBlocks) {
  TPairsFixture f;
  RunCases(f, "user.xlsx", UserCases(f));
}

// Every pair of kinds, in both orders, in the four arrangements, over every two of the
// sets of 0, 1 and 6 records; one workbook per first kind.
TEST(ReportBlockPairs, EveryPairOfKindsOnOneSheet) {
  TPairsFixture f;
  std::map<std::string, TSetValues> values;
  for (const char* set : {"d0", "d1", "d"}) {
    TSetValues& v = values[set];
    v.Grid = f.Rows(set, "id, name, qty");
    v.Sum = f.One(set, "COALESCE(SUM(qty), 0)");  // the sum of no records is 0
  }
  ASSERT_EQ(values["d0"].Grid.size(), 0u);
  ASSERT_EQ(values["d1"].Grid.size(), 1u);
  ASSERT_EQ(values["d"].Grid.size(), 6u);
  for (TKind x : KAllKinds) {
    std::vector<TSheetCase> cases;
    for (TKind y : KAllKinds)
      for (TArrangement a : KAllArrangements)
        for (const char* sx : {"d0", "d1", "d"})
          for (const char* sy : {"d0", "d1", "d"}) cases.push_back(PairCase(x, y, a, sx, sy, values));
    RunCases(f, std::string(KindName(x)) + ".xlsx", cases);
  }
}

}  // namespace ReportBlockPairs
