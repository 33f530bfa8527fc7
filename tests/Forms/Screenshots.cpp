// Saves a picture of every form as the user sees it, in English and in Chinese, for a
// person to look at (scripts/screenshots.sh runs it under Xvfb). A picture that is
// missing or of one colour fails the run.
//
// To add a form: append one entry to Shots() below. Its function builds or opens the
// form and calls Save (a widget it built) or Modal (a dialog that a call opens), once.
// The picture is <out>/<name>_<en|zh>.png.
#include <cstdlib>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/ParamCache.h"
#include "Core/BackgroundTask.h"
#include "Core/PreviewTestUtil.h"
#include "Core/SqliteDb.h"
#include "Core/TemplateList.h"
#include "Core/Translator.h"
#include "Database/SilentListener.h"
#include "Engine/TemplateMgr.h"
#include "Forms/AboutForm.h"
#include "Forms/ConfirmDialog.h"
#include "Forms/DataSetEditForm.h"
#include "Forms/DataSetForm.h"
#include "Forms/DataSourceEditForm.h"
#include "Forms/DataSourceForm.h"
#include "Forms/DragSelectHelperQt.h"
#include "Forms/ErrorForm.h"
#include "Forms/FormUtils.h"
#include "Forms/MainForm.h"
#include "Forms/MarkerAliasEditForm.h"
#include "Forms/MarkerAliasForm.h"
#include "Forms/MessageDialog.h"
#include "Forms/ParamInputForm.h"
#include "Forms/PathDialog.h"
#include "Forms/BackgroundTaskQt.h"
#include "Forms/ProgressForm.h"
#include "Forms/ProgressPanel.h"
#include "Forms/QtTranslations.h"
#include "Forms/RenameDialog.h"
#include "Forms/TransferSelectForm.h"
#include "Forms/TemplateForm.h"
#include "Forms/UpdateForm.h"
#include "FormsTestUtil.h"

namespace {

// Holds one run's output folder and language, and the name of the current shot. Begin sets that
// name, and Save, SaveOnScreen and Modal write their picture to the file FileFor derives from it,
// so Begin has to come before any save of a shot.
class TShooter {
 public:
  TShooter(QString AOutDir, TLanguage ALang) : FOutDir(std::move(AOutDir)), FLang(ALang) {}

  bool Zh() const { return FLang == langZH; }
  // Sample texts in the shot's language.
  std::string Text(const char* AEn, const char* AZh) const { return Zh() ? AZh : AEn; }
  // For example, output folder "shots", name "about_box" and Chinese give
  // "shots/about_box_zh.png"; main checks this same path after the shot has run.
  QString FileFor(const std::string& AName) const {
    return FOutDir + "/" + QStr(AName) + (Zh() ? "_zh.png" : "_en.png");
  }

  // The name stays until the next Begin, so a shot can call Begin again partway through to send a
  // later picture to a second file, as dataset_export_dialog does.
  void Begin(const std::string& AName) { FName = AName; }
  // Saves a picture of a window that is on the screen.
  void Save(QWidget* AWindow) {
    AWindow->show();
    // A window that is not exposed in time is only reported; it is still grabbed, and main's check
    // of the saved picture decides whether the shot fails.
    if (!QTest::qWaitForWindowExposed(AWindow, kWaitBoundMs)) std::fprintf(stderr, "%s: window not exposed\n", FName.c_str());
    QTest::qWait(50);  // let pending paints and layouts settle
    // grab renders the widget's own contents, without the window frame, which is why SaveOnScreen
    // is needed when those contents are all one colour.
    AWindow->grab().save(FileFor(FName), "PNG");
  }
  // Saves the window with a margin of the screen around it: for a window of one colour
  // (the empty selection dialog), whose own picture would show nothing.
  void SaveOnScreen(QWidget* AWindow, int AMargin) {
    AWindow->show();
    if (!QTest::qWaitForWindowExposed(AWindow, kWaitBoundMs)) std::fprintf(stderr, "%s: window not exposed\n", FName.c_str());
    QTest::qWait(50);
    // The frame geometry includes the window frame, and the margin widens every side, so a margin
    // of 24 gives a rectangle 48 pixels wider and 48 taller than the framed window.
    const QRect r = AWindow->frameGeometry().adjusted(-AMargin, -AMargin, AMargin, AMargin);
    // A window id of 0 grabs from the whole screen, so the rectangle's screen coordinates pick out
    // the window together with whatever lies around it.
    AWindow->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(FileFor(FName), "PNG");
  }
  // Opens a dialog with AShow (which returns when the dialog closes), lets APrepare fill
  // it, saves it and closes it.
  void Modal(const std::function<void()>& AShow, std::function<void(QWidget*)> APrepare = {}) {
    // The callback is handed to WhenModal before AShow runs, because AShow only returns once the
    // dialog has closed. The callback's own close is what ends AShow, and the dialog is saved
    // after APrepare has filled it.
    WhenModal([this, prepare = std::move(APrepare)](QWidget* dlg) {
      if (prepare) prepare(dlg);
      Save(dlg);
      dlg->close();
    });
    AShow();
  }

 private:
  // Folder that every picture of this shooter is written into.
  QString FOutDir;
  TLanguage FLang;
  // Name of the current shot, set by Begin; it decides the file of each save until the next Begin.
  std::string FName;
};

// Builds one parameter of each data type the parameter dialog has a control for: string, year,
// month, select, multiselect, integer, float, listbox and multilines. Names, options and defaults
// are in the shot's language, and the English options include a quoted entry with a space in it.
std::vector<TParamDef> EveryParamControl(const TShooter& s) {
  // Options and default value are empty unless given.
  auto def = [](std::string name, const char* type, const char* options = "", const char* value = "") {
    TParamDef d;
    d.Name = std::move(name);
    d.DataType = type;
    d.Options = options;
    d.DefaultValue = value;
    return d;
  };
  return {
      def(s.Text("customer", "客户名称"), "string", "", ""),
      def(s.Text("year", "年份"), "year", "", "2026"),
      def(s.Text("month", "月份"), "month", "", "3"),
      def(s.Text("region", "地区"), "select", s.Zh() ? "华东,华南,华北" : "north,south,\"far east\"",
          s.Zh() ? "华南" : "south"),
      def(s.Text("cities", "城市"), "multiselect", s.Zh() ? "北京,上海,广州,深圳" : "London,Paris,\"New York\",Tokyo",
          s.Zh() ? "上海,深圳" : "Paris,New York"),
      def(s.Text("quantity", "数量"), "integer", "", "-5"),
      def(s.Text("rate", "汇率"), "float", "", "1.5e-3"),
      def(s.Text("kind", "类型"), "listbox", "a,b,c", "b"),
      def(s.Text("remark", "备注"), "multilines", "",
          s.Zh() ? "第一行说明\n第二行说明，内容较长时自动换行显示" : "First line of the remark\nsecond line, long enough to wrap"),
  };
}

// The selection dialog's groups as an export of a small configuration offers them.
std::vector<TTransferGroup> TransferGroups(const TShooter& s) {
  // Every item starts ticked and with a RefID of 0; Selected and RefIDs are sized from Items, so
  // all three vectors stay the same length.
  auto group = [](const char* AKey, TTransferGroupKind AKind, std::vector<std::string> AItems) {
    TTransferGroup g;
    g.Title = T(AKey);
    g.Kind = AKind;
    g.Items = std::move(AItems);
    g.Selected.assign(g.Items.size(), true);
    g.RefIDs.assign(g.Items.size(), 0);
    return g;
  };
  return {
      group("transfer.group.datasources", gkDS,
            {s.Text("sales - MySQL on the sales server", "销售 - 销售服务器上的 MySQL"), s.Text("warehouse", "仓库"),
             s.Text("local", "本地文件")}),
      group("transfer.group.datasets", gkDataSet,
            {s.Text("monthly sales (sales)", "月度销售 (销售)"), s.Text("stock levels (warehouse)", "库存 (仓库)"),
             s.Text("customers (sales)", "客户 (销售)")}),
      group("transfer.group.aliases", gkAlias,
            {"&co& -> {%customers.FIRSTN(1)%}", s.Text("&region& -> {%monthly sales.SUM(amount)%}",
                                                       "&region& -> {%月度销售.SUM(金额)%}")}),
      group("transfer.group.templates", gkTemplate,
            {s.Text("monthly report", "月度报表"), s.Text("invoice", "发票"), s.Text("stock list", "库存清单")}),
  };
}

// Gives the update dialog a complete release description, with notes of several lines in the
// shot's language, without contacting any server.
TUpdateInfo SampleRelease(const TShooter& s) {
  TUpdateInfo info;
  info.Product = "Calvendrix";
  info.CurrentVersion = "1.3.0.0";
  info.ReleaseDate = "2026-05-01";
  info.ReleaseNotes = s.Text(
      "What is new in 1.3:\n"
      "- Word templates expand table rows for every record of a data set.\n"
      "- The parameter dialog remembers multi-select values.\n"
      "- Faster filling of workbooks with many merged ranges.\n\n"
      "Fixes:\n"
      "- Conditional formatting is kept when rows are inserted.\n"
      "- PostgreSQL connections recover after a server restart.",
      "1.3 版本新增：\n"
      "- Word 模板按数据集的每条记录扩展表格行。\n"
      "- 参数对话框记住多选参数的取值。\n"
      "- 含大量合并单元格的工作簿填充更快。\n\n"
      "问题修复：\n"
      "- 插入行时保留条件格式。\n"
      "- PostgreSQL 服务器重启后连接可自动恢复。");
  return info;
}

// The templates page over the shots' program folder: a few templates of several kinds
// and sizes, and a SQLite data set slow enough to be caught running.
class TTemplatePage {
 public:
  // Empties the templates folder and writes six files. Each gets as many 'x' bytes as its listed
  // size, from 812 up to 1258291, so the list shows varied sizes. The .txt file instead holds only
  // a marker that names the slow data set. The database is then rebuilt from scratch, with one
  // SQLite source on that same database file and a data set on it.
  explicit TTemplatePage(const TShooter& s) {
    namespace fs = std::filesystem;
    const TAppPaths& paths = GetAppPaths();
    fs::remove_all(paths.TemplatesDir());
    fs::create_directories(paths.TemplatesDir());
    const std::vector<std::pair<std::string, size_t>> files = {
        {s.Text("Monthly sales.xlsx", "月度销售报表.xlsx"), 24576},
        {s.Text("Invoice.docx", "发票.docx"), 18230},
        {s.Text("Customer letter.docx", "客户通知函.docx"), 40960},
        {s.Text("Regional summary 2024.xlsx", "2024年区域汇总.xlsx"), 1258291},
        {s.Text("Delivery notes.txt", "送货单.txt"), 812},
        {s.Text("Quarterly report Q1.xlsx", "第一季度报告.xlsx"), 65536},
    };
    for (const auto& [name, size] : files) {
      std::ofstream f(fs::path(paths.TemplatesDir()) / name, std::ios::binary);
      // The text template names the slow data set, so a run of it keeps working a while.
      f << (name.ends_with(".txt") ? std::string("{% slow.n %}") : std::string(size, 'x'));
    }
    // The database is closed before its file is removed and opened again afterwards, so each page
    // starts with an empty database rather than rows from an earlier shot.
    CloseDatabase();
    fs::remove(paths.DatabaseFile());
    InitDatabase();
    FSources = std::make_unique<TDataSourceMgr>();
    TDataSourceInfo src;
    src.Name = "local";
    src.DBType = "sqlite";
    src.FilePath = paths.DatabaseFile();
    // The ID returned by Add is what ties the data set to this source.
    const int32_t id = FSources->Add(src);
    FDataSets = std::make_unique<TDataSetMgr>(FSources.get());
    TDataSetInfo ds;
    ds.Name = "slow";
    ds.DataSourceID = id;
    // The recursive query generates five million rows before counting them, which keeps a report
    // run busy long enough to be photographed.
    ds.QuerySQL = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000000) "
                  "SELECT count(*) AS n FROM c";
    FDataSets->Add(ds);
    FTemplates = std::make_unique<TTemplateMgr>(paths.TemplatesDir());
    Form = std::make_unique<TfrmTemplate>(nullptr, FTemplates.get(), FSources.get(), FDataSets.get(), nullptr);
    Form->resize(820, 360);
  }
  // The form goes first. While processing events, the destructor then waits up to 60 seconds for
  // background workers, which a run started from the form may still have going. Only after that
  // are the managers freed and the database closed.
  ~TTemplatePage() {
    Form.reset();
    TBackgroundRegistry::Default().WaitForWorkers(std::chrono::seconds(60), [] { QCoreApplication::processEvents(); });
    FDataSets.reset();
    FSources.reset();
    FTemplates.reset();
    CloseDatabase();
  }
  // Makes current each item whose name column equals AName, so the last match wins. With no match,
  // the selection is left as it was.
  void Select(const std::string& AName) const {
    auto* list = Form->findChild<QTreeWidget*>("lvTemplates");
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (StdStr(list->topLevelItem(i)->text(tcName)) == AName) list->setCurrentItem(list->topLevelItem(i));
  }

  std::unique_ptr<TfrmTemplate> Form;

 private:
  std::unique_ptr<TDataSourceMgr> FSources;
  std::unique_ptr<TDataSetMgr> FDataSets;
  std::unique_ptr<TTemplateMgr> FTemplates;
};

// The editors' world (managers over a SQLite data source) for one shot; the program
// folder of the run comes back afterwards.
struct TEditorShotWorld : TPreviewWorld {
  // The program paths to restore, taken as GetAppPaths() at the moment the shot builds the world.
  TAppPaths Saved;
  // Points DataSrcMgr at this world's sources for as long as the world lives.
  explicit TEditorShotWorld(const TAppPaths& ASaved) : Saved(ASaved) { DataSrcMgr = Sources.get(); }
  ~TEditorShotWorld() {
    // DataSrcMgr is cleared here, while the sources still exist, before the saved paths are put
    // back.
    DataSrcMgr = nullptr;
    SetAppPaths(Saved);
  }
};

// The main window over the shots' program folder: data sources of several types, data
// sets, aliases and templates, and a SQLite data set slow enough to be caught running.
class TMainWindowShot {
 public:
  // Removes the view settings file so nothing saved by an earlier shot is read. It then writes
  // three templates and rebuilds the database with three sources of different types, two data sets
  // and one alias, and only after all that creates the main window.
  explicit TMainWindowShot(const TShooter& s) {
    namespace fs = std::filesystem;
    const TAppPaths& paths = GetAppPaths();
    fs::remove(paths.ViewSettingsFile());
    fs::remove_all(paths.TemplatesDir());
    fs::create_directories(paths.TemplatesDir());
    for (const std::string& name : {s.Text("Monthly sales.xlsx", "月度销售报表.xlsx"), s.Text("Invoice.docx", "发票.docx"),
                                    s.Text("Delivery notes.txt", "送货单.txt")}) {
      std::ofstream f(fs::path(paths.TemplatesDir()) / name, std::ios::binary);
      // The .txt template names the slow data set; the other two are 20000 filler bytes each.
      f << (name.ends_with(".txt") ? std::string("{% slow.n %}") : std::string(20000, 'x'));
    }
    // The database is closed before its file is removed and reopened after, so the window starts
    // from only what this shot adds.
    CloseDatabase();
    fs::remove(paths.DatabaseFile());
    InitDatabase();
    {
      TDataSourceMgr sources;
      auto source = [&](const std::string& AName, const char* AType, const char* AHost, int32_t APort,
                        const char* ADb, const char* AUser, const std::string& ADescription) {
        TDataSourceInfo info;
        info.Name = AName;
        info.DBType = AType;
        info.Host = AHost;
        info.Port = APort;
        info.Database = ADb;
        info.User = AUser;
        info.Description = ADescription;
        // Only the SQLite source gets a file path: the shot's own database file, which also holds
        // the slow data set.
        if (std::string(AType) == "sqlite") info.FilePath = paths.DatabaseFile();
        return sources.Add(info);
      };
      const int32_t local = source(s.Text("local", "本地"), "sqlite", "", 0, "", "", s.Text("this computer", "本机文件"));
      const int32_t sales = source(s.Text("Sales", "销售"), "mysql", "sales.example.com", 3306, "sales", "report",
                                   s.Text("sales server", "销售服务器"));
      source(s.Text("Warehouse", "仓库"), "postgresql", "10.0.0.12", 5432, "stock", "reader", s.Text("stock", "库存"));
      TDataSetMgr sets(&sources);
      auto set = [&](const std::string& AName, int32_t ASource, const char* ASql) {
        TDataSetInfo ds;
        ds.Name = AName;
        ds.DataSourceID = ASource;
        ds.QuerySQL = ASql;
        sets.Add(ds);
      };
      set("slow", local,
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000000) SELECT count(*) AS n FROM c");
      set(s.Text("monthly sales", "月度销售"), sales, "SELECT * FROM orders WHERE month = ${month}");
    }
    {
      TMarkerAliasMgr aliases(paths.MarkerAliasFile());
      aliases.Add("total", s.Text("{% monthly sales.SUM(amount) %}", "{% 月度销售.SUM(金额) %}"));
    }
    Form = std::make_unique<TfrmMain>();
  }
  // The window is closed before waiting, so a run it started can finish or stop within the
  // 60-second bound. The alias file is removed at the end so the next shot starts with no aliases.
  ~TMainWindowShot() {
    Form->close();
    TBackgroundRegistry::Default().WaitForWorkers(std::chrono::seconds(60), [] { QCoreApplication::processEvents(); });
    Form.reset();
    CloseDatabase();
    std::filesystem::remove(GetAppPaths().MarkerAliasFile());
  }

  std::unique_ptr<TfrmMain> Form;
};

// The main window as the README's first-report steps leave it: the sample's data
// source (stored as the editor stores it) and data set, and its three templates, the
// last one imported (orders) selected. The templates are the sample's own files when
// CALVENDRIX_SAMPLE_DIR names a folder that examples/make-sample.sh filled, so that
// their sizes are today's; else files of about their sizes.
class TSampleWindowShot {
 public:
  // Each template is copied from the folder named by CALVENDRIX_SAMPLE_DIR when that is set and
  // the copy succeeds; otherwise it is written as filler of the listed size. The database then
  // gets one source and one data set, stored through the managers before the window is created.
  TSampleWindowShot() {
    namespace fs = std::filesystem;
    const TAppPaths& paths = GetAppPaths();
    fs::remove(paths.ViewSettingsFile());
    fs::remove_all(paths.TemplatesDir());
    fs::create_directories(paths.TemplatesDir());
    const char* sample = std::getenv("CALVENDRIX_SAMPLE_DIR");
    for (const auto& [name, size] : std::vector<std::pair<std::string, size_t>>{
             {"sales.xlsx", 5899}, {"letter.docx", 38487}, {"orders.txt", 775}}) {
      const fs::path target = fs::path(paths.TemplatesDir()) / name;
      std::error_code ec;
      // With an error code, copy_file returns false instead of throwing when the source is
      // missing. It would also fail on an existing target, which the emptied folder rules out.
      if (sample && fs::copy_file(fs::path(sample) / name, target, ec)) continue;
      std::ofstream f(target, std::ios::binary);
      f << std::string(size, 'x');
    }
    CloseDatabase();
    fs::remove(paths.DatabaseFile());
    InitDatabase();
    {
      TDataSourceMgr sources;
      TDataSourceInfo info;
      info.Name = "sample";
      info.DBType = "SQLite";
      info.FilePath = paths.ExeDir + "examples/sales.db";
      const int32_t id = sources.Add(info);
      TDataSetMgr sets(&sources);
      TDataSetInfo ds;
      ds.Name = "sales";
      ds.DataSourceID = id;
      // The query formats amount with two decimals and keeps the orders whose first seven
      // characters of order_date equal the ${month} parameter.
      ds.QuerySQL = "SELECT order_id, order_date, region, customer, product, quantity,\n"
                    "       printf('%.2f', amount) AS amount, note\nFROM orders\n"
                    "WHERE substr(order_date, 1, 7) = ${month}\nORDER BY order_date, order_id";
      sets.Add(ds);
    }
    Form = std::make_unique<TfrmMain>();
  }
  // No run is started here, so the window is closed and freed without waiting for background
  // workers.
  ~TSampleWindowShot() {
    Form->close();
    Form.reset();
    CloseDatabase();
  }
  // The window with the page of that tab sheet in front.
  QWidget* OnPage(const char* ATabSheet) {
    Form->show();
    Form->findChild<QTabWidget*>("pgMain")->setCurrentWidget(Form->findChild<QWidget*>(ATabSheet));
    Form->findChild<TfrmTemplate*>()->RefreshList("orders.txt");
    return Form.get();
  }

  std::unique_ptr<TfrmMain> Form;
};

// Runs the events until APred holds, for at most kWaitBound.
void WaitFor(const std::function<bool()>& APred) {
  const auto until = std::chrono::steady_clock::now() + kWaitBound;
  while (!APred() && std::chrono::steady_clock::now() < until) QTest::qWait(5);
}

// The SQL mixes a quoted non-ASCII column name with a marker expression in its WHERE clause, and
// the data set runs on the source ID passed in.
TDataSetInfo SampleDataSet(const TShooter& s, int32_t ASourceID) {
  TDataSetInfo info;
  info.Name = s.Text("large sales", "大额销售");
  info.DataSourceID = ASourceID;
  info.QuerySQL = "SELECT id, region, \"地区\", amount, note\nFROM sales\nWHERE amount > {%= totals.VALUE(total) %}\n"
                  "ORDER BY id";
  return info;
}

// A few data sources, data sets and aliases in the shot's language, for the list pages.
void FillListPages(const TShooter& s, TEditorShotWorld& AWorld) {
  auto source = [&](const char* AEn, const char* AZh, const char* AType, const char* AHost, int32_t APort,
                    const char* ADb, const char* ADescEn, const char* ADescZh) {
    TDataSourceInfo info;
    info.Name = s.Text(AEn, AZh);
    info.DBType = AType;
    info.Host = AHost;
    info.Port = APort;
    info.Database = ADb;
    info.User = "report";
    info.Description = s.Text(ADescEn, ADescZh);
    return AWorld.Sources->Add(info);
  };
  const int32_t crm = source("CRM", "客户关系", "mysql", "crm.example.com", 3306, "crm", "Customers and orders", "客户与订单");
  const int32_t wh = source("Warehouse", "仓库", "postgresql", "10.0.0.12", 5432, "stock", "Stock levels", "库存");
  source("Finance", "财务", "mssql", "fin.example.com", 1433, "ledger", "General ledger", "总账");
  AWorld.AddDataSet(s.Text("monthly sales", "月度销售"), "SELECT * FROM sales", AWorld.LocalID);
  AWorld.AddDataSet(s.Text("open orders", "未结订单"), "SELECT * FROM orders", crm);
  AWorld.AddDataSet(s.Text("stock", "库存"), "SELECT * FROM stock", wh);
  AWorld.AddDataSet(s.Text("orphan", "孤立数据集"), "SELECT 1", 999);
  AWorld.Aliases->Add(s.Text("total", "合计"), "{%monthly sales.SUM(amount)%}");
  AWorld.Aliases->Add(s.Text("region", "地区"), "{%monthly sales.FILTER(region='North').FIRSTN(1)%}");
  AWorld.Aliases->Add("co", s.Text("Acme Ltd.", "华东机电有限公司"));
}

// Name is both the shot's label and the stem of its picture file; Run builds or opens the form and
// saves it through the shooter.
struct TShot {
  const char* Name;
  std::function<void(TShooter&)> Run;
};

// Built once, on first call. The same lambdas serve both languages, and each reads the language
// and sample texts from the shooter it is given.
const std::vector<TShot>& Shots() {
  static const std::vector<TShot> shots = {
      {"error_dialog",
       [](TShooter& s) {
         s.Modal([&s] {
           TfrmError::ShowError(s.Text("Template: monthly.xlsx\nPostgreSQL connection failed: could not connect to server\n"
                                       "Is the server running on host \"127.0.0.1\" and accepting TCP/IP "
                                       "connections on port 5432?",
                                       "模板：月报.xlsx\nPostgreSQL connection failed: 无法连接到服务器\n"
                                       "请检查服务器 \"127.0.0.1\" 是否在端口 5432 上接受连接。"));
         });
       }},
      {"info_dialog",
       [](TShooter& s) { s.Modal([&s] { ShowInfoDialog(s.Text("The report was written.", "报表已生成。")); }); }},
      {"info_dialog_detail",
       [](TShooter& s) {
         // Builds 40 warning lines; i + 3 numbers the cells from B4 to B43, so the detail is long
         // enough to scroll.
         std::string detail;
         for (int i = 1; i <= 40; ++i)
           detail += s.Text("Sheet1!B", "工作表1!B") + std::to_string(i + 3) +
                     s.Text(": text cut at the cell limit of 32767 characters", "：文本超过单元格上限 32767 个字符，已截断") + "\n";
         s.Modal([&s, detail] { ShowInfoDialog(s.Text("3 warnings while filling the report.", "填充报表时出现 3 条警告。"), detail, true); });
       }},
      {"confirm_dialog",
       [](TShooter& s) { s.Modal([&s] { ConfirmDelete("", "datasource.deleteConfirmOne", "datasource.deleteConfirmN", {s.Text("sales", "销售")}); }); }},
      {"confirm_dialog_5lines",
       [](TShooter& s) {
         s.Modal([&s] {
           ShowConfirmDialog("", s.Text("Delete these 4 templates?\n  - monthly sales.xlsx\n  - invoice.docx\n  - notes.txt\n  - "
                                        "a template with a rather long file name that has to wrap.xlsx",
                                        "确定删除以下 4 个模板吗？\n  - 月度销售.xlsx\n  - 发票.docx\n  - 说明.txt\n  - "
                                        "一个文件名相当长以至于需要换行显示的模板文件.xlsx"),
                             "", "", true);  // a deletion: No is the default
         });
       }},
      {"rename_dialog",
       [](TShooter& s) {
         std::string name = s.Text("monthly sales.xlsx", "月度销售报表.xlsx");
         s.Modal([&s, &name] { ShowRenameDialog(s.Text("Rename", "重命名"), s.Text("New name:", "新名称："), name); });
       }},
      {"drag_band",
       [](TShooter& s) {
         // Builds a 14-row list with a drag-select helper on it, then presses in row 2 and moves
         // in five steps towards row 6. The picture is taken while the button is still held, so
         // the band shows, and only then is the button released.
         QTreeWidget list;
         list.setColumnCount(4);
         list.setHeaderLabels(s.Zh() ? QStringList{"序号", "模板名称", "大小", "类型"}
                                     : QStringList{"No.", "Template", "Size", "Type"});
         list.setRootIsDecorated(false);
         list.setSelectionMode(QAbstractItemView::ExtendedSelection);
         for (int i = 0; i < 14; ++i)
           new QTreeWidgetItem(&list, {QString::number(i + 1), QStr(s.Text("report ", "报表")) + QString::number(i + 1),
                                       QString("%1 KB").arg(12 + 7 * i), i % 2 ? "docx" : "xlsx"});
         list.resize(460, 320);
         list.setColumnWidth(1, 180);
         TDragSelectHelper helper(&list);
         list.show();
         if (!QTest::qWaitForWindowExposed(&list, kWaitBoundMs)) std::fprintf(stderr, "drag_band: list not exposed\n");
         QWidget* vp = list.viewport();
         const QPoint start = list.visualRect(list.model()->index(2, 1)).center();
         // The end point lies 40 pixels to the right of the centre of row 6, column 2, so the band
         // reaches past that cell.
         const QPoint end = list.visualRect(list.model()->index(6, 2)).center() + QPoint(40, 0);
         SendMouse(vp, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
         for (int k = 1; k <= 5; ++k)
           SendMouse(vp, QEvent::MouseMove, start + (end - start) * k / 5, Qt::NoButton, Qt::LeftButton);
         s.Save(&list);
         // Released only after the save, so the band is still drawn in the picture.
         SendMouse(vp, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
       }},
      {"param_dialog",
       [](TShooter& s) {
         TfrmParamInput dlg(nullptr, EveryParamControl(s));
         s.Modal([&dlg] { dlg.exec(); });
       }},
      {"param_dialog_scrolled",
       [](TShooter& s) {
         TfrmParamInput dlg(nullptr, EveryParamControl(s));
         s.Modal([&dlg] { dlg.exec(); },
                 [](QWidget* d) {
                   auto* area = d->findChild<QScrollArea*>("pnlParams");
                   // Scrolls to the bottom so the later controls, down to the multi-line remark,
                   // are in the picture.
                   area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                 });
       }},
      {"param_refused",
       [](TShooter& s) {
         // When the dialog is modal, the year is set to "0999". A handler for a box over the
         // dialog is registered before OK is clicked, because the click blocks while that box is
         // open. The handler saves and closes the box, and reject then ends exec.
         TfrmParamInput dlg(nullptr, EveryParamControl(s));
         WhenModal([&s, &dlg](QWidget*) {
           dlg.findChild<QLineEdit*>(QStr(s.Text("year", "年份")))->setText("0999");
           WhenModal([&s](QWidget* box) {
             s.Save(box);
             box->close();
           }, &dlg);
           dlg.findChild<QPushButton*>("btnOK")->click();
           dlg.reject();
         });
         dlg.exec();
       }},
      {"transfer_select",
       [](TShooter& s) {
         // The groups stay alive here while the dialog is open, since the show call receives them
         // by reference.
         std::vector<TTransferGroup> groups = TransferGroups(s);
         s.Modal([&groups] { ShowTransferSelect(T("transfer.title.export"), groups); },
                 [](QWidget* d) {
                   // One row of each kind unticked, as a user leaves them.
                   auto* list = d->findChild<QListWidget*>("lstItems");
                   for (int row : {1, 5, 9}) list->item(row)->setCheckState(Qt::Unchecked);
                 });
       }},
      {"transfer_select_empty",
       [](TShooter& s) {
         // With no groups the dialog is one colour, so it is photographed with 24 pixels of screen
         // around it. The handler is registered before the show call blocks.
         std::vector<TTransferGroup> none;
         WhenModal([&s](QWidget* dlg) {
           s.SaveOnScreen(dlg, 24);
           dlg->close();
         });
         ShowTransferSelect(T("transfer.title.import"), none);
       }},
      {"about_box", [](TShooter& s) { s.Modal([] { ShowAboutForm(nullptr, TUpdateSettings()); }); }},
      {"about_privacy_policy",
       [](TShooter& s) {
         // The program's own policy files, in the shots' program folder.
         const std::filesystem::path lang = GetAppPaths().LangDir();
         std::filesystem::create_directories(lang);
         for (const char* name : {"privacy-policy-en.txt", "privacy-policy-zh.txt"})
           std::filesystem::copy_file(BinDir() + "/lang/" + name, lang / name,
                                      std::filesystem::copy_options::overwrite_existing);
         TfrmAbout dlg(nullptr, TUpdateSettings());
         // Same nesting as param_refused: once the about box is modal, a handler for the window
         // over it is registered, the policy button is clicked and that window is saved and
         // closed, and the about box is then rejected.
         WhenModal([&s, &dlg](QWidget*) {
           WhenModal([&s](QWidget* policy) {
             s.Save(policy);
             policy->close();
           }, &dlg);
           dlg.findChild<QPushButton*>("btnPrivacyPolicy")->click();
           dlg.reject();
         });
         dlg.exec();
       }},
      {"update_dialog",
       [](TShooter& s) {
         const TUpdateInfo info = SampleRelease(s);
         // The language code passed matches the shot's language.
         s.Modal([&s, &info] { ShowUpdateForm(nullptr, info, s.Zh() ? "zh" : "en", TUpdateSettings()); });
       }},
      {"update_downloading",
       [](TShooter& s) {
         const TUpdateInfo info = SampleRelease(s);
         s.Modal([&s, &info] { ShowUpdateForm(nullptr, info, s.Zh() ? "zh" : "en", TUpdateSettings()); },
                 [](QWidget* d) {
                   // The dialog as a running download shows it, without a network.
                   d->findChild<QPushButton*>("btnDownload")->setEnabled(false);
                   d->findChild<QPushButton*>("btnLater")->setEnabled(false);
                   d->findChild<QWidget*>("pbProgress")->show();
                   d->findChild<QWidget*>("lblStatus")->show();
                   static_cast<TfrmUpdate*>(d)->OnDownloadProgress(45);
                 });
       }},
      {"templates_view",
       [](TShooter& s) {
         TTemplatePage page(s);
         // Clicking the name column's header sorts the list by name before the picture.
         page.Form->lvTemplatesColumnClick(tcName);
         page.Select(s.Text("Invoice", "发票"));
         s.Save(page.Form.get());
       }},
      {"templates_view_search",
       [](TShooter& s) {
         TTemplatePage page(s);
         // Pinyin initials find Chinese names; English words find English ones.
         page.Form->findChild<QLineEdit*>("edSearch")->setText(s.Zh() ? "bg" : "report 1");
         s.Save(page.Form.get());
       }},
      {"templates_running",
       [](TShooter& s) {
         // The form is shown before the run so the run starts on a visible window. The template
         // run is the .txt one, which reads the slow data set. After 200 ms the form is reported
         // if already idle, then saved and the run aborted. The page's destructor waits for its
         // workers.
         TTemplatePage page(s);
         page.Form->show();
         page.Select(s.Text("Delivery notes", "送货单"));
         page.Form->btnRunClick();
         QTest::qWait(200);
         if (!page.Form->IsRunning()) std::fprintf(stderr, "templates_running: the run ended before the picture\n");
         s.Save(page.Form.get());
         page.Form->AbortReport();
       }},
      {"update_progress_box",
       [](TShooter& s) {
         // ShowProgressForm returns at once, unlike the modal shows, so the box is saved directly
         // and then closed by CloseProgressForm.
         ShowProgressForm(T("update.title"), T("update.checking"));
         QTest::qWait(450);  // the marquee has moved on a little
         s.Save(ProgressFormInstance());
         CloseProgressForm();
       }},
      {"datasource_edit",
       [](TShooter& s) {
         TfrmDataSourceEdit dlg;
         TDataSourceInfo info;
         info.Name = s.Text("Sales (MySQL)", "销售库（MySQL）");
         info.DBType = "mysql";
         info.Host = "db.example.com";
         info.Port = 3306;
         info.User = "report";
         info.Password = "secret";
         info.Database = "sales";
         info.Description = s.Text("Monthly figures, read only", "月度数据，只读");
         // Execute blocks until the dialog closes; the Modal handler saves and closes it.
         s.Modal([&] { dlg.Execute(info); });
       }},
      {"datasource_edit_sqlite",
       [](TShooter& s) {
         TfrmDataSourceEdit dlg;
         TDataSourceInfo info;
         info.Name = s.Text("Local file", "本地文件");
         info.DBType = "sqlite";
         info.FilePath = "/home/report/data/sales.db";
         s.Modal([&] { dlg.Execute(info); });
       }},
      {"datasource_testing",
       [](TShooter& s) {
         // A server that never answers holds the test, so its progress panel shows.
         TEditorShotWorld world(GetAppPaths());
         TSilentListener listener;
         TfrmDataSourceEdit dlg;
         TDataSourceInfo info;
         info.Name = s.Text("Warehouse", "仓库");
         info.DBType = "postgresql";
         info.Host = "127.0.0.1";
         info.Port = listener.Port();
         info.User = "report";
         info.Database = "warehouse";
         // After the test is clicked, 700 ms pass before Modal saves the dialog, so the progress
         // panel is on screen.
         s.Modal([&] { dlg.Execute(info); },
                 [](QWidget* d) {
                   d->findChild<QPushButton*>("btnTest")->click();
                   QTest::qWait(700);
                 });
         // Releasing the listener lets the pending test end. Waiting until no background task runs
         // keeps this test from outliving the world and reaching into the next shot.
         listener.Release();
         WaitFor([] { return TBackgroundRegistry::Default().RunningCount() == 0; });
       }},
      {"datasource_page",
       [](TShooter& s) {
         TEditorShotWorld world(GetAppPaths());
         FillListPages(s, world);
         TfrmDataSource page(nullptr, world.Sources.get());
         page.resize(900, 400);
         page.lvDataSourcesColumnClick(1);
         s.Save(&page);
         // FreeEditor is called before the world and its managers go out of scope at the end of
         // the shot.
         TfrmDataSource::FreeEditor();
       }},
      {"datasource_page_testing",
       [](TShooter& s) {
         TEditorShotWorld world(GetAppPaths());
         FillListPages(s, world);
         TSilentListener listener;
         TDataSourceInfo silent;
         silent.Name = s.Text("Silent server", "无响应服务器");
         silent.DBType = "postgresql";
         silent.Host = "127.0.0.1";
         silent.Port = listener.Port();
         // The silent source is added after the list pages are filled, and its ID is passed to
         // RefreshList for the page to show.
         const int32_t id = world.Sources->Add(silent);
         TfrmDataSource page(nullptr, world.Sources.get());
         page.resize(900, 400);
         page.RefreshList(id);
         page.show();
         // Clicking Test starts the test against the listener, which never answers, so after 700
         // ms the page is caught with its progress panel showing.
         page.btnTestClick();
         QTest::qWait(700);
         s.Save(&page);
         // Aborted from the page, then the listener is released and the shot waits until no
         // background task runs, before the page and world are destroyed.
         page.btnAbortProgressClick();
         listener.Release();
         WaitFor([] { return TBackgroundRegistry::Default().RunningCount() == 0; });
       }},
      {"dataset_page",
       [](TShooter& s) {
         TEditorShotWorld world(GetAppPaths());
         FillListPages(s, world);
         TfrmDataSet page(nullptr, world.Sources.get(), world.DataSets.get());
         page.resize(900, 400);
         s.Save(&page);
         TfrmDataSet::FreeEditor();
       }},
      {"alias_page",
       [](TShooter& s) {
         TEditorShotWorld world(GetAppPaths());
         FillListPages(s, world);
         TfrmMarkerAlias page(nullptr);
         page.SetManager(world.Aliases.get());
         page.SetManagers(world.DataSets.get(), world.Sources.get());
         page.resize(900, 400);
         s.Save(&page);
       }},
      {"progress_panel",
       [](TShooter& s) {
         QWidget page;
         page.resize(760, 300);
         page.setWindowTitle(AppCaption());
         TProgressPanel panel(&page);
         panel.SetTitle(QStr(s.Text("Testing the connection...", "正在测试连接...")));
         // From a start, four ticks leave the bar at 46, as ProgressPanelTest shows. Stopping
         // keeps it there while the picture is taken.
         panel.ShowPanel();
         for (int i = 0; i < 4; ++i) panel.OnProgressAnim();
         panel.StopProgressAnim();
         s.Save(&page);
       }},
      {"dataset_edit",
       [](TShooter& s) {
         TEditorShotWorld world(GetAppPaths());
         TfrmDataSetEdit dlg;
         TDataSetInfo info = SampleDataSet(s, world.LocalID);
         s.Modal([&] { dlg.Execute(info, world.DataSets.get(), world.Sources.get()); },
                 [](QWidget* d) {
                   d->findChild<QPushButton*>("btnSQLPreview")->click();
                   // The preview is done once pnlProgress is hidden; Modal saves the dialog after
                   // this returns.
                   WaitFor([d] { return !d->findChild<QWidget*>("pnlProgress")->isVisible(); });
                 });
       }},
      {"dataset_export_dialog",
       [](TShooter& s) {
         TEditorShotWorld world(GetAppPaths());
         TfrmDataSetEdit dlg;
         TDataSetInfo info = SampleDataSet(s, world.LocalID);
         s.Modal([&] { dlg.Execute(info, world.DataSets.get(), world.Sources.get()); },
                 [&s](QWidget* d) {
                   d->findChild<QPushButton*>("btnSQLPreview")->click();
                   WaitFor([d] { return !d->findChild<QWidget*>("pnlProgress")->isVisible(); });
                   // The export's file dialog: the data set's name filled in, its columns whole.
                   WhenModal(
                       [&s](QWidget* fd) {
                         s.Save(fd);
                         static_cast<QDialog*>(fd)->reject();
                       },
                       d);
                   d->findChild<QPushButton*>("btnExport")->click();
                   s.Begin("dataset_export_editor");
                 });
       }},
      {"main_opening_report",
       [](TShooter& s) {
         TDesktopScope desktop;  // nothing is launched: the status bar's notice alone
         TMainWindowShot shot(s);
         shot.Form->show();
         // The window is passed to OpenPath so the notice appears in its status bar.
         OpenPath(GetAppPaths().OutputDir() + "/" + s.Text("~Monthly sales_20260302_140509.xlsx",
                                                           "~月度销售报表_20260302_140509.xlsx"),
                  shot.Form.get());
         s.Save(shot.Form.get());
       }},
      {"main_delete_source_question",
       [](TShooter& s) {
         TMainWindowShot shot(s);
         shot.Form->show();
         auto* page = shot.Form->findChild<TfrmDataSource*>();
         auto* list = page->findChild<QTreeWidget*>("lvDataSources");
         // Selects the source named local in column 1 of the data source list, so the delete
         // question is about that source.
         for (int i = 0; i < list->topLevelItemCount(); ++i)
           if (StdStr(list->topLevelItem(i)->text(1)) == s.Text("local", "本地")) list->setCurrentItem(list->topLevelItem(i));
         s.Modal([page] { page->btnDeleteClick(); });
       }},
      {"dataset_grid",
       [](TShooter& s) {
         TEditorShotWorld world(GetAppPaths());
         TfrmDataSetEdit dlg;
         TDataSetInfo info = SampleDataSet(s, world.LocalID);
         s.Modal([&] { dlg.Execute(info, world.DataSets.get(), world.Sources.get()); },
                 [](QWidget* d) {
                   d->findChild<QPushButton*>("btnDataPreview")->click();
                   WaitFor([d] { return !d->findChild<QWidget*>("pnlProgress")->isVisible(); });
                 });
       }},
      {"alias_edit",
       [](TShooter& s) {
         TEditorShotWorld world(GetAppPaths());
         // The alias is added before ExecuteEdit opens it by name.
         world.Aliases->Add("north_total", "{% sales.FILTER(region = 'North').SUM(amount) %}");
         TfrmMarkerAliasEdit dlg;
         dlg.SetPreviewManagers(world.Aliases.get(), world.DataSets.get(), world.Sources.get());
         s.Modal([&] { dlg.ExecuteEdit(nullptr, world.Aliases.get(), "north_total"); },
                 [](QWidget* d) {
                   d->findChild<QPushButton*>("btnPreview")->click();
                   WaitFor([d] { return !d->findChild<QWidget*>("pnlProgress")->isVisible(); });
                 });
       }},
      {"alias_edit_table",
       [](TShooter& s) {
         TEditorShotWorld world(GetAppPaths());
         TfrmMarkerAliasEdit dlg;
         dlg.SetPreviewManagers(world.Aliases.get(), world.DataSets.get(), world.Sources.get());
         const std::string target = s.Text("Top rows: {% sales.SORTBY(amount, d).FIRSTN(5).COLUMN(id, region, amount) %}",
                                            "前五行：{% sales.SORTBY(amount, d).FIRSTN(5).COLUMN(id, 地区, amount) %}");
         // Opens the add dialog already filled with the name top5 and a target that selects five
         // rows and three columns.
         s.Modal([&] { dlg.ExecuteAddWithValues(nullptr, world.Aliases.get(), "top5", target); },
                 [](QWidget* d) {
                   d->findChild<QPushButton*>("btnPreview")->click();
                   WaitFor([d] { return !d->findChild<QWidget*>("pnlProgress")->isVisible(); });
                 });
       }},
      {"main_window",
       [](TShooter& s) {
         TMainWindowShot shot(s);
         s.Save(shot.Form.get());
       }},
      {"sample_datasources", [](TShooter& s) { TSampleWindowShot shot; s.Save(shot.OnPage("tsDataSource")); }},
      {"sample_datasets", [](TShooter& s) { TSampleWindowShot shot; s.Save(shot.OnPage("tsDataSet")); }},
      {"sample_templates", [](TShooter& s) { TSampleWindowShot shot; s.Save(shot.OnPage("tsTemplate")); }},
      {"path_dialog",
       [](TShooter& s) {
         TfrmPathDialog dlg(T("desktop.openFailed"),
                            GetAppPaths().ExeDir + s.Text("output/~sales_20240315_101500.xlsx", "output/~月报_20240315_101500.xlsx"),
                            true);
         s.Modal([&dlg] { dlg.exec(); });
       }},
      {"path_dialog_folder",
       [](TShooter& s) {
         TfrmPathDialog dlg(T("desktop.folderOpenFailed"), GetAppPaths().TemplatesDir(), false);
         s.Modal([&dlg] { dlg.exec(); });
       }},
      {"template_import_refused",
       [](TShooter& s) {
         s.Modal([] { ShowMessage(T("template.importFailed") + "\n\n" + TF("template.fault.notWorkbook", {"fake.xlsx"})); });
       }},
      {"template_rename_refused",
       [](TShooter& s) {
         s.Modal([&s] { ShowMessage(TF("template.nameTaken", {s.Text("sales", "销售"), s.Text("sales.xlsx", "销售.xlsx")})); });
       }},
      {"datasource_test_failed",
       [](TShooter& s) {
         // The real editor's test of a SQLite file that is not there: one box, with the reason.
         TEditorShotWorld world(GetAppPaths());
         TfrmDataSourceEdit dlg;
         TDataSourceInfo info;
         info.Name = s.Text("sample", "样例");
         info.DBType = "sqlite";
         info.FilePath = "/home/report/data/sales.db";
         WhenModal([&s, &dlg](QWidget*) {
           WhenModal([&s, &dlg](QWidget* box) {
             s.Save(box);
             box->close();
             static_cast<QDialog&>(dlg).reject();
           }, &dlg);
           dlg.findChild<QPushButton*>("btnTest")->click();
         });
         dlg.Execute(info);
       }},
      {"datasource_edit_mssql",
       [](TShooter& s) {
         TfrmDataSourceEdit dlg;
         TDataSourceInfo info;
         info.Name = s.Text("Finance", "财务");
         info.DBType = "mssql";
         info.Host = "fin.example.com";
         info.Port = 1433;
         info.User = "report";
         info.Database = "ledger";
         s.Modal([&] { dlg.Execute(info); });
       }},
      {"datasource_port_refused", [](TShooter& s) { s.Modal([] { ShowMessage(T("dsedit.portInvalid")); }); }},
      {"dataset_grid_large",
       [](TShooter& s) {
         TEditorShotWorld world(GetAppPaths());
         TfrmDataSetEdit dlg;
         TDataSetInfo info;
         info.Name = s.Text("sales", "销售");
         info.DataSourceID = world.LocalID;
         info.QuerySQL = "SELECT id, region, \"地区\", amount, note,\n"
                         "       'a note long enough to be cut at the column limit of the preview grid' AS remark\n"
                         "FROM sales ORDER BY id";
         s.Modal([&] { dlg.Execute(info, world.DataSets.get(), world.Sources.get()); },
                 [](QWidget* d) {
                   // Enlarged before the preview runs, so the grid shows more rows and columns in
                   // the picture.
                   d->resize(900, 640);
                   d->findChild<QPushButton*>("btnDataPreview")->click();
                   WaitFor([d] { return !d->findChild<QWidget*>("pnlProgress")->isVisible(); });
                 });
       }},
      {"param_dialog_preview",
       [](TShooter& s) {
         TParamDef month;
         month.Name = s.Text("month", "月份");
         month.DataType = "string";
         // One string parameter is shown, together with the hint text passed to the dialog.
         TfrmParamInput dlg(nullptr, {month}, "param.previewHint");
         s.Modal([&dlg] { dlg.exec(); });
       }},
      {"transfer_overwrite",
       [](TShooter& s) {
         // Each entry reads as "[group title] name", as the overwrite question lists them.
         const std::vector<std::string> names = {"[" + T("transfer.group.datasources") + "] " + s.Text("sample", "样例"),
                                                 "[" + T("transfer.group.datasets") + "] " + s.Text("sales", "销售"),
                                                 "[" + T("transfer.group.templates") + "] letter.docx"};
         s.Modal([&names] {
           ShowChoiceDialog(T("transfer.overwriteTitle"), OverwriteQuestion(names), T("transfer.overwriteYes"),
                            T("transfer.overwriteNo"), T("common.cancel"));
         });
       }},
      {"transfer_export_done",
       [](TShooter& s) {
         s.Modal([] {
           ShowInfoDialog(TF("transfer.exportDone", {GetAppPaths().ExeDir + "backup.cvx", 2, 3, 1, 3}));
         });
       }},
      {"transfer_import_done",
       [](TShooter& s) {
         // As the import words it: the counts, then what did not go as asked.
         TImportResult result;
         result.Applied = true;
         result.DataSources = 1, result.DataSets = 3, result.Aliases = 2, result.Templates = 2;
         result.InArchiveSources = 1, result.InArchiveSets = 3, result.InArchiveAliases = 2, result.InArchiveTemplates = 3;
         result.KeptPasswords = {s.Text("sample", "样例")};
         s.Modal([result] { ShowInfoDialog(T("transfer.importDone") + "\n\n" + result.Counts(), result.Message(), true); });
       }},
      {"update_unreachable",
       [](TShooter& s) {
         s.Modal([] {
           TfrmError::ShowError(T("about.updateCheckFailed") + "\n" +
                                TF("update.unreachable", {TUpdateSettings().Host}));
         });
       }},
      {"main_window_narrowest",
       [](TShooter& s) {
         // Shown first and then shrunk to its minimum size, with the templates page in front.
         TMainWindowShot shot(s);
         shot.Form->show();
         shot.Form->resize(shot.Form->minimumSize());
         shot.Form->findChild<QTabWidget*>("pgMain")->setCurrentWidget(shot.Form->findChild<QWidget*>("tsTemplate"));
         s.Save(shot.Form.get());
       }},
      {"template_replace_question",
       [](TShooter& s) {
         s.Modal([&s] {
           ShowConfirmDialog(T("template.replaceTitle"),
                             TF("template.replaceOne", {s.Text("regional.xlsx", "区域汇总.xlsx")}),
                             T("template.replaceYes"), T("template.keep"), true);
         });
       }},
      {"template_replace_batch",
       [](TShooter& s) {
         // One entry names a template replaced by a file of a different case, the other a plain
         // name. The count passed is 2, matching the two entries.
         const std::vector<std::string> named = {TF("template.replaceBy", {"orders.txt", "Orders.TXT"}),
                                                 s.Text("regional.xlsx", "区域汇总.xlsx")};
         s.Modal([&named] {
           ShowChoiceDialog(T("template.replaceTitle"), TF("template.replaceN", {int64_t(2), NamedItemsList(named)}),
                            T("template.replaceYes"), T("template.keepImportRest"), T("common.cancel"));
         });
       }},
      {"datasource_edit_discard",
       [](TShooter& s) {
         // The real editor, closed after typing: its question over it.
         TfrmDataSourceEdit dlg;
         TDataSourceInfo info;
         info.Name = s.Text("Finance", "财务");
         info.DBType = "mssql";
         info.Host = "fin.example.com";
         // Once the editor is modal, the host is changed so the editor has an edit to lose. A
         // handler for the question that reject brings up is registered before reject is called.
         // The handler saves the question and answers Yes, which lets the editor close and Execute
         // return.
         WhenModal([&s, &dlg](QWidget*) {
           dlg.findChild<QLineEdit*>("edtHost")->setText("fin2.example.com");
           WhenModal([&s, &dlg](QWidget* question) {
             s.Save(question);
             question->findChild<QPushButton*>("btnYes")->click();
           }, &dlg);
           dlg.reject();
         });
         dlg.Execute(info);
       }},
      {"alias_edit_discard",
       [](TShooter& s) {
         TEditorShotWorld world(GetAppPaths());
         TfrmMarkerAliasEdit dlg;
         dlg.SetPreviewManagers(world.Aliases.get(), world.DataSets.get(), world.Sources.get());
         // Same sequence as the data source editor: the target is typed, the question handler
         // registered, reject called, and Yes clicked in the saved question.
         WhenModal([&s, &dlg](QWidget*) {
           dlg.findChild<QPlainTextEdit*>("mmoTarget")->setPlainText("{% sales.ROWCOUNT %}");
           WhenModal([&s, &dlg](QWidget* question) {
             s.Save(question);
             question->findChild<QPushButton*>("btnYes")->click();
           }, &dlg);
           dlg.reject();
         });
         dlg.ExecuteAdd(nullptr, world.Aliases.get());
       }},
      {"main_window_run_stopped",
       [](TShooter& s) {
         // After Abort: the status bar says what was stopped.
         TMainWindowShot shot(s);
         shot.Form->show();
         auto* pages = shot.Form->findChild<QTabWidget*>("pgMain");
         pages->setCurrentWidget(shot.Form->findChild<QWidget*>("tsTemplate"));
         auto* page = shot.Form->findChild<TfrmTemplate*>();
         auto* list = page->findChild<QTreeWidget*>("lvTemplates");
         // Selects the .txt template, whose run reads the slow data set, so the run is still going
         // when it is aborted after 300 ms.
         for (int i = 0; i < list->topLevelItemCount(); ++i)
           if (StdStr(list->topLevelItem(i)->text(tcName)) == s.Text("Delivery notes", "送货单"))
             list->setCurrentItem(list->topLevelItem(i));
         page->btnRunClick();
         QTest::qWait(300);
         // Aborting from the main window before the save puts the stopped run's message in its
         // status bar. The destructor then waits for workers.
         shot.Form->btnAbortClick();
         s.Save(shot.Form.get());
       }},
      {"main_window_running",
       [](TShooter& s) {
         TMainWindowShot shot(s);
         shot.Form->show();
         auto* pages = shot.Form->findChild<QTabWidget*>("pgMain");
         pages->setCurrentWidget(shot.Form->findChild<QWidget*>("tsTemplate"));
         auto* page = shot.Form->findChild<TfrmTemplate*>();
         auto* list = page->findChild<QTreeWidget*>("lvTemplates");
         // Same template as the stopped shot, but the window is saved while the run goes on and
         // only aborted afterwards.
         for (int i = 0; i < list->topLevelItemCount(); ++i)
           if (StdStr(list->topLevelItem(i)->text(tcName)) == s.Text("Delivery notes", "送货单"))
             list->setCurrentItem(list->topLevelItem(i));
         page->btnRunClick();
         QTest::qWait(300);  // the bar has moved on a little
         if (!page->IsRunning()) std::fprintf(stderr, "main_window_running: the run ended before the picture\n");
         s.Save(shot.Form.get());
         shot.Form->btnAbortClick();
       }},
  };
  return shots;
}

// Distinct colours up to two: a blank or failed grab has one.
bool HasTwoColours(const QImage& AImage) {
  if (AImage.isNull()) return false;
  const QRgb first = AImage.pixel(0, 0);
  for (int y = 0; y < AImage.height(); ++y)
    for (int x = 0; x < AImage.width(); ++x)
      if (AImage.pixel(x, y) != first) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Without an output folder the program prints its usage and exits with 2.
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);  // before FormsApp(), which then finds it
  // The folder is created with its parents; an existing one is kept, and each shot removes its own
  // old picture before running.
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(outDir);

  // The parameter dialog remembers values in a program folder of its own.
  TTempDir programDir;
  SetAppPaths(programDir.Paths());
  // The program's own icon beside it, as the build puts it beside the executable.
  std::filesystem::copy_file(BinDir() + "/icon.ico", programDir.File("icon.ico"));
  int failures = 0;
  // Each language gets its own pass over every shot: the language scope, the Qt translations, and
  // a parameter cache reset. The cache file is written with a remembered customer under the same
  // parameter name EveryParamControl uses in that language.
  for (TLanguage lang : {langEN, langZH}) {
    TLanguageScope scope(lang);
    InstallQtTranslations(lang);  // as the program does at start
    // The cache instance is dropped before the file is rewritten, so the cache reads this
    // language's file.
    TParamCache::FreeInstance();
    programDir.Write("param_cache.json", lang == langZH ? R"({"客户名称":"华东机电有限公司"})" : R"({"customer":"Acme Ltd."})");
    TShooter shooter(outDir, lang);
    for (const TShot& shot : Shots()) {
      shooter.Begin(shot.Name);
      // The old picture is removed first, so a file from an earlier run cannot pass the check when
      // the shot saved nothing.
      QFile::remove(shooter.FileFor(shot.Name));
      shot.Run(shooter);
      // Only the picture named after the shot is checked; any picture saved under another name by
      // a later Begin is not.
      const QString file = shooter.FileFor(shot.Name);
      const QImage image(file);
      if (image.isNull()) {
        std::fprintf(stderr, "missing: %s\n", qPrintable(file));
        ++failures;
      } else if (!HasTwoColours(image)) {
        std::fprintf(stderr, "one colour only: %s\n", qPrintable(file));
        ++failures;
      } else {
        std::printf("%s (%dx%d)\n", qPrintable(file), image.width(), image.height());
      }
    }
    // Freed again after the pass, so the next language starts with its own cache file.
    TParamCache::FreeInstance();
  }
  // Exits 1 when any picture in either language was missing or one colour, and 0 otherwise.
  return failures ? 1 : 0;
}
