// How marker forms read in workbook cells, through ExecuteReport on one small SQLite
// table: a field step names a field, several markers of many records share one cell's
// rows, a data row's and a band's markers read their row's record, a block writes only
// its own cells and names those it wrote over, "v" repeats the data row's formulas, a
// one-cell chart series grows with its data row, and a "${name}" left in a cell is named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "ReportRunTestUtil.h"

using ReportTest::CommandOutput;
using ReportTest::Put;
using ReportTest::RawMarkers;
using ReportTest::ReadFile;
using ReportTest::SqliteColumn;
using ReportTest::TReport;
using ReportTest::TRunFixture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// The table t: six rows of id, grp, name, amount, qty; name NULL in row 4, grp 'A' in
// rows 1, 3 and 6.
struct TFormsFixture : TRunFixture {
  TFormsFixture() {
    ReportTest::ExecSql(DbFile, "CREATE TABLE t (id INTEGER, grp TEXT, name TEXT, amount REAL, qty INTEGER)");
    ReportTest::ExecSql(DbFile,
                        "INSERT INTO t VALUES (1, 'A', '甲', 10.125, 5), (2, 'B', '乙', 20.5, 3), (3, 'A', '丙', 7.25, 8), "
                        "(4, 'B', NULL, 3, 1), (5, 'C', '戊', 12, 6), (6, 'A', '己', 4.5, 2)");
    AddDataSet("d", "SELECT id, grp, name, amount, qty FROM t ORDER BY id");
    AddDataSet("by_region", "SELECT grp AS n, SUM(qty) AS total FROM t GROUP BY grp ORDER BY grp");
    AddDataSet("hrow", "SELECT 'x' AS a, 'y' AS b, 'z' AS c");
  }
  std::vector<std::string> Column(const std::string& ASql) const { return SqliteColumn(DbFile, ASql); }
};

bool HasOpenpyxl() { return std::system("/usr/bin/python3 -c 'import openpyxl' > /dev/null 2>&1") == 0; }

// Runs a Python script with the arguments; its output, or the failure.
std::string Python(TFormsFixture& f, const std::string& AName, const std::string& AScript,
                   const std::vector<std::string>& AArgs) {
  f.Dir.Write(AName, AScript);
  std::string cmd = "/usr/bin/python3 '" + f.Dir.File(AName) + "'";
  for (const std::string& a : AArgs) cmd += " '" + a + "'";
  int rc = 0;
  std::string out = CommandOutput(cmd + " 2>&1", rc);
  return rc == 0 ? out : "(failed) " + out;
}

// Every cell of the report holding something, as openpyxl reads it: "Sheet!A1=value".
std::vector<std::string> OpenpyxlCells(TFormsFixture& f, const std::string& APath) {
  const std::string read =
      "import openpyxl, sys\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "for ws in wb.worksheets:\n"
      "    for row in ws.iter_rows():\n"
      "        for c in row:\n"
      "            if c.value is not None and c.value != '': print(ws.title + '!' + c.coordinate + '=' + str(c.value))\n";
  std::vector<std::string> r;
  std::istringstream in(Python(f, "read.py", read, {APath}));
  for (std::string line; std::getline(in, line);) r.push_back(line);
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

// A step that is no operation and names a field gives that field: one value without a
// keyword (inside text only the marker's own text), its column with v, vfill and fill.
// The neighbour beside the marker stays; a step naming no field is named.
TEST(ReportMarkerForms, AFieldStepNamesAFieldInAWorkbookCell) {
  TFormsFixture f;
  struct TCase {
    std::string Cell;
    std::string Sql;            // the values from B2 down, as SQLite gives them
    std::string Prefix;         // the text around the marker
    bool Rows = false;          // rows are inserted for the values
  };
  const TCase cases[] = {
      {"{%by_region.total%}", "SELECT SUM(qty) FROM t GROUP BY grp ORDER BY grp LIMIT 1", "", false},
      {"Total: {%by_region.total%}", "SELECT SUM(qty) FROM t GROUP BY grp ORDER BY grp LIMIT 1", "Total: ", false},
      {"{%d.NAME%}", "SELECT name FROM t ORDER BY id LIMIT 1", "", false},
      {"{%d.FILTER(grp='A').name%}", "SELECT name FROM t WHERE grp = 'A' ORDER BY id LIMIT 1", "", false},
      {"{% d.SORTBY(qty,desc).name %}", "SELECT name FROM t ORDER BY qty DESC LIMIT 1", "", false},
      {"{%d.amount.ADD(1)%}", "SELECT amount + 1 FROM t ORDER BY id LIMIT 1", "", false},
      {"{%d.qty dash%}", "SELECT qty FROM t ORDER BY id LIMIT 1", "", false},
      {"{%= d.amount %}", "SELECT amount FROM t ORDER BY id LIMIT 1", "", false},
      {"{%d.name v%}", "SELECT name FROM t ORDER BY id", "", true},
      {"{%d.FILTER(grp='A').name vfill%}", "SELECT name FROM t WHERE grp = 'A' ORDER BY id", "", true},
      {"{%d.SORTBY(amount,desc).qty fill%}", "SELECT qty FROM t ORDER BY amount DESC", "", true},
      // COLUMN without a keyword still writes the column down from its cell.
      {"{%d.COLUMN(qty)%}", "SELECT qty FROM t ORDER BY id", "", false},
  };
  f.MakeWorkbook("fields.xlsx", [&](TsWorkbook& wb) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      TsWorksheet* ws = wb.AddWorksheet("S" + std::to_string(i));
      Put(ws, "B2", cases[i].Cell);
      Put(ws, "C2", "KEEP ME");
      Put(ws, "B12", "below");
    }
    TsWorksheet* ws = wb.AddWorksheet("U");
    Put(ws, "B2", "{%d.nosuch%}");
    Put(ws, "C2", "KEEP ME");
  });
  TReportRunResult r = f.Run("fields.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  TReport rep(r.OutputPath);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Cell);
    const std::vector<std::string> want = f.Column(cases[i].Sql);
    ASSERT_FALSE(want.empty());
    for (uint32_t k = 0; k < want.size(); ++k)
      EXPECT_EQ(rep.Text(ReportTest::RefOf(1 + k, 1), int32_t(i)), cases[i].Prefix + want[k]) << k;
    EXPECT_EQ(rep.Text("C2", int32_t(i)), "KEEP ME");
    const uint32_t below = 11 + (cases[i].Rows ? uint32_t(want.size() - 1) : 0);
    EXPECT_EQ(rep.Text(ReportTest::RefOf(below, 1), int32_t(i)), "below");
    EXPECT_EQ(rep.Text(ReportTest::RefOf(uint32_t(1 + want.size()), 1), int32_t(i)), "");
  }
  const int32_t u = int32_t(std::size(cases));
  EXPECT_EQ(rep.Text("B2", u), "");
  EXPECT_EQ(rep.Text("C2", u), "KEEP ME");
  EXPECT_THAT(RawMarkers(rep), ElementsAre());
  EXPECT_THAT(r.Warnings, ElementsAre("The marker {% d.nosuch %} in U!B2 was left empty: nosuch names no field of "
                                      "its data set."));

  // The document reading gives the same values for the same markers.
  f.Dir.Write("templates/fields.txt", "{%by_region.total%}|{%d.NAME%}|{%d.qty%}|{%=d.amount%}");
  TReportRunResult t = f.Run("fields.txt");
  ASSERT_FALSE(t.OutputPath.empty());
  EXPECT_EQ(ReadFile(t.OutputPath), rep.Text("B2", 0) + "|" + rep.Text("B2", 2) + "|" + rep.Text("B2", 6) + "|" +
                                        rep.Text("B2", 7) + "\r\n");
}

// Markers of many records in one cell give one row per record: each marker its k-th
// value, the rows made once, the cell's one-value markers on every row, no marker left.
TEST(ReportMarkerForms, SeveralMarkersOfRecordsInOneCellShareItsRows) {
  TFormsFixture f;
  const std::vector<std::string> names = f.Column("SELECT name FROM t ORDER BY id");
  const std::vector<std::string> qtys = f.Column("SELECT qty FROM t ORDER BY id");
  const std::vector<std::string> ids = f.Column("SELECT id FROM t ORDER BY id");
  const std::vector<std::string> groupA = f.Column("SELECT name FROM t WHERE grp = 'A' ORDER BY id");
  const std::string count = f.Column("SELECT COUNT(*) FROM t")[0];
  ASSERT_EQ(names.size(), 6u);
  struct TCase {
    std::string Cell;
    std::function<std::string(size_t)> Row;  // the text of row k
  };
  const TCase cases[] = {
      {"{%d.COLUMN(name)%}-{%d.COLUMN(qty)%}", [&](size_t k) { return names[k] + "-" + qtys[k]; }},
      {"{% d.COLUMN(name) %} {%d.COLUMN(qty)%} of {%d.ROWCOUNT%}",
       [&](size_t k) { return names[k] + " " + qtys[k] + " of " + count; }},
      // The shorter one gives nothing past its last record.
      {"{%d.FILTER(grp='A').COLUMN(name)%}/{%d.COLUMN(id)%}",
       [&](size_t k) { return (k < groupA.size() ? groupA[k] : "") + "/" + ids[k]; }},
      {"{%d.COLUMN(id)%}+{%d.COLUMN(id)%}", [&](size_t k) { return ids[k] + "+" + ids[k]; }},
      {"{%d.COLUMN(qty)%} ({%= d.name %})", [&](size_t k) { return qtys[k] + " (" + names[0] + ")"; }},
      // A field's column with v or vfill keeps the text around it and the cell's other
      // markers, as a column without keyword does.
      {"Item {%d.name v%}", [&](size_t k) { return "Item " + names[k]; }},
      {"{%d.name v%}-{%d.qty v%}", [&](size_t k) { return names[k] + "-" + qtys[k]; }},
      {"{%d.COLUMN(name) vfill%} ({%d.COLUMN(qty)%})", [&](size_t k) { return names[k] + " (" + qtys[k] + ")"; }},
      {"{%d.id v%}/{%d.FILTER(grp='A').name v%}", [&](size_t k) { return ids[k] + "/" + (k < groupA.size() ? groupA[k] : ""); }},
  };
  f.MakeWorkbook("shared.xlsx", [&](TsWorkbook& wb) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      TsWorksheet* ws = wb.AddWorksheet("S" + std::to_string(i));
      Put(ws, "A2", cases[i].Cell);
      Put(ws, "B2", "KEEP ME");
      Put(ws, "A4", "below");
    }
  });
  TReportRunResult r = f.Run("shared.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  EXPECT_THAT(r.Warnings, ElementsAre());
  TReport rep(r.OutputPath);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Cell);
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(rep.Text(ReportTest::RefOf(1 + k, 0), int32_t(i)), cases[i].Row(k)) << k;
    EXPECT_EQ(rep.Text("B2", int32_t(i)), "KEEP ME");
    EXPECT_EQ(rep.Text("A8", int32_t(i)), "");
    EXPECT_EQ(rep.Text("A9", int32_t(i)), "below");  // moved by the five rows made once
    EXPECT_EQ(rep.Text("A10", int32_t(i)), "");
  }
  EXPECT_THAT(RawMarkers(rep), ElementsAre());
}

// A cell of several markers of many records and the v or vfill markers of its data row
// fill the same rows, one per record of the longest, made once, whichever is filled
// first; sheets of their own so that the other sheets' fills come between.
TEST(ReportMarkerForms, ACellOfSeveralMarkersSharesItsDataRowsRows) {
  TFormsFixture f;
  const std::vector<std::string> names = f.Column("SELECT name FROM t ORDER BY id");
  const std::vector<std::string> qtys = f.Column("SELECT qty FROM t ORDER BY id");
  const std::vector<std::string> groupA = f.Column("SELECT name FROM t WHERE grp = 'A' ORDER BY id");
  const std::vector<std::string> qtysA = f.Column("SELECT qty FROM t WHERE grp = 'A' ORDER BY id");
  ASSERT_EQ(names.size(), 6u);
  auto at = [](const std::vector<std::string>& AValues, size_t k) { return k < AValues.size() ? AValues[k] : ""; };
  struct TCase {
    std::string A2, B2;
    std::function<std::string(size_t)> A, B;  // the texts of row k
  };
  const TCase cases[] = {
      {"{%d.name v%}", "{%d.COLUMN(name)%}-{%d.COLUMN(qty)%}", [&](size_t k) { return names[k]; },
       [&](size_t k) { return names[k] + "-" + qtys[k]; }},
      {"{%d.COLUMN(name)%}-{%d.COLUMN(qty)%}", "{%d.qty vfill%}", [&](size_t k) { return names[k] + "-" + qtys[k]; },
       [&](size_t k) { return qtys[k]; }},
      // The shorter one leaves its cell empty on the rows past its last record.
      {"{%d.FILTER(grp='A').name v%}", "{%d.COLUMN(name)%}-{%d.COLUMN(qty)%}", [&](size_t k) { return at(groupA, k); },
       [&](size_t k) { return names[k] + "-" + qtys[k]; }},
      {"{%d.name vfill%}", "{%d.FILTER(grp='A').COLUMN(name)%}/{%d.FILTER(grp='A').COLUMN(qty)%}",
       [&](size_t k) { return names[k]; },
       [&](size_t k) { return k < groupA.size() ? groupA[k] + "/" + qtysA[k] : ""; }},
  };
  f.MakeWorkbook("rowcells.xlsx", [&](TsWorkbook& wb) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      TsWorksheet* ws = wb.AddWorksheet("S" + std::to_string(i));
      Put(ws, "A2", cases[i].A2);
      Put(ws, "B2", cases[i].B2);
      Put(ws, "A4", "below");
    }
  });
  TReportRunResult r = f.Run("rowcells.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  EXPECT_THAT(r.Warnings, ElementsAre());
  TReport rep(r.OutputPath);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].A2 + " | " + cases[i].B2);
    for (uint32_t k = 0; k < 6; ++k) {
      EXPECT_EQ(rep.Text(ReportTest::RefOf(1 + k, 0), int32_t(i)), cases[i].A(k)) << k;
      EXPECT_EQ(rep.Text(ReportTest::RefOf(1 + k, 1), int32_t(i)), cases[i].B(k)) << k;
    }
    EXPECT_EQ(rep.Text("A8", int32_t(i)), "");
    EXPECT_EQ(rep.Text("B8", int32_t(i)), "");
    EXPECT_EQ(rep.Text("A9", int32_t(i)), "below");
  }
  EXPECT_THAT(RawMarkers(rep), ElementsAre());
}

// On a data row that a v marker repeats, every marker of its set without a chain of its
// own reads the row's record of that marker's view (here sorted by qty), whole cell,
// inside text or as a value reference; a whole-set value and a chain of its own repeat
// as outside. A second set's v marker on the row gives that set's markers its own
// records, empty past its last; {%d%} writes the row's record across its fields.
TEST(ReportMarkerForms, AMarkerOnADataRowReadsTheRowsRecord) {
  TFormsFixture f;
  const std::vector<std::string> byQty =
      ReportTest::SqliteRows(f.DbFile, "SELECT id, grp, coalesce(name, ''), printf('%.15g', amount), qty FROM t "
                                       "ORDER BY qty DESC");
  const std::vector<std::string> regions = ReportTest::SqliteRows(f.DbFile, "SELECT grp, SUM(qty) FROM t GROUP BY "
                                                                            "grp ORDER BY grp");
  ASSERT_EQ(byQty.size(), 6u);
  ASSERT_EQ(regions.size(), 3u);
  auto field = [](const std::string& ARow, size_t AField) {
    std::vector<std::string> parts;
    std::istringstream in(ARow + "|");
    for (std::string p; std::getline(in, p, '|');) parts.push_back(p);
    return parts.at(AField);
  };
  const std::string count = f.Column("SELECT COUNT(*) FROM t")[0];
  const std::string six = f.Column("SELECT printf('%.15g', amount) FROM t WHERE id = 6")[0];
  auto region = [&](size_t k, size_t AField) { return k < regions.size() ? field(regions[k], AField) : ""; };
  struct TCase {
    std::string Ref, Cell;
    std::function<std::string(size_t)> Row;  // the text of row k
  };
  const TCase cases[] = {
      {"A2", "{%d.SORTBY(qty,desc).name v%}", [&](size_t k) { return field(byQty[k], 2); }},
      {"B2", "{%d.amount%}", [&](size_t k) { return field(byQty[k], 3); }},
      {"C2", "第{%d.id%}号", [&](size_t k) { return "第" + field(byQty[k], 0) + "号"; }},
      {"D2", "{%=d.qty%}", [&](size_t k) { return field(byQty[k], 4); }},
      {"E2", "{%d.qty dash%}/{%d.ROWCOUNT%}", [&](size_t k) { return field(byQty[k], 4) + "/" + count; }},
      {"F2", "{%d.FILTER(id=6).amount%}", [&](size_t) { return six; }},
      {"G2", "{%by_region.n v%}", [&](size_t k) { return region(k, 0); }},
      {"H2", "{%by_region.total%}", [&](size_t k) { return region(k, 1); }},
      {"I2", "{%d.name%}-{%by_region.n%}", [&](size_t k) { return field(byQty[k], 2) + "-" + region(k, 0); }},
      {"J2", "{%d%}", [&](size_t k) { return field(byQty[k], 0); }},
      {"K2", "", [&](size_t k) { return field(byQty[k], 1); }},
      {"L2", "", [&](size_t k) { return field(byQty[k], 2); }},
      {"M2", "", [&](size_t k) { return field(byQty[k], 3); }},
      {"N2", "", [&](size_t k) { return field(byQty[k], 4); }},
  };
  f.MakeWorkbook("records.xlsx", [&](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    for (const TCase& c : cases)
      if (!c.Cell.empty()) Put(ws, c.Ref, c.Cell);
    Put(ws, "A1", "head");
    Put(ws, "A4", "below");
  });
  TReportRunResult r = f.Run("records.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  EXPECT_THAT(r.Warnings, ElementsAre());
  TReport rep(r.OutputPath);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ref + " " + c.Cell);
    uint32_t row = 0, col = 0;
    ParseCellString(c.Ref, row, col);
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(rep.Text(ReportTest::RefOf(row + k, col)), c.Row(k)) << k;
    EXPECT_EQ(rep.Text(ReportTest::RefOf(row + 6, col)), "");
  }
  EXPECT_EQ(rep.Text("A1"), "head");
  EXPECT_EQ(rep.Text("A9"), "below");
  EXPECT_THAT(RawMarkers(rep), ElementsAre());
}

// A band of three rows (the driving cell merged down) reads one record in every row:
// the chains of their own on its second row write one value per band, as on its first,
// and the band's plain markers read the band's record; the band's text repeats.
TEST(ReportMarkerForms, ABandOfRowsReadsOneRecordInEveryRow) {
  TFormsFixture f;
  const std::vector<std::string> a = ReportTest::SqliteRows(
      f.DbFile, "SELECT name, qty, printf('%.15g', amount), id FROM t WHERE grp = 'A' ORDER BY id");
  ASSERT_EQ(a.size(), 3u);
  f.MakeWorkbook("band.xlsx", [&](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    Put(ws, "A2", "{%d.FILTER(grp='A').COLUMN(name) vfill%}");
    Put(ws, "B2", "{%d.FILTER(grp='A').COLUMN(qty)%}");
    Put(ws, "B3", "{%d.FILTER(grp='A').COLUMN(amount)%}");
    Put(ws, "B4", "\xE2\x80\x94");
    Put(ws, "C3", "{%d.amount%}");
    Put(ws, "C4", "第{%d.id%}号");
    Put(ws, "A6", "尾");
    ws->MergeCells("A2:A4");
  });
  TReportRunResult r = f.Run("band.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  EXPECT_THAT(r.Warnings, ElementsAre());
  TReport rep(r.OutputPath);
  std::vector<std::string> merges;
  for (uint32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    std::istringstream in(a[k] + "|");
    std::vector<std::string> v;
    for (std::string p; std::getline(in, p, '|');) v.push_back(p);
    const uint32_t top = 1 + 3 * k;
    EXPECT_EQ(rep.Text(ReportTest::RefOf(top, 0)), v[0]);
    EXPECT_EQ(rep.Text(ReportTest::RefOf(top, 1)), v[1]);
    EXPECT_EQ(rep.Text(ReportTest::RefOf(top + 1, 1)), v[2]);
    EXPECT_EQ(rep.Text(ReportTest::RefOf(top + 2, 1)), "\xE2\x80\x94");
    EXPECT_EQ(rep.Text(ReportTest::RefOf(top, 2)), "");
    EXPECT_EQ(rep.Text(ReportTest::RefOf(top + 1, 2)), v[2]);
    EXPECT_EQ(rep.Text(ReportTest::RefOf(top + 2, 2)), "第" + v[3] + "号");
    merges.push_back(GetCellRangeString(top, 0, top + 2, 0));
  }
  EXPECT_EQ(rep.Text("B11"), "");
  EXPECT_EQ(rep.Text("A12"), "尾");
  EXPECT_EQ(ReportTest::MergedRanges(rep, 0), merges);
  EXPECT_THAT(RawMarkers(rep), ElementsAre());
}

// A block writes only its own cells: an hfill or h column block repeats nothing of the
// tables above or below it in its column; v repeats the data row's formulas with its
// texts. A fill that writes over cells holding something names them. Read by openpyxl.
TEST(ReportMarkerForms, ABlockWritesOnlyItsOwnCells) {
  if (!HasOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  TFormsFixture f;
  const std::string make =
      "import openpyxl, sys\n"
      "wb = openpyxl.Workbook(); h = wb.active; h.title = 'H'\n"
      "h['A1'] = 'name'; h['B1'] = 'amount'; h['C1'] = 'qty'\n"
      "for i, (n, a, q) in enumerate((('p', 1, 4), ('q', 2, 5), ('r', 3, 6))):\n"
      "    h.cell(2 + i, 1, n); h.cell(2 + i, 2, a); h.cell(2 + i, 3, q)\n"
      "h['B5'] = '=SUM(B2:B4)'; h['C5'] = '=SUM(C2:C4)'; h['B8'] = 'qty'\n"
      "h['A11'] = 'top'; h['B11'] = '{% d.SORTBY(amount,desc).FIRSTN(1) hfill %}'; h['B13'] = 'after'\n"
      "r = wb.create_sheet('R'); r['A1'] = 'label'; r['A2'] = '{%hrow h%}'; r['A5'] = '另一表'; r['B5'] = 'x1'\n"
      "v = wb.create_sheet('V'); v['A1'] = 'name'; v['A2'] = '{% d.COLUMN(name,qty) v %}'; v['C2'] = '元'\n"
      "v['D2'] = '=B2*2'; v['A4'] = 'below'\n"
      "w = wb.create_sheet('W'); w['A2'] = '{% d h %}'; w['A5'] = 'label5'\n"
      "w2 = wb.create_sheet('W2'); w2['A10'] = '{% d.COLUMN(id,qty) %}'; w2['B10'] = 'beside'; w2['A12'] = 'under'\n"
      "wb.save(sys.argv[1])\n";
  ASSERT_EQ(Python(f, "make.py", make, {f.TemplatePath("blocks.xlsx")}), "");
  TReportRunResult r = f.Run("blocks.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  const std::vector<std::string> top =
      f.Column("SELECT id || '|' || grp || '|' || name || '|' || amount || '|' || qty FROM t ORDER BY amount DESC LIMIT 1");
  std::vector<std::string> want = {
      "H!A1=name", "H!B1=amount", "H!G1=qty", "H!A2=p", "H!B2=1", "H!G2=4", "H!A3=q", "H!B3=2", "H!G3=5",
      "H!A4=r", "H!B4=3", "H!G4=6", "H!B5==SUM(B2:B4)", "H!G5==SUM(G2:G4)", "H!B8=qty", "H!A11=top",
      "H!B13=after", "R!A1=label", "R!A2=x", "R!B2=y", "R!C2=z", "R!A5=另一表", "R!D5=x1", "V!A1=name",
  };
  const char* cols[] = {"B", "C", "D", "E", "F"};
  std::istringstream fields(top.at(0));
  size_t j = 0;
  for (std::string v; std::getline(fields, v, '|'); ++j) want.push_back(std::string("H!") + cols[j] + "11=" + v);
  const std::vector<std::string> names = f.Column("SELECT name FROM t ORDER BY id");
  const std::vector<std::string> qtys = f.Column("SELECT qty FROM t ORDER BY id");
  for (size_t k = 0; k < 6; ++k) {
    const std::string n = std::to_string(2 + k);
    if (!names[k].empty()) want.push_back("V!A" + n + "=" + names[k]);
    want.push_back("V!B" + n + "=" + qtys[k]);
    want.push_back("V!C" + n + "=元");
    want.push_back("V!D" + n + "==B" + n + "*2");
  }
  want.push_back("V!A9=below");
  std::sort(want.begin(), want.end());
  std::vector<std::string> got = OpenpyxlCells(f, r.OutputPath);
  std::vector<std::string> blocks;
  std::copy_if(got.begin(), got.end(), std::back_inserter(blocks),
               [](const std::string& c) { return c.rfind("W", 0) != 0; });
  EXPECT_THAT(blocks, ElementsAreArray(want));

  // The grids took the cells they were written over; the warnings name them, in the
  // report's addresses, and nothing else.
  TReport rep(r.OutputPath);
  EXPECT_EQ(rep.Text("A5", 3), f.Column("SELECT id FROM t ORDER BY id")[3]);
  EXPECT_EQ(rep.Text("B10", 4), f.Column("SELECT qty FROM t ORDER BY id")[0]);
  EXPECT_EQ(rep.Text("A12", 4), f.Column("SELECT id FROM t ORDER BY id")[2]);
  EXPECT_THAT(r.Warnings,
              ElementsAre("The marker {% d h %} in W!A2 wrote over what the report's sheet W held in A5.",
                          "The marker {% d.COLUMN(id,qty) %} in W2!A10 wrote over what the report's sheet W2 held in "
                          "B10, A12."));
}

// A chart whose series and categories are the data row's single cells covers the
// filled rows after the fill, as a range ending on the data row does; its title cell
// above the row stays. Read from the package by Python's zip reader.
TEST(ReportMarkerForms, AOneCellChartSeriesGrowsWithTheDataRow) {
  if (!HasOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  TFormsFixture f;
  const std::string make =
      "import openpyxl, sys\n"
      "from openpyxl.chart import BarChart, Reference\n"
      "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Sales'\n"
      "ws['A3'] = 'name'; ws['E3'] = 'amount'; ws['A4'] = '{% d.COLUMN(name,grp,id,qty,amount) v %}'\n"
      "ws['A6'] = 'total'\n"
      "ch = BarChart()\n"
      "ch.add_data(Reference(ws, min_col=5, min_row=3, max_row=4), titles_from_data=True)\n"
      "ch.set_categories(Reference(ws, min_col=1, min_row=4, max_row=4))\n"
      "ws.add_chart(ch, 'H2'); wb.save(sys.argv[1])\n";
  ASSERT_EQ(Python(f, "chart.py", make, {f.TemplatePath("chart.xlsx")}), "");
  TReportRunResult r = f.Run("chart.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  const std::string read =
      "import re, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for n in sorted(z.namelist()):\n"
      "    if n.startswith('xl/charts/chart'):\n"
      "        for f in re.findall(r'<(?:c:)?f>(.*?)</(?:c:)?f>', z.read(n).decode()): print(f)\n";
  EXPECT_EQ(Python(f, "refs.py", read, {r.OutputPath}), "'Sales'!E3\n'Sales'!$A$4:$A$9\n'Sales'!$E$4:$E$9\n");
  TReport rep(r.OutputPath);
  EXPECT_EQ(rep.Text("A11"), "total");
  EXPECT_EQ(rep.Text("E9"), "4.5");
}

// A parameter reference written in a cell stays as written (only SQL, documents and text
// put parameters in for it) and is named with the form that does; one inside a marker
// is that marker's.
TEST(ReportMarkerForms, AParameterReferenceLeftInACellIsNamed) {
  TFormsFixture f;
  f.MakeWorkbook("params.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    Put(ws, "A1", "Region: ${region}");
    Put(ws, "A2", "{%=region%}");
    Put(ws, "A3", "{% d.ROWCOUNT %} rows, ${region} {%= ${x} %}");
    Put(ws, "A4", "${not a reference} $region {region}");
  });
  TReportRunResult r = f.Run("params.xlsx", {{"region", "华东"}});
  ASSERT_FALSE(r.OutputPath.empty());
  TReport rep(r.OutputPath);
  EXPECT_EQ(rep.Text("A1"), "Region: ${region}");
  EXPECT_EQ(rep.Text("A2"), "华东");
  EXPECT_THAT(rep.Text("A3"), HasSubstr("6 rows, ${region}"));
  auto named = [](const std::string& ACell) {
    return "The cell " + ACell + " keeps ${region} as written: a workbook cell takes a parameter as {%=region%}.";
  };
  EXPECT_THAT(r.Warnings, ElementsAre(named("S!A1"), named("S!A3")));
}
