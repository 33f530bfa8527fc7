#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <cerrno>
#include <functional>
#include <stdexcept>

#include "AppErrorHandler.h"
#include "Base/Errors.h"
#include "Forms/FormUtils.h"
#include "FormsTestUtil.h"

// An error that escapes an event handler reaches the error dialog as the user reads it
// elsewhere: a file the system would not give or a refused template in the window's
// language, any other error with its own message; the handler returns, so the program
// goes on.
TEST(AppErrorHandler, TheErrorDialogShowsTheErrorInTheWindowsLanguage) {
  FormsApp();
  const std::string path = "/nowhere/sqlite.db";
  const EFileError missing("Cannot open file: " + path + " (No such file or directory)", path, ENOENT);
  const ETemplateRefused refused(ETemplateRefused::trNotWorkbook, "sales.xlsx");
  const std::runtime_error plain("Something else went wrong.");
  const struct {
    TLanguage Lang;
    const std::exception* Error;
    std::string Shown;
  } cases[] = {
      {langEN, &missing, "\"" + path + "\" could not be opened: the file does not exist."},
      {langZH, &missing, "无法打开“" + path + "”：文件不存在。"},
      {langEN, &refused, "\"sales.xlsx\" is no workbook: it is not an .xlsx file as a spreadsheet program saves it."},
      {langZH, &refused, "“sales.xlsx”不是工作簿：它不是电子表格程序保存的 .xlsx 文件。"},
      {langEN, &plain, "Something else went wrong."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shown);
    TLanguageScope lang(c.Lang);
    std::string shown;
    WhenModal([&shown](QWidget* dlg) {
      EXPECT_EQ(dlg->objectName(), "frmError");
      shown = StdStr(dlg->findChild<QPlainTextEdit*>("mmoMessage")->toPlainText());
      ClickButton(dlg, "btnOK");
    });
    TAppErrorHandler().HandleException(nullptr, *c.Error);
    EXPECT_EQ(shown, c.Shown);
  }
}
