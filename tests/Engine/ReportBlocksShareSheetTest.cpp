// Two blocks on one sheet, through ExecuteReport on one small SQLite table: each made
// row reads one record across its set's columns, the rows (columns) a block made serve
// the other markers of its data row (column), a later block moves only what lies below
// (right of) its insertion, a data row merged over two rows fills one band per record,
// and a one-value marker on a data row repeats on every row made. Each case reads back
// every cell of the sheet that holds something.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ReportRunTestUtil.h"
#include "Spreadsheet/Worksheet.h"

using ReportTest::Put;
using ReportTest::RawMarkers;
using ReportTest::RefOf;
using ReportTest::TReport;
using ReportTest::TRunFixture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The table t: six rows; name NULL in row 4, grp 'A' in rows 1, 3 and 6.
struct TPairFixture : TRunFixture {
  TPairFixture() {
    ReportTest::ExecSql(DbFile, "CREATE TABLE t (id INTEGER, grp TEXT, name TEXT, amount REAL, qty INTEGER)");
    ReportTest::ExecSql(DbFile,
                        "INSERT INTO t VALUES (1, 'A', '甲', 10.125, 5), (2, 'B', '乙', 20.5, 3), (3, 'A', '丙', 7.25, 8), "
                        "(4, 'B', NULL, 3, 1), (5, 'C', '戊', 12, 6), (6, 'A', '己', 4.5, 2)");
    AddDataSet("d", "SELECT id, grp, name, amount, qty FROM t ORDER BY id");
    AddDataSet("hrow", "SELECT 'Q1' AS q1, 'Q2' AS q2, 'Q3' AS q3");
  }
  // Runs the template of the cells given (reference, text) on sheet S; the report.
  std::unique_ptr<TReport> RunCells(const std::vector<std::pair<std::string, std::string>>& ACells,
                                    const std::vector<std::string>& AMerges = {}) {
    MakeWorkbook("pair.xlsx", [&](TsWorkbook& wb) {
      TsWorksheet* ws = wb.AddWorksheet("S");
      for (const auto& [ref, text] : ACells) {
        if (text.size() > 1 && text[0] == '=') ws->WriteFormula(ParseRef(ref).first, ParseRef(ref).second, text.substr(1));
        else Put(ws, ref, text);
      }
      for (const std::string& m : AMerges) {
        const size_t colon = m.find(':');
        const auto a = ParseRef(m.substr(0, colon)), b = ParseRef(m.substr(colon + 1));
        ws->MergeCells(a.first, a.second, b.first, b.second);
      }
    });
    TReportRunResult r = Run("pair.xlsx");
    EXPECT_FALSE(r.OutputPath.empty());
    if (r.OutputPath.empty()) return nullptr;
    return std::make_unique<TReport>(r.OutputPath);
  }
  static std::pair<uint32_t, uint32_t> ParseRef(const std::string& ARef) {
    uint32_t row = 0, col = 0;
    ParseCellString(ARef, row, col);
    return {row, col};
  }
};

// Every cell of sheet 0 holding something, in row order: "A1=text" ("A1:=formula").
std::vector<std::string> Cells(TReport& ARep) {
  std::vector<std::string> r;
  TsWorksheet* ws = ARep.Engine().GetWorksheetByIndex(0);
  for (TsRowColPos p = ws->Cells().First(); p.Valid(); p = ws->Cells().Next(p)) {
    const TCell* c = ws->Cells().GetData(p);
    if (HasFormula(c)) {
      r.push_back(RefOf(c->Row, c->Col) + ":=" + c->FormulaValue.str());
      continue;
    }
    const std::string text = ws->ReadAsUTF8Text(c);
    if (!text.empty()) r.push_back(RefOf(c->Row, c->Col) + "=" + text);
  }
  return r;
}

std::vector<std::string> Merges(TReport& ARep) {
  std::vector<std::string> r;
  TsWorksheet* ws = ARep.Engine().GetWorksheetByIndex(0);
  for (const TsCellRange* m : ws->MergedCells().GetEnumerator())
    r.push_back(RefOf(m->Row1, m->Col1) + ":" + RefOf(m->Row2, m->Col2));
  std::sort(r.begin(), r.end(), [](const std::string& a, const std::string& b) {
    return std::make_pair(a.size(), a) < std::make_pair(b.size(), b);
  });
  return r;
}

const char* const kIds[] = {"1", "2", "3", "4", "5", "6"};
const char* const kNames[] = {"甲", "乙", "丙", "", "戊", "己"};
const char* const kAmounts[] = {"10.125", "20.5", "7.25", "3", "12", "4.5"};
const char* const kQtys[] = {"5", "3", "8", "1", "6", "2"};

}  // namespace

// A plain column beside a cell of two markers: the cell's rows are the data row's, and
// the column fills them, whichever of the two stands first; what stands below moves by
// the rows made.
TEST(ReportBlocksShareSheet, APlainColumnFillsTheRowsACellOfMarkersMade) {
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped" : "as filed");
    TPairFixture f;
    const std::string id = swapped ? "B" : "A", cell = swapped ? "A" : "B";
    std::unique_ptr<TReport> rep = f.RunCells({{id + "2", "{%d.COLUMN(id)%}"},
                                               {cell + "2", "{%d.COLUMN(name)%}（{%d.COLUMN(qty)%}）"},
                                               {"C2", "{%d.COLUMN(amount)%}"},
                                               {"A9", "尾"}});
    ASSERT_TRUE(rep);
    std::vector<std::string> want;
    for (int k = 0; k < 6; ++k) {
      const std::string row = std::to_string(k + 2);
      std::vector<std::string> line = {id + row + "=" + kIds[k],
                                       cell + row + "=" + kNames[k] + "（" + kQtys[k] + "）",
                                       "C" + row + "=" + kAmounts[k]};
      std::sort(line.begin(), line.end());
      want.insert(want.end(), line.begin(), line.end());
    }
    want.push_back("A14=尾");
    EXPECT_THAT(Cells(*rep), ElementsAreArray(want));
  }
}

// Two horizontal blocks in one column share the columns the first made; a block in the
// next column moves only what lies right of its own column.
TEST(ReportBlocksShareSheet, TwoHorizontalBlocksInOneColumnShareItsColumns) {
  for (const char* kw : {"h", "hfill", "fill"}) {
    SCOPED_TRACE(kw);
    const std::string marker = std::string("{%hrow ") + kw + "%}";
    {
      TPairFixture f;
      std::unique_ptr<TReport> rep =
          f.RunCells({{"A1", marker}, {"A3", marker}, {"A5", "tail"}, {"B5", "b5"}});
      ASSERT_TRUE(rep);
      EXPECT_THAT(Cells(*rep), ElementsAre("A1=Q1", "B1=Q2", "C1=Q3", "A3=Q1", "B3=Q2", "C3=Q3", "A5=tail", "D5=b5"));
    }
    {
      TPairFixture f;
      std::unique_ptr<TReport> rep =
          f.RunCells({{"A1", marker}, {"A3", "x"}, {"B3", marker}, {"A5", "tail"}, {"B5", "b5"}});
      ASSERT_TRUE(rep);
      EXPECT_THAT(Cells(*rep),
                  ElementsAre("A1=Q1", "B1=Q2", "C1=Q3", "A3=x", "D3=Q1", "E3=Q2", "F3=Q3", "A5=tail", "D5=b5"));
    }
  }
}

// A cell whose column makes rows, with a one-value marker beside it, and a longer
// column in the next cell: the first cell's rows keep their values when the second
// makes more rows, and no marker is left.
TEST(ReportBlocksShareSheet, ALongerColumnLeavesTheRowsOfAnEarlierCellInPlace) {
  for (const char* one : {"{%d.ROWCOUNT%}", "{%=1+1%}"}) {
    SCOPED_TRACE(one);
    TPairFixture f;
    std::unique_ptr<TReport> rep =
        f.RunCells({{"A4", std::string("{%d.FILTER(grp='A').name v%} of ") + one}, {"B4", "{%d.name vfill%}"}});
    ASSERT_TRUE(rep);
    const std::string count = std::string(one) == "{%d.ROWCOUNT%}" ? "6" : "2";
    std::vector<std::string> want;
    const char* const grpA[] = {"甲", "丙", "己"};
    for (int k = 0; k < 6; ++k) {
      const std::string row = std::to_string(k + 4);
      if (k < 3) want.push_back("A" + row + "=" + grpA[k] + " of " + count);
      if (kNames[k][0]) want.push_back("B" + row + "=" + kNames[k]);
    }
    EXPECT_THAT(Cells(*rep), ElementsAreArray(want));
    EXPECT_THAT(RawMarkers(*rep), ElementsAre());
  }
}

// A data row whose marker cell is merged over two rows is a band: each record fills one,
// merged as the template's, and a plain column of the row takes the band's first row.
TEST(ReportBlocksShareSheet, AMergedDataRowFillsOneBandPerRecord) {
  TPairFixture f;
  std::unique_ptr<TReport> rep =
      f.RunCells({{"A2", "{%d.COLUMN(name) vfill%}"}, {"B2", "{%d.COLUMN(qty)%}"}, {"A5", "尾"}}, {"A2:A3"});
  ASSERT_TRUE(rep);
  std::vector<std::string> want, merges;
  for (int k = 0; k < 6; ++k) {
    const std::string row = std::to_string(2 + 2 * k);
    if (kNames[k][0]) want.push_back("A" + row + "=" + kNames[k]);
    want.push_back("B" + row + "=" + kQtys[k]);
    merges.push_back("A" + row + ":A" + std::to_string(3 + 2 * k));
  }
  want.push_back("A15=尾");
  EXPECT_THAT(Cells(*rep), ElementsAreArray(want));
  EXPECT_THAT(Merges(*rep), ElementsAreArray(merges));

  // A text merged down beside the data row is a side label, no band: it grows over the
  // rows made.
  TPairFixture g;
  rep = g.RunCells({{"A2", "{%d.COLUMN(name) vfill%}"}, {"B2", "side"}, {"A6", "尾"}}, {"B2:B4"});
  ASSERT_TRUE(rep);
  std::vector<std::string> names;
  for (const std::string& c : Cells(*rep))
    if (c[0] == 'A') names.push_back(c);
  EXPECT_THAT(names, ElementsAre("A2=甲", "A3=乙", "A4=丙", "A6=戊", "A7=己", "A11=尾"));
  EXPECT_EQ(rep->Text("B2"), "side");
  EXPECT_THAT(Merges(*rep), ElementsAre("B2:B9"));
}

// A one-value marker on a data row repeats on every row made, whichever stands first,
// so the row's formula filled down reads a value on each row.
TEST(ReportBlocksShareSheet, AOneValueMarkerRepeatsOnEveryRowMade) {
  struct TCase {
    std::string Marker, Value;
  };
  for (const TCase& c : {TCase{"{%d.SUM(amount)%}", "57.375"}, TCase{"{%d.ROWCOUNT%}", "6"}}) {
    for (bool first : {false, true}) {
      SCOPED_TRACE(c.Marker + (first ? " first" : " after"));
      TPairFixture f;
      // The one value in C2, or in A2 before the block's columns.
      const std::string one = first ? "A" : "C", name = first ? "B" : "A", amount = first ? "C" : "B";
      std::unique_ptr<TReport> rep = f.RunCells({{name + "2", "{%d.COLUMN(name) vfill%}"},
                                                 {amount + "2", "{%d.COLUMN(amount) vfill%}"},
                                                 {one + "2", c.Marker},
                                                 {"E2", "=" + amount + "2/" + one + "2"}});
      ASSERT_TRUE(rep);
      std::vector<std::string> want;
      for (int k = 0; k < 6; ++k) {
        const std::string row = std::to_string(k + 2);
        std::vector<std::string> line = {amount + row + "=" + kAmounts[k], one + row + "=" + c.Value};
        if (kNames[k][0]) line.push_back(name + row + "=" + kNames[k]);
        std::sort(line.begin(), line.end());
        want.insert(want.end(), line.begin(), line.end());
        want.push_back("E" + row + ":=" + amount + row + "/" + one + row);
      }
      EXPECT_THAT(Cells(*rep), ElementsAreArray(want));
    }
  }
}
