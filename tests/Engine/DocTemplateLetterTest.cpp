// A statement-of-account letter made with python3-docx, filled from SQLite with 1,
// 1,000 and 10,000 orders, and read back by python3-docx, by our own XML reading of
// each part and (1 and 1,000 orders) by LibreOffice through the text of a PDF. The
// largest report's main part spans several of the megabyte pieces a part is written
// and deflated in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Base/ZipPackage.h"
#include "Core/GenericTypes.h"
#include "DocTestUtil.h"
#include "Engine/DocTemplate.h"
#include "Engine/TemplateMgr.h"
#include "TestUtil.h"

using namespace DocTest;
namespace fs = std::filesystem;

namespace {

// The parts the letter's relationships name as text, which the run fills.
const char* kTextParts[] = {"word/document.xml", "word/header1.xml", "word/footer1.xml", "word/footnotes.xml"};

// Runs cmd through the shell with stdout and stderr redirected into outFile. A non-zero exit
// status records a failure that names the command and its output. Returns the output, or an empty
// string when no file was written. outFile is wrapped in single quotes, so it must not contain
// one.
std::string RunOrFail(const std::string& cmd, const std::string& outFile) {
  int rc = std::system((cmd + " > '" + outFile + "' 2>&1").c_str());
  std::string out = FileUtils::FileExists(outFile) ? FileUtils::ReadFile(outFile) : "";
  EXPECT_EQ(rc, 0) << cmd << "\n" << out;
  return out;
}

// Customer codes start at C100001 and have six digits for every i the tests use, so no code is a
// prefix of another; the PDF search below relies on that. Every seventh customer from i = 3 (3,
// 10, 17, ...) carries &, < and > to exercise escaping, for example Customer(3) = "C100003 A&B
// <Ltd>". The others carry Chinese text.
std::string Customer(int i) { return "C" + std::to_string(100000 + i) + (i % 7 == 3 ? " A&B <Ltd>" : " 客户"); }

// An amount in cents from 1 to 250000. For i = 1 it is 1 + 7919 = 7920, which is 79.20.
int64_t Cents(int i) { return 1 + (int64_t(i) * 7919) % 250000; }

// Writes whole units, a point, then the cents padded to two digits: 705 gives "7.05" and 7920
// gives "79.20". With trim, trailing zeros go and then a bare point: "79.20" becomes "79.2", and
// "7.00" becomes "7." and then "7".
std::string CentsText(int64_t c, bool trim) {
  std::string s = std::to_string(c / 100) + "." + (c % 100 < 10 ? "0" : "") + std::to_string(c % 100);
  if (trim) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// Each test makes the letter template once, in its own temporary folder, and points the
// application paths there.
class DocLetterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped, not failed, when the interpreter cannot import docx, because both the
    // template maker and one of the readers need it.
    if (!(ShellQuiet(std::string(kPython) + " -c 'import docx'") == 0)) GTEST_SKIP() << "python3-docx is not installed";
    SetAppPaths(FTmp.Paths());
    FTemplate = FTmp.File("letter.docx");
    RunOrFail(std::string(kPython) + " '" + SourceDir() + "/tests/Engine/tools/letter.py' make '" + FTemplate + "'",
              FTmp.File("make.out"));
  }

  // Fills the letter with n orders; returns the report's path.
  std::string Fill(int n) {
    // Each size gets its own database and report file, so the three runs in one test never
    // overwrite each other.
    std::string db = FTmp.File("orders" + std::to_string(n) + ".db");
    std::string sql = "CREATE TABLE cust(name TEXT); INSERT INTO cust VALUES ('ACME Trading');"
                      "CREATE TABLE orders(no INTEGER, customer TEXT, item TEXT, amount TEXT);";
    // The amount column is TEXT, so the stored values are exactly the strings CentsText produced,
    // with two decimals.
    CreateDatabase(db, sql);
    {
      sqlite3* h = nullptr;
      sqlite3_open(db.c_str(), &h);
      // All inserts share one transaction, so 10,000 rows commit once instead of once per
      // statement.
      Exec(h, "BEGIN");
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(h, "INSERT INTO orders VALUES (?, ?, ?, ?)", -1, &st, nullptr);
      for (int i = 1; i <= n; ++i) {
        std::string c = Customer(i), item = "Item " + std::to_string(i), a = CentsText(Cents(i), false);
        sqlite3_bind_int(st, 1, i);
        // SQLITE_TRANSIENT makes SQLite copy the strings, which are destroyed at the end of each
        // loop pass.
        sqlite3_bind_text(st, 2, c.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, item.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, a.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        // Reset lets the single prepared statement take the next row's bindings.
        sqlite3_reset(st);
      }
      sqlite3_finalize(st);
      Exec(h, "COMMIT");
      sqlite3_close(h);
    }
    TDataSetCache cache;
    TFieldAliasCache aliases;
    // ORDER BY no keeps the rows in the same order that Expected builds them.
    CacheQuery(db, "orders", "SELECT customer, item, amount FROM orders ORDER BY no", cache, aliases);
    CacheQuery(db, "cust", "SELECT name FROM cust", cache, aliases);
    // period, account and currency feed the header, footer, greeting and note lines that Expected
    // lists.
    TParamDict params{{"period", "2024-06"}, {"account", "AC-42"}, {"currency", "¥"}};
    std::string out = FTmp.File("report" + std::to_string(n) + ".docx");
    TDocTemplateProcessor p(FTemplate, out);
    EXPECT_TRUE(p.Process(&cache, &params, &aliases, nullptr)) << p.LastError();
    return out;
  }

  // What every reader must see, as letter.py prints it.
  std::vector<std::string> Expected(int n) {
    // The total is summed in integer cents, so its text carries no floating-point drift. Only the
    // total line is expected with its trailing zeros trimmed.
    int64_t total = 0;
    std::vector<std::string> lines = {"H:Statement for ACME Trading, account AC-42", "F:Period 2024-06",
                                      "P:Statement of account", "P:Dear customer, these are your orders of 2024-06.",
                                      "P:Kind regards", "N: " + std::to_string(n) + " orders, amounts in ¥.",
                                      "T:Customer|Item|Amount"};
    for (int i = 1; i <= n; ++i) {
      total += Cents(i);
      lines.push_back("T:" + Customer(i) + "|Item " + std::to_string(i) + "|" + CentsText(Cents(i), false));
    }
    lines.push_back("T:Total||" + CentsText(total, true));
    return lines;
  }

  // Compares the report package with the template. The entry names must match, each text part must
  // differ and contain neither "{%" nor "${", and every other part must stay unchanged. Each .xml
  // or .rels part must also parse.
  void CheckParts(const std::string& report) {
    TZipReader a = TZipReader::OpenFile(FTemplate);
    TZipReader b = TZipReader::OpenFile(report);
    ASSERT_EQ(a.Names(), b.Names());
    for (const std::string& name : a.Names()) {
      std::string data = *b.Read(name);
      bool text = std::find(std::begin(kTextParts), std::end(kTextParts), name) != std::end(kTextParts);
      if (text) {
        EXPECT_NE(*a.Read(name), data) << name;
        EXPECT_EQ(data.find("{%"), std::string::npos) << name;
        EXPECT_EQ(data.find("${"), std::string::npos) << name;
      } else {
        EXPECT_EQ(*a.Read(name), data) << name << " must stay byte for byte";
      }
      if (StrUtils::EndsWith(name, ".xml") || StrUtils::EndsWith(name, ".rels")) {
        pugi::xml_document d;
        EXPECT_TRUE(d.load_buffer(data.data(), data.size())) << name << " is not well-formed";
      }
    }
  }

  TTempDir FTmp;
  std::string FTemplate;
};

// Splits on "\n". A final newline adds no empty line, and any "\r" stays in the line.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> r;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

TEST_F(DocLetterTest, EveryRowShowsItsOwnCustomerAndHeadersFootersAndNotesAreFilled) {
  std::vector<std::string> pdfs;
  for (int n : {1, 1000, 10000}) {
    SCOPED_TRACE(n);
    std::string report = Fill(n);
    CheckParts(report);
    // Only the 10,000-order report must have a main part larger than three deflate blocks.
    if (n > 1000) {
      std::optional<uint64_t> size = TZipReader::OpenFile(report).EntrySize("word/document.xml");
      ASSERT_TRUE(size.has_value());
      EXPECT_GT(*size, 3 * KDeflateBlockSize);
    }
    std::vector<std::string> want = Expected(n);
    // Our own reading of the main part.
    std::vector<std::string> rows = TableRows(ReadPart(report, "word/document.xml"));
    // The expected rows are the n order rows plus the column-header row and the total row.
    ASSERT_EQ(rows.size(), size_t(n) + 2);
    // rows[0] is the header row and matches want[6]; the order rows and the total row follow in
    // the same order.
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ("T:" + rows[i], want[6 + i]) << i;
    // python3-docx.
    std::string seen = RunOrFail(std::string(kPython) + " '" + SourceDir() + "/tests/Engine/tools/letter.py' read '" +
                                     report + "'",
                                 FTmp.File("read.out"));
    EXPECT_EQ(Lines(seen), want);
    // Only the 1- and 1,000-order reports go on to the LibreOffice conversion.
    if (n <= 1000) pdfs.push_back(report);
  }

  // LibreOffice lays the two smaller letters out; the text of its PDF shows the header,
  // the footer, the note and every row.
  std::string converted;
  ASSERT_EQ(ConvertWithLibreOffice(pdfs, "pdf", FTmp.Path() + "pdf", &converted), 0) << converted;
  for (int n : {1, 1000}) {
    SCOPED_TRACE(n);
    std::string pdf = FTmp.Path() + "pdf/report" + std::to_string(n) + ".pdf";
    RunOrFail("pdftotext -layout '" + pdf + "' '" + pdf + ".txt'", FTmp.File("pdftotext.out"));
    std::string text = FileUtils::ReadFile(pdf + ".txt");
    for (const char* s : {"Statement for ACME Trading, account AC-42", "Period 2024-06",
                          "Dear customer, these are your orders of 2024-06."})
      EXPECT_NE(text.find(s), std::string::npos) << s;
    EXPECT_NE(text.find(std::to_string(n) + " orders, amounts in ¥."), std::string::npos);
    EXPECT_EQ(text.find("{%"), std::string::npos);
    size_t at = 0;
    // at only moves forward, so the customer codes must appear in row order. Each amount may
    // appear anywhere after its code.
    for (int i = 1; i <= n; ++i) {
      // Rows in order, each with its own customer and amount.
      std::string c = "C" + std::to_string(100000 + i);
      at = text.find(c, at);
      ASSERT_NE(at, std::string::npos) << c;
      EXPECT_NE(text.find(CentsText(Cents(i), false), at), std::string::npos) << c;
    }
    // The total's text is Expected's last line with the "T:Total||" prefix removed, and it must
    // appear after the last row.
    EXPECT_NE(text.find(Expected(n).back().substr(std::string("T:Total||").size()), at), std::string::npos);
  }
}

// The template library reads the same parts as the run, repaired alike: the data set
// and the parameter that only the header uses are cached and asked for.
TEST_F(DocLetterTest, TheScanFindsWhatOnlyHeaderFooterAndNoteUse) {
  // The scan runs without an alias manager. The DataSetName of every marker found is collected,
  // and the list must include each name below, including the bare parameter names.
  TTemplateInfo info;
  info.ID = 1;
  info.FilePath = FTemplate;
  TTemplateMgr mgr(FTmp.File("templates"));
  mgr.ScanMarkers(info, nullptr);
  std::vector<std::string> names;
  for (const TMarkerInfo& m : info.Markers) names.push_back(m.DataSetName);
  for (const char* want : {"cust.name", "account", "period", "currency", "orders.customer", "orders.SUM(amount)"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
}

}  // namespace
