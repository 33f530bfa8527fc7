// The README's "Try it" steps without the window: the sample made by
// examples/make-sample.sh, its data source and the data set whose SQL the README
// shows, the three templates imported and run for one month, and the reports checked
// against the database by examples/check-sample.py (openpyxl, python-docx, csv).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "ReportRunTestUtil.h"

using ReportTest::CommandOutput;
using ReportTest::TRunFixture;

namespace {

const char* kMonth = "2024-03";  // the month the README's steps enter


// The data set's SQL as the README's "Try it" section shows it: the first indented
// block there that starts with SELECT, less the indent of its first line.
std::string ReadmeSql() {
  std::istringstream in(FileUtils::ReadFile(SourceDir() + "/README.md"));
  std::string line, sql;
  bool section = false;
  size_t indent = 0;
  while (std::getline(in, line)) {
    if (StrUtils::StartsWith(line, "## ")) {
      if (section) break;
      section = line == "## Try it";
      continue;
    }
    if (!section) continue;
    const size_t text = line.find_first_not_of(' ');
    if (indent == 0) {
      if (text != std::string::npos && text >= 4 && line.compare(text, 7, "SELECT ") == 0)
        indent = text;
      else
        continue;
    }
    if (text == std::string::npos || text < indent) break;
    sql += line.substr(indent) + "\n";
  }
  return sql;
}

}  // namespace

TEST(Examples, TryItStepsGiveThreeCorrectReports) {
  if (std::system((std::string(kPython) + " -c 'import openpyxl, docx' > /dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "python3-openpyxl or python3-docx missing";
  const std::string sql = ReadmeSql();
  ASSERT_FALSE(sql.empty()) << "README.md: no SELECT block in the \"Try it\" section";
  ASSERT_NE(sql.find("${month}"), std::string::npos) << sql;

  TRunFixture f;
  const std::string sample = f.Dir.File("sample/");
  int rc = 0;
  std::string out = CommandOutput("bash " + ShellQuote(SourceDir() + "/examples/make-sample.sh") + " " + ShellQuote(sample), rc);
  ASSERT_EQ(rc, 0) << out;
  // Safe to run again over its own files.
  out = CommandOutput("bash " + ShellQuote(SourceDir() + "/examples/make-sample.sh") + " " + ShellQuote(sample), rc);
  ASSERT_EQ(rc, 0) << out;

  // What the data-source editor stores for the README's entries.
  TDataSourceInfo src;
  src.Name = "sample";
  src.DBType = "SQLite";
  src.FilePath = sample + "sales.db";
  EXPECT_EQ(f.Sources->TestConnection(src), 1);  // the editor's Test: "Connected: 1 tables found."
  const int32_t source = f.Sources->Add(src);
  f.AddDataSet("sales", sql, source);

  std::vector<std::string> reports;
  for (const char* name : {"sales.xlsx", "letter.docx", "orders.txt"}) {
    TTemplateInfo t = f.Templates->ImportTemplate(sample + name);
    ASSERT_GT(t.ID, 0) << name;
    TRunEnv env = f.Env();
    TReportRunResult r = ExecuteReport(t, {{"month", kMonth}}, env);
    ASSERT_FALSE(r.OutputPath.empty()) << name;
    EXPECT_TRUE(r.Warnings.empty()) << name << ": " << r.Warnings.front();
    EXPECT_EQ(std::filesystem::path(r.OutputPath).parent_path(), std::filesystem::path(f.Dir.File("output")));
    reports.push_back(r.OutputPath);
  }

  out = CommandOutput(std::string(kPython) + " " + ShellQuote(SourceDir() + "/examples/check-sample.py") + " " +
                          ShellQuote(sample + "sales.db") + " " + kMonth + " " + ShellQuote(reports[0]) + " " +
                          ShellQuote(reports[1]) + " " + ShellQuote(reports[2]),
                      rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find(", 0 faults"), std::string::npos) << out;
}
