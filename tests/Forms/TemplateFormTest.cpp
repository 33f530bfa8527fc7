// The templates page as the user sees it: rows, search, sort and its saved state,
// buttons, keyboard, the commands and the marker scan.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeView>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "Base/IniFile.h"
#include "Core/TemplateList.h"
#include "Engine/DocTestUtil.h"
#include "Forms/QtTranslations.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxWriter.h"
#include "TemplateFormTestUtil.h"

using namespace TemplateViewTest;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// The immutable flag of a file (root only), cleared again by Clear and at the end.
class TImmutableFile {
 public:
  // Only the path is stored here; the file's flags stay untouched until Set is called.
  explicit TImmutableFile(std::string APath) : FPath(std::move(APath)) {}
  // Clear runs on destruction as well, so a flag set by this object does not outlive it, even when
  // the test returns early.
  ~TImmutableFile() { Clear(); }
  // FSet records whether the change succeeded, so Clear later undoes only a flag that this object
  // actually set. Set returns false when the open or either ioctl fails.
  bool Set() { return FSet = Change(true); }
  // Only a flag this object set is removed. FSet is reset afterwards, so an explicit Clear
  // followed by the destructor's Clear changes the flag once at most.
  void Clear() {
    if (FSet) Change(false);
    FSet = false;
  }

 private:
  // Reads the file's current attribute flags, turns only the immutable bit on or off, and writes
  // the result back, so other attribute bits stay as they were.
  bool Change(bool AOn) const {
    const int fd = ::open(FPath.c_str(), O_RDONLY);
    // A path that cannot be opened fails without touching anything.
    if (fd < 0) return false;
    int flags = 0;
    // When this read fails, ok is false and the short-circuit on the set below skips the write, so
    // flags computed from the zero start are never stored.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = AOn ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  // The file whose flag is changed. It is fixed at construction.
  std::string FPath;
  // True only while this object holds the flag set.
  bool FSet = false;
};

// The fixture builds a library of five listed templates and one .csv file; the expected name lists
// show that the .csv never appears as a row.
struct TTemplateViewList : TTemplateView {
  TTemplateViewList() {
    // The three sizes sit at the unit borders, as the size checks show: 1023 bytes still shows as
    // "1023 B", 1024 as "1.0 KB", and 1048576 (1024 × 1024) as "1.0 MB".
    Template("sales 2024.xlsx", std::string(1023, 'x'));
    Template("sales 2023.xlsx", std::string(1024, 'x'));
    Template("月度销售.txt", std::string(1048576, 'x'));
    // A .docx with a marker, so the library also holds a template of that kind.
    DocTest::MakeDocx(TemplatePath("summary 2024.docx"), DocTest::Para("Total {% sales.SUM(数量) %}"));
    Template("notes.txt", "no markers here");
    Template("ignored.csv", "not listed");
  }
  // The names in the folder's own order (the library's listing).
  std::vector<std::string> FolderOrder() const {
    // Reads the library's own listing, not the rows, so tests can compare the page's order against
    // it.
    std::vector<std::string> r;
    for (const TTemplateInfo& t : F.Templates->GetAll()) r.push_back(t.Name);
    return r;
  }
  // How many rows show that name.
  int Rows(const std::string& AName) const {
    // Names() holds only the rows that are shown, so a count of 0 means hidden or gone, and 2
    // would mean a duplicated row.
    const Strings names = Names();
    return int(std::count(names.begin(), names.end(), AName));
  }
  // Looks up the row by its name column (1) and returns its size column (2). It returns "?" when
  // no row matches, so a missing row fails the comparison instead of crashing.
  std::string SizeOf(const std::string& AName) const {
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      if (StdStr(List()->topLevelItem(i)->text(1)) == AName) return StdStr(List()->topLevelItem(i)->text(2));
    return "?";
  }
  // Sets the text directly instead of typing keys; the checks read Names() right after, so the
  // page filters on the change itself.
  void Search(const char* AText) const { W<QLineEdit>("edSearch")->setText(QString::fromUtf8(AText)); }
  // Each failure streams the button's object name, so the report says which button was wrong.
  void ExpectEnabled(std::initializer_list<const char*> AOn, std::initializer_list<const char*> AOff) const {
    for (const char* b : AOn) EXPECT_TRUE(Button(b)->isEnabled()) << b;
    for (const char* b : AOff) EXPECT_FALSE(Button(b)->isEnabled()) << b;
  }
};

// Takes a copy and sorts it, for checks where the row order is not the point.
Strings Sorted(Strings s) {
  std::sort(s.begin(), s.end());
  return s;
}

}  // namespace

TEST_F(TTemplateViewList, RowsShowNumberNameSizeAndExtension) {
  // Builds the page over the fixture's folder. Every test calls this first, or after adding files
  // of its own.
  Make();
  // Without a sort column the rows come by name, as the library numbers them.
  EXPECT_EQ(Names(), FolderOrder());
  EXPECT_EQ(Names(), (Strings{"notes", "sales 2023", "sales 2024", "summary 2024", "月度销售"}));
  // The number column counts shown rows from 1 in display order.
  EXPECT_EQ(Column(0), (Strings{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(SizeOf("sales 2024"), "1023 B");
  EXPECT_EQ(SizeOf("sales 2023"), "1.0 KB");
  EXPECT_EQ(SizeOf("月度销售"), "1.0 MB");
  // Sorted, because the extension column follows the name order here and only the set of
  // extensions is checked.
  EXPECT_EQ(Sorted(Column(3)), (Strings{".docx", ".txt", ".txt", ".xlsx", ".xlsx"}));
  EXPECT_EQ(HeaderText(0), "No.");
  EXPECT_EQ(HeaderText(1), "Template");
  // The first row is selected when the page opens.
  EXPECT_EQ(SelectedRow(), 0);
  // With one row selected, every command is enabled, so the list of disabled buttons is empty.
  ExpectEnabled({"btnImport", "btnRename", "btnDelete", "btnRefresh", "btnRun", "btnScanMarkers", "btnOpenInExcel",
                 "btnOpenFolder"},
                {});
  // The progress panel shows only while a background task runs.
  EXPECT_TRUE(W("pnlProgress")->isHidden());
}

TEST_F(TTemplateViewList, TheFilesAnOfficeProgramLeavesBesideAnOpenTemplateAreNotListed) {
  // Owner files beside an open template carry a "~$" prefix, and lock files a ".~lock." prefix and
  // a "#" suffix; none of them may become a row.
  Template("~$sales 2024.xlsx", "owner");
  Template("~$mmary 2024.docx", "owner");
  Template(".~lock.sales 2023.xlsx#", "owner");
  Make();
  EXPECT_EQ(Names(), (Strings{"notes", "sales 2023", "sales 2024", "summary 2024", "月度销售"}));
}

TEST_F(TTemplateViewList, SearchNeedsEveryWordOrThePinyinInitials) {
  Make();
  // Each word must match: "sa" and "2024" together leave out "summary 2024", which has no "sa".
  Search("sa 2024");
  EXPECT_EQ(Names(), (Strings{"sales 2024"}));
  // Numbers are given again to the filtered rows, so the only row is 1, and it is selected.
  EXPECT_EQ(Column(0), (Strings{"1"}));
  EXPECT_EQ(SelectedRow(), 0);
  // Upper-case input still matches, because the search text is compared in lower case.
  Search("SA 2024");  // lower-cased like the names
  EXPECT_EQ(Names(), (Strings{"sales 2024"}));
  Search("2024");
  EXPECT_EQ(Sorted(Names()), (Strings{"sales 2024", "summary 2024"}));
  // "ydxs" are the initials of the four characters' pinyin, so they find the Chinese name as its
  // own characters do.
  Search("ydxs");
  EXPECT_EQ(Names(), (Strings{"月度销售"}));
  Search("销售");
  EXPECT_EQ(Names(), (Strings{"月度销售"}));
  Search("nothing like it");
  EXPECT_TRUE(Names().empty());
  // With no row shown, the single-row commands are off, but Delete stays on; with no selection it
  // answers "Select a template first."
  ExpectEnabled({"btnImport", "btnDelete", "btnRefresh", "btnOpenFolder"},
                {"btnRename", "btnRun", "btnScanMarkers", "btnOpenInExcel"});
  // An empty search brings back all five rows.
  Search("");
  EXPECT_EQ(Names().size(), 5u);
}

TEST_F(TTemplateViewList, SortBySizeKeepsTheFolderOrderAndNameTwiceSortsDownAndIsSaved) {
  Make();
  // The Size header gets the ascending arrow, and the expected rows stay exactly in the library's
  // order.
  Form->lvTemplatesColumnClick(tcFileSize);
  EXPECT_EQ(Names(), FolderOrder());
  EXPECT_EQ(HeaderText(tcFileSize), "Size ▲");

  // Clicking another column moves the arrow: the Size header goes back to its plain caption.
  Form->lvTemplatesColumnClick(tcName);
  EXPECT_EQ(Names(), (Strings{"notes", "sales 2023", "sales 2024", "summary 2024", "月度销售"}));
  EXPECT_EQ(HeaderText(tcFileSize), "Size");
  // A second click on the same column reverses it, so the names run descending.
  Form->lvTemplatesColumnClick(tcName);
  EXPECT_EQ(Names(), (Strings{"月度销售", "summary 2024", "sales 2024", "sales 2023", "notes"}));
  EXPECT_EQ(HeaderText(tcName), "Template ▼");
  // The sort is written to the ini file under "Sort": the column index "1" (the name column) and
  // "0" for descending.
  TIniFile ini(F.Dir.File("Calvendrix.ini"));
  EXPECT_EQ(ini.ReadString("Sort", "Template_Col", ""), "1");
  EXPECT_EQ(ini.ReadString("Sort", "Template_Asc", ""), "0");

  // A new page starts as the last one ended.
  Form.reset();
  Make();
  EXPECT_EQ(Names().front(), "月度销售");
  EXPECT_EQ(HeaderText(tcName), "Template ▼");
  // Ascending by extension: ".docx" before ".txt" before ".xlsx".
  Form->lvTemplatesColumnClick(tcFileExt);
  EXPECT_EQ(Column(3), (Strings{".docx", ".txt", ".txt", ".xlsx", ".xlsx"}));
}

TEST_F(TTemplateViewList, TwoSelectedRowsDisableSingleRowCommandsAndDeleteAsksOnce) {
  Make();
  // Two rows selected: only commands that work on many rows stay enabled.
  Select({"sales 2023", "notes"});
  ExpectEnabled({"btnImport", "btnDelete", "btnRefresh", "btnOpenFolder"},
                {"btnRename", "btnRun", "btnScanMarkers", "btnOpenInExcel"});
  TModalWatcher watcher;
  std::string question;
  // Returning true tells the watcher that this handler closed the dialog itself. Clicking Yes
  // confirms the delete.
  watcher.OnDialog = [&](QWidget* dlg) {
    question = DialogText(dlg);
    qobject_cast<QPushButton*>(Child(dlg, "btnYes"))->click();
    return true;
  };
  Button("btnDelete")->click();
  // A single question covers both rows, not one question per file.
  EXPECT_EQ(watcher.Seen, 1);
  // The files are listed by row order (notes first), not in the order they were selected.
  EXPECT_EQ(question, "Delete these 2 templates?\n  - notes.txt\n  - sales 2023.xlsx");
  EXPECT_FALSE(fs::exists(TemplatePath("sales 2023.xlsx")));
  EXPECT_FALSE(fs::exists(TemplatePath("notes.txt")));
  EXPECT_EQ(Sorted(Names()), (Strings{"sales 2024", "summary 2024", "月度销售"}));
}

TEST_F(TTemplateViewList, DeleteCancelledOrWithoutSelectionRemovesNothing) {
  Make();
  // Without a handler, the watcher records each dialog's text and closes it, which refuses the
  // confirmation.
  TModalWatcher watcher;  // rejects the confirmation
  Select({"notes"});
  Button("btnDelete")->click();
  EXPECT_TRUE(fs::exists(TemplatePath("notes.txt")));
  // With nothing selected, Delete gives the hint instead of a question.
  List()->clearSelection();
  Button("btnDelete")->click();
  // Texts keeps both messages in the order they were shown.
  EXPECT_EQ(watcher.Texts, (Strings{"Delete the template \"notes.txt\"?", "Select a template first."}));
  EXPECT_EQ(Names().size(), 5u);
}

// Two templates of one name and different kinds: the question names each by its file,
// so that the user sees which goes.
TEST_F(TTemplateViewList, TheDeleteQuestionNamesEachTemplateByItsFile) {
  // Both rows show "sales", so only the file name in the question tells them apart.
  Template("sales.txt", "text");
  Template("sales.xlsx", "sheet");
  Make();
  // Sorting by extension puts the .txt row first.
  Form->lvTemplatesColumnClick(tcFileExt);  // .txt before .xlsx
  struct TCase {
    TLanguage Lang;
    Strings Exts;
    bool Yes;
    const char* Question;
  };
  // The cases run in order on one page. The first three answer No, so both files remain; only the
  // last answers Yes, and deletes sales.txt, which the checks after the loop rely on. Both
  // languages are covered, in singular and plural form.
  const TCase cases[] = {
      {langEN, {".txt", ".xlsx"}, false, "Delete these 2 templates?\n  - sales.txt\n  - sales.xlsx"},
      {langZH, {".txt", ".xlsx"}, false, "确定删除以下 2 个模板吗？\n  - sales.txt\n  - sales.xlsx"},
      {langZH, {".txt"}, false, "确定删除模板“sales.txt”吗？"},
      {langEN, {".txt"}, true, "Delete the template \"sales.txt\"?"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Question);
    // The language is switched for this case only and restored when the scope ends.
    TLanguageScope lang(c.Lang);
    // Cleared first, so each case selects exactly its own rows.
    List()->clearSelection();
    const Strings names = Names(), exts = Column(tcFileExt);
    // Names and extensions are read from the same row index, so a row is selected when it is
    // "sales" with one of the case's extensions.
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == "sales" && std::count(c.Exts.begin(), c.Exts.end(), exts[i]))
        List()->topLevelItem(int(i))->setSelected(true);
    TModalWatcher watcher;
    std::string question;
    watcher.OnDialog = [&](QWidget* dlg) {
      question = DialogText(dlg);
      qobject_cast<QPushButton*>(Child(dlg, c.Yes ? "btnYes" : "btnNo"))->click();
      return true;
    };
    Button("btnDelete")->click();
    // One question per click, whatever the number of files.
    EXPECT_EQ(watcher.Seen, 1);
    EXPECT_EQ(question, c.Question);
  }
  // Only the file named went.
  EXPECT_FALSE(fs::exists(TemplatePath("sales.txt")));
  EXPECT_TRUE(fs::exists(TemplatePath("sales.xlsx")));
  EXPECT_EQ(Rows("sales"), 1);
}

TEST_F(TTemplateViewList, DeleteThatLeavesTheFileSaysSo) {
  // An extra template that will be made impossible to delete.
  Template("stuck.txt", "x");
  // A file that cannot be removed: immutable for root (who ignores permissions), else
  // in a folder without write permission.
  const std::string dir = F.Dir.File("templates");
  TImmutableFile immutable(TemplatePath("stuck.txt"));
  // Root ignores folder permissions, so root gets the immutable flag. Other users get a folder
  // with read and execute permission only, where no entry can be removed. If neither works, the
  // test is skipped.
  const bool locked = ::geteuid() == 0 ? immutable.Set() : ::chmod(dir.c_str(), 0555) == 0;
  if (!locked) GTEST_SKIP() << "cannot make a file that stays";
  Make();
  TModalWatcher watcher;
  // Clicks Yes on the question. The error box has no Yes button, so the handler returns false and
  // the watcher records it; that is why Texts holds only the error.
  watcher.OnDialog = [](QWidget* dlg) {
    auto* yes = qobject_cast<QPushButton*>(Child(dlg, "btnYes"));
    if (yes) yes->click();
    return yes != nullptr;
  };
  Select({"stuck", "notes"});
  Button("btnDelete")->click();
  ::chmod(dir.c_str(), 0755);
  immutable.Clear();
  EXPECT_EQ(watcher.Texts, (Strings{"The template file could not be deleted: stuck.txt"}));
  EXPECT_TRUE(fs::exists(TemplatePath("stuck.txt")));
  EXPECT_EQ(Rows("stuck"), 1);
  // notes.txt goes only where the folder stays writable, which is the root case.
  EXPECT_EQ(Rows("notes"), ::geteuid() == 0 ? 0 : 1);
}

TEST_F(TTemplateViewList, KeyboardEnterRunsArrowsWrapTabCycles) {
  Make();
  auto* search = W<QLineEdit>("edSearch");
  // The search box takes the focus, and the arrow keys below are sent to it.
  Form->SetSearchFocus();
  EXPECT_TRUE(search->hasFocus());

  const int last = List()->topLevelItemCount() - 1;
  // From the last row, Down wraps to the first. From the first, Up wraps to the last; one more Up
  // moves one row back.
  List()->setCurrentItem(List()->topLevelItem(last));
  QTest::keyClick(search, Qt::Key_Down);
  EXPECT_EQ(SelectedRow(), 0);
  QTest::keyClick(search, Qt::Key_Up);
  EXPECT_EQ(SelectedRow(), last);
  QTest::keyClick(search, Qt::Key_Up);
  EXPECT_EQ(SelectedRow(), last - 1);
  // With no row selected, Down starts at the first row.
  List()->clearSelection();
  QTest::keyClick(search, Qt::Key_Down);  // from before the first row
  EXPECT_EQ(SelectedRow(), 0);

  // Enter in the search box and in the list runs the selected template: one without
  // markers opens in its program.
  Search("notes");
  // notes.txt has no markers, so running it hands the file to the desktop to open.
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_EQ(Desktop->Files, (Strings{TemplatePath("notes.txt")}));
  List()->setFocus();
  QTest::keyClick(List(), Qt::Key_Enter);
  // Enter in the list opens the file again, making two opens. No background run starts for a
  // template without markers.
  EXPECT_EQ(Desktop->Files.size(), 2u);
  EXPECT_FALSE(Form->IsRunning());
  Search("");

  // Tab: buttons, search box, list, round again; disabled buttons are skipped.
  QTest::keyClick(List(), Qt::Key_Tab);
  EXPECT_TRUE(Button("btnImport")->hasFocus());
  QTest::keyClick(Button("btnImport"), Qt::Key_Backtab);
  EXPECT_TRUE(List()->hasFocus());
  QTest::keyClick(List(), Qt::Key_Backtab);
  EXPECT_TRUE(search->hasFocus());
  QTest::keyClick(search, Qt::Key_Backtab);
  EXPECT_TRUE(Button("btnOpenFolder")->hasFocus());
  // Two rows disable Run, Scan and Open, so Backtab from Open Folder skips over them to Refresh.
  Select({"notes", "sales 2023"});
  QTest::keyClick(Button("btnOpenFolder"), Qt::Key_Backtab);
  EXPECT_TRUE(Button("btnRefresh")->hasFocus());
  // Return on a focused button is not passed on as a run, so the count of opens stays 2.
  QTest::keyClick(Button("btnRefresh"), Qt::Key_Return);  // consumed, runs nothing
  EXPECT_EQ(Desktop->Files.size(), 2u);
}

TEST_F(TTemplateViewList, ACommandOnARowWhoseIdNowNamesAnotherFileRefusesAndRefills) {
  Make();
  TModalWatcher watcher;
  for (const char* command : {"btnRename", "btnRun", "btnOpenInExcel", "btnScanMarkers", "btnOpenFolder"}) {
    SCOPED_TRACE(command);
    // Refilled at the start of each pass, so the rows hold the ids of the restored folder.
    Form->RefreshList();
    // The first row holds id 1; another program replaces its file, so id 1 now names
    // another one.
    const std::string name = Names().front();
    // The row shows only the name; the library's listing gives the file name with its extension.
    std::string file;
    for (const TTemplateInfo& t : F.Templates->GetAll())
      if (t.Name == name) file = t.FileName;
    // The content is kept, so the file can be put back for the next command.
    const std::string content = F.Dir.Read("templates/" + file);
    Select({name});
    // The selected row still holds its old id, but the folder changed under it: removing the first
    // file and adding "zz new.txt" makes that id name another file.
    fs::remove(TemplatePath(file));
    Template("zz new.txt", "x");
    Button(command)->click();
    ASSERT_FALSE(watcher.Texts.empty());
    // Each command notices the mismatch, refuses with the selection hint, and fills the list
    // again.
    EXPECT_EQ(watcher.Texts.back(), "Select a template first.");
    EXPECT_EQ(Rows(name), 0);  // filled again
    EXPECT_EQ(Rows("zz new"), 1);
    // The folder is put back as it was before the next command.
    fs::remove(TemplatePath("zz new.txt"));
    Template(file, content);
  }
  // Five commands gave five refusals, and nothing was opened, revealed or started.
  EXPECT_EQ(watcher.Texts.size(), 5u);
  EXPECT_TRUE(Desktop->Files.empty());
  EXPECT_TRUE(Desktop->Reveals.empty());
  EXPECT_FALSE(Form->IsRunning());
}

TEST_F(TTemplateViewList, ImportCopiesTheChosenFileIntoTheFolderAndSelectsIt) {
  Make();
  TTempDir outside;
  TsWorkbook wb;
  // A real workbook with a marker, so the import accepts it.
  wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% sales v %}");
  WriteXlsxFile(wb, outside.File("sales 2025.xlsx"));
  TModalWatcher watcher;
  std::string title;
  watcher.OnDialog = [&](QWidget* dlg) {
    auto* files = qobject_cast<QFileDialog*>(dlg);
    // Returning false lets the watcher record any dialog other than the file dialog.
    if (!files) return false;
    title = StdStr(files->windowTitle());
    // The three kinds the list shows; ".xls", which is refused, is not offered.
    EXPECT_EQ(files->nameFilters(), (QStringList{"Templates (*.xlsx *.docx *.txt)", "Workbooks (*.xlsx)",
                                                 "Documents (*.docx)", "Text (*.txt)", "All Files (*)"}));
    files->selectFile(QStr(outside.File("sales 2025.xlsx")));
    // Called through QDialog; accept is virtual, so the file dialog's own accept runs and the
    // selection is taken.
    static_cast<QDialog*>(files)->accept();
    return true;
  };
  Button("btnImport")->click();
  EXPECT_EQ(title, "Import Template");
  // No message box at all: the import went through silently.
  EXPECT_TRUE(watcher.Texts.empty());
  // The imported file is a byte-for-byte copy.
  EXPECT_EQ(F.Dir.Read("templates/sales 2025.xlsx"), outside.Read("sales 2025.xlsx"));
  EXPECT_EQ(Rows("sales 2025"), 1);
  // The row just imported is the selected one (it is not the first).
  ASSERT_GE(SelectedRow(), 1);
  EXPECT_EQ(Names()[size_t(SelectedRow())], "sales 2025");
}

TEST_F(TTemplateViewList, ImportOrRenameThatTheSearchWouldHideClearsItAndRunRunsTheNewRow) {
  Make();
  TTempDir outside;
  outside.Write("fresh.txt", "no markers: a run opens it");
  // "fresh" does not match "2024", so after the import the search must be cleared for the new row
  // to be shown and selected.
  Search("2024");  // shows the two 2024 templates, the first of them selected
  ASSERT_EQ(Names().size(), 2u);
  TModalWatcher watcher;
  watcher.OnDialog = [&](QWidget* dlg) {
    auto* files = qobject_cast<QFileDialog*>(dlg);
    if (!files) return false;
    files->selectFile(QStr(outside.File("fresh.txt")));
    static_cast<QDialog*>(files)->accept();
    return true;
  };
  Button("btnImport")->click();
  EXPECT_TRUE(watcher.Texts.empty());
  EXPECT_EQ(W<QLineEdit>("edSearch")->text(), QString());
  EXPECT_EQ(Rows("sales 2023"), 1);  // the whole list again
  ASSERT_GE(SelectedRow(), 0);
  EXPECT_EQ(Names()[size_t(SelectedRow())], "fresh");
  // Run (and Enter) act on that row: a template without markers is opened as it is.
  Button("btnRun")->click();
  // Run is asynchronous, so the test waits until the desktop is asked to open the file.
  ASSERT_TRUE(WaitFor([&] { return !Desktop->Files.empty(); }));
  EXPECT_EQ(Desktop->Files, (Strings{TemplatePath("fresh.txt")}));

  // A rename to a name the search does not match clears it too.
  Search("notes");
  ASSERT_EQ(Names(), (Strings{"notes"}));
  watcher.OnDialog = [&](QWidget* dlg) {
    auto* edit = dlg->findChild<QLineEdit*>("edtName");
    if (!edit) return false;
    edit->setText("minutes");
    qobject_cast<QPushButton*>(Child(dlg, "btnOK"))->click();
    return true;
  };
  Button("btnRename")->click();
  EXPECT_EQ(W<QLineEdit>("edSearch")->text(), QString());
  ASSERT_GE(SelectedRow(), 0);
  EXPECT_EQ(Names()[size_t(SelectedRow())], "minutes");
  // A search that still shows the new row stays as typed.
  Search("min");
  watcher.OnDialog = [&](QWidget* dlg) {
    auto* edit = dlg->findChild<QLineEdit*>("edtName");
    if (!edit) return false;
    edit->setText("minutes 2");
    qobject_cast<QPushButton*>(Child(dlg, "btnOK"))->click();
    return true;
  };
  Button("btnRename")->click();
  EXPECT_EQ(W<QLineEdit>("edSearch")->text(), QString("min"));
  EXPECT_EQ(Names(), (Strings{"minutes 2"}));
}

TEST_F(TTemplateViewList, ImportRefusesWhatIsNoTemplateNamingTheFileAndTheFault) {
  Make();
  TTempDir outside;
  // Text saved under a workbook's extension; the content, not the name, decides the refusal.
  outside.Write("fake.xlsx", "this is only some text.");  // 23 bytes
  outside.Write("empty.txt", "");
  outside.Write("letter.docx", "not a package");
  outside.Write("old.xls", "\xD0\xCF\x11\xE0");
  DocTest::MakeDocx(outside.File("Notes.docx"), DocTest::Para("a document"));
  struct TCase {
    const char* File;
    std::string Message;
  };
  // Every import refusal starts with this line and a blank line, then names the file and the
  // reason.
  const std::string head = "The template could not be imported.\n\n";
  const TCase cases[] = {
      {"fake.xlsx", head + "\"fake.xlsx\" is no workbook: it is not an .xlsx file as a spreadsheet program saves it."},
      {"letter.docx", head + "\"letter.docx\" is no Word document: it is not a .docx file as a word processor saves it."},
      {"old.xls", head + "\"old.xls\" is a legacy .xls workbook, which this program does not read. Save it as .xlsx and use that."},
      {"empty.docx", head + "\"empty.docx\" is empty: a workbook or a document always holds something."},
  };
  // Written after the table, but before the loop reads it.
  outside.Write("empty.docx", "");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TModalWatcher watcher;
    watcher.OnDialog = [&](QWidget* dlg) {
      auto* files = qobject_cast<QFileDialog*>(dlg);
      if (!files) return false;
      files->selectFile(QStr(outside.File(c.File)));
      static_cast<QDialog*>(files)->accept();
      return true;
    };
    Button("btnImport")->click();
    EXPECT_EQ(watcher.Texts, (Strings{c.Message}));
    // A refused file is not copied, and the list keeps its five rows.
    EXPECT_FALSE(fs::exists(TemplatePath(c.File)));
    EXPECT_EQ(Names().size(), 5u);
  }
  // An empty text file is a template, and one of another kind may share a name.
  for (const char* file : {"empty.txt", "Notes.docx"}) {
    SCOPED_TRACE(file);
    TModalWatcher watcher;
    watcher.OnDialog = [&](QWidget* dlg) {
      auto* files = qobject_cast<QFileDialog*>(dlg);
      if (!files) return false;
      files->selectFile(QStr(outside.File(file)));
      static_cast<QDialog*>(files)->accept();
      return true;
    };
    Button("btnImport")->click();
    EXPECT_TRUE(watcher.Texts.empty());
    EXPECT_TRUE(fs::exists(TemplatePath(file)));
  }
  EXPECT_EQ(Rows("Notes"), 1);
  EXPECT_EQ(Rows("notes"), 1);
  // Five rows plus the two imported: 7.
  EXPECT_EQ(Names().size(), 7u);
}

TEST_F(TTemplateViewList, ARunOnAFileThatIsNoTemplateNamesIt) {
  Template("fake.xlsx", "this is only some text.");
  Make();
  TModalWatcher watcher;
  Select({"fake"});
  Button("btnRun")->click();
  // A run gives the same reason as an import, without the import's opening line.
  EXPECT_EQ(watcher.Texts,
            (Strings{"\"fake.xlsx\" is no workbook: it is not an .xlsx file as a spreadsheet program saves it."}));
  EXPECT_TRUE(Desktop->Files.empty());
  // Nothing opened, and no run is left going.
  EXPECT_FALSE(Form->IsRunning());
}

TEST_F(TTemplateViewList, ARefusedRenameKeepsTheDialogOpenWithTheTypedName) {
  Make();
  struct TCase {
    const char* Typed;
    std::string Message;
  };
  const TCase cases[] = {
      // The file name another template has: only one of the same kind clashes.
      {" 月度销售 ", "The name \"月度销售\" is already used by the template \"月度销售.txt\"."},
      // A character no name may hold: the message says which, and never repeats the name.
      {"a/b", "The name may not hold the character \"/\": no control characters, line separators, text direction "
              "controls, folder separators or noncharacters."},
      {"txt.\u202Eexe", "The name may not hold the character U+202E: no control characters, line separators, text "
                         "direction controls, folder separators or noncharacters."},
      {"x\uFFFE", "The name may not hold the character U+FFFE: no control characters, line separators, text "
                  "direction controls, folder separators or noncharacters."},
      // Why a name is none, as the import says it.
      {"\u3000\u200B", "The name holds only invisible characters (U+200B): it would show as blank."},
      {"\u2800", "The name holds only invisible characters (U+2800): it would show as blank."},
      {"  ", "The name is empty."},
      {"", "The name is empty."},
      // A row that would read as another's.
      {"月度\u200B销售", "The name \"月度\u200B销售.txt\" reads the same as \"月度销售.txt\", which exists already: they "
                        "differ only in characters that do not show (U+200B)."},
  };
  // Copied into a vector, so a case built at run time can be added.
  std::vector<TCase> all(std::begin(cases), std::end(cases));
  // Too long for a report's file name: the limit is named.
  const std::string tooLong(TTemplateMgr::MaxNameBytes + 1, 'n');
  all.push_back({tooLong.c_str(), "The name is 201 bytes long; a template name may have at most 200 bytes (a Chinese "
                                  "character takes 3)."});
  for (const TCase& c : all) {
    SCOPED_TRACE(c.Typed);
    TModalWatcher watcher;
    int shown = 0;
    std::string kept;
    watcher.OnDialog = [&](QWidget* dlg) {
      auto* edit = dlg->findChild<QLineEdit*>("edtName");
      if (!edit) return false;
      // The dialog appears twice. The first time, the test checks the prefilled name and the
      // title, types the name and queues OK. The second time, after the refusal, it reads the kept
      // text and cancels.
      if (++shown == 1) {
        EXPECT_EQ(StdStr(edit->text()), "notes");
        EXPECT_EQ(StdStr(dlg->windowTitle()), "Rename Template");
        edit->setText(QString::fromUtf8(c.Typed));
        // Queued: the refusal's message box opens from OK, outside the watcher's own call.
        QMetaObject::invokeMethod(Child(dlg, "btnOK"), "click", Qt::QueuedConnection);
      } else {
        // Back after the message, with the text as typed.
        kept = StdStr(edit->text());
        qobject_cast<QPushButton*>(Child(dlg, "btnCancel"))->click();
      }
      return true;
    };
    Select({"notes"});
    Button("btnRename")->click();
    // Exactly one message: the refusal. Cancel itself shows nothing.
    EXPECT_EQ(watcher.Texts, (Strings{c.Message}));
    // The dialog kept the text exactly as typed, not trimmed or changed.
    EXPECT_EQ(kept, c.Typed);
    EXPECT_TRUE(fs::exists(TemplatePath("notes.txt")));
    EXPECT_EQ(Names().size(), 5u);
  }
}

TEST_F(TTemplateViewList, ARenamedTemplateStaysSelected) {
  Make();
  TModalWatcher watcher;
  watcher.OnDialog = [&](QWidget* dlg) {
    auto* edit = dlg->findChild<QLineEdit*>("edtName");
    if (!edit) return false;
    // The surrounding spaces are dropped, so the file becomes 会议纪要.txt.
    edit->setText(QString::fromUtf8("  会议纪要 "));
    qobject_cast<QPushButton*>(Child(dlg, "btnOK"))->click();
    return true;
  };
  Select({"notes"});
  Button("btnRename")->click();
  EXPECT_TRUE(watcher.Texts.empty());
  EXPECT_TRUE(fs::exists(TemplatePath("会议纪要.txt")));
  EXPECT_EQ(Rows("会议纪要"), 1);
  // It moved in the list (sorted by name) and is still the one selected.
  ASSERT_GE(SelectedRow(), 0);
  EXPECT_EQ(Names()[size_t(SelectedRow())], "会议纪要");
  // notes was row 0; under the name sort the Chinese name comes after the Latin ones, so the
  // selection followed the row to its new place.
  EXPECT_NE(SelectedRow(), 0);
}

TEST_F(TTemplateViewList, OpenAndOpenFolderGoThroughTheDesktop) {
  Make();
  Select({"summary 2024"});
  Button("btnOpenInExcel")->click();
  Button("btnOpenFolder")->click();
  // Open hands the file to the desktop, and Open Folder asks it to reveal the same file.
  EXPECT_EQ(Desktop->Files, (Strings{TemplatePath("summary 2024.docx")}));
  EXPECT_EQ(Desktop->Reveals, (Strings{TemplatePath("summary 2024.docx")}));
  TModalWatcher watcher;
  List()->clearSelection();
  // The click handlers are called directly, so their check for no selection runs even where a
  // button is disabled.
  Form->btnOpenFolderClick();
  Form->btnOpenInExcelClick();
  EXPECT_EQ(watcher.Texts, (Strings{"Select a template first.", "Select a template first."}));
  // Neither call reached the desktop: still the one file from before.
  EXPECT_EQ(Desktop->Files.size(), 1u);
}

TEST_F(TTemplateViewList, WhatTheDesktopCannotOpenIsShownWithItsPath) {
  Make();
  const std::string path = TemplatePath("summary 2024.docx");
  const std::string folderPath = F.Dir.File("templates");
  // A launcher that could not start is named as the cause; one that failed later is not.
  const char* const fileTextAtOnce =
      "The desktop could not open it: its launcher (xdg-open) is missing or would not start. It is here:";
  const char* const fileTextLater = "The desktop could not open it. It is here:";
  const char* const folderText = "The folder could not be shown: no file manager of this desktop answered. It is here:";
  struct TCase {
    TDesktopRecorder::TFail Fail;
    const char* Command;
    const char* Message;
    // A reference to the local path or folderPath, which outlive the cases array.
    const std::string& Shown;  // the file that did not open, or the folder that was not shown
    bool OffersFolder;         // not when opening the folder is what failed
  };
  const TCase cases[] = {
      {TDesktopRecorder::dfAtOnce, "btnOpenInExcel", fileTextAtOnce, path, true},
      {TDesktopRecorder::dfLater, "btnOpenInExcel", fileTextLater, path, true},
      {TDesktopRecorder::dfAtOnce, "btnOpenFolder", folderText, folderPath, false},
      {TDesktopRecorder::dfLater, "btnOpenFolder", folderText, folderPath, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Command) + (c.Fail == TDesktopRecorder::dfLater ? " later" : " at once"));
    // The recorder's failure mode for this case. The reveals are cleared, so each case sees only
    // its own.
    Desktop->Fail = c.Fail;
    Desktop->Reveals.clear();
    TModalWatcher watcher;
    std::string message, shownPath, copied, status;
    bool folder = false;
    // Reads the dialog's message and path and presses Copy, checked through the clipboard. If an
    // Open Folder button exists, the failure is switched off first, so the reveal from the dialog
    // succeeds. OK then closes the dialog.
    watcher.OnDialog = [&](QWidget* dlg) {
      // Only the path dialog is handled; anything else is left to the watcher.
      if (dlg->objectName() != "frmPathDialog") return false;
      message = StdStr(dlg->findChild<QLabel*>("lblMessage")->text());
      shownPath = StdStr(dlg->findChild<QLineEdit*>("edtPath")->text());
      qobject_cast<QPushButton*>(Child(dlg, "btnCopyPath"))->click();
      copied = StdStr(QGuiApplication::clipboard()->text());
      auto* openFolder = qobject_cast<QPushButton*>(Child(dlg, "btnOpenFolder"));
      folder = openFolder != nullptr;
      if (openFolder) {
        Desktop->Fail = TDesktopRecorder::dfNone;
        openFolder->click();
      }
      qobject_cast<QPushButton*>(Child(dlg, "btnOK"))->click();
      return true;
    };
    Select({"summary 2024"});
    Button(c.Command)->click();
    // A later failure arrives after the command returns, so the test waits for the dialog.
    ASSERT_TRUE(WaitFor([&] { return !shownPath.empty(); }));
    EXPECT_EQ(message, c.Message);
    EXPECT_EQ(shownPath, c.Shown);
    EXPECT_EQ(copied, c.Shown);
    EXPECT_EQ(folder, c.OffersFolder);
    // The page asked to show the file in its folder.
    if (!c.OffersFolder) {
      EXPECT_EQ(Desktop->Reveals, (Strings{path}));
    }
    // From the dialog, the folder opens (the desktop answers again).
    if (c.OffersFolder) {
      EXPECT_EQ(Desktop->Reveals, (Strings{path}));
    }
  }
}

TEST_F(TTemplateViewList, ScanCountsTheMarkersAndLocksThePageMeanwhile) {
  // Four markers: two of the {% %} form, one {%= %}, and one ${...}.
  Template("scan.txt", "{% sales.SUM(数量) %} and {% sales.ROWCOUNT %}, {%= price * 2 %} for ${customer}");
  Make();
  TModalWatcher watcher;
  Select({"scan"});
  Button("btnScanMarkers")->click();
  // The scan runs in the background: just after the click, the page is busy and Import is locked.
  EXPECT_TRUE(Form->IsRunning());
  EXPECT_FALSE(Button("btnImport")->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return !watcher.Texts.empty(); }));
  EXPECT_EQ(watcher.Texts, (Strings{"Markers found: 4."}));
  EXPECT_FALSE(Form->IsRunning());
  EXPECT_TRUE(Button("btnImport")->isEnabled());
  EXPECT_TRUE(List()->isEnabled());
  // The host was told twice: busy at the start and free at the end.
  EXPECT_EQ(Host.Running, (std::vector<bool>{true, false}));
}

TEST_F(TTemplateViewList, ScanOfAFileThatIsNoWorkbookSaysSoAndCountsNothing) {
  Template("fake.xlsx", "this is only some text.");
  Make();
  TModalWatcher watcher;
  Select({"fake"});
  Button("btnScanMarkers")->click();
  ASSERT_TRUE(WaitFor([&] { return !Form->IsRunning(); }));
  // The error goes to the task's error list, not to a message box.
  EXPECT_EQ(TaskErrors, (Strings{"\"fake.xlsx\" is no workbook: it is not an .xlsx file as a spreadsheet program saves it."}));
  // A failed scan reports no count at all.
  EXPECT_TRUE(watcher.Texts.empty());  // no "Markers found: 0."
  // A text template without markers still counts them.
  Select({"notes"});
  Button("btnScanMarkers")->click();
  ASSERT_TRUE(WaitFor([&] { return !Form->IsRunning() && !watcher.Texts.empty(); }));
  // A valid file without markers still reports its count, 0.
  EXPECT_EQ(watcher.Texts, (Strings{"Markers found: 0."}));
}

TEST_F(TTemplateViewList, TheImportDialogSpeaksChineseAndOpensInTheFolderUsedLast) {
  TTempDir outside;
  // 20 bytes, to be shown as "20 B". The 2048-byte file should show as "2.0 KB".
  outside.Write("fresh.txt", "{% sales.ROWCOUNT %}");  // 20 bytes
  outside.Write("a template with a long name.txt", std::string(2048, 'x'));
  QFile fresh(QStr(outside.File("fresh.txt")));
  ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
  // A fixed modification time, so the date column can be compared exactly.
  ASSERT_TRUE(fresh.setFileTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7)), QFileDevice::FileModificationTime));
  fresh.close();
  // A folder, so the list shows a folder's type with no size.
  std::filesystem::create_directory(outside.File("reports"));
  TLanguageScope zh(langZH);
  // Qt's own translations make the dialog's built-in texts (Look in, Cancel) Chinese.
  ASSERT_TRUE(InstallQtTranslations(langZH));
  EXPECT_EQ(StdStr(QLocale().name()), "zh_CN");
  Make();
  TModalWatcher watcher;
  QString title, lookIn, cancel, folder;
  QStringList filters;
  // For each name, the size, type and modification date, as shown.
  std::map<QString, QStringList> listed;  // name: size, type, date modified
  bool columnsFit = true;
  watcher.OnDialog = [&](QWidget* dlg) {
    auto* files = qobject_cast<QFileDialog*>(dlg);
    if (!files) return false;
    title = files->windowTitle();
    filters = files->nameFilters();
    lookIn = qobject_cast<QLabel*>(Child(files, "lookInLabel"))->text();
    // Cancel is found by its reject role, so the check does not depend on the English caption.
    for (QPushButton* b : files->findChildren<QPushButton*>())
      if (b->text() != "" && files->findChild<QDialogButtonBox*>()->buttonRole(b) == QDialogButtonBox::RejectRole)
        cancel = b->text();
    folder = files->directory().absolutePath();
    // The second import opens in the outside folder. There the test reads the listing and rejects;
    // any other folder is the first import, which picks fresh.txt.
    if (folder == QDir(QStr(outside.Path())).absolutePath()) {
      // The list as it is shown, filled from Qt's worker thread.
      auto* view = qobject_cast<QAbstractItemView*>(Child(files, "treeView"));
      // The model fills from a worker thread, so the test retries until the three entries are
      // listed and the columns fit.
      WaitFor([&] {
        const QAbstractItemModel* model = view->model();
        listed.clear();
        for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
          const QModelIndex name = model->index(r, 0, view->rootIndex());
          for (int c = 1; c < 4; ++c) listed[name.data().toString()] << name.siblingAtColumn(c).data().toString();
        }
        // The size and type columns as wide as their texts and captions.
        QHeaderView* header = qobject_cast<QTreeView*>(view)->header();
        const QFontMetrics fm(view->font()), headerFm(header->font());
        columnsFit = true;
        // The size column (1) and type column (2) must each be at least as wide as their header
        // text and their widest cell.
        for (int c : {1, 2}) {
          int widest = headerFm.horizontalAdvance(model->headerData(c, Qt::Horizontal).toString());
          for (int r = 0; r < model->rowCount(view->rootIndex()); ++r)
            widest = std::max(widest, fm.horizontalAdvance(model->index(r, c, view->rootIndex()).data().toString()));
          columnsFit = columnsFit && header->sectionSize(c) >= widest;
        }
        return listed.size() == 3 && columnsFit;
      });
      // Rejecting imports nothing, so fresh stays one row.
      files->reject();
      return true;
    }
    files->selectFile(QStr(outside.File("fresh.txt")));
    static_cast<QDialog*>(files)->accept();
    return true;
  };
  Button("btnImport")->click();
  EXPECT_EQ(StdStr(title), "导入模板");
  EXPECT_EQ(filters, (QStringList{"模板 (*.xlsx *.docx *.txt)", "工作簿 (*.xlsx)", "文档 (*.docx)", "文本 (*.txt)",
                                  "所有文件 (*)"}));
  EXPECT_EQ(StdStr(lookIn), "查找范围：");
  EXPECT_EQ(StdStr(cancel), "取消");
  EXPECT_EQ(Rows("fresh"), 1);
  // The next import opens where the last one chose its file.
  Button("btnImport")->click();
  // English is set again before the checks.
  InstallQtTranslations(langEN);
  EXPECT_EQ(QLocale().language(), QLocale::English);
  // The folder recorded in the second dialog is where the first one chose its file.
  EXPECT_EQ(folder, QDir(QStr(outside.Path())).absolutePath());
  // Its list in Chinese too: a folder's type, a size, a date.
  EXPECT_EQ(listed.size(), 3u);
  // A folder has no size.
  EXPECT_EQ(listed["reports"].value(0), "");
  EXPECT_EQ(StdStr(listed["reports"].value(1)), "文件夹");
  // Sizes as the templates list writes them.
  EXPECT_EQ(StdStr(listed["fresh.txt"].value(0)), "20 B");
  // 2048 bytes is 2048/1024 = 2.0 KB, written as the templates list writes sizes.
  EXPECT_EQ(StdStr(listed["a template with a long name.txt"].value(0)), "2.0 KB");
  EXPECT_TRUE(columnsFit);
  EXPECT_EQ(StdStr(listed["fresh.txt"].value(2)), "2024/3/5 14:07");
}

TEST_F(TTemplateViewList, AbortedScanUnlocksAtOnceAndShowsNoCount) {
  Make();
  TModalWatcher watcher;
  Select({"notes"});
  Button("btnScanMarkers")->click();
  // The scan has just started in the background.
  ASSERT_TRUE(Form->IsRunning());
  // Aborting unlocks the page at once, without waiting for the worker to end.
  Form->AbortReport();
  EXPECT_FALSE(Form->IsRunning());
  EXPECT_TRUE(Button("btnScanMarkers")->isEnabled());
  EXPECT_TRUE(List()->isEnabled());
  EXPECT_EQ(Host.Running.back(), false);
  // The scan's worker has ended, its end delivered, and what that queued too.
  EXPECT_TRUE(TBackgroundRegistry::Default().WaitForWorkers(kWaitBound,
                                                           [] { QCoreApplication::processEvents(); }));
  // Calls the end queued are run as well, so a late count would have shown by now.
  DeliverQueuedCalls();
  EXPECT_TRUE(watcher.Texts.empty());
  // The busy cursor is gone after the abort.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The next scan counts again.
  Button("btnScanMarkers")->click();
  ASSERT_TRUE(WaitFor([&] { return !watcher.Texts.empty(); }));
  EXPECT_EQ(watcher.Texts, (Strings{"Markers found: 0."}));
}

TEST_F(TTemplateViewList, RubberBandSelectsRowsAndTheButtonsFollow) {
  Make();
  QWidget* vp = List()->viewport();
  // The band runs from the middle of row 1 to the middle of row 3.
  const QPoint start = List()->visualItemRect(List()->topLevelItem(1)).center();
  const QPoint end = List()->visualItemRect(List()->topLevelItem(3)).center();
  SendMouse(vp, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  // A small move first, with the left button held, starts the drag before it reaches the end row.
  SendMouse(vp, QEvent::MouseMove, start + QPoint(0, 8), Qt::NoButton, Qt::LeftButton);
  SendMouse(vp, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
  EXPECT_TRUE(vp->findChild<QWidget*>("DragSelectOverlay")->isVisible());
  SendMouse(vp, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
  // Rows 1 to 3: three rows selected.
  EXPECT_EQ(List()->selectionModel()->selectedRows().size(), 3);
  // The buttons follow the band's selection as they follow any selection of several rows.
  ExpectEnabled({"btnDelete", "btnOpenFolder"}, {"btnRename", "btnRun", "btnScanMarkers", "btnOpenInExcel"});
  // The band ends when the list loses the focus mid-drag.
  List()->setFocus();
  SendMouse(vp, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  SendMouse(vp, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
  // Moving the focus away mid-drag must hide the band.
  W<QLineEdit>("edSearch")->setFocus();
  EXPECT_FALSE(vp->findChild<QWidget*>("DragSelectOverlay")->isVisible());
  // The release closes the press that is still open.
  SendMouse(vp, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
}

// After an import the focus is on the list, on the imported row: Enter runs it.
TEST_F(TTemplateViewList, AfterAnImportEnterRunsTheImportedRow) {
  Make();
  TTempDir outside;
  outside.Write("fresh.txt", "no markers: a run opens it");
  // The focus starts in the search box, so the check below shows the import moved it.
  W<QLineEdit>("edSearch")->setFocus();
  TModalWatcher watcher;
  watcher.OnDialog = [&](QWidget* dlg) {
    auto* files = qobject_cast<QFileDialog*>(dlg);
    if (!files) return false;
    files->selectFile(QStr(outside.File("fresh.txt")));
    static_cast<QDialog*>(files)->accept();
    return true;
  };
  Button("btnImport")->click();
  // The window's focus widget: an offscreen window need not be the active one.
  QWidget* focused = W<QTreeWidget>("lvTemplates")->window()->focusWidget();
  ASSERT_EQ(focused, W<QTreeWidget>("lvTemplates"));
  // Return in the list runs the selected row, which is the imported one.
  QTest::keyClick(focused, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return !Desktop->Files.empty(); }));
  EXPECT_EQ(Desktop->Files, (Strings{TemplatePath("fresh.txt")}));
}

// An import never replaces a template of the library unasked: one question names the
// library's file (and the chosen file where it spells the name otherwise), keeping the
// library's file is the default (Enter), and a batch asks once for all, listing them.
TEST_F(TTemplateViewList, ImportAsksBeforeItReplacesATemplateAndEnterKeepsTheLibrarysFile) {
  Template("regional.xlsx", "the library's regional");
  Template("orders.txt", "the library's orders");
  Make();
  TTempDir outside;
  // Only a placeholder, written over at once by a real workbook.
  outside.Write("regional.xlsx", "");  // replaced below by a workbook
  {
    TsWorkbook wb;
    wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "changed");
    WriteXlsxFile(wb, outside.File("regional.xlsx"));
  }
  // The same name as orders.txt apart from letter case.
  outside.Write("Orders.TXT", "changed orders");
  outside.Write("new.txt", "a new template");
  const std::string title = "Template already in the library";
  struct TCase {
    const char* Name;
    Strings Files;         // chosen in the dialog
    const char* Answer;    // the button pressed; "Enter" the default
    std::string Question;  // as asked
    Strings Buttons;       // the question's buttons, the default first
    Strings Replaced;      // the library's files that hold the chosen content afterwards
    Strings Added;
  } cases[] = {
      {"one file, Enter", {"regional.xlsx"}, "Enter",
       "The library already holds the template \"regional.xlsx\".\nReplace it with the file you chose?",
       {"&Keep the Library's", "&Replace"}, {}, {}},
      {"another spelling, Replace", {"Orders.TXT"}, "btnYes",
       "The library already holds the template \"orders.txt\", which \"Orders.TXT\" names too: file names do not differ "
       "by letter case.\nReplace it with the file you chose?",
       {"&Keep the Library's", "&Replace"}, {"orders.txt"}, {}},
      {"a batch, Enter", {"new.txt", "Orders.TXT", "regional.xlsx"}, "Enter",
       "The library already holds 2 of the chosen templates:\n  - orders.txt (chosen as Orders.TXT)\n  - regional.xlsx\n"
       "Replace them with the files you chose?",
       {"&Keep the Library's, Import the Rest", "&Replace", "&Cancel"}, {}, {"new.txt"}},
      {"a batch, Cancel", {"new.txt", "regional.xlsx"}, "btnCancel",
       "The library already holds the template \"regional.xlsx\".\nReplace it with the file you chose?",
       {"&Keep the Library's, Import the Rest", "&Replace", "&Cancel"}, {}, {}},
      {"a batch, Replace", {"new.txt", "Orders.TXT", "regional.xlsx"}, "btnYes", "", {}, {"orders.txt", "regional.xlsx"},
       {"new.txt"}},
  };
  // Maps each library file to the outside file whose content replaces it.
  const std::map<std::string, std::string> chosenFor = {
      {"regional.xlsx", "regional.xlsx"}, {"orders.txt", "Orders.TXT"}, {"new.txt", "new.txt"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts over: the library files are rewritten, new.txt is removed, and the list is
    // refilled.
    Template("regional.xlsx", "the library's regional");
    Template("orders.txt", "the library's orders");
    fs::remove(TemplatePath("new.txt"));
    Form->RefreshList();
    TModalWatcher watcher;
    std::string asked, caption;
    Strings buttons;
    watcher.OnDialog = [&](QWidget* dlg) {
      if (auto* files = qobject_cast<QFileDialog*>(dlg)) {
        // Several files may be chosen.
        EXPECT_EQ(files->fileMode(), QFileDialog::ExistingFiles);
        files->setDirectory(QStr(outside.Path()));
        QString typed;
        // Quoted names separated by spaces select several files at once through the name field.
        for (const std::string& f : c.Files) typed += "\"" + QStr(f) + "\" ";
        files->findChild<QLineEdit*>("fileNameEdit")->setText(typed.trimmed());
        static_cast<QDialog*>(files)->accept();
        return true;
      }
      // Only the confirmation is handled; any other box falls through and is recorded.
      if (dlg->objectName() != "frmConfirmDialog") return false;
      asked = DialogText(dlg);
      caption = StdStr(dlg->windowTitle());
      // Buttons are read in the order No, Yes, Cancel; No is the default, so the expected lists
      // start with it.
      for (const char* name : {"btnNo", "btnYes", "btnCancel"})
        if (auto* b = dlg->findChild<QPushButton*>(name)) buttons.push_back(StdStr(b->text()));
      EXPECT_TRUE(qobject_cast<QPushButton*>(Child(dlg, "btnNo"))->isDefault());
      // "Enter" presses Return and takes the default, which keeps the library's file.
      if (std::string(c.Answer) == "Enter") QTest::keyClick(dlg, Qt::Key_Return);
      else qobject_cast<QPushButton*>(Child(dlg, c.Answer))->click();
      return true;
    };
    Button("btnImport")->click();
    // No message box; the text of the first one is printed if one came.
    EXPECT_TRUE(watcher.Texts.empty()) << (watcher.Texts.empty() ? "" : watcher.Texts.front());
    if (!c.Question.empty()) {
      EXPECT_EQ(asked, c.Question);
    }
    EXPECT_EQ(caption, title);
    if (!c.Buttons.empty()) {
      EXPECT_EQ(buttons, c.Buttons);
    }
    for (const char* library : {"regional.xlsx", "orders.txt"}) {
      const bool replaced = std::find(c.Replaced.begin(), c.Replaced.end(), library) != c.Replaced.end();
      // A replaced file holds the content of the outside file chosen for it; any other file keeps
      // its own text.
      EXPECT_EQ(F.Dir.Read(std::string("templates/") + library),
                replaced ? outside.Read(chosenFor.at(library)) : std::string(library == std::string("orders.txt")
                                                                                 ? "the library's orders"
                                                                                 : "the library's regional"))
          << library;
    }
    EXPECT_EQ(fs::exists(TemplatePath("new.txt")), !c.Added.empty());
    // A name that differs only in letter case replaces the file or stays out; it never adds a file
    // beside it.
    EXPECT_FALSE(fs::exists(TemplatePath("Orders.TXT")));  // never a second file of that name
  }
  // A file that replaces nothing comes in without a question.
  outside.Write("fresh.txt", "fresh");
  TModalWatcher watcher;
  watcher.OnDialog = [&](QWidget* dlg) {
    auto* files = qobject_cast<QFileDialog*>(dlg);
    if (!files) return false;
    files->selectFile(QStr(outside.File("fresh.txt")));
    static_cast<QDialog*>(files)->accept();
    return true;
  };
  Button("btnImport")->click();
  EXPECT_TRUE(watcher.Texts.empty());
  // Only the file dialog was shown.
  EXPECT_EQ(watcher.Seen, 1);
  EXPECT_EQ(F.Dir.Read("templates/fresh.txt"), "fresh");
}

// Of several chosen files those that are templates come in; the others are named in one
// box, each with why.
TEST_F(TTemplateViewList, ABatchImportNamesEachFileThatStaysOutInOneBox) {
  Make();
  TTempDir outside;
  outside.Write("fake.xlsx", "this is only some text.");
  outside.Write("good.txt", "a template");
  outside.Write("old.xls", "\xD0\xCF\x11\xE0");
  TModalWatcher watcher;
  std::string detail;
  watcher.OnDialog = [&](QWidget* dlg) {
    if (auto* files = qobject_cast<QFileDialog*>(dlg)) {
      files->setDirectory(QStr(outside.Path()));
      files->findChild<QLineEdit*>("fileNameEdit")->setText("\"fake.xlsx\" \"good.txt\" \"old.xls\"");
      static_cast<QDialog*>(files)->accept();
      return true;
    }
    // The detail box holds the reasons. Returning false lets the watcher record the box's text and
    // close it.
    if (auto* memo = dlg->findChild<QPlainTextEdit*>()) detail = StdStr(memo->toPlainText());
    return false;  // recorded and closed
  };
  Button("btnImport")->click();
  // Of 3 chosen files, 2 were refused.
  EXPECT_EQ(watcher.Texts, (Strings{"2 of the 3 chosen files could not be imported."}));
  // One line per refused file: its name, then the same reason a single import gives.
  EXPECT_EQ(detail,
            "fake.xlsx: \"fake.xlsx\" is no workbook: it is not an .xlsx file as a spreadsheet program saves it.\n"
            "old.xls: \"old.xls\" is a legacy .xls workbook, which this program does not read. Save it as .xlsx and use "
            "that.\n");
  EXPECT_EQ(F.Dir.Read("templates/good.txt"), "a template");
  ASSERT_GE(SelectedRow(), 0);
  // The selection goes to the file that came in.
  EXPECT_EQ(Names()[size_t(SelectedRow())], "good");
}

// The library treats case twins as one file: with ab.xlsx in it, a file whose name
// reads as that with case aside is refused as a name in use, naming the character.
TEST_F(TTemplateViewList, ImportRefusesALookAlikeOfAnotherCaseAsANameInUse) {
  Template("ab.xlsx", "the library's");
  Make();
  TTempDir outside;
  // Both names read as ab.xlsx once letter case is set aside.
  for (const char* name : {"A\u200BB.xlsx", "a\u00ADB.xlsx"}) {
    SCOPED_TRACE(name);
    outside.Write(name, "look-alike");
    TModalWatcher watcher;
    watcher.OnDialog = [&](QWidget* dlg) {
      auto* files = qobject_cast<QFileDialog*>(dlg);
      if (!files) return false;
      files->selectFile(QStr(outside.File(name)));
      static_cast<QDialog*>(files)->accept();
      return true;
    };
    Button("btnImport")->click();
    ASSERT_EQ(watcher.Texts.size(), 1u);
    // rfind from position 0 finds the text only as a prefix, so only the start of the message is
    // compared, not the character named after it.
    EXPECT_EQ(watcher.Texts[0].rfind("The template could not be imported.\n\nThe name \"" + std::string(name) +
                                         "\" reads as \"ab.xlsx\", which exists already: letter case aside",
                                     0),
              0u)
        << watcher.Texts[0];
    EXPECT_FALSE(fs::exists(TemplatePath(name)));
    // The library's file keeps its content.
    EXPECT_EQ(F.Dir.Read("templates/ab.xlsx"), "the library's");
  }
}
