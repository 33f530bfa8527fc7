// The templates page as the user sees it: rows, search, sort and its saved state,
// buttons, keyboard, the commands and the marker scan.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "Base/IniFile.h"
#include "Core/TemplateList.h"
#include "Engine/DocTestUtil.h"
#include "TemplateFormTestUtil.h"

using namespace TemplateViewTest;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// The immutable flag of a file (root only), cleared again by Clear and at the end.
class TImmutableFile {
 public:
  explicit TImmutableFile(std::string APath) : FPath(std::move(APath)) {}
  ~TImmutableFile() { Clear(); }
  bool Set() { return FSet = Change(true); }
  void Clear() {
    if (FSet) Change(false);
    FSet = false;
  }

 private:
  bool Change(bool AOn) const {
    const int fd = ::open(FPath.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = AOn ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  std::string FPath;
  bool FSet = false;
};

struct TTemplateViewList : TTemplateView {
  TTemplateViewList() {
    Template("sales 2024.xlsx", std::string(1023, 'x'));
    Template("sales 2023.xlsx", std::string(1024, 'x'));
    Template("月度销售.txt", std::string(1048576, 'x'));
    DocTest::MakeDocx(TemplatePath("summary 2024.docx"), DocTest::Para("Total {% sales.SUM(数量) %}"));
    Template("notes.txt", "no markers here");
    Template("ignored.csv", "not listed");
  }
  // The names in the folder's own order (the library's listing).
  std::vector<std::string> FolderOrder() const {
    std::vector<std::string> r;
    for (const TTemplateInfo& t : F.Templates->GetAll()) r.push_back(t.Name);
    return r;
  }
  // How many rows show that name.
  int Rows(const std::string& AName) const {
    const Strings names = Names();
    return int(std::count(names.begin(), names.end(), AName));
  }
  std::string SizeOf(const std::string& AName) const {
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      if (StdStr(List()->topLevelItem(i)->text(1)) == AName) return StdStr(List()->topLevelItem(i)->text(2));
    return "?";
  }
  void Search(const char* AText) const { W<QLineEdit>("edSearch")->setText(QString::fromUtf8(AText)); }
  void ExpectEnabled(std::initializer_list<const char*> AOn, std::initializer_list<const char*> AOff) const {
    for (const char* b : AOn) EXPECT_TRUE(Button(b)->isEnabled()) << b;
    for (const char* b : AOff) EXPECT_FALSE(Button(b)->isEnabled()) << b;
  }
};

Strings Sorted(Strings s) {
  std::sort(s.begin(), s.end());
  return s;
}

}  // namespace

TEST_F(TTemplateViewList, RowsShowNumberNameSizeAndExtension) {
  Make();
  EXPECT_EQ(Names(), FolderOrder());
  EXPECT_EQ(Sorted(Names()), Sorted({"notes", "sales 2023", "sales 2024", "summary 2024", "月度销售"}));
  EXPECT_EQ(Column(0), (Strings{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(SizeOf("sales 2024"), "1023 B");
  EXPECT_EQ(SizeOf("sales 2023"), "1.0 KB");
  EXPECT_EQ(SizeOf("月度销售"), "1.0 MB");
  EXPECT_EQ(Sorted(Column(3)), (Strings{".docx", ".txt", ".txt", ".xlsx", ".xlsx"}));
  EXPECT_EQ(HeaderText(0), "No.");
  EXPECT_EQ(HeaderText(1), "Template");
  EXPECT_EQ(SelectedRow(), 0);
  ExpectEnabled({"btnImport", "btnRename", "btnDelete", "btnRefresh", "btnRun", "btnScanMarkers", "btnOpenInExcel",
                 "btnOpenFolder"},
                {});
  EXPECT_TRUE(W("pnlProgress")->isHidden());
}

TEST_F(TTemplateViewList, SearchNeedsEveryWordOrThePinyinInitials) {
  Make();
  Search("sa 2024");
  EXPECT_EQ(Names(), (Strings{"sales 2024"}));
  EXPECT_EQ(Column(0), (Strings{"1"}));
  EXPECT_EQ(SelectedRow(), 0);
  Search("SA 2024");  // lower-cased like the names
  EXPECT_EQ(Names(), (Strings{"sales 2024"}));
  Search("2024");
  EXPECT_EQ(Sorted(Names()), (Strings{"sales 2024", "summary 2024"}));
  Search("ydxs");
  EXPECT_EQ(Names(), (Strings{"月度销售"}));
  Search("销售");
  EXPECT_EQ(Names(), (Strings{"月度销售"}));
  Search("nothing like it");
  EXPECT_TRUE(Names().empty());
  ExpectEnabled({"btnImport", "btnDelete", "btnRefresh", "btnOpenFolder"},
                {"btnRename", "btnRun", "btnScanMarkers", "btnOpenInExcel"});
  Search("");
  EXPECT_EQ(Names().size(), 5u);
}

TEST_F(TTemplateViewList, SortBySizeKeepsTheFolderOrderAndNameTwiceSortsDownAndIsSaved) {
  Make();
  Form->lvTemplatesColumnClick(tcFileSize);
  EXPECT_EQ(Names(), FolderOrder());
  EXPECT_EQ(HeaderText(tcFileSize), "Size ▲");

  Form->lvTemplatesColumnClick(tcName);
  EXPECT_EQ(Names(), (Strings{"notes", "sales 2023", "sales 2024", "summary 2024", "月度销售"}));
  EXPECT_EQ(HeaderText(tcFileSize), "Size");
  Form->lvTemplatesColumnClick(tcName);
  EXPECT_EQ(Names(), (Strings{"月度销售", "summary 2024", "sales 2024", "sales 2023", "notes"}));
  EXPECT_EQ(HeaderText(tcName), "Template ▼");
  TIniFile ini(F.Dir.File("Calvendrix.ini"));
  EXPECT_EQ(ini.ReadString("Sort", "Template_Col", ""), "1");
  EXPECT_EQ(ini.ReadString("Sort", "Template_Asc", ""), "0");

  // A new page starts as the last one ended.
  Form.reset();
  Make();
  EXPECT_EQ(Names().front(), "月度销售");
  EXPECT_EQ(HeaderText(tcName), "Template ▼");
  Form->lvTemplatesColumnClick(tcFileExt);
  EXPECT_EQ(Column(3), (Strings{".docx", ".txt", ".txt", ".xlsx", ".xlsx"}));
}

TEST_F(TTemplateViewList, TwoSelectedRowsDisableSingleRowCommandsAndDeleteAsksOnce) {
  Make();
  Select({"sales 2023", "notes"});
  ExpectEnabled({"btnImport", "btnDelete", "btnRefresh", "btnOpenFolder"},
                {"btnRename", "btnRun", "btnScanMarkers", "btnOpenInExcel"});
  TModalWatcher watcher;
  std::string question;
  watcher.OnDialog = [&](QWidget* dlg) {
    question = DialogText(dlg);
    qobject_cast<QPushButton*>(Child(dlg, "btnYes"))->click();
    return true;
  };
  Button("btnDelete")->click();
  EXPECT_EQ(watcher.Seen, 1);
  EXPECT_EQ(question, "Delete the selected templates (2)?");
  EXPECT_FALSE(fs::exists(TemplatePath("sales 2023.xlsx")));
  EXPECT_FALSE(fs::exists(TemplatePath("notes.txt")));
  EXPECT_EQ(Sorted(Names()), (Strings{"sales 2024", "summary 2024", "月度销售"}));
}

TEST_F(TTemplateViewList, DeleteCancelledOrWithoutSelectionRemovesNothing) {
  Make();
  TModalWatcher watcher;  // rejects the confirmation
  Select({"notes"});
  Button("btnDelete")->click();
  EXPECT_TRUE(fs::exists(TemplatePath("notes.txt")));
  List()->clearSelection();
  Button("btnDelete")->click();
  EXPECT_EQ(watcher.Texts, (Strings{"Delete the selected templates (1)?", "Select a template first."}));
  EXPECT_EQ(Names().size(), 5u);
}

TEST_F(TTemplateViewList, DeleteThatLeavesTheFileSaysSo) {
  Template("stuck.txt", "x");
  // A file that cannot be removed: immutable for root (who ignores permissions), else
  // in a folder without write permission.
  const std::string dir = F.Dir.File("templates");
  TImmutableFile immutable(TemplatePath("stuck.txt"));
  const bool locked = ::geteuid() == 0 ? immutable.Set() : ::chmod(dir.c_str(), 0555) == 0;
  if (!locked) GTEST_SKIP() << "cannot make a file that stays";
  Make();
  TModalWatcher watcher;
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
  EXPECT_EQ(Rows("notes"), ::geteuid() == 0 ? 0 : 1);
}

TEST_F(TTemplateViewList, KeyboardEnterRunsArrowsWrapTabCycles) {
  Make();
  auto* search = W<QLineEdit>("edSearch");
  Form->SetSearchFocus();
  EXPECT_TRUE(search->hasFocus());

  const int last = List()->topLevelItemCount() - 1;
  List()->setCurrentItem(List()->topLevelItem(last));
  QTest::keyClick(search, Qt::Key_Down);
  EXPECT_EQ(SelectedRow(), 0);
  QTest::keyClick(search, Qt::Key_Up);
  EXPECT_EQ(SelectedRow(), last);
  QTest::keyClick(search, Qt::Key_Up);
  EXPECT_EQ(SelectedRow(), last - 1);
  List()->clearSelection();
  QTest::keyClick(search, Qt::Key_Down);  // from before the first row
  EXPECT_EQ(SelectedRow(), 0);

  // Enter in the search box and in the list runs the selected template: one without
  // markers opens in its program.
  Search("notes");
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_EQ(Desktop->Files, (Strings{TemplatePath("notes.txt")}));
  List()->setFocus();
  QTest::keyClick(List(), Qt::Key_Enter);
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
  Select({"notes", "sales 2023"});
  QTest::keyClick(Button("btnOpenFolder"), Qt::Key_Backtab);
  EXPECT_TRUE(Button("btnRefresh")->hasFocus());
  QTest::keyClick(Button("btnRefresh"), Qt::Key_Return);  // consumed, runs nothing
  EXPECT_EQ(Desktop->Files.size(), 2u);
}

TEST_F(TTemplateViewList, ACommandOnARowWhoseIdNowNamesAnotherFileRefusesAndRefills) {
  Make();
  TModalWatcher watcher;
  for (const char* command : {"btnRename", "btnRun", "btnOpenInExcel", "btnScanMarkers", "btnOpenFolder"}) {
    SCOPED_TRACE(command);
    Form->RefreshList();
    // The first row holds id 1; another program replaces its file, so id 1 now names
    // another one.
    const std::string name = Names().front();
    std::string file;
    for (const TTemplateInfo& t : F.Templates->GetAll())
      if (t.Name == name) file = t.FileName;
    const std::string content = F.Dir.Read("templates/" + file);
    Select({name});
    fs::remove(TemplatePath(file));
    Template("zz new.txt", "x");
    Button(command)->click();
    ASSERT_FALSE(watcher.Texts.empty());
    EXPECT_EQ(watcher.Texts.back(), "Select a template first.");
    EXPECT_EQ(Rows(name), 0);  // filled again
    EXPECT_EQ(Rows("zz new"), 1);
    fs::remove(TemplatePath("zz new.txt"));
    Template(file, content);
  }
  EXPECT_EQ(watcher.Texts.size(), 5u);
  EXPECT_TRUE(Desktop->Files.empty());
  EXPECT_TRUE(Desktop->Reveals.empty());
  EXPECT_FALSE(Form->IsRunning());
}

TEST_F(TTemplateViewList, ImportCopiesTheChosenFileIntoTheFolder) {
  Make();
  TTempDir outside;
  outside.Write("new report.xlsx", "xlsx bytes");
  TModalWatcher watcher;
  std::string title;
  watcher.OnDialog = [&](QWidget* dlg) {
    auto* files = qobject_cast<QFileDialog*>(dlg);
    if (!files) return false;
    title = StdStr(files->windowTitle());
    EXPECT_EQ(files->nameFilters(), (QStringList{"Excel Files (*.xlsx *.xls)", "All Files (*)"}));
    files->selectFile(QStr(outside.File("new report.xlsx")));
    static_cast<QDialog*>(files)->accept();
    return true;
  };
  Button("btnImport")->click();
  EXPECT_EQ(title, "Import Template");
  EXPECT_TRUE(watcher.Texts.empty());
  EXPECT_EQ(F.Dir.Read("templates/new report.xlsx"), "xlsx bytes");
  EXPECT_EQ(Rows("new report"), 1);
}

TEST_F(TTemplateViewList, RenameToAFreeNameAndToATakenOne) {
  Make();
  TModalWatcher watcher;
  std::string newName;
  watcher.OnDialog = [&](QWidget* dlg) {
    auto* edit = dlg->findChild<QLineEdit*>("edtName");
    if (!edit) return false;
    EXPECT_EQ(StdStr(edit->text()), "notes");
    EXPECT_EQ(StdStr(dlg->windowTitle()), "Rename Template");
    edit->setText(QStr(newName));
    qobject_cast<QPushButton*>(Child(dlg, "btnOK"))->click();
    return true;
  };
  newName = "月度销售";  // "月度销售.txt" exists
  Select({"notes"});
  Button("btnRename")->click();
  EXPECT_EQ(watcher.Texts, (Strings{"The name is empty, not allowed or already taken."}));
  EXPECT_TRUE(fs::exists(TemplatePath("notes.txt")));

  // A character no name may hold: the detail says which.
  newName = "txt.\u202Eexe";
  std::string detail;
  auto answer = watcher.OnDialog;
  watcher.OnDialog = [&](QWidget* dlg) {
    if (answer(dlg)) return true;
    if (auto* memo = dlg->findChild<QPlainTextEdit*>("mmoDetail")) detail = StdStr(memo->toPlainText());
    return false;
  };
  Select({"notes"});
  Button("btnRename")->click();
  EXPECT_EQ(watcher.Texts.size(), 2u);
  EXPECT_EQ(detail, "Template name holds the text direction control U+202E, which is not allowed.");
  EXPECT_TRUE(fs::exists(TemplatePath("notes.txt")));

  newName = "  会议纪要 ";
  Select({"notes"});
  Button("btnRename")->click();
  EXPECT_EQ(watcher.Texts.size(), 2u);
  EXPECT_TRUE(fs::exists(TemplatePath("会议纪要.txt")));
  EXPECT_EQ(Rows("会议纪要"), 1);
}

TEST_F(TTemplateViewList, OpenAndOpenFolderGoThroughTheDesktop) {
  Make();
  Select({"summary 2024"});
  Button("btnOpenInExcel")->click();
  Button("btnOpenFolder")->click();
  EXPECT_EQ(Desktop->Files, (Strings{TemplatePath("summary 2024.docx")}));
  EXPECT_EQ(Desktop->Reveals, (Strings{TemplatePath("summary 2024.docx")}));
  TModalWatcher watcher;
  List()->clearSelection();
  Form->btnOpenFolderClick();
  Form->btnOpenInExcelClick();
  EXPECT_EQ(watcher.Texts, (Strings{"Select a template first.", "Select a template first."}));
  EXPECT_EQ(Desktop->Files.size(), 1u);
}

TEST_F(TTemplateViewList, ScanCountsTheMarkersAndLocksThePageMeanwhile) {
  Template("scan.txt", "{% sales.SUM(数量) %} and {% sales.ROWCOUNT %}, {%= price * 2 %} for ${customer}");
  Make();
  TModalWatcher watcher;
  Select({"scan"});
  Button("btnScanMarkers")->click();
  EXPECT_TRUE(Form->IsRunning());
  EXPECT_FALSE(Button("btnImport")->isEnabled());
  ASSERT_TRUE(WaitFor([&] { return !watcher.Texts.empty(); }));
  EXPECT_EQ(watcher.Texts, (Strings{"Markers found: 4."}));
  EXPECT_FALSE(Form->IsRunning());
  EXPECT_TRUE(Button("btnImport")->isEnabled());
  EXPECT_TRUE(List()->isEnabled());
  EXPECT_EQ(Host.Running, (std::vector<bool>{true, false}));
}

TEST_F(TTemplateViewList, AbortedScanUnlocksAtOnceAndShowsNoCount) {
  Make();
  TModalWatcher watcher;
  Select({"notes"});
  Button("btnScanMarkers")->click();
  ASSERT_TRUE(Form->IsRunning());
  Form->AbortReport();
  EXPECT_FALSE(Form->IsRunning());
  EXPECT_TRUE(Button("btnScanMarkers")->isEnabled());
  EXPECT_TRUE(List()->isEnabled());
  EXPECT_EQ(Host.Running.back(), false);
  EXPECT_TRUE(TBackgroundRegistry::Default().WaitForWorkers(std::chrono::seconds(10),
                                                           [] { QCoreApplication::processEvents(); }));
  QTest::qWait(50);
  EXPECT_TRUE(watcher.Texts.empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The next scan counts again.
  Button("btnScanMarkers")->click();
  ASSERT_TRUE(WaitFor([&] { return !watcher.Texts.empty(); }));
  EXPECT_EQ(watcher.Texts, (Strings{"Markers found: 0."}));
}

TEST_F(TTemplateViewList, RubberBandSelectsRowsAndTheButtonsFollow) {
  Make();
  QWidget* vp = List()->viewport();
  const QPoint start = List()->visualItemRect(List()->topLevelItem(1)).center();
  const QPoint end = List()->visualItemRect(List()->topLevelItem(3)).center();
  SendMouse(vp, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  SendMouse(vp, QEvent::MouseMove, start + QPoint(0, 8), Qt::NoButton, Qt::LeftButton);
  SendMouse(vp, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
  EXPECT_TRUE(vp->findChild<QWidget*>("DragSelectOverlay")->isVisible());
  SendMouse(vp, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(List()->selectionModel()->selectedRows().size(), 3);
  ExpectEnabled({"btnDelete", "btnOpenFolder"}, {"btnRename", "btnRun", "btnScanMarkers", "btnOpenInExcel"});
  // The band ends when the list loses the focus mid-drag.
  List()->setFocus();
  SendMouse(vp, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  SendMouse(vp, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
  W<QLineEdit>("edSearch")->setFocus();
  EXPECT_FALSE(vp->findChild<QWidget*>("DragSelectOverlay")->isVisible());
  SendMouse(vp, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
}
