// The main window over a program folder of its own (configuration database, the real
// managers and pages, the program's language files): page keys and Alt letters, the
// active page in Calvendrix.ini, the run-status panel during real report runs (SQLite;
// PostgreSQL from CALVENDRIX_TEST_PG_*, skipped without it; a loopback listener that
// never answers), Abort and closing during a run ending its query, and the notice of
// passwords that no longer decrypt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <unistd.h>

#include "Base/IniFile.h"
#include "Base/ZipPackage.h"
#include "Core/DataSetMgr.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/SqliteDb.h"
#include "Core/TemplateList.h"
#include "Database/CancelTestUtil.h"
#include "Database/PostgreSQL.h"
#include "Database/SilentListener.h"
#include "Forms/BackupCommands.h"
#include "Forms/DataSourceForm.h"
#include "Forms/MainForm.h"
#include "Forms/ProgressPanel.h"
#include "TemplateFormTestUtil.h"

using namespace TemplateViewTest;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

// Records the key presses that reach a widget.
class TKeyRecorder : public QObject {
 public:
  explicit TKeyRecorder(QObject* ATarget) : FTarget(ATarget) { ATarget->installEventFilter(this); }
  ~TKeyRecorder() override {
    if (FTarget) FTarget->removeEventFilter(this);
  }
  std::vector<std::pair<int, Qt::KeyboardModifiers>> Keys;
  std::string Text;

 protected:
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(AEvent);
      // QTest presses the modifier keys themselves first.
      if (key->key() == Qt::Key_Alt || key->key() == Qt::Key_Shift || key->key() == Qt::Key_Control) return false;
      Keys.push_back({key->key(), key->modifiers()});
      Text += StdStr(key->text());
    }
    return false;
  }

 private:
  QPointer<QObject> FTarget;
};

const char* const kSheets[] = {"tsDataSource", "tsDataSet", "tsMarkerAlias", "tsTemplate"};

std::optional<std::string> PgEnv(const char* AKey) {
  const char* v = std::getenv((std::string("CALVENDRIX_TEST_PG_") + AKey).c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// The program's own end after a close during a run, answered Yes: tasks stopped, then
// the window with its managers freed. The shut-down returns (exit code 7 here) only when
// every worker ended within its wait; a worker that does not makes it leave at once
// with exit code 0 (the last test).
void CloseMidRunAndShutDown(TfrmMain& AForm) {
  WhenModal([](QWidget* dlg) { qobject_cast<QPushButton*>(Child(dlg, "btnYes"))->click(); });
  AForm.close();
  ShutDownBackgroundTasks();
  delete &AForm;
  ::_exit(7);
}

struct TMainWindow : ::testing::Test {
  TTempDir Dir;
  std::unique_ptr<TLanguageScope> Lang;
  TDesktopRecorder* Desktop = nullptr;
  std::vector<std::string> TaskErrors;
  std::unique_ptr<TfrmMain> Form;

  TMainWindow() {
    FormsApp();
    EngineTest::EnsureSpreadFormats();
    SetAppPaths(Dir.Paths());
    CloseDatabase();
    InitDatabase();
    auto desktop = std::make_unique<TDesktopRecorder>();
    Desktop = desktop.get();
    SetDesktopServices(std::move(desktop));
    SetBackgroundErrorPresenter([this](const std::string& AMsg, QWidget*) { TaskErrors.push_back(AMsg); });
    TParamCache::FreeInstance();
  }
  ~TMainWindow() override {
    Destroy();
    SetBackgroundErrorPresenter(nullptr);
    SetDesktopServices(nullptr);
    TParamCache::FreeInstance();
    Lang.reset();
    CloseDatabase();
  }

  void Create(TLanguage ALang = langEN) {
    if (!Lang) Lang = std::make_unique<TLanguageScope>(ALang);
    Form = std::make_unique<TfrmMain>();
  }
  void Make(TLanguage ALang = langEN) {
    Create(ALang);
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get(), kWaitBoundMs));
  }
  // As the program shuts down: the window closes, the tasks end, then the window and
  // its managers go.
  void Destroy() {
    if (!Form) return;
    // A run still going would have the close ask.
    if (Templates() && Templates()->IsReportRunning()) Templates()->AbortReport();
    Form->close();
    EXPECT_TRUE(TBackgroundRegistry::Default().WaitForWorkers(std::chrono::seconds(30),
                                                             [] { QCoreApplication::processEvents(); }));
    Form.reset();
  }
  void NewLanguage(TLanguage ALang) {
    Destroy();
    Lang.reset();
    Lang = std::make_unique<TLanguageScope>(ALang);
  }

  template <class T = QWidget>
  T* W(const char* AName) const {
    T* w = Form->findChild<T*>(QString::fromUtf8(AName));
    EXPECT_TRUE(w) << AName;
    return w;
  }
  QTabWidget* Pages() const { return W<QTabWidget>("pgMain"); }
  std::string Sheet() const { return StdStr(Pages()->currentWidget()->objectName()); }
  QLineEdit* Search(const char* ASheet) const { return W(ASheet)->findChild<QLineEdit*>("edSearch"); }
  QTreeWidget* ListOf(const char* ASheet) const { return W(ASheet)->findChild<QTreeWidget*>(); }
  TfrmTemplate* Templates() const { return Form->findChild<TfrmTemplate*>(); }
  QWidget* Panel() const { return W("pnlRunStatus"); }
  QProgressBar* Bar() const { return W<QProgressBar>("pbRunProgress"); }
  bool MenusEnabled() const {
    for (const char* name : {"miFile", "miTools", "miHelp"})
      if (!W<QMenu>(name)->menuAction()->isEnabled()) return false;
    return true;
  }

  std::string IniFile() const { return Dir.File("Calvendrix.ini"); }
  bool IniExists() const { return fs::exists(IniFile()); }
  std::string ActiveTab() const { return TIniFile(IniFile()).ReadString("UI", "ActiveTab", "<none>"); }
  void WriteActiveTab(const std::string& AValue) const { Dir.Write("Calvendrix.ini", "[UI]\nActiveTab=" + AValue + "\n"); }

  void GoTo(const char* ASheet) const { Pages()->setCurrentWidget(W(ASheet)); }
  static QWidget* Focused() { return QApplication::focusWidget(); }
  // Sends a key as the user types it: to the focused control, else to the window.
  void Press(int AKey, Qt::KeyboardModifiers AMods = Qt::NoModifier) const {
    QWidget* target = Focused() ? Focused() : Form.get();
    QTest::keyClick(target, Qt::Key(AKey), AMods);
  }

  // A SQLite file with the sales table as data source "local", and the data set "sales".
  int32_t AddSqliteSales() const {
    for (const std::string& s : ReportTest::SalesStatements("sales")) ReportTest::ExecSql(Dir.File("data.db"), s);
    TDataSourceMgr sources;
    TDataSourceInfo src;
    src.Name = "local";
    src.DBType = "sqlite";
    src.FilePath = Dir.File("data.db");
    const int32_t id = sources.Add(src);
    AddDataSet(sources, "sales", "SELECT * FROM sales ORDER BY id", id);
    return id;
  }
  // A PostgreSQL data source on AHost:APort and a data set over it.
  static void AddPgDataSet(const std::string& AName, const std::string& ASql, const std::string& AHost, int32_t APort,
                           const std::string& AUser, const std::string& APassword, const std::string& ADb) {
    TDataSourceMgr sources;
    TDataSourceInfo pg;
    pg.Name = "pg";
    pg.DBType = "postgresql";
    pg.Host = AHost;
    pg.Port = APort;
    pg.User = AUser;
    pg.Password = APassword;
    pg.Database = ADb;
    AddDataSet(sources, AName, ASql, sources.Add(pg));
  }
  static void AddDataSet(TDataSourceMgr& ASources, const std::string& AName, const std::string& ASql, int32_t ASource) {
    TDataSetMgr sets(&ASources);
    TDataSetInfo d;
    d.Name = AName;
    d.QuerySQL = ASql;
    d.DataSourceID = ASource;
    sets.Add(d);
  }
  // The PostgreSQL test server's data set "slow", which sleeps for ten minutes, its
  // text holding AMarker; false without the server.
  static bool AddPgSleep(const std::string& AMarker) {
    auto host = PgEnv("HOST"), port = PgEnv("PORT"), user = PgEnv("USER"), pw = PgEnv("PASSWORD"), db = PgEnv("DB");
    if (!host || !port || !user || !pw || !db) return false;
    AddPgDataSet("slow", "SELECT pg_sleep(600) AS s, 1 AS v /* " + AMarker + " */", *host,
                 int32_t(StrUtils::ParseInt(*port).value_or(0)), *user, *pw, *db);
    return true;
  }
  // A connection of its own to the PostgreSQL test server, to look at its statements.
  static IDBConnection PgObserver() {
    auto s = TestServer("PG");
    return TDBFactory::CreateConnection("postgresql", s->Host, s->Port, s->User, s->Password, s->Database, "");
  }
  // The data set "endless" on a SQLite file of its own: its query runs for minutes.
  void AddSqliteEndless() const {
    ReportTest::ExecSql(Dir.File("endless.db"), "CREATE TABLE t(x INTEGER)");
    TDataSourceMgr sources;
    TDataSourceInfo src;
    src.Name = "endless-db";
    src.DBType = "sqlite";
    src.FilePath = Dir.File("endless.db");
    AddDataSet(sources, "endless", CancelTest::kEndlessCount, sources.Add(src));
  }
  // In a child process: runs the template, closes the window a second in, answers Yes
  // and shuts down as the program does (CloseMidRunAndShutDown).
  void ExpectCloseMidRunExits(const char* ATemplate) {
    EXPECT_EXIT(
        {
          Make();
          Run(ATemplate);
          if (!Templates()->IsRunning()) ::_exit(3);
          QTest::qWait(1000);
          CloseMidRunAndShutDown(*Form.release());
        },
        ::testing::ExitedWithCode(7), "");
  }
  // A report ("~" + ...) in the folder "output".
  bool HasReport() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Dir.File("output"), ec))
      if (e.path().filename().string().rfind("~", 0) == 0) return true;
    return false;
  }
  void TextTemplate(const std::string& AFileName, const std::string& AText) const {
    Dir.Write("templates/" + AFileName, AText);
  }
  void Workbook(const std::string& AFileName, const std::string& AMarker) const {
    fs::create_directories(Dir.File("templates"));
    TsWorkbook wb;
    wb.AddWorksheet("S")->WriteUTF8Text(0, 0, AMarker);
    WriteXlsxFile(wb, Dir.File("templates/" + AFileName));
  }

  // Goes to the templates page and runs the template of that name.
  void Run(const std::string& AName) const {
    GoTo("tsTemplate");
    auto* list = Templates()->findChild<QTreeWidget*>("lvTemplates");
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (StdStr(list->topLevelItem(i)->text(tcName)) == AName) list->setCurrentItem(list->topLevelItem(i));
    Templates()->btnRunClick();
  }

  void ExpectIdle() const {
    EXPECT_FALSE(Templates()->IsRunning());
    EXPECT_FALSE(Panel()->isVisible());
    EXPECT_TRUE(Pages()->isEnabled());
    EXPECT_TRUE(MenusEnabled());
  }
  void ExpectPanelCentredOnTop() const {
    QWidget* client = W("pnlClient");
    EXPECT_EQ(Panel()->size(), QSize(420, 120));
    EXPECT_EQ(Panel()->pos(), QPoint((client->width() - 420) / 2, (client->height() - 120) / 2));
    QWidget* atCentre = client->childAt(Panel()->geometry().center());
    EXPECT_TRUE(atCentre == Panel() || Panel()->isAncestorOf(atCentre));
  }
};

// ---- Keys

struct TPageKeyCase {
  const char* From;
  int Key;
  Qt::KeyboardModifiers Mods;
  const char* To;  // nullptr: the key passes on to the edit
};

TEST_F(TMainWindow, ArrowKeysInAListWrapAroundThePages) {
  const TPageKeyCase cases[] = {
      {"tsDataSource", Qt::Key_Left, Qt::NoModifier, "tsTemplate"},
      {"tsTemplate", Qt::Key_Right, Qt::NoModifier, "tsDataSource"},
      {"tsDataSet", Qt::Key_Left, Qt::NoModifier, "tsDataSource"},
      {"tsMarkerAlias", Qt::Key_Right, Qt::NoModifier, "tsTemplate"},
      // The keypad flag counts as no modifier.
      {"tsDataSet", Qt::Key_Right, Qt::KeypadModifier, "tsMarkerAlias"},
      {"tsDataSource", Qt::Key_Left, Qt::ShiftModifier, nullptr},
      {"tsDataSet", Qt::Key_Right, Qt::ControlModifier, nullptr},
      {"tsMarkerAlias", Qt::Key_Down, Qt::NoModifier, nullptr},
  };
  Make();
  for (const TPageKeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.From) + " key " + std::to_string(c.Key));
    GoTo(c.From);
    fs::remove(IniFile());
    ListOf(c.From)->setFocus();
    TKeyRecorder list(ListOf(c.From));
    Press(c.Key, c.Mods);
    if (c.To) {
      EXPECT_EQ(Sheet(), c.To);
      EXPECT_EQ(ActiveTab(), c.To);
      EXPECT_EQ(Focused(), Search(c.To));
      EXPECT_TRUE(list.Keys.empty());
    } else {
      EXPECT_EQ(Sheet(), c.From);
      EXPECT_FALSE(IniExists());
      EXPECT_EQ(list.Keys.size(), 1u);
    }
  }
}

TEST_F(TMainWindow, LeftAndRightMoveTheCursorInATextFieldAndStayOnThePage) {
  Make();
  for (const char* sheet : kSheets) {
    SCOPED_TRACE(sheet);
    GoTo(sheet);
    QLineEdit* search = Search(sheet);
    search->setFocus();
    QTest::keyClicks(search, "ab");
    Press(Qt::Key_Left);
    EXPECT_EQ(Sheet(), sheet);
    EXPECT_EQ(search->cursorPosition(), 1);
    Press(Qt::Key_Left);
    Press(Qt::Key_Left);  // at the start: still no page change
    EXPECT_EQ(Sheet(), sheet);
    EXPECT_EQ(search->cursorPosition(), 0);
    Press(Qt::Key_Right);
    EXPECT_EQ(search->cursorPosition(), 1);
    EXPECT_EQ(Sheet(), sheet);
    search->clear();
  }
  // From the buttons the arrows still switch pages.
  GoTo("tsTemplate");
  W("tsTemplate")->findChild<QPushButton*>("btnImport")->setFocus();
  Press(Qt::Key_Right);
  EXPECT_EQ(Sheet(), "tsDataSource");
}

TEST_F(TMainWindow, LeftAndRightInAnEmptySearchBoxGoOnSwitchingPages) {
  Make();
  GoTo("tsDataSource");
  Search("tsDataSource")->setFocus();
  // Each page change puts the focus into that page's empty search box; the next arrow
  // switches again.
  for (const char* next : {"tsDataSet", "tsMarkerAlias", "tsTemplate", "tsDataSource"}) {
    Press(Qt::Key_Right);
    EXPECT_EQ(Sheet(), next);
    EXPECT_EQ(Focused(), Search(next));
  }
  Press(Qt::Key_Left);
  EXPECT_EQ(Sheet(), "tsTemplate");
  // With text in it the arrows move the cursor.
  QTest::keyClicks(Search("tsTemplate"), "x");
  Press(Qt::Key_Left);
  EXPECT_EQ(Sheet(), "tsTemplate");
  EXPECT_EQ(Search("tsTemplate")->cursorPosition(), 0);
}

TEST_F(TMainWindow, TheDeleteKeyInAListAsksAsTheDeleteButtonDoes) {
  AddSqliteSales();
  TextTemplate("notes.txt", "plain");
  Dir.Write("marker_aliases.json", R"([{"alias":"cnt","target":"{% sales.ROWCOUNT %}"}])");
  Make();
  struct TCase {
    const char* Sheet;
    std::function<bool()> Gone;
  };
  const TCase cases[] = {
      {"tsDataSet", [&] { TDataSourceMgr s; return TDataSetMgr(&s).GetAll().empty(); }},
      {"tsMarkerAlias", [&] { return !AliasMgr->Contains("cnt"); }},
      {"tsTemplate", [&] { return !fs::exists(Dir.File("templates/notes.txt")); }},
      {"tsDataSource", [&] { return TDataSourceMgr().GetAll().empty(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sheet);
    GoTo(c.Sheet);
    QTreeWidget* list = ListOf(c.Sheet);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    list->setCurrentItem(list->topLevelItem(0));
    list->setFocus();
    // Escape answers the question with No: nothing goes.
    std::string asked;
    WhenModal([&](QWidget* dlg) {
      asked = StdStr(dlg->objectName());
      QTest::keyClick(dlg, Qt::Key_Escape);
    });
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(asked, "frmConfirmDialog");
    EXPECT_FALSE(c.Gone());
    WhenModal([](QWidget* dlg) { ClickButton(dlg, "btnYes"); });
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_TRUE(c.Gone());
    EXPECT_EQ(list->topLevelItemCount(), 0);
  }
}

// Also after the parameter dialog, when the window is active again only later.
TEST_F(TMainWindow, AfterARunTheFocusIsBackInTheListItStartedFrom) {
  AddSqliteSales();
  Workbook("sales.xlsx", "{% sales.SUM(数量) %}");
  TextTemplate("asks.txt", "{%= region %}");
  TextTemplate("other.txt", "plain");
  Make();
  GoTo("tsTemplate");
  QTreeWidget* list = ListOf("tsTemplate");
  TModalWatcher watcher;
  watcher.OnDialog = [](QWidget* dlg) {
    if (dlg->objectName() != "frmParamInput") return false;
    qobject_cast<QPushButton*>(dlg->findChild<QWidget*>("btnOK"))->click();
    QApplication::setActiveWindow(nullptr);  // as a window manager that gives it back late
    return true;
  };
  for (const char* name : {"asks", "sales"}) {
    SCOPED_TRACE(name);
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (StdStr(list->topLevelItem(i)->text(tcName)) == name) list->setCurrentItem(list->topLevelItem(i));
    list->setFocus();
    Press(Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !Templates()->IsRunning() && Desktop->Files.size() == (name[0] == 'a' ? 1u : 2u); }));
    ExpectIdle();
    Form->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == Form.get(); }));
    EXPECT_EQ(Focused(), list);
  }
  // The arrows move in the list again ("sales" is the last row), Right still switches
  // the page.
  const int before = list->currentIndex().row();
  Press(Qt::Key_Up);
  EXPECT_NE(list->currentIndex().row(), before);
  Press(Qt::Key_Right);
  EXPECT_EQ(Sheet(), "tsDataSource");
}

TEST_F(TMainWindow, TheMenusCarryAltLettersAndTheMenuBarKeepsItsArrows) {
  for (TLanguage lang : {langEN, langZH}) {
    SCOPED_TRACE(lang == langZH ? "zh" : "en");
    NewLanguage(lang);
    Make(lang);
    QString tabs;
    for (int i = 0; i < Pages()->count(); ++i) tabs += Pages()->tabText(i);
    const std::pair<const char*, const char*> menus[] = {{"miFile", "&F"}, {"miTools", "&T"}, {"miHelp", "&H"}};
    for (const auto& [menu, letter] : menus) {
      EXPECT_TRUE(W<QMenu>(menu)->title().contains(letter)) << menu;
      EXPECT_FALSE(tabs.contains(letter)) << letter;  // no page takes the menu's letter
    }
    // Every item of every menu has a letter of its own within its menu.
    for (const char* menu : {"miFile", "miTools", "miHelp", "miUpdate"}) {
      QSet<QChar> letters;
      for (QAction* a : W<QMenu>(menu)->actions()) {
        const QString text = a->text();
        const int amp = text.indexOf('&');
        ASSERT_GE(amp, 0) << menu << " " << StdStr(text);
        ASSERT_LT(amp + 1, text.size());
        EXPECT_FALSE(letters.contains(text[amp + 1].toUpper())) << StdStr(text);
        letters.insert(text[amp + 1].toUpper());
      }
    }
    // Alt+F opens the File menu and leaves the page.
    GoTo("tsDataSet");
    Search("tsDataSet")->setFocus();
    Press(Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(PumpUntil([&] { return W<QMenu>("miFile")->isVisible(); }));
    EXPECT_EQ(Sheet(), "tsDataSet");
    W<QMenu>("miFile")->close();
    // In keyboard mode the menu bar has the focus: Left and Right are its own.
    QMenuBar* bar = Form->menuBar();
    bar->setFocus(Qt::MenuBarFocusReason);
    ASSERT_EQ(Focused(), bar);
    for (int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Right}) QTest::keyClick(bar, Qt::Key(key));
    EXPECT_EQ(Sheet(), "tsDataSet");
    QTest::keyClick(bar, Qt::Key_Escape);
  }
}

TEST_F(TMainWindow, AtItsMinimumWidthEveryButtonOfTheTemplatesPageShows) {
  Make();
  EXPECT_GT(Form->minimumWidth(), 0);
  EXPECT_LE(Form->minimumWidth(), 900);
  GoTo("tsTemplate");
  Form->resize(Form->minimumSize());
  QCoreApplication::processEvents();
  ASSERT_EQ(Form->width(), Form->minimumWidth());
  const QRect page = W("tsTemplate")->rect();
  for (QPushButton* b : W("tsTemplate")->findChildren<QPushButton*>()) {
    if (!b->isVisibleTo(Form.get())) continue;
    SCOPED_TRACE(StdStr(b->objectName()));
    const QRect r(b->mapTo(W("tsTemplate"), QPoint(0, 0)), b->size());
    EXPECT_TRUE(page.contains(r)) << r.right() << " of " << page.width();
  }
}

TEST_F(TMainWindow, AltXFocusesTheSearchBoxWithoutChangingOrSavingThePage) {
  Make();
  GoTo("tsMarkerAlias");
  fs::remove(IniFile());
  QTabBar* tabs = Pages()->tabBar();
  tabs->setFocus();
  TKeyRecorder tabKeys(tabs);
  Press(Qt::Key_X, Qt::AltModifier);
  EXPECT_EQ(Sheet(), "tsMarkerAlias");
  EXPECT_EQ(Focused(), Search("tsMarkerAlias"));
  EXPECT_FALSE(IniExists());
  EXPECT_TRUE(tabKeys.Keys.empty());
}

TEST_F(TMainWindow, AltAndATabsAmpersandLetterOpensThatTabInBothLanguages) {
  for (TLanguage lang : {langEN, langZH}) {
    SCOPED_TRACE(lang == langZH ? "zh" : "en");
    NewLanguage(lang);
    Make(lang);
    std::string letters;
    for (int i = 0; i < Pages()->count(); ++i) {
      const QString caption = Pages()->tabText(i);
      const int amp = caption.indexOf('&');
      ASSERT_GE(amp, 0) << StdStr(caption);
      ASSERT_LT(amp + 1, caption.size());
      const QChar letter = caption[amp + 1];
      ASSERT_TRUE(letter >= 'A' && letter <= 'Z') << StdStr(caption);
      letters += char(letter.unicode());
    }
    // One letter per tab; A aborts a run and X goes to the search box.
    for (size_t i = 0; i < letters.size(); ++i) {
      EXPECT_EQ(letters.find(letters[i]), i) << letters;
      EXPECT_NE(letters[i], 'A');
      EXPECT_NE(letters[i], 'X');
    }
    for (int i = 0; i < Pages()->count(); ++i) {
      const char* from = kSheets[(i + 2) % 4];
      GoTo(from);
      fs::remove(IniFile());
      Search(from)->setFocus();
      TKeyRecorder edit(Search(from));
      Press(Qt::Key_A + (letters[i] - 'A'), Qt::AltModifier);
      EXPECT_EQ(Sheet(), kSheets[i]);
      EXPECT_EQ(ActiveTab(), kSheets[i]);
      EXPECT_EQ(Focused(), Search(kSheets[i]));
      EXPECT_TRUE(edit.Keys.empty());
    }
    // The letter of the page already open: no change, but focus and save as for one.
    GoTo("tsDataSet");
    fs::remove(IniFile());
    W("tsDataSet")->setFocus();
    Press(Qt::Key_A + (letters[1] - 'A'), Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(Sheet(), "tsDataSet");
    EXPECT_EQ(ActiveTab(), "tsDataSet");
    EXPECT_EQ(Focused(), Search("tsDataSet"));
  }
}

TEST_F(TMainWindow, AnAltLetterNoTabCarriesReachesTheEdit) {
  Make();
  const QString captions = Pages()->tabText(0) + Pages()->tabText(1) + Pages()->tabText(2) + Pages()->tabText(3);
  ASSERT_FALSE(captions.contains("&Q"));
  GoTo("tsDataSet");
  fs::remove(IniFile());
  Search("tsDataSet")->setFocus();
  TKeyRecorder edit(Search("tsDataSet"));
  Press(Qt::Key_Q, Qt::AltModifier);
  EXPECT_EQ(Sheet(), "tsDataSet");
  ASSERT_EQ(edit.Keys.size(), 1u);
  EXPECT_EQ(edit.Keys[0].first, Qt::Key_Q);
  EXPECT_FALSE(IniExists());
}

TEST_F(TMainWindow, DuringARunAltAAbortsOnceAndPageKeysAreSwallowed) {
  try {
    LoadPostgresLib();
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  // A run whose connection never gets an answer: it stays running until aborted.
  TSilentListener listener;
  ASSERT_GT(listener.Port(), 0);
  AddPgDataSet("silent", "SELECT 1 AS v", "127.0.0.1", listener.Port(), "u", "pw", "d");
  TextTemplate("silent.txt", "{% silent.v %}");
  Make();
  Run("silent");
  ASSERT_TRUE(Templates()->IsRunning());
  EXPECT_TRUE(Panel()->isVisible());
  EXPECT_FALSE(Pages()->isEnabled());
  fs::remove(IniFile());

  QWidget* target = Focused() ? Focused() : Form.get();
  TKeyRecorder keys(target);
  QSignalSpy abortClicks(W<QPushButton>("btnAbort"), &QPushButton::clicked);
  for (int key : {Qt::Key_Left, Qt::Key_Right}) QTest::keyClick(target, Qt::Key(key));
  for (int key : {Qt::Key_D, Qt::Key_S, Qt::Key_R, Qt::Key_X, Qt::Key_Q}) QTest::keyClick(target, Qt::Key(key), Qt::AltModifier);
  EXPECT_TRUE(keys.Keys.empty());
  EXPECT_EQ(Sheet(), "tsTemplate");
  EXPECT_TRUE(Templates()->IsRunning());
  // Typing goes on reaching the focused control.
  QTest::keyClick(target, Qt::Key_A);
  EXPECT_EQ(keys.Text, "a");
  EXPECT_TRUE(Templates()->IsRunning());

  QTest::keyClick(target, Qt::Key_A, Qt::AltModifier);
  ExpectIdle();
  // Aborted through the window's key handling alone: the button's own "&A" never fired.
  EXPECT_EQ(abortClicks.count(), 0);
  EXPECT_EQ(keys.Text, "a");
  EXPECT_FALSE(IniExists());

  // Idle again: the arrows move between pages (from the list).
  ListOf("tsTemplate")->setFocus();
  Press(Qt::Key_Right);
  EXPECT_EQ(Sheet(), "tsDataSource");
  listener.Release();
  EXPECT_TRUE(TBackgroundRegistry::Default().WaitForWorkers(std::chrono::seconds(30),
                                                           [] { QCoreApplication::processEvents(); }));
  QTest::qWait(50);
  EXPECT_TRUE(Desktop->Files.empty());
  EXPECT_TRUE(TaskErrors.empty());
}

// ---- The active page in Calvendrix.ini

TEST_F(TMainWindow, TheStoredPageOpensAtStartAndShowingSavesTheActiveOne) {
  struct TCase {
    std::optional<std::string> Stored;  // none: no Calvendrix.ini
    const char* Sheet;
  };
  const TCase cases[] = {
      {std::nullopt, "tsDataSource"}, {"tsTemplate", "tsTemplate"}, {"tsMarkerAlias", "tsMarkerAlias"},
      {"tsNowhere", "tsDataSource"},  {"tstemplate", "tsDataSource"}, {"", "tsDataSource"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored.value_or("<no file>"));
    Destroy();
    fs::remove(IniFile());
    if (c.Stored) WriteActiveTab(*c.Stored);
    Create();
    EXPECT_EQ(Sheet(), c.Sheet);
    // Restoring writes nothing; showing saves the page.
    EXPECT_EQ(ActiveTab(), c.Stored ? *c.Stored : "<none>");
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get(), kWaitBoundMs));
    EXPECT_EQ(ActiveTab(), c.Sheet);
    EXPECT_EQ(Focused(), Search(c.Sheet));
  }
}

TEST_F(TMainWindow, AnUnwritableSettingsFileIsIgnored) {
  // A folder in the file's place: reading and writing fail, the window goes on.
  fs::create_directories(IniFile());
  Make();
  EXPECT_EQ(Sheet(), "tsDataSource");
  ListOf("tsDataSource")->setFocus();
  Press(Qt::Key_Right);
  EXPECT_EQ(Sheet(), "tsDataSet");
  EXPECT_EQ(Focused(), Search("tsDataSet"));
}

TEST_F(TMainWindow, ExitClosesTheWindow) {
  Make();
  EXPECT_EQ(Form->windowTitle(), "Calvendrix v1.2.0.0");
  W<QAction>("miExit")->trigger();
  EXPECT_FALSE(Form->isVisible());
}

TEST_F(TMainWindow, PublishesItsManagersAndClearsThemWhenItGoes) {
  ASSERT_EQ(DataSrcMgr, nullptr);
  ASSERT_EQ(AliasMgr, nullptr);
  Make();
  EXPECT_NE(DataSrcMgr, nullptr);
  ASSERT_NE(AliasMgr, nullptr);
  // The alias manager is the one the pages use: its file beside the program.
  EXPECT_EQ(AliasMgr->FileName(), Dir.File("marker_aliases.json"));
  Destroy();
  EXPECT_EQ(DataSrcMgr, nullptr);
  EXPECT_EQ(AliasMgr, nullptr);
}

// ---- The run-status panel

TEST_F(TMainWindow, RunStatusPanelCentresResetsAndIgnoresAnEmptyMaximum) {
  Make();
  EXPECT_FALSE(Panel()->isVisible());
  Form->SetReportRunning(true);
  EXPECT_TRUE(Panel()->isVisible());
  EXPECT_FALSE(Pages()->isEnabled());
  EXPECT_FALSE(MenusEnabled());
  ExpectPanelCentredOnTop();
  EXPECT_EQ(W<QLabel>("lblRunStatus")->text(), "Generating the report...");
  EXPECT_EQ(W<QPushButton>("btnAbort")->text(), "&Abort");

  Form->UpdateRunProgress(30, 200);
  EXPECT_EQ(Bar()->maximum(), 200);
  EXPECT_EQ(Bar()->value(), 30);
  for (int max : {0, -1}) {
    Form->UpdateRunProgress(5, max);
    EXPECT_EQ(Bar()->maximum(), 200);
    EXPECT_EQ(Bar()->value(), 30);
  }
  // A second start resets the bar and keeps the panel centred, also after a resize.
  const int oldWidth = W("pnlClient")->width();
  Form->resize(Form->width() + 101, Form->height() + 57);
  ASSERT_TRUE(WaitFor([&] { return W("pnlClient")->width() != oldWidth; }));
  ExpectPanelCentredOnTop();
  Form->SetReportRunning(true);
  EXPECT_EQ(Bar()->maximum(), 100);
  EXPECT_EQ(Bar()->value(), 0);
  ExpectPanelCentredOnTop();

  Form->SetReportRunning(false);
  EXPECT_FALSE(Panel()->isVisible());
  EXPECT_TRUE(Pages()->isEnabled());
  EXPECT_TRUE(MenusEnabled());
}

TEST_F(TMainWindow, ARealRunLocksTheWindowShowsRisingProgressAndEndsIdle) {
  AddSqliteSales();
  Workbook("sales.xlsx", "{% sales.SUM(数量) %}");
  Make();
  std::vector<std::pair<int, int>> progress;
  QObject listening;
  QObject::connect(Bar(), &QProgressBar::valueChanged, &listening,
                   [&](int AValue) { progress.push_back({AValue, Bar()->maximum()}); });
  Run("sales");
  ASSERT_TRUE(Templates()->IsRunning());
  EXPECT_TRUE(Panel()->isVisible());
  EXPECT_FALSE(Pages()->isEnabled());
  EXPECT_FALSE(MenusEnabled());
  ExpectPanelCentredOnTop();
  EXPECT_EQ(Bar()->maximum(), 100);
  EXPECT_EQ(Bar()->value(), 0);
  Form->UpdateRunProgress(5, 0);
  EXPECT_EQ(Bar()->value(), 0);

  ASSERT_TRUE(WaitFor([&] { return !Templates()->IsRunning(); }));
  ExpectIdle();
  ASSERT_FALSE(progress.empty());
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].first, progress[i].first);
  EXPECT_EQ(progress.back(), (std::pair<int, int>{100, 100}));
  ASSERT_EQ(Desktop->Files.size(), 1u);
  EXPECT_THAT(Desktop->Files[0], HasSubstr("output/~sales_"));
  EXPECT_TRUE(TaskErrors.empty());
}

TEST_F(TMainWindow, AltADuringARunUnlocksAtOnceAndEndsItsQuery) {
  // SQLite always; the PostgreSQL test server too when there is one, where the server
  // must no longer list the statement either.
  AddSqliteEndless();
  TextTemplate("endless.txt", "{% endless.n %}");
  struct TCase {
    const char* Template;
    std::function<bool()> Listed;  // on the server; null for SQLite
  };
  std::vector<TCase> cases = {{"endless", nullptr}};
  IDBConnection observer;
  const std::string marker = CancelTest::UniqueMarker();
  if (AddPgSleep(marker)) {
    TextTemplate("slow.txt", "{% slow.v %}");
    observer = PgObserver();
    cases.push_back({"slow", [&] { return CancelTest::PgListed(*observer, marker); }});
  }
  Make();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Template);
    Run(c.Template);
    ASSERT_TRUE(Templates()->IsRunning());
    QTest::qWait(1000);
    if (c.Listed) {
      EXPECT_TRUE(PumpUntil(c.Listed)) << "the statement runs before the abort";
    }
    Press(Qt::Key_A, Qt::AltModifier);
    ExpectIdle();
    EXPECT_TRUE(TBackgroundRegistry::Default().WaitForWorkers(kWaitBound, [] { QCoreApplication::processEvents(); }));
    CancelTest::ExpectNothingRunsOn(c.Listed);
    QTest::qWait(50);
    EXPECT_TRUE(Desktop->Files.empty());
    EXPECT_TRUE(TaskErrors.empty());
    ExpectIdle();
  }
}

// The preparation waits for the template's rescan with the window's events handled. A
// large template keeps it waiting while the timer's actions come in.
struct TDuringTheRescan : TMainWindow {
  TDuringTheRescan() {
    AddSqliteSales();
    TextTemplate("big.txt", "{% sales.ROWCOUNT %}" + std::string(size_t(40) << 20, 'x'));
  }
  // Runs AAction inside the wait, then returns once the attempt has ended.
  bool RunWith(const std::function<void()>& AAction) {
    bool inside = false;
    QTimer::singleShot(0, Form.get(), [&] {
      inside = Templates()->IsRunning() && !Desktop->Files.size();
      AAction();
    });
    Run("big");
    return inside;
  }
};

TEST_F(TDuringTheRescan, RunAgainAndThePageKeysDoNothingAndOneReportComes) {
  Make();
  const bool inside = RunWith([&] {
    Templates()->btnRunClick();  // a second press: ignored
    Press(Qt::Key_Right);        // swallowed while the run is prepared
    Press(Qt::Key_Left);
  });
  EXPECT_TRUE(inside);
  EXPECT_EQ(Sheet(), "tsTemplate");
  ASSERT_TRUE(WaitFor([&] { return !Templates()->IsRunning(); }));
  ExpectIdle();
  EXPECT_EQ(Desktop->Files.size(), 1u);
  EXPECT_TRUE(TaskErrors.empty());
  size_t reports = 0;
  for (const auto& e : fs::directory_iterator(Dir.File("output")))
    if (e.path().filename().string().rfind("~big_", 0) == 0) ++reports;
  EXPECT_EQ(reports, 1u);
  // Nothing stays locked: the next run goes.
  Desktop->Files.clear();
  Run("big");
  ASSERT_TRUE(WaitFor([&] { return !Templates()->IsRunning(); }));
  EXPECT_EQ(Desktop->Files.size(), 1u);
}

TEST_F(TDuringTheRescan, ClosingTheWindowAnsweredYesEndsTheAttemptAndRunsNothing) {
  Make();
  std::string asked;
  const bool inside = RunWith([&] {
    WhenModal([&](QWidget* dlg) {
      asked = DialogText(dlg);
      ClickButton(dlg, "btnYes");
    });
    Form->close();
  });
  EXPECT_TRUE(inside);
  EXPECT_EQ(asked, "A report is running. Stop it and quit?");
  EXPECT_FALSE(Form->isVisible());
  EXPECT_FALSE(Templates()->IsRunning());
  EXPECT_TRUE(Templates()->findChild<QPushButton*>("btnRun")->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Every worker has ended, its end delivered; what an end queued is delivered too, and
  // it started no other.
  EXPECT_TRUE(WaitFor([] { return TBackgroundRegistry::Default().RunningCount() == 0; }));
  DeliverQueuedCalls();
  EXPECT_EQ(TBackgroundRegistry::Default().RunningCount(), 0u);
  EXPECT_TRUE(Desktop->Files.empty());
  EXPECT_FALSE(HasReport());
}

TEST_F(TDuringTheRescan, ClosingAnsweredNoAndAPageChangeByCodeKeepTheRunGoing) {
  Make();
  const bool inside = RunWith([&] {
    WhenModal([](QWidget* dlg) { ClickButton(dlg, "btnNo"); });
    Form->close();
    GoTo("tsDataSet");
  });
  EXPECT_TRUE(inside);
  EXPECT_TRUE(Form->isVisible());
  ASSERT_TRUE(WaitFor([&] { return !Templates()->IsRunning(); }));
  ExpectIdle();
  EXPECT_EQ(Desktop->Files.size(), 1u);
  EXPECT_TRUE(TaskErrors.empty());
}

TEST_F(TMainWindow, ClosingDuringARunAsksNoKeepsTheRunAndYesStopsIt) {
  AddSqliteEndless();
  Workbook("endless.xlsx", "{% endless.n %}");
  Make();
  Run("endless");
  ASSERT_TRUE(Templates()->IsRunning());
  QTest::qWait(300);
  std::string asked;
  auto answer = [&asked](const char* AButton) {
    WhenModal([&asked, AButton](QWidget* dlg) {
      asked = DialogText(dlg);
      qobject_cast<QPushButton*>(Child(dlg, AButton))->click();
    });
  };
  // Enter answers No: the run goes on.
  bool noIsDefault = false;
  WhenModal([&](QWidget* dlg) {
    asked = DialogText(dlg);
    noIsDefault = qobject_cast<QPushButton*>(Child(dlg, "btnNo"))->isDefault();
    QTest::keyClick(dlg, Qt::Key_Return);
  });
  Form->close();
  EXPECT_TRUE(noIsDefault);
  EXPECT_EQ(asked, "A report is running. Stop it and quit?");
  EXPECT_TRUE(Form->isVisible());
  EXPECT_TRUE(Templates()->IsRunning());
  EXPECT_TRUE(Panel()->isVisible());
  QTest::qWait(200);
  EXPECT_EQ(TBackgroundRegistry::Default().RunningCount(), 1u) << "the run goes on";

  asked.clear();
  answer("btnYes");
  Form->close();
  EXPECT_EQ(asked, "A report is running. Stop it and quit?");
  EXPECT_FALSE(Form->isVisible());
  EXPECT_FALSE(Templates()->IsRunning());
  // What the shut-down then waits for has ended.
  EXPECT_TRUE(TBackgroundRegistry::Default().WaitForWorkers(kWaitBound, [] { QCoreApplication::processEvents(); }));
  CancelTest::ExpectNothingRunsOn(nullptr);
  Destroy();
  EXPECT_TRUE(Desktop->Files.empty());
  EXPECT_FALSE(HasReport());
  EXPECT_TRUE(TaskErrors.empty());
}

TEST_F(TMainWindow, TheQuestionInChinese) {
  AddSqliteEndless();
  TextTemplate("endless.txt", "{% endless.n %}");
  Make(langZH);
  Run("endless");
  std::string asked;
  WhenModal([&asked](QWidget* dlg) {
    asked = DialogText(dlg);
    qobject_cast<QPushButton*>(Child(dlg, "btnYes"))->click();
  });
  Form->close();
  EXPECT_EQ(asked, "报表正在生成。要停止生成并退出吗？");
  EXPECT_FALSE(Form->isVisible());
}

TEST_F(TMainWindow, ClosingDuringAConnectionTestStopsItWithoutAsking) {
  try {
    LoadPostgresLib();
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  TSilentListener listener;
  TDataSourceMgr().Add(SilentPostgresSource(listener.Port()));
  Make();
  GoTo("tsDataSource");
  auto* page = Form->findChild<TfrmDataSource*>();
  ASSERT_TRUE(page);
  page->findChild<QTreeWidget*>("lvDataSources")->setCurrentItem(
      page->findChild<QTreeWidget*>("lvDataSources")->topLevelItem(0));
  page->btnTestClick();
  QTest::qWait(300);
  ASSERT_TRUE(page->IsBusy());
  TModalWatcher watcher;
  Form->close();
  EXPECT_FALSE(Form->isVisible());
  // The test's worker has ended, its end delivered, and what that queued too.
  EXPECT_TRUE(TBackgroundRegistry::Default().WaitForWorkers(kWaitBound, [] { QCoreApplication::processEvents(); }));
  DeliverQueuedCalls();
  EXPECT_EQ(watcher.Seen, 0) << "nothing was asked or shown";
  EXPECT_TRUE(TaskErrors.empty());
}

TEST_F(TMainWindow, ClosingMidRunAnsweredYesEndsTheRunAndExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AddSqliteEndless();
  Workbook("endless.xlsx", "{% endless.n %}");
  ExpectCloseMidRunExits("endless");
  EXPECT_FALSE(HasReport());
}

TEST_F(TMainWindow, ClosingMidRunOnPostgresAnsweredYesLeavesNothingOnTheServer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string marker = CancelTest::UniqueMarker();
  if (!AddPgSleep(marker)) GTEST_SKIP() << "CALVENDRIX_TEST_PG_* not set";
  TextTemplate("slow.txt", "{% slow.v %}");
  ExpectCloseMidRunExits("slow");
  IDBConnection observer = PgObserver();
  EXPECT_FALSE(CancelTest::StillListed([&] { return CancelTest::PgListed(*observer, marker); }));
  EXPECT_FALSE(HasReport());
}

TEST_F(TMainWindow, ClosingWhileAWorkerNeverEndsStillExitsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Make();
        // A task that never looks at its abort flag and reaches no database.
        static std::atomic<bool> started{false};
        RunInBG(Form.get(), nullptr, [](TBackgroundHandle&) {
          started = true;
          for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }, nullptr);
        while (!started) QTest::qWait(5);
        Form->close();
        ShutDownBackgroundTasks();
        ::_exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- Passwords stored under another key

TEST_F(TMainWindow, PasswordsThatNoLongerDecryptAreShownOnceInOneDialog) {
  Dir.Write("config.ini", "[Settings]\nPasswordKey=Another-Key-0001\n");
  {
    TDataSourceMgr sources;
    for (const char* name : {"north", "south"}) {
      TDataSourceInfo info;
      info.Name = name;
      info.DBType = "mysql";
      info.Host = "localhost";
      info.Port = 3306;
      info.User = "report";
      info.Password = "s3cret-pw";
      sources.Add(info);
    }
  }
  Dir.Write("config.ini", "[Settings]\n");  // back to the default key
  TModalWatcher watcher;
  Create();
  Form->show();
  ASSERT_TRUE(WaitFor([&] { return watcher.Seen > 0; }));
  ASSERT_EQ(watcher.Texts.size(), 1u);
  EXPECT_THAT(watcher.Texts[0], HasSubstr("\"north\""));
  EXPECT_THAT(watcher.Texts[0], HasSubstr("\"south\""));
  EXPECT_THAT(watcher.Texts[0], Not(HasSubstr("s3cret-pw")));
  EXPECT_THAT(watcher.Texts[0], Not(HasSubstr("Another-Key")));
  // Shown once: not again when the window shows again.
  Form->hide();
  Form->show();
  QTest::qWait(100);
  EXPECT_EQ(watcher.Seen, 1);
}

// An alias file nesting 100,000 arrays crashed the start: the window comes up without
// aliases and says once why.
TEST_F(TMainWindow, AnAliasFileThatCannotBeReadIsNamedOnce) {
  Dir.Write("marker_aliases.json", std::string(100000, '[') + std::string(100000, ']'));
  TModalWatcher watcher;
  Create();
  Form->show();
  ASSERT_TRUE(WaitFor([&] { return watcher.Seen > 0; }));
  ASSERT_EQ(watcher.Texts.size(), 1u);
  EXPECT_THAT(watcher.Texts[0], HasSubstr("marker_aliases.json\" could not be read"));
  EXPECT_EQ(AliasMgr->Count(), 0);
  Form->hide();
  Form->show();
  QTest::qWait(100);
  EXPECT_EQ(watcher.Seen, 1);
}

TEST_F(TMainWindow, PasswordsUnderTheCurrentKeyShowNoDialog) {
  {
    TDataSourceMgr sources;
    TDataSourceInfo info;
    info.Name = "north";
    info.DBType = "mysql";
    info.Password = "s3cret-pw";
    sources.Add(info);
  }
  TModalWatcher watcher;
  Make();
  QTest::qWait(100);
  EXPECT_EQ(watcher.Seen, 0);
}

}  // namespace

// A deleted data source leaves no trace: its delete question names the data sets that
// use it (five, then how many more), and the Data Sets page shows them without it.
TEST_F(TMainWindow, ADeletedDataSourceIsNamedInTheQuestionAndGoneFromTheDataSetsPage) {
  {
    TDataSourceMgr sources;
    TDataSetMgr sets(&sources);
    int32_t north = 0, south = 0;
    for (const char* name : {"north", "south"}) {
      TDataSourceInfo info;
      info.Name = name;
      info.DBType = "sqlite";
      info.FilePath = Dir.File(std::string(name) + ".db");
      (std::string(name) == "north" ? north : south) = sources.Add(info);
    }
    for (const char* name : {"g", "b", "a", "f", "c", "e", "d", "kept"}) {
      TDataSetInfo ds;
      ds.Name = name;
      ds.QuerySQL = "SELECT 1";
      ds.DataSourceID = std::string(name) == "kept" ? south : north;
      sets.Add(ds);
    }
  }
  Make();
  const auto sourceOf = [this](const std::string& ASet) {
    QTreeWidget* list = ListOf("tsDataSet");
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (StdStr(list->topLevelItem(i)->text(1)) == ASet) return StdStr(list->topLevelItem(i)->text(2));
    return std::string("(no row)");
  };
  GoTo("tsDataSet");
  EXPECT_EQ(sourceOf("a"), "north");
  GoTo("tsDataSource");
  QTreeWidget* sources = ListOf("tsDataSource");
  for (int i = 0; i < sources->topLevelItemCount(); ++i)
    if (StdStr(sources->topLevelItem(i)->text(1)) == "north") sources->setCurrentItem(sources->topLevelItem(i));
  std::string question;
  WhenModal([&question](QWidget* dlg) {
    question = StdStr(dlg->findChild<QLabel*>("lblMessage")->text());
    ClickButton(dlg, "btnYes");
  });
  Form->findChild<TfrmDataSource*>()->btnDeleteClick();
  EXPECT_EQ(question,
            "Delete the data source \"north\"?\n\nUsed by 7 data set(s), which will then have no data source:\n"
            "  - a\n  - b\n  - c\n  - d\n  - e\n  … and 2 more");
  // Back on the Data Sets page, as often as the user comes back.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    GoTo("tsDataSet");
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) EXPECT_EQ(sourceOf(name), "") << name;
    EXPECT_EQ(sourceOf("kept"), "south");
    GoTo("tsMarkerAlias");
  }
}

// A renamed data source shows under its new name on the Data Sets page, whether that
// page was open before the rename or comes up for the first time after it.
TEST_F(TMainWindow, ARenamedDataSourceShowsItsNewNameOnTheDataSetsPageAtOnce) {
  for (bool visitedBefore : {false, true}) {
    SCOPED_TRACE(visitedBefore ? "page seen before" : "page first shown after");
    Destroy();
    CloseDatabase();
    fs::remove(Dir.File("sqlite.db"));
    InitDatabase();
    {
      TDataSourceMgr sources;
      TDataSourceInfo info;
      info.Name = "商店 shop";
      info.DBType = "sqlite";
      info.FilePath = Dir.File("shop.db");
      const int32_t id = sources.Add(info);
      for (const char* name : {"orders", "stock"}) AddDataSet(sources, name, "SELECT 1", id);
    }
    Make();
    const auto sourceOf = [this](const std::string& ASet) {
      QTreeWidget* list = ListOf("tsDataSet");
      for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (StdStr(list->topLevelItem(i)->text(1)) == ASet) return StdStr(list->topLevelItem(i)->text(2));
      return std::string("(no row)");
    };
    if (visitedBefore) {
      GoTo("tsDataSet");
      EXPECT_EQ(sourceOf("orders"), "商店 shop");
    }
    GoTo("tsDataSource");
    QTreeWidget* sources = ListOf("tsDataSource");
    ASSERT_EQ(sources->topLevelItemCount(), 1);
    sources->setCurrentItem(sources->topLevelItem(0));
    WhenModal([](QWidget* dlg) {
      dlg->findChild<QLineEdit*>("edtName")->setText("商店 shop2");
      ClickButton(dlg, "btnOK");
    });
    Form->findChild<TfrmDataSource*>()->btnEditClick();
    GoTo("tsDataSet");
    EXPECT_EQ(sourceOf("orders"), "商店 shop2");
    EXPECT_EQ(sourceOf("stock"), "商店 shop2");
  }
}

// ---- Tools, Export and Import

// As the user runs them from the window's menu: the file dialog, the selection, the work
// behind the progress panel over the window, which is locked meanwhile, then the
// summary; what an import brings is on the pages at once.
TEST_F(TMainWindow, ToolsExportAndImportRunBehindAPanelOverTheLockedWindow) {
  {
    TDataSourceMgr sources;
    TDataSourceInfo info;
    info.Name = "north";
    info.DBType = "sqlite";
    info.FilePath = Dir.File("north.db");
    sources.Add(info);
  }
  std::string text = "{%x%}\n";
  for (int i = 0; text.size() < 3 * KDeflateBlockSize; ++i) text += std::to_string(i * 7919) + " line\n";
  Dir.Write("templates/large.txt", text);
  Make();
  struct {
    int Shown = 0;
    bool OverTheWindow = true, Locked = true;
  } panel;
  SetBackupPanelWatcher([&](TProgressPanel& APanel) {
    ++panel.Shown;
    panel.OverTheWindow = panel.OverTheWindow && APanel.window() == Form.get() && APanel.isVisible();
    panel.Locked = panel.Locked && !Form->menuBar()->isEnabled() && !Pages()->isEnabled();
  });
  // The file dialog, answered with a name in AFolder; then the selection, taken as it is;
  // then the summary, read and closed.
  const auto answer = [](const std::string& AFolder, const char* AName, std::string& ASummary) {
    WhenModal([&ASummary, AFolder, AName](QWidget* w) {
      auto* fd = qobject_cast<QFileDialog*>(w);
      ASSERT_TRUE(fd);
      fd->setDirectory(QStr(AFolder));
      fd->findChild<QLineEdit*>("fileNameEdit")->setText(AName);
      WhenModal(
          [&ASummary](QWidget* dlg) {
            EXPECT_EQ(dlg->objectName(), "frmTransferSelect");
            WhenModal(
                [&ASummary](QWidget* box) {
                  ASummary = StdStr(box->findChild<QLabel*>("lblMessage")->text());
                  ClickButton(box, "btnOK");
                },
                dlg);
            ClickButton(dlg, "btnOK");
          },
          fd);
      QMetaObject::invokeMethod(fd, "accept");
    });
  };
  std::string summary;
  answer(Dir.Path(), "saved.cvx", summary);
  Form->findChild<QAction*>("miExport")->trigger();
  EXPECT_EQ(summary, "The backup was written to:\n" + Dir.File("saved.cvx") +
                         "\n\nData sources: 1, data sets: 0, aliases: 0, templates: 1.");
  EXPECT_EQ(panel.Shown, 1);
  EXPECT_TRUE(panel.OverTheWindow);
  EXPECT_TRUE(panel.Locked);
  EXPECT_TRUE(Form->menuBar()->isEnabled());
  EXPECT_TRUE(Pages()->isEnabled());

  // An archive of items the window does not have yet.
  TTempDir other;
  TZipWriter zip;
  zip.Add("config.xml", "<CalvendrixConfig><DataSource><Name>south</Name><DBType>sqlite</DBType></DataSource>"
                        "</CalvendrixConfig>");
  zip.Add("marker_aliases.json", R"([{"alias": "fresh", "target": "1"}])");
  zip.Add("templates\\fresh.txt", "{%x%}");
  zip.SaveToFile(other.File("in.cvx"));
  answer(other.Path(), "in.cvx", summary);
  Form->findChild<QAction*>("miImport")->trigger();
  EXPECT_THAT(summary, HasSubstr("Data sources: 1 imported, 0 left out."));
  EXPECT_EQ(panel.Shown, 3);  // reading, then applying
  EXPECT_TRUE(panel.OverTheWindow);
  EXPECT_TRUE(panel.Locked);
  SetBackupPanelWatcher({});
  const auto rows = [this](const char* ASheet, int ACol) {
    std::vector<std::string> texts;
    QTreeWidget* list = ListOf(ASheet);
    for (int i = 0; i < list->topLevelItemCount(); ++i) texts.push_back(StdStr(list->topLevelItem(i)->text(ACol)));
    return texts;
  };
  EXPECT_THAT(rows("tsDataSource", 1), testing::UnorderedElementsAre("north", "south"));
  EXPECT_THAT(rows("tsTemplate", 1), testing::Contains("fresh"));
  EXPECT_TRUE(Form->menuBar()->isEnabled());
}

// What a second start asks of the running window: restored when minimised (a
// maximised one maximised again), in front, its title for the second start's answer.
TEST_F(TMainWindow, BringingToFrontRestoresAMinimisedWindowAsItWas) {
  Make();
  for (bool maximised : {false, true}) {
    SCOPED_TRACE(maximised ? "maximised" : "normal");
    if (maximised) Form->showMaximized();
    Form->showMinimized();
    ASSERT_TRUE(Form->isMinimized());
    EXPECT_EQ(Form->BringToFront(), Form->windowTitle());
    EXPECT_FALSE(Form->isMinimized());
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Form->isMaximized(), maximised);
  }
}

// After Abort (the button or Alt+A) the status bar says that the run was stopped and
// that no report was written, in the window's language.
TEST_F(TMainWindow, AfterAbortTheStatusBarSaysTheRunWasStoppedAndNoReportWritten) {
  AddSqliteEndless();
  Workbook("endless.xlsx", "{% endless.n %}");
  for (TLanguage lang : {langEN, langZH}) {
    SCOPED_TRACE(lang == langZH ? "zh" : "en");
    NewLanguage(lang);
    Make(lang);
    EXPECT_EQ(StdStr(Form->statusBar()->currentMessage()), "");
    Run("endless");
    ASSERT_TRUE(Templates()->IsRunning());
    QTest::qWait(200);
    if (lang == langEN) Form->btnAbortClick();
    else Press(Qt::Key_A, Qt::AltModifier);
    ExpectIdle();
    EXPECT_EQ(StdStr(Form->statusBar()->currentMessage()),
              lang == langEN ? "The run was stopped: no report was written." : "已中止运行：未生成报表。");
    EXPECT_TRUE(TBackgroundRegistry::Default().WaitForWorkers(kWaitBound, [] { QCoreApplication::processEvents(); }));
    EXPECT_FALSE(HasReport());
    EXPECT_TRUE(TaskErrors.empty());
  }
}
