#include "Forms/MainForm.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "AppConfig.h"
#include "Base/AppPaths.h"
#include "Base/IniFile.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/Translator.h"
#include "Engine/TemplateMgr.h"
#include "Forms/AboutForm.h"
#include "Forms/BackupCommands.h"
#include "Forms/ConfirmDialog.h"
#include "Forms/DataSetForm.h"
#include "Forms/DataSourceForm.h"
#include "Forms/FormUtils.h"
#include "Forms/MarkerAliasForm.h"
#include "Forms/MessageDialog.h"
#include "Forms/UpdateForm.h"

namespace {

constexpr int kClientWidth = 900;
// How long a window manager has to give the window the focus before it asks for attention.
constexpr int kActivateCheckMs = 500;
constexpr int kClientHeight = 600;
// The smallest window that still shows every button of the widest page (templates).
constexpr int kMinClientWidth = 820;
constexpr int kMinClientHeight = 420;
constexpr const char* kUISection = "UI";
constexpr const char* kActiveTabKey = "ActiveTab";

// A control that uses Left and Right itself: a text field moves its cursor, the menu
// bar in keyboard mode (after Alt) moves between its menus.
bool UsesArrowKeys(const QWidget* AWidget) {
  if (!AWidget) return false;
  // An empty search box has no cursor to move: the arrows go on switching pages, as
  // they did before the page change put the focus there.
  if (const auto* edit = qobject_cast<const QLineEdit*>(AWidget))
    return !(edit->text().isEmpty() && edit->objectName() == QLatin1String("edSearch"));
  if (qobject_cast<const QPlainTextEdit*>(AWidget) ||
      qobject_cast<const QTextEdit*>(AWidget) || qobject_cast<const QAbstractSpinBox*>(AWidget) ||
      qobject_cast<const QMenuBar*>(AWidget))
    return true;
  const auto* combo = qobject_cast<const QComboBox*>(AWidget);
  return combo && combo->isEditable();
}

QWidget* NewTabSheet(QTabWidget* APages, const char* AName) {
  auto* sheet = new QWidget(APages);
  sheet->setObjectName(AName);
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  APages->addTab(sheet, QString());
  return sheet;
}

}  // namespace

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
  setObjectName("frmMain");
  QFont f(QStringLiteral("Segoe UI"));
  f.setPixelSize(12);
  setFont(f);

  if (GetTranslator()) GetTranslator()->Register(this, [this] { TranslateUI(); });
  FDataSourceMgr = std::make_unique<TDataSourceMgr>();
  DataSrcMgr = FDataSourceMgr.get();
  FDataSetMgr = std::make_unique<TDataSetMgr>(FDataSourceMgr.get());
  FTemplateMgr = std::make_unique<TTemplateMgr>();
  InitUI();
  TranslateUI();

  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  setMinimumSize(kMinClientWidth, kMinClientHeight + menuBar()->sizeHint().height());
  CenterOnScreen(this);
  // Key preview: the window sees every key of its controls before they do, and before
  // Qt's "&" mnemonics (tab captions, menus, buttons) can act on it.
  qApp->installEventFilter(this);
}

TfrmMain::~TfrmMain() {
  qApp->removeEventFilter(this);
  QObject::disconnect(pgMain, nullptr, this, nullptr);
  if (GetTranslator()) GetTranslator()->Unregister(this);
  // The reused editors first: they hold records of the managers below.
  TfrmDataSource::FreeEditor();
  TfrmDataSet::FreeEditor();
  // The frames go before their tab sheets; the marker-alias manager after the pages
  // that show it and before the templates page; the managers last.
  delete FfrmDataSource;
  FfrmDataSource = nullptr;
  delete FfrmDataSet;
  FfrmDataSet = nullptr;
  delete FfrmMarkerAlias;
  FfrmMarkerAlias = nullptr;
  if (FOwnsAliasMgr) {
    delete AliasMgr;
    AliasMgr = nullptr;
  }
  delete FfrmTemplate;
  FfrmTemplate = nullptr;
  FTemplateMgr.reset();
  FDataSetMgr.reset();
  if (DataSrcMgr == FDataSourceMgr.get()) DataSrcMgr = nullptr;
  FDataSourceMgr.reset();
}

void TfrmMain::InitUI() {
  pnlClient = new QWidget(this);
  pnlClient->setObjectName("pnlClient");
  auto* layout = new QVBoxLayout(pnlClient);
  layout->setContentsMargins(0, 0, 0, 0);
  pgMain = new QTabWidget(pnlClient);
  pgMain->setObjectName("pgMain");
  layout->addWidget(pgMain);
  tsDataSource = NewTabSheet(pgMain, "tsDataSource");
  tsDataSet = NewTabSheet(pgMain, "tsDataSet");
  tsMarkerAlias = NewTabSheet(pgMain, "tsMarkerAlias");
  tsTemplate = NewTabSheet(pgMain, "tsTemplate");

  FfrmDataSource = new TfrmDataSource(tsDataSource, FDataSourceMgr.get(), FDataSetMgr.get());
  tsDataSource->layout()->addWidget(FfrmDataSource);
  FfrmDataSet = new TfrmDataSet(tsDataSet, FDataSourceMgr.get(), FDataSetMgr.get());
  tsDataSet->layout()->addWidget(FfrmDataSet);
  if (!AliasMgr) {
    AliasMgr = new TMarkerAliasMgr();
    FOwnsAliasMgr = true;
  }
  FfrmMarkerAlias = new TfrmMarkerAlias(tsMarkerAlias);
  tsMarkerAlias->layout()->addWidget(FfrmMarkerAlias);
  FfrmMarkerAlias->SetManager(AliasMgr);
  FfrmMarkerAlias->SetManagers(FDataSetMgr.get(), FDataSourceMgr.get());
  FfrmTemplate = new TfrmTemplate(tsTemplate, FTemplateMgr.get(), FDataSourceMgr.get(), FDataSetMgr.get(), AliasMgr,
                                  this);
  tsTemplate->layout()->addWidget(FfrmTemplate);

  pgMain->setCurrentWidget(tsDataSource);
  RestoreActiveTab();
  connect(pgMain, &QTabWidget::currentChanged, this, [this](int) { pgMainChange(); });

  // Created after pgMain, so it is drawn above it; raised again whenever it shows.
  BuildRunStatus(pnlClient);
  pnlClient->installEventFilter(this);
  setCentralWidget(pnlClient);
  BuildMenu();
}

void TfrmMain::BuildMenu() {
  menuBar()->setObjectName("mmMenu");
  miFile = menuBar()->addMenu(QString());
  miFile->setObjectName("miFile");
  miExit = miFile->addAction(QString());
  miExit->setObjectName("miExit");
  connect(miExit, &QAction::triggered, this, [this] { miExitClick(); });

  miTools = menuBar()->addMenu(QString());
  miTools->setObjectName("miTools");
  miExport = miTools->addAction(QString());
  miExport->setObjectName("miExport");
  connect(miExport, &QAction::triggered, this, [this] { miExportClick(); });
  miImport = miTools->addAction(QString());
  miImport->setObjectName("miImport");
  connect(miImport, &QAction::triggered, this, [this] { miImportClick(); });

  miHelp = menuBar()->addMenu(QString());
  miHelp->setObjectName("miHelp");
  miUpdate = miHelp->addMenu(QString());
  miUpdate->setObjectName("miUpdate");
  miCheckUpdate = miUpdate->addAction(QString());
  miCheckUpdate->setObjectName("miCheckUpdate");
  connect(miCheckUpdate, &QAction::triggered, this, [this] { miCheckUpdateClick(); });
  miAbout = miHelp->addAction(QString());
  miAbout->setObjectName("miAbout");
  connect(miAbout, &QAction::triggered, this, [this] { miAboutClick(); });
}

void TfrmMain::BuildRunStatus(QWidget* AParent) {
  pnlRunStatus = new QFrame(AParent);
  pnlRunStatus->setObjectName("pnlRunStatus");
  pnlRunStatus->setFrameStyle(QFrame::Panel | QFrame::Raised);
  pnlRunStatus->setLineWidth(2);
  pnlRunStatus->setAutoFillBackground(true);
  pnlRunStatus->setFixedSize(420, 120);
  pnlRunStatus->hide();

  lblRunStatus = new QLabel(pnlRunStatus);
  lblRunStatus->setObjectName("lblRunStatus");
  lblRunStatus->setGeometry(20, 18, 380, 20);
  lblRunStatus->setAlignment(Qt::AlignCenter);
  QFont bold = lblRunStatus->font();
  bold.setBold(true);
  bold.setPixelSize(16);
  lblRunStatus->setFont(bold);

  pbRunProgress = new QProgressBar(pnlRunStatus);
  pbRunProgress->setObjectName("pbRunProgress");
  pbRunProgress->setGeometry(40, 60, 340, 20);
  pbRunProgress->setTextVisible(false);
  pbRunProgress->setRange(0, 100);
  pbRunProgress->setValue(0);

  btnAbort = new QPushButton(pnlRunStatus);
  btnAbort->setObjectName("btnAbort");
  btnAbort->setGeometry(166, 88, 88, 26);
  connect(btnAbort, &QPushButton::clicked, this, [this] { btnAbortClick(); });
}

void TfrmMain::TranslateUI() {
  setWindowTitle(AppCaption());
  miFile->setTitle(QStr(T("main.menu.file")));
  miExit->setText(QStr(T("main.menu.exit")));
  miHelp->setTitle(QStr(T("main.menu.help")));
  miUpdate->setTitle(QStr(T("main.menu.update")));
  miCheckUpdate->setText(QStr(T("main.menu.checkUpdate")));
  miAbout->setText(QStr(T("main.menu.about")));
  miTools->setTitle(QStr(T("main.menu.tools")));
  miExport->setText(QStr(T("main.menu.export")));
  miImport->setText(QStr(T("main.menu.import")));
  pgMain->setTabText(pgMain->indexOf(tsDataSource), QStr(T("main.nav.dataSources")));
  pgMain->setTabText(pgMain->indexOf(tsDataSet), QStr(T("main.nav.dataSets")));
  pgMain->setTabText(pgMain->indexOf(tsMarkerAlias), QStr(T("main.nav.markerAliases")));
  pgMain->setTabText(pgMain->indexOf(tsTemplate), QStr(T("main.nav.reports")));
  lblRunStatus->setText(QStr(T("report.generating")));
  btnAbort->setText(QStr(T("common.abort")));
  pgMain->update();
}

QString TfrmMain::BringToFront() {
  // Restored when minimised; a window that was maximised stays so.
  if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
  // A dialog open over the window stays in front of it and keeps the keys.
  QWidget* modal = QApplication::activeModalWidget();
  QPointer<QWidget> front = modal && modal != this ? modal : this;
  if (front != this) {
    front->raise();
    front->activateWindow();
  }
  // A window manager may refuse the focus to a program the user is not working in: the
  // window then asks for attention (its taskbar entry is marked) rather than give no sign.
  QTimer::singleShot(kActivateCheckMs, this, [front] {
    if (front && !front->isActiveWindow()) QApplication::alert(front);
  });
  return windowTitle();
}

void TfrmMain::RestoreActiveTab() {
  std::string name;
  try {
    name = TIniFile(GetConfigFile()).ReadString(kUISection, kActiveTabKey, "");
  } catch (...) {
    name.clear();  // an unreadable settings file counts as no stored page
  }
  if (name.empty()) return;
  for (int i = 0; i < pgMain->count(); ++i)
    if (StdStr(pgMain->widget(i)->objectName()) == name) {
      pgMain->setCurrentIndex(i);
      return;
    }
}

void TfrmMain::SaveActiveTab() {
  QWidget* page = pgMain->currentWidget();
  if (!page) return;
  try {
    TIniFile ini(GetConfigFile());
    ini.WriteString(kUISection, kActiveTabKey, StdStr(page->objectName()));
    ini.UpdateFile();
  } catch (...) {
    // A view setting that cannot be written is dropped without a word.
  }
}

void TfrmMain::FocusActivePageSearch() {
  QWidget* page = pgMain->currentWidget();
  if (page == tsDataSource && FfrmDataSource)
    FfrmDataSource->SetSearchFocus();
  else if (page == tsDataSet && FfrmDataSet)
    FfrmDataSet->SetSearchFocus();
  else if (page == tsMarkerAlias && FfrmMarkerAlias)
    FfrmMarkerAlias->SetSearchFocus();
  else if (page == tsTemplate && FfrmTemplate)
    FfrmTemplate->SetSearchFocus();
}

void TfrmMain::pgMainChange() {
  FocusActivePageSearch();
  SaveActiveTab();
}

void TfrmMain::SetActivePage(int AIndex) {
  // A change of page runs pgMainChange through currentChanged; staying on the same page
  // runs it here, so that it runs once either way.
  if (AIndex != pgMain->currentIndex())
    pgMain->setCurrentIndex(AIndex);
  else
    pgMainChange();
}

void TfrmMain::showEvent(QShowEvent* AEvent) {
  QMainWindow::showEvent(AEvent);
  if (AEvent->spontaneous()) return;
  TranslateUI();
  pgMainChange();
  CenterRunStatus();
  if (!FShownOnce) {
    FShownOnce = true;
    // After the window is up, not inside its show.
    QTimer::singleShot(0, this, [this] { ShowDecryptNotices(); });
  }
}

void TfrmMain::closeEvent(QCloseEvent* AEvent) {
  // A report run asks first: No keeps the window and the run. A marker scan and the
  // connection test of the data-source page stop without asking. Their aborts cancel
  // what their workers run, so the shut-down's wait ends soon; a worker's late end
  // finds nothing.
  if (FfrmTemplate && FfrmTemplate->IsReportRunning() && !ShowConfirmDialog("", T("main.quitDuringRun"), "", "", true)) {
    AEvent->ignore();
    return;
  }
  if (FfrmTemplate && FfrmTemplate->IsRunning()) FfrmTemplate->AbortReport();
  if (FfrmDataSource && FfrmDataSource->IsBusy()) FfrmDataSource->btnAbortProgressClick();
  QMainWindow::closeEvent(AEvent);
}

void TfrmMain::ShowDecryptNotices() {
  if (!FDataSourceMgr) return;
  std::vector<std::string> notices = FDataSourceMgr->TakeDecryptNotices();
  // An alias file that could not be read starts the program without aliases: said once.
  if (AliasMgr && AliasMgr->LoadFailed()) notices.push_back(TF("alias.fileUnreadable", {AliasMgr->FileName()}));
  if (notices.empty()) return;
  std::string text;
  for (const std::string& n : notices) {
    if (!text.empty()) text += "\n\n";
    text += n;
  }
  ShowInfoDialog(text);
}

void TfrmMain::CenterRunStatus() {
  pnlRunStatus->move((pnlClient->width() - pnlRunStatus->width()) / 2,
                     (pnlClient->height() - pnlRunStatus->height()) / 2);
}

void TfrmMain::SetReportRunning(bool ARunning) {
  for (QMenu* menu : {miFile, miTools, miHelp}) menu->menuAction()->setEnabled(!ARunning);
  pgMain->setEnabled(!ARunning);
  pnlRunStatus->setVisible(ARunning);
  if (ARunning) {
    CenterRunStatus();
    pnlRunStatus->raise();
    pbRunProgress->setRange(0, 100);
    pbRunProgress->setValue(0);
  }
  pnlRunStatus->repaint();
}

void TfrmMain::UpdateRunProgress(int32_t APos, int32_t AMax) {
  if (AMax < 1) return;
  pbRunProgress->setMaximum(AMax);
  pbRunProgress->setValue(APos);
  pbRunProgress->repaint();
}

void TfrmMain::CheckForUpdates() { ::CheckForUpdates(this, LoadUpdateSettings(GetAppPaths().ConfigIni())); }

void TfrmMain::miExitClick() { close(); }

void TfrmMain::miExportClick() {
  DoExport(this, TBackupManagers{FDataSourceMgr.get(), FDataSetMgr.get(), FTemplateMgr.get(), AliasMgr});
}

void TfrmMain::miImportClick() {
  DoImport(this, TBackupManagers{FDataSourceMgr.get(), FDataSetMgr.get(), FTemplateMgr.get(), AliasMgr},
           [this] { RefreshPages(); });
}

void TfrmMain::RefreshPages() {
  FfrmDataSource->RefreshList(-1);
  FfrmDataSet->RefreshList(-1);
  FfrmMarkerAlias->RefreshList("");
  FfrmTemplate->RefreshList();
}

void TfrmMain::miCheckUpdateClick() { CheckForUpdates(); }

void TfrmMain::miAboutClick() { ShowAboutForm(this, LoadUpdateSettings(GetAppPaths().ConfigIni())); }

void TfrmMain::btnAbortClick() {
  if (FfrmTemplate) FfrmTemplate->AbortReport();
}

TfrmMain::TKeyAction TfrmMain::KeyActionFor(const QKeyEvent* AEvent, int& APage) const {
  if (pgMain->currentIndex() < 0) return TKeyAction::Pass;
  const Qt::KeyboardModifiers mods = AEvent->modifiers() & ~Qt::KeypadModifier;
  const bool noMod = mods == Qt::NoModifier;
  const bool alt = mods.testFlag(Qt::AltModifier);
  const int key = AEvent->key();
  const bool letter = key >= Qt::Key_A && key <= Qt::Key_Z;
  // Left and Right switch pages from lists and buttons; the control that has the focus
  // gets them when it uses them itself (the key may reach this filter again through
  // its parents).
  const bool arrow = noMod && (key == Qt::Key_Left || key == Qt::Key_Right) && !UsesArrowKeys(QApplication::focusWidget());

  if (FfrmTemplate && FfrmTemplate->IsRunning()) {
    if (alt && key == Qt::Key_A) return TKeyAction::Abort;
    if (arrow || (alt && letter)) return TKeyAction::Swallow;
    return TKeyAction::Pass;
  }
  if (arrow) return key == Qt::Key_Left ? TKeyAction::PrevPage : TKeyAction::NextPage;
  if (alt && key == Qt::Key_X) return TKeyAction::SearchFocus;
  if (alt && letter) {
    const QString accel = QStringLiteral("&") + QChar(key);
    for (int i = 0; i < pgMain->count(); ++i)
      if (pgMain->tabText(i).contains(accel, Qt::CaseSensitive)) {
        APage = i;
        return TKeyAction::GotoPage;
      }
  }
  return TKeyAction::Pass;
}

void TfrmMain::FormKeyDown(TKeyAction AAction, int APage) {
  const int count = pgMain->count();
  switch (AAction) {
    case TKeyAction::Abort:
      btnAbortClick();
      break;
    case TKeyAction::PrevPage:
      SetActivePage((pgMain->currentIndex() + count - 1) % count);
      break;
    case TKeyAction::NextPage:
      SetActivePage((pgMain->currentIndex() + 1) % count);
      break;
    case TKeyAction::SearchFocus:
      FocusActivePageSearch();
      break;
    case TKeyAction::GotoPage:
      SetActivePage(APage);
      break;
    case TKeyAction::Swallow:
    case TKeyAction::Pass:
      break;
  }
}

bool TfrmMain::eventFilter(QObject* AWatched, QEvent* AEvent) {
  const QEvent::Type type = AEvent->type();
  if (AWatched == pnlClient && type == QEvent::Resize) {
    CenterRunStatus();
    return false;
  }
  if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
  auto* widget = qobject_cast<QWidget*>(AWatched);
  if (!widget || widget->window() != this) return false;
  auto* key = static_cast<QKeyEvent*>(AEvent);
  int page = -1;
  const TKeyAction action = KeyActionFor(key, page);
  if (action == TKeyAction::Pass) return false;
  key->accept();
  // An accepted override keeps mnemonics and shortcuts off this key; the key press
  // that follows comes back here and acts.
  if (type == QEvent::KeyPress) FormKeyDown(action, page);
  return true;
}
