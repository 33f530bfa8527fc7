// Report runs started from the templates page: the parameter dialog between
// preparation and run, progress on the run-status panel, the report opened through the
// desktop and read back by openpyxl, the ends without a run, and abort during a slow
// query on the PostgreSQL test server (CALVENDRIX_TEST_PG_*; skipped without it).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLineEdit>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Base/ZipPackage.h"
#include "Engine/DocTestUtil.h"
#include "TemplateFormTestUtil.h"

using namespace TemplateViewTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

struct TTemplateRun : TTemplateView {
  TTemplateRun() { F.AddDataSet("sales", "SELECT * FROM sales ORDER BY id"); }

  // The parameter dialog is answered with AValues and OK, or cancelled; other dialogs
  // are recorded and closed.
  void AnswerParams(TModalWatcher& AWatcher, TParamDict AValues, bool AOk = true) {
    AWatcher.OnDialog = [this, values = std::move(AValues), AOk](QWidget* dlg) {
      if (dlg->objectName() != "frmParamInput") return false;
      ++ParamDialogs;
      for (const auto& [name, value] : values) {
        auto* edit = dlg->findChild<QLineEdit*>(QStr(name));
        EXPECT_TRUE(edit) << name;
        if (edit) edit->setText(QStr(value));
      }
      if (AOk)
        qobject_cast<QPushButton*>(Child(dlg, "btnOK"))->click();
      else
        static_cast<QDialog*>(dlg)->reject();
      return true;
    };
  }

  // A new page in the language in force, its template AName selected and Run clicked.
  void RunInNewPage(const std::string& AName) {
    Form.reset();
    Make();
    TaskErrors.clear();
    Select({AName});
    Button("btnRun")->click();
  }

  void ExpectIdle() const {
    EXPECT_FALSE(Form->IsRunning());
    EXPECT_TRUE(Button("btnRun")->isEnabled());
    EXPECT_TRUE(Button("btnImport")->isEnabled());
    EXPECT_TRUE(List()->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }

  int ParamDialogs = 0;
};

// The first sheet's cells A1 and B1 as openpyxl reads them, one per line.
std::string ReadWithOpenpyxl(const std::string& APath) {
  const std::string cmd = "/usr/bin/python3 -c \"import sys, openpyxl; ws = openpyxl.load_workbook(sys.argv[1]).active; "
                          "print(ws['A1'].value); print(ws['B1'].value)\" '" + APath + "' 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

bool HasOpenpyxl() { return std::system("/usr/bin/python3 -c 'import openpyxl' > /dev/null 2>&1") == 0; }

}  // namespace

TEST_F(TTemplateRun, WorkbookWithADataSetAndAValueReferenceRunsAndOpensTheReport) {
  F.MakeWorkbook("月报 sales.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    ws->WriteUTF8Text(0, 0, "{% sales.SUM(数量) %}");
    ws->WriteUTF8Text(0, 1, "{%= rate %}");
  });
  Make();
  TModalWatcher watcher;
  AnswerParams(watcher, {{"rate", "1.25"}});
  Select({"月报 sales"});
  Button("btnRun")->click();
  EXPECT_EQ(ParamDialogs, 1);
  ASSERT_TRUE(Form->IsRunning());
  EXPECT_FALSE(Button("btnImport")->isEnabled());
  EXPECT_FALSE(List()->isEnabled());
  Form->btnRunClick();  // a second start during the run is ignored
  ASSERT_TRUE(WaitFor([&] { return !Desktop->Files.empty(); }));
  ASSERT_TRUE(WaitFor([&] { return !Form->IsRunning(); }));
  ExpectIdle();
  EXPECT_EQ(ParamDialogs, 1);
  EXPECT_TRUE(watcher.Texts.empty());
  EXPECT_TRUE(TaskErrors.empty());

  ASSERT_EQ(Desktop->Files.size(), 1u);
  const std::string report = Desktop->Files[0];
  const std::string prefix = F.Dir.File("output/~月报 sales_");
  ASSERT_THAT(report, StartsWith(prefix));
  const std::string stamp = report.substr(prefix.size());
  EXPECT_EQ(stamp.size(), std::string("yyyymmdd_hhnnss.xlsx").size()) << stamp;
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), 8u) << stamp;
  EXPECT_EQ(stamp.substr(15), ".xlsx");

  // Progress never goes back and ends at 100 of 100.
  ASSERT_FALSE(Host.Progress.empty());
  for (size_t i = 1; i < Host.Progress.size(); ++i) EXPECT_GE(Host.Progress[i].first, Host.Progress[i - 1].first);
  EXPECT_EQ(Host.Progress.back(), (std::pair<int32_t, int32_t>{100, 100}));
  EXPECT_EQ(Host.Running, (std::vector<bool>{true, false, true, false}));  // the rescan, then the run

  EXPECT_THAT(F.Dir.Read("param_cache.json"), HasSubstr("\"rate\" : \"1.25\""));
  if (!HasOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  const std::string cells = ReadWithOpenpyxl(report);
  EXPECT_TRUE(cells == "55\n1.25\n") << cells;
}

TEST_F(TTemplateRun, ATemplateWithoutMarkersOpensAsItIs) {
  Template("plain.txt", "Nothing to fill.");
  Make();
  Select({"plain"});
  Button("btnRun")->click();
  EXPECT_EQ(Desktop->Files, (std::vector<std::string>{TemplatePath("plain.txt")}));
  ExpectIdle();
  EXPECT_EQ(Host.Running, (std::vector<bool>{true, false}));  // the rescan alone
  EXPECT_FALSE(fs::exists(F.Dir.File("output")) && !fs::is_empty(F.Dir.File("output")));
}

TEST_F(TTemplateRun, AMissingDataSetEndsTheAttemptWithTheError) {
  Template("missing.txt", "{% gone.SUM(x) %} and {% sales.ROWCOUNT %}");
  Make();
  TModalWatcher watcher;
  Select({"missing"});
  Button("btnRun")->click();
  ASSERT_EQ(watcher.Texts.size(), 1u);
  // The error names the template, and says "Error" once (the dialog's heading).
  EXPECT_THAT(watcher.Texts[0],
              StartsWith("Template: missing.txt\nReport failed: The template names data sets that do not exist:"));
  EXPECT_THAT(watcher.Texts[0], HasSubstr("  - gone"));
  ExpectIdle();
  EXPECT_TRUE(Desktop->Files.empty());
  // The Run button works again at once.
  Template("missing.txt", "{% sales.ROWCOUNT %} rows");
  Button("btnRun")->click();
  ASSERT_TRUE(WaitFor([&] { return !Desktop->Files.empty(); }));
  EXPECT_THAT(Desktop->Files[0], HasSubstr("output/~missing_"));
}

// A failed run names what failed and why in the window's language: a data set with the
// SQL's own error, a marker that counts with a text, with its cell.
TEST_F(TTemplateRun, AFailedRunIsNamedWithWhyInTheWindowsLanguage) {
  F.AddDataSet("bad_sql", "SELECT nosuchcolumn FROM sales");
  Template("bad.txt", "{% bad_sql.ROWCOUNT %}");
  F.MakeWorkbook("sum.xlsx", [](TsWorkbook& wb) { wb.AddWorksheet("S")->WriteUTF8Text(1, 1, "{% sales.SUM(名称) %}"); });
  struct TCase {
    const char* Name;
    TLanguage Lang;
    const char* Expected;
  };
  const TCase cases[] = {
      {"bad", langEN, "The report from \"bad.txt\" failed: its data set \"bad_sql\" could not be read.\n\nThe database "
                      "refused its SQL with this message of its own:\nno such column: nosuchcolumn"},
      {"bad", langZH, "报表“bad.txt”生成失败：无法读取其数据集“bad_sql”。\n\n数据库拒绝了它的 SQL，数据库自己的提示如下："
                      "\nno such column: nosuchcolumn"},
      {"sum", langEN, "The report from \"sum.xlsx\" failed: the marker {% sales.SUM(名称) %} in S!B2 could not be "
                      "filled.\n\nWhat went wrong:\n\"Item 1\" is no number, and the marker counts with it."},
      {"sum", langZH, "报表“sum.xlsx”生成失败：无法填写标记 {% sales.SUM(名称) %}（位于 S!B2）。\n\n出错原因：\n"
                      "“Item 1”不是数字，而该标记要用它计算。"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    TLanguageScope lang(c.Lang);
    TModalWatcher watcher;
    RunInNewPage(c.Name);
    ASSERT_TRUE(WaitFor([&] { return !Form->IsRunning(); }));
    EXPECT_EQ(TaskErrors, std::vector<std::string>{c.Expected});
    ExpectIdle();
    EXPECT_TRUE(Desktop->Files.empty());
  }
}

// A document that cannot be read is named with why, in the window's language, both by
// Run and by Scan Markers: not a package, no main part, a malformed or DTD-carrying part.
TEST_F(TTemplateRun, ATemplateWhoseMarkersCannotBeReadIsNamedInTheWindowsLanguage) {
  Template("broken.docx", "not a zip");
  const std::string docNs = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  const std::string body = "<w:document " + docNs + "><w:body><w:p><w:r><w:t>{%sales.ROWCOUNT%}</w:t></w:r></w:p></w:body></w:document>";
  auto zip = [this](const std::string& AName, const std::vector<std::pair<std::string, std::string>>& AParts) {
    TZipWriter w;
    for (const auto& [part, text] : AParts) w.Add(part, text);
    Template(AName, w.SaveToString());
  };
  zip("nomain.docx", {{"word/other.xml", "<x/>"}});
  zip("dtd.docx", {{"word/document.xml", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]>" + body}});
  zip("rels.docx", {{"word/document.xml", body}, {"word/_rels/document.xml.rels", "<Relationships"}});
  struct TCase {
    const char* Name;
    TLanguage Lang;
    const char* Expected;
  };
  const TCase cases[] = {
      {"broken", langEN,
       "The markers of the template \"broken.docx\" could not be read.\n\nWhat went wrong:\n\"broken.docx\" is no Word "
       "document: it is not a .docx file as a word processor saves it."},
      {"broken", langZH,
       "无法读取模板“broken.docx”中的标记。\n\n出错原因：\n“broken.docx”不是 Word 文档：它不是文字处理程序保存的 .docx 文件。"},
      {"nomain", langZH,
       "无法读取模板“nomain.docx”中的标记。\n\n出错原因：\n“nomain.docx”不是 Word 文档：它不是文字处理程序保存的 .docx 文件。"},
      {"dtd", langEN,
       "The markers of the template \"dtd.docx\" could not be read.\n\nWhat went wrong:\n\"dtd.docx\" is not read: its "
       "part word/document.xml carries a DTD, which a template may not hold."},
      {"rels", langZH,
       "无法读取模板“rels.docx”中的标记。\n\n出错原因：\n“rels.docx”已损坏：其中的部件 word/_rels/document.xml.rels 不是格式正确的 "
       "XML。"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    TLanguageScope lang(c.Lang);
    // Run shows it in the error dialog; Scan Markers through its task.
    TModalWatcher watcher;
    RunInNewPage(c.Name);
    ASSERT_TRUE(WaitFor([&] { return !Form->IsRunning() && !watcher.Texts.empty(); }));
    EXPECT_EQ(watcher.Texts, std::vector<std::string>{c.Expected});
    Button("btnScanMarkers")->click();
    ASSERT_TRUE(WaitFor([&] { return !Form->IsRunning(); }));
    EXPECT_EQ(TaskErrors, std::vector<std::string>{c.Expected});
    ExpectIdle();
  }
}

TEST_F(TTemplateRun, CancelledParametersRunNothingAndRunWorksAgain) {
  Template("ask.txt", "Customer {%= customer %}: {% sales.ROWCOUNT %}");
  Make();
  TModalWatcher watcher;
  AnswerParams(watcher, {}, false);
  Select({"ask"});
  Button("btnRun")->click();
  EXPECT_EQ(ParamDialogs, 1);
  ExpectIdle();
  EXPECT_EQ(Host.Running, (std::vector<bool>{true, false}));  // the rescan alone
  EXPECT_FALSE(fs::exists(F.Dir.File("param_cache.json")));

  AnswerParams(watcher, {{"customer", "Acme"}});
  Button("btnRun")->click();
  EXPECT_EQ(ParamDialogs, 2);
  ASSERT_TRUE(WaitFor([&] { return !Desktop->Files.empty() && !Form->IsRunning(); }));
  EXPECT_EQ(F.Dir.Read("output/" + fs::path(Desktop->Files[0]).filename().string()), "Customer Acme: 10\r\n");
  ExpectIdle();
}

TEST_F(TTemplateRun, WarningsShowInOneDialogAfterTheReportOpens) {
  Template("warn.txt", "{%= note %}");
  F.Dir.Write("param_cache.json", "{ not json");
  Make();
  TModalWatcher watcher;
  AnswerParams(watcher, {{"note", "n"}});
  size_t openedBefore = 99;
  std::string detail;
  auto params = watcher.OnDialog;
  watcher.OnDialog = [&, params](QWidget* dlg) {
    if (params(dlg)) return true;
    openedBefore = Desktop->Files.size();
    if (auto* memo = dlg->findChild<QPlainTextEdit*>("mmoDetail")) detail = StdStr(memo->toPlainText());
    return false;
  };
  Select({"warn"});
  Button("btnRun")->click();
  ASSERT_TRUE(WaitFor([&] { return !watcher.Texts.empty(); }));
  EXPECT_EQ(watcher.Texts, (std::vector<std::string>{"The report was written. Please note:"}));
  EXPECT_EQ(openedBefore, 1u);
  EXPECT_THAT(detail, HasSubstr("The remembered parameter values could not be read"));
  ExpectIdle();
}

TEST_F(TTemplateRun, AbortDuringASlowQueryUnlocksAtOnceAndOnlyTheNewReportOpens) {
  auto env = [](const char* AKey) { return std::getenv((std::string("CALVENDRIX_TEST_PG_") + AKey).c_str()); };
  if (!env("HOST") || !env("PORT") || !env("USER") || !env("PASSWORD") || !env("DB"))
    GTEST_SKIP() << "CALVENDRIX_TEST_PG_* not set";
  TDataSourceInfo pg;
  pg.Name = "pg";
  pg.DBType = "postgresql";
  pg.Host = env("HOST");
  pg.Port = int32_t(StrUtils::ParseInt(env("PORT")).value_or(0));
  pg.User = env("USER");
  pg.Password = env("PASSWORD");
  pg.Database = env("DB");
  // Ten minutes: the abort ends it.
  F.AddDataSet("slow", "SELECT pg_sleep(600) AS s, 1 AS v", F.Sources->Add(pg));
  F.MakeWorkbook("slow.xlsx", [](TsWorkbook& wb) { wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% slow.v %}"); });
  F.MakeWorkbook("fast.xlsx", [](TsWorkbook& wb) { wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% sales.ROWCOUNT %}"); });
  Make();
  TModalWatcher watcher;

  Select({"slow"});
  Button("btnRun")->click();
  ASSERT_TRUE(Form->IsRunning());
  // While the worker waits in pg_sleep, the 150 ms timer moves the bar towards 60.
  auto animated = [&] {
    std::vector<int32_t> r;
    for (const auto& [pos, max] : Host.Progress)
      if (pos > 0) r.push_back(pos);
    return r;
  };
  ASSERT_TRUE(WaitFor([&] { return animated().size() >= 3; }));
  const std::vector<int32_t> steps = animated();
  EXPECT_EQ(std::vector<int32_t>(steps.begin(), steps.begin() + 3), (std::vector<int32_t>{12, 21, 28}));
  EXPECT_EQ(Host.Progress.front(), (std::pair<int32_t, int32_t>{0, 100}));
  Form->AbortReport();
  ExpectIdle();
  EXPECT_EQ(Host.Running.back(), false);

  // The page is free at once: a new run starts whether or not the old worker has
  // finished its cancel (how soon it does depends on the server, so it is not asserted).
  Select({"fast"});
  Button("btnRun")->click();
  ASSERT_TRUE(WaitFor([&] { return !Desktop->Files.empty() && !Form->IsRunning(); }));
  EXPECT_TRUE(TBackgroundRegistry::Default().WaitForWorkers(kWaitBound,
                                                           [] { QCoreApplication::processEvents(); }));
  QTest::qWait(50);
  ASSERT_EQ(Desktop->Files.size(), 1u);
  EXPECT_THAT(Desktop->Files[0], HasSubstr("output/~fast_"));
  for (const std::string& f : F.OutputFiles()) EXPECT_THAT(f, ::testing::Not(StartsWith("~slow_")));
  // The old worker ended last; nothing of it reached the panel.
  EXPECT_EQ(Host.Progress.back(), (std::pair<int32_t, int32_t>{100, 100}));
  EXPECT_EQ(Host.Running.back(), false);
  ExpectIdle();
  EXPECT_TRUE(watcher.Texts.empty());
  EXPECT_TRUE(TaskErrors.empty());
}

// Only a launcher that could not be started at all is named as the cause; one that
// failed later may have started a program that failed.
TEST_F(TTemplateRun, AReportTheDesktopCannotOpenIsShownWithItsPath) {
  Template("count.txt", "{% sales.ROWCOUNT %} rows");
  struct TCase {
    TDesktopRecorder::TFail Fail;
    TLanguage Lang;
    std::string Message;
  };
  const TCase cases[] = {
      {TDesktopRecorder::dfAtOnce, langEN,
       "The desktop could not open it: its launcher (xdg-open) is missing or would not start. It is here:"},
      {TDesktopRecorder::dfLater, langEN, "The desktop could not open it. It is here:"},
      {TDesktopRecorder::dfAtOnce, langZH, "桌面无法打开它：缺少桌面启动程序（xdg-open），或它无法启动。文件位置："},
      {TDesktopRecorder::dfLater, langZH, "桌面无法打开它。文件位置："},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TLanguageScope lang(c.Lang);
    Form.reset();
    Make();
    Desktop->Fail = c.Fail;
    Desktop->Files.clear();
    TModalWatcher watcher;
    std::string path, message;
    watcher.OnDialog = [&](QWidget* dlg) {
      if (dlg->objectName() != "frmPathDialog") return false;
      path = StdStr(dlg->findChild<QLineEdit*>("edtPath")->text());
      message = DialogText(dlg);
      static_cast<QDialog*>(dlg)->accept();
      return true;
    };
    Select({"count"});
    Button("btnRun")->click();
    ASSERT_TRUE(WaitFor([&] { return !path.empty(); }));
    ExpectIdle();
    ASSERT_EQ(Desktop->Files.size(), 1u);
    // The full path of the report it tried to open, which is there.
    EXPECT_EQ(path, Desktop->Files[0]);
    EXPECT_THAT(path, StartsWith(F.Dir.File("output/~count_")));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(message, c.Message);
    EXPECT_TRUE(watcher.Texts.empty());
  }
}

// A document report that cannot be written says why in the window's language (here a
// file stands where the output folder belongs, and is named as a file).
TEST_F(TTemplateRun, ADocumentThatCannotBeWrittenSaysWhyInTheWindowsLanguage) {
  Template("notes.txt", "{% sales.ROWCOUNT %} rows");
  fs::remove_all(F.Dir.File("output"));
  F.Dir.Write("output", "a file where the folder belongs");
  struct TCase {
    TLanguage Lang;
    std::string Head, Reason;
  };
  const TCase cases[] = {
      {langEN, "The report from \"notes.txt\" failed: the document could not be written.\n\nWhat went wrong:\n\"" +
                   F.Dir.File("output") + "\" is a file, not a folder",
       ": no report can be written into it. Move or rename that file."},
      {langZH, "报表“notes.txt”生成失败：无法写出文档。\n\n出错原因：\n“" + F.Dir.File("output") + "”是一个文件",
       "报表无法写入其中。请移走或重命名该文件。"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Head);
    TLanguageScope lang(c.Lang);
    RunInNewPage("notes");
    ASSERT_TRUE(WaitFor([&] { return !Form->IsRunning() && !TaskErrors.empty(); }));
    ASSERT_EQ(TaskErrors.size(), 1u);
    EXPECT_THAT(TaskErrors[0], StartsWith(c.Head));
    EXPECT_THAT(TaskErrors[0], ::testing::EndsWith(c.Reason));
    ExpectIdle();
    EXPECT_TRUE(Desktop->Files.empty());
  }
}

// A data set without a data source (none chosen, or its data source deleted) is named
// as having none, not as one whose connection failed, by a workbook, a letter and a
// text alike.
TEST_F(TTemplateRun, ARunOfADataSetWithNoDataSourceSaysSo) {
  F.AddDataSet("orphan", "SELECT 1 AS n", -1);
  F.AddDataSet("gone", "SELECT 1 AS n", 999);
  F.AddDataSet("people", "SELECT 1 AS name");  // the letter's header marker
  F.MakeWorkbook("orphan.xlsx", [](TsWorkbook& wb) { wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% orphan.n %}"); });
  F.MakeWorkbook("gone.xlsx", [](TsWorkbook& wb) { wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% gone.n v %}"); });
  DocTest::MakeDocx(TemplatePath("letter.docx"), DocTest::Para("N: {%orphan.n%}"));
  Template("notes.txt", "N: {% gone.n %}\n");
  struct TCase {
    const char* Name;
    TLanguage Lang;
    const char* Expected;
  } cases[] = {
      {"orphan", langEN, "The report from \"orphan.xlsx\" failed: its data set \"orphan\" could not be read.\n\nIt has no "
                         "data source: choose one for it on the Data Sets page."},
      {"gone", langEN, "The report from \"gone.xlsx\" failed: its data set \"gone\" could not be read.\n\nIt has no data "
                       "source: choose one for it on the Data Sets page."},
      {"orphan", langZH, "报表“orphan.xlsx”生成失败：无法读取其数据集“orphan”。\n\n它没有数据源：请在“数据集”页面为它选择一个。"},
      {"letter", langEN, "The report from \"letter.docx\" failed: its data set \"orphan\" could not be read.\n\nIt has "
                         "no data source: choose one for it on the Data Sets page."},
      {"notes", langZH, "报表“notes.txt”生成失败：无法读取其数据集“gone”。\n\n它没有数据源：请在“数据集”页面为它选择一个。"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    TLanguageScope lang(c.Lang);
    TModalWatcher watcher;
    RunInNewPage(c.Name);
    ASSERT_TRUE(WaitFor([&] { return !Form->IsRunning(); }));
    EXPECT_EQ(TaskErrors, std::vector<std::string>{c.Expected});
    ExpectIdle();
    EXPECT_TRUE(Desktop->Files.empty());
  }
}
