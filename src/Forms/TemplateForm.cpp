#include "Forms/TemplateForm.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <utility>

#include "Base/AppPaths.h"
#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Core/FileErrorText.h"
#include "Core/FileSizeText.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/ParamCache.h"
#include "Core/TemplateList.h"
#include "Core/NameProblem.h"
#include "Core/Translator.h"
#include "Engine/ReportRun.h"
#include "Engine/TemplateMgr.h"
#include "Forms/BackgroundTaskQt.h"
#include "Forms/ConfirmDialog.h"
#include "Forms/DragSelectHelperQt.h"
#include "Forms/ErrorForm.h"
#include "Forms/ErrorText.h"
#include "Forms/FormUtils.h"
#include "Forms/ListPage.h"
#include "Forms/ListViewHelpers.h"
#include "Forms/MessageDialog.h"
#include "Forms/ParamInputForm.h"
#include "Forms/PathDialog.h"
#include "Forms/QtTranslations.h"
#include "Forms/RecentFolder.h"
#include "Forms/RenameDialog.h"

namespace {

constexpr int kIdRole = Qt::UserRole;
constexpr int kFileNameRole = Qt::UserRole + 1;
const char* const kTemplateSortKeyPrefix = "Template";
const std::vector<int> kTemplateColumnWidths = {40, 120, 80, 80};

// The workers' synchronous calls into one page, dropped once the page is gone: an
// aborted run may still report progress after its page and run control were freed.
// Shared with the run's worker, so it lives as long as either of them.
class TPageUIThreadCall : public IUIThreadCall {
 public:
  // Made on the UI thread, so the shared call's receiver lives there.
  explicit TPageUIThreadCall(std::weak_ptr<int> AAlive) : FAlive(std::move(AAlive)), FBase(UIThreadCall()) {}
  void CallSync(const std::function<void()>& AProc) override {
    // expired() is read on the UI thread, where the page is destroyed.
    FBase.CallSync([this, &AProc] {
      if (!FAlive.expired()) AProc();
    });
  }

 private:
  const std::weak_ptr<int> FAlive;
  IUIThreadCall& FBase;
};

int64_t FileSizeOf(const std::string& APath) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(APath, ec);
  return ec ? -1 : int64_t(size);
}

std::string ParentFolder(const std::string& APath) { return std::filesystem::path(APath).parent_path().string(); }

// The three kinds of templates the list shows; ".xls", which is refused, is not offered.
QStringList ImportFilters() {
  return {FileFilter("filter.templates", "*.xlsx *.docx *.txt"), FileFilter("filter.workbooks", "*.xlsx"),
          FileFilter("filter.documents", "*.docx"), FileFilter("filter.text", "*.txt"),
          FileFilter("filter.allFiles", "*")};
}
const char* const kTemplateImportFolder = "TemplateImport";

}  // namespace

TfrmTemplate::TfrmTemplate(QWidget* AOwner, TTemplateMgr* ATemplateMgr, TDataSourceMgr* ADataSourceMgr,
                           TDataSetMgr* ADataSetMgr, TMarkerAliasMgr* AAliasMgr, IRunStatusHost* AHost)
    : QWidget(AOwner),
      FTemplateMgr(ATemplateMgr),
      FDataSourceMgr(ADataSourceMgr),
      FDataSetMgr(ADataSetMgr),
      FAliasMgr(AAliasMgr ? AAliasMgr : AliasMgr),
      FHost(AHost),
      FAlive(std::make_shared<int>(0)),
      FUIThread(std::make_shared<TPageUIThreadCall>(FAlive)) {
  setObjectName("frmTemplate");
  BuildUI();
  TRunEnv env(GetAppPaths(), *FDataSourceMgr, *FDataSetMgr, *FTemplateMgr);
  env.Aliases = FAliasMgr;
  env.ParamCache = []() -> TParamCache& { return TParamCache::Instance(); };
  IReportRunView& view = *this;
  IFileLauncher& launcher = *this;
  FRunControl = std::make_unique<TReportRunControl>(view, launcher, std::move(env));
  LoadSortState();
  FDragSelect = std::make_unique<TDragSelectHelper>(lvTemplates);
  if (TTranslator* tr = GetTranslator()) tr->Register(this, [this] { TranslateUI(); });
  TranslateUI();  // ends with RefreshList
  PostAsyncAutoFit();
}

TfrmTemplate::~TfrmTemplate() {
  FAlive.reset();
  SetBusyCursor(false);
  FDragSelect.reset();
  if (TTranslator* tr = GetTranslator()) tr->Unregister(this);
}

void TfrmTemplate::BuildUI() {
  resize(760, 540);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pnlTop = MakeButtonRow(this);
  btnImport = MakeListButton(pnlTop, "btnImport", 10);
  btnRename = MakeListButton(pnlTop, "btnRename", 100);
  btnDelete = MakeListButton(pnlTop, "btnDelete", 190);
  btnRefresh = MakeListButton(pnlTop, "btnRefresh", 280);
  btnRun = MakeListButton(pnlTop, "btnRun", 370);
  btnScanMarkers = MakeListButton(pnlTop, "btnScanMarkers", 460, 100);
  btnOpenInExcel = MakeListButton(pnlTop, "btnOpenInExcel", 570, 110);
  btnOpenFolder = MakeListButton(pnlTop, "btnOpenFolder", 690, 100);
  layout->addWidget(pnlTop);
  pnlSearch = MakeSearchBar(this, lblFilter, edSearch);
  layout->addWidget(pnlSearch);

  // Kept for the layout of the page; the main window's run-status panel shows progress.
  pnlProgress = new QWidget(this);
  pnlProgress->setObjectName("pnlProgress");
  pnlProgress->setFixedHeight(22);
  auto* progressLayout = new QHBoxLayout(pnlProgress);
  progressLayout->setContentsMargins(4, 2, 4, 2);
  pbProgress = new QProgressBar(pnlProgress);
  pbProgress->setObjectName("pbProgress");
  pbProgress->setTextVisible(false);
  progressLayout->addWidget(pbProgress);
  pnlProgress->hide();
  layout->addWidget(pnlProgress);

  lvTemplates = MakeListView(this, "lvTemplates");
  layout->addWidget(lvTemplates, 1);
  FKeys = new TListPageKeys(pnlTop, edSearch, lvTemplates, [this] { lvTemplatesDblClick(); });
  // The button, so that a locked page (a run) ignores the key as it ignores the click.
  FKeys->OnDelete = [this] { btnDelete->click(); };
  FKeys->OnRename = [this] { btnRename->click(); };

  auto guarded = [this](void (TfrmTemplate::*AHandler)()) {
    return [this, AHandler] {
      try {
        (this->*AHandler)();
      } catch (const std::exception& e) {
        SetBusyCursor(false);
        ShowCommandError(e);
      }
    };
  };
  connect(btnImport, &QPushButton::clicked, this, guarded(&TfrmTemplate::btnImportClick));
  connect(btnRename, &QPushButton::clicked, this, guarded(&TfrmTemplate::btnRenameClick));
  connect(btnDelete, &QPushButton::clicked, this, guarded(&TfrmTemplate::btnDeleteClick));
  connect(btnRefresh, &QPushButton::clicked, this, guarded(&TfrmTemplate::btnRefreshClick));
  connect(btnRun, &QPushButton::clicked, this, guarded(&TfrmTemplate::btnRunClick));
  connect(btnScanMarkers, &QPushButton::clicked, this, guarded(&TfrmTemplate::btnScanMarkersClick));
  connect(btnOpenInExcel, &QPushButton::clicked, this, guarded(&TfrmTemplate::btnOpenInExcelClick));
  connect(btnOpenFolder, &QPushButton::clicked, this, guarded(&TfrmTemplate::btnOpenFolderClick));
  connect(edSearch, &QLineEdit::textChanged, this, [this](const QString& AText) {
    FSearchText = StrUtils::LowerCase(StdStr(AText));
    ApplyFilter();
  });
  connect(lvTemplates, &QTreeWidget::itemDoubleClicked, this, guarded(&TfrmTemplate::lvTemplatesDblClick));
  connect(lvTemplates->header(), &QHeaderView::sectionClicked, this, &TfrmTemplate::lvTemplatesColumnClick);
  connect(lvTemplates, &QTreeWidget::itemSelectionChanged, this, &TfrmTemplate::UpdateButtonState);
}

void TfrmTemplate::TranslateUI() {
  btnImport->setText(QStr(T("common.import")));
  btnRename->setText(QStr(T("common.rename")));
  btnDelete->setText(QStr(T("common.delete")));
  btnRefresh->setText(QStr(T("common.refresh")));
  btnRun->setText(QStr(T("common.run")));
  btnScanMarkers->setText(QStr(T("button.scanMarkers")));
  btnOpenInExcel->setText(QStr(T("template.openInExcel")));
  btnOpenFolder->setText(QStr(T("template.openFolder")));
  edSearch->setPlaceholderText(QStr(T("common.search")));
  lblFilter->setText(QStr(T("common.filter")));
  FColCaptionKeys = {"common.rowNum", "template.name", "template.fileSize", "template.fileExt"};
  SetListColumns(lvTemplates, FColCaptionKeys, kTemplateColumnWidths, FSort);
  RefreshList();
}

void TfrmTemplate::LoadSortState() { ::LoadSortState(GetAppPaths().ViewSettingsFile(), kTemplateSortKeyPrefix, FSort); }

void TfrmTemplate::SaveSortState() { ::SaveSortState(GetAppPaths().ViewSettingsFile(), kTemplateSortKeyPrefix, FSort); }

// ----------------------------------------------------------------- list

void TfrmTemplate::RefreshList(const std::string& ASelectFileName) {
  std::vector<TTemplateInfo> all = FTemplateMgr->GetAll();
  if (FSort.Col >= 0) {
    const int32_t col = FSort.Col;
    const bool asc = FSort.Asc;
    SortListItems(all, [col, asc](const TTemplateInfo& a, const TTemplateInfo& b) {
      return CompareTemplateItems(a, b, col, asc);
    });
  }
  FAllItems.clear();
  FAllItems.reserve(all.size());
  for (TTemplateInfo& info : all) {
    TTemplateRow row;
    row.FileSize = FileSizeOf(info.FilePath);
    row.Search = MakeSearchTarget(TemplateSearchFields(info));
    row.Info = std::move(info);
    FAllItems.push_back(std::move(row));
  }
  // The row asked for is shown and selected: a search that would hide it is cleared, so
  // that the selection never stays on an older row that Run would then run.
  if (!ASelectFileName.empty() && !FSearchText.empty()) {
    for (const TTemplateRow& row : FAllItems)
      if (row.Info.FileName == ASelectFileName && !MatchSearchTarget(FSearchText, row.Search)) {
        const QSignalBlocker block(edSearch);
        edSearch->clear();
        FSearchText.clear();
        break;
      }
  }
  ApplyFilter(ASelectFileName);
}

void TfrmTemplate::ApplyFilter(const std::string& ASelectFileName) {
  lvTemplates->setUpdatesEnabled(false);
  {
    const QSignalBlocker block(lvTemplates);  // one button update after the fill, not one per row
    lvTemplates->clear();
    QList<QTreeWidgetItem*> items;
    QTreeWidgetItem* selected = nullptr;
    int shown = 0;
    for (const TTemplateRow& row : FAllItems) {
      if (!FSearchText.empty() && !MatchSearchTarget(FSearchText, row.Search)) continue;
      auto* item = new QTreeWidgetItem(QStringList{QString::number(++shown), QStr(row.Info.Name),
                                                   QStr(FormatFileSize(row.FileSize)),
                                                   QStr(TemplateFileExt(row.Info))});
      item->setData(0, kIdRole, row.Info.ID);
      item->setData(0, kFileNameRole, QStr(row.Info.FileName));
      if (!row.Info.NameWarning.empty()) {  // a name put in by hand: shown with its bytes, and why
        item->setText(1, QStr(StrUtils::ShowableText(row.Info.Name)));
        item->setIcon(1, style()->standardIcon(QStyle::SP_MessageBoxWarning));
        item->setToolTip(1, QStr(TF("template.nameWarning", {row.Info.NameWarning})));
      }
      if (!selected && !ASelectFileName.empty() && row.Info.FileName == ASelectFileName) selected = item;
      items << item;
    }
    lvTemplates->addTopLevelItems(items);
    if (!items.isEmpty()) lvTemplates->setCurrentItem(selected ? selected : items.first());
    if (selected) lvTemplates->scrollToItem(selected);
  }
  ListViewAutoFit(lvTemplates);
  lvTemplates->setUpdatesEnabled(true);
  UpdateButtonState();
}

void TfrmTemplate::UpdateButtonState() {
  const bool one = ListSelectedCount(lvTemplates) == 1;
  btnRename->setEnabled(one);
  btnRun->setEnabled(one);
  btnScanMarkers->setEnabled(one);
  btnOpenInExcel->setEnabled(one);
}

int32_t TfrmTemplate::GetSelectedID() const {
  const int32_t row = ListIndexRow(lvTemplates);
  if (row < 0 || row >= lvTemplates->topLevelItemCount()) return -1;
  return lvTemplates->topLevelItem(row)->data(0, kIdRole).toInt();
}

bool TfrmTemplate::RowStillNamesItsFile(int32_t ARow, TTemplateInfo& AInfo) {
  const QTreeWidgetItem* item = lvTemplates->topLevelItem(ARow);
  const int32_t id = item->data(0, kIdRole).toInt();
  const std::string fileName = StdStr(item->data(0, kFileNameRole).toString());
  return FTemplateMgr->Get(id, AInfo) && AInfo.FileName == fileName;
}

bool TfrmTemplate::SelectedTemplate(TTemplateInfo& AInfo) {
  const int32_t row = ListIndexRow(lvTemplates);
  if (row < 0) {
    ShowSelectFirst();
    return false;
  }
  if (RowStillNamesItsFile(row, AInfo)) return true;
  // The folder changed since the list was filled: the row's id may name another file now.
  RefreshList();
  ShowSelectFirst();
  return false;
}

void TfrmTemplate::ShowSelectFirst() { ShowInfoDialog(T("template.selectFirst")); }

void TfrmTemplate::PostAsyncAutoFit() {
  QTimer::singleShot(0, this, [this] { ListViewAutoFit(lvTemplates); });
}

void TfrmTemplate::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  if (!FShownOnce) {
    FShownOnce = true;
    PostAsyncAutoFit();
  }
}

void TfrmTemplate::lvTemplatesColumnClick(int ACol) {
  FSort.ColumnClick(ACol);
  SetSortCaptions(lvTemplates, FColCaptionKeys, FSort);
  RefreshList();
  SaveSortState();
}

void TfrmTemplate::SetSearchFocus() { FocusSearchBox(this, edSearch); }

// ----------------------------------------------------------------- commands

void TfrmTemplate::btnImportClick() {
  QFileDialog dlg(this, QStr(T("template.import")), QStr(RecentFolder(kTemplateImportFolder)));
  dlg.setObjectName("dlgImport");
  dlg.setNameFilters(ImportFilters());
  UseQtDialogInWindowLanguage(dlg);
  dlg.setFileMode(QFileDialog::ExistingFiles);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  std::vector<std::string> paths;
  for (const QString& file : dlg.selectedFiles()) paths.push_back(StdStr(file));
  RememberRecentFolder(kTemplateImportFolder, paths.front());
  if (!KeepOrReplace(paths) || paths.empty()) return;
  const std::vector<TTemplateImport> imported = FTemplateMgr->ImportTemplates(paths);
  std::string firstIn;
  std::vector<std::pair<std::string, std::exception_ptr>> failed;
  for (const TTemplateImport& r : imported) {
    if (r.Failure) failed.emplace_back(std::filesystem::path(r.SourcePath).filename().string(), r.Failure);
    else if (firstIn.empty()) firstIn = r.Info.FileName;
  }
  if (!firstIn.empty()) {
    RefreshList(firstIn);
    lvTemplates->setFocus(Qt::OtherFocusReason);  // Enter runs the imported row
  }
  if (failed.empty()) return;
  if (imported.size() == 1) {
    ShowImportFailure(failed.front().second);
    return;
  }
  // One box for the batch: each file that stayed out, with why.
  std::string detail;
  for (const auto& [name, why] : failed) detail += TF("template.importFailedFile", {name, ImportFailureText(why)}) + "\n";
  ShowInfoDialog(TF("template.importFailedSome", {int64_t(failed.size()), int64_t(imported.size())}), detail, true, this);
}

bool TfrmTemplate::KeepOrReplace(std::vector<std::string>& APaths) {
  const std::vector<std::string> replaced = FTemplateMgr->FilesReplacedBy(APaths);
  std::vector<std::pair<std::string, std::string>> clashes;  // the library's file, the chosen file's name
  for (size_t i = 0; i < APaths.size(); ++i)
    if (!replaced[i].empty())
      clashes.emplace_back(StrUtils::ShowableText(replaced[i]),
                           StrUtils::ShowableText(std::filesystem::path(APaths[i]).filename().string()));
  if (clashes.empty()) return true;
  std::string question;
  if (clashes.size() == 1) {
    const auto& [library, chosen] = clashes.front();
    question = library == chosen ? TF("template.replaceOne", {library}) : TF("template.replaceOneAs", {library, chosen});
  } else {
    std::vector<std::string> named;
    for (const auto& [library, chosen] : clashes)
      named.push_back(library == chosen ? library : TF("template.replaceBy", {library, chosen}));
    question = TF("template.replaceN", {int64_t(named.size()), NamedItemsList(named)});
  }
  // Keeping the library's files is the default answer: Enter never replaces one.
  TfrmConfirmDialog::TAnswer answer;
  if (clashes.size() < APaths.size())
    answer = ShowChoiceDialog(T("template.replaceTitle"), question, T("template.replaceYes"),
                              T("template.keepImportRest"), T("common.cancel"));
  else
    answer = ShowConfirmDialog(T("template.replaceTitle"), question, T("template.replaceYes"), T("template.keep"), true)
                 ? TfrmConfirmDialog::caYes
                 : TfrmConfirmDialog::caCancel;
  if (answer == TfrmConfirmDialog::caCancel) return false;
  if (answer == TfrmConfirmDialog::caNo) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < APaths.size(); ++i)
      if (replaced[i].empty()) rest.push_back(APaths[i]);
    APaths = std::move(rest);
  }
  return true;
}

std::string TfrmTemplate::ImportFailureText(const std::exception_ptr& AFailure) {
  try {
    std::rethrow_exception(AFailure);
  } catch (const ETemplateRefused& e) {
    return TemplateFaultText(e);
  } catch (const EFileError& e) {
    return FileErrorText(e);  // with the system's reason
  } catch (const std::exception& e) {
    return e.what();
  }
}

void TfrmTemplate::ShowImportFailure(const std::exception_ptr& AFailure) {
  try {
    std::rethrow_exception(AFailure);
  } catch (const ETemplateRefused& e) {
    ShowMessage(T("template.importFailed") + "\n\n" + TemplateFaultText(e), this);
  } catch (const std::exception&) {
    ShowInfoDialog(T("template.importFailed"), ImportFailureText(AFailure), true, this);
  }
}

void TfrmTemplate::btnRenameClick() {
  TTemplateInfo info;
  if (!SelectedTemplate(info)) return;
  std::string name = info.Name;
  std::string renamed;  // the new file name
  // A refused name keeps the dialog open with the text as typed.
  auto accept = [this, &info, &renamed](const std::string& AName) {
    QWidget* dlg = QApplication::activeModalWidget();
    // Why a name is none: empty, or blank or invisible only. One that reads as another
    // file's name the library refuses below, as an import does.
    if (const std::string problem = NameProblem(AName, {}); !problem.empty()) {
      ShowMessage(problem, dlg);
      return false;
    }
    if (const std::string holder = FTemplateMgr->NameTakenBy(AName, info.FileName); !holder.empty()) {
      ShowMessage(TF("template.nameTaken", {StrUtils::Trim(AName), holder}), dlg);
      return false;
    }
    // The library lists the folder anew to check the name: the row's template is found
    // again by its file name.
    TTemplateInfo current;
    for (const TTemplateInfo& t : FTemplateMgr->GetAll())
      if (t.FileName == info.FileName) current = t;
    bool done = false;
    try {
      done = current.ID >= 1 && FTemplateMgr->Rename(current.ID, AName);
    } catch (const ETemplateRefused& e) {
      ShowMessage(TemplateFaultText(e), dlg);  // the character the name may not hold
      return false;
    }
    if (!done) {
      ShowMessage(T("template.renameDuplicate"), dlg);
      return false;
    }
    renamed = StrUtils::Trim(AName) + TemplateFileExt(info);
    return true;
  };
  if (!ShowRenameDialog(T("template.rename"), T("template.renamePrompt"), name, accept)) return;
  RefreshList(renamed);
}

void TfrmTemplate::btnDeleteClick() {
  std::vector<int> rows;
  for (const QModelIndex& index : lvTemplates->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> fileNames, shown;
  for (int row : rows) {
    fileNames.push_back(StdStr(lvTemplates->topLevelItem(row)->data(0, kFileNameRole).toString()));
    shown.push_back(StrUtils::ShowableText(fileNames.back()));
  }
  if (fileNames.empty()) {
    ShowSelectFirst();
    return;
  }
  // Named by file: templates of one name and different kinds live side by side.
  if (!ConfirmDelete("", "template.deleteConfirmOne", "template.deleteConfirmN", shown)) return;
  // Ids are renumbered by every listing: the files are found by name in a new one, so a
  // delete never hits a file that took a row's old id.
  std::map<std::string, int32_t> ids;
  for (const TTemplateInfo& t : FTemplateMgr->GetAll()) ids[t.FileName] = t.ID;
  std::string failed;
  for (const std::string& name : fileNames) {
    auto it = ids.find(name);
    if (it == ids.end()) continue;  // gone already
    if (!FTemplateMgr->Remove(it->second)) failed += (failed.empty() ? "" : ", ") + name;
  }
  RefreshList();
  if (!failed.empty()) ShowInfoDialog(TF("template.deleteFailed", {failed}));
}

void TfrmTemplate::btnRefreshClick() { RefreshList(); }

void TfrmTemplate::lvTemplatesDblClick() { btnRunClick(); }

void TfrmTemplate::btnOpenInExcelClick() {
  TTemplateInfo info;
  if (!SelectedTemplate(info)) return;
  if (FileUtils::FileExists(info.FilePath)) OpenPath(info.FilePath, this);
}

void TfrmTemplate::btnOpenFolderClick() {
  TTemplateInfo info;
  if (!SelectedTemplate(info)) return;
  if (FileUtils::DirectoryExists(ParentFolder(info.FilePath))) RevealPath(info.FilePath, this);
}

// ----------------------------------------------------------------- marker scan

void TfrmTemplate::btnScanMarkersClick() {
  if (IsRunning()) return;
  TTemplateInfo info;
  if (!SelectedTemplate(info)) return;
  auto scan = std::make_shared<TScanContext>();
  scan->Info = std::move(info);
  FScan = scan;
  SetUIRunning(true);
  TTemplateMgr* templates = FTemplateMgr;
  const TMarkerAliasMgr* aliases = FAliasMgr;
  try {
    scan->Handle = RunInBG(
        this, nullptr,
        [scan, templates, aliases](TBackgroundHandle& AHandle) {
          if (AHandle.Aborted) return;
          // Read, named and refused as a run reads it.
          RescanTemplate(scan->Info, *templates, aliases, &AHandle.Aborted);
          scan->MarkerCount = int32_t(scan->Info.Markers.size());
        },
        [this, scan](const std::shared_ptr<TBackgroundHandle>& AHandle) { DoScanMarkersDone(scan, AHandle); },
        true);
  } catch (...) {
    FScan.reset();
    SetUIRunning(false);
    throw;
  }
  FRunControl->SetScanHandle(scan->Handle, true);
}

void TfrmTemplate::DoScanMarkersDone(const std::shared_ptr<TScanContext>& AScan,
                                     const std::shared_ptr<TBackgroundHandle>& AHandle) {
  if (AScan != FScan) return;  // aborted, and perhaps a newer scan works: nothing of it is touched
  FScan.reset();
  FRunControl->SetScanHandle(nullptr, false);
  SetUIRunning(false);
  if (!AHandle->Aborted && AScan->MarkerCount >= 0) ShowInfoDialog(TF("template.markersFound", {AScan->MarkerCount}));
}

// ----------------------------------------------------------------- run

bool TfrmTemplate::IsRunning() const { return FRunControl->IsRunning() || FScan != nullptr; }

bool TfrmTemplate::IsReportRunning() const { return FRunControl->IsRunning(); }

void TfrmTemplate::btnRunClick() {
  if (IsRunning()) return;
  // A row whose id now names another file is refused (and the list filled again) before
  // the run looks the id up.
  TTemplateInfo info;
  const int32_t row = ListIndexRow(lvTemplates);
  if (row >= 0 && !RowStillNamesItsFile(row, info)) {
    RefreshList();
    ShowSelectFirst();
    return;
  }
  SetBusyCursor(true);
  try {
    FRunControl->btnRunClick();
  } catch (const std::exception& e) {
    SetBusyCursor(false);
    ShowCommandError(e);
    return;
  }
  if (!FRunControl->IsRunning()) SetBusyCursor(false);
}

void TfrmTemplate::AbortReport() { HandleReportAbortClick(); }

void TfrmTemplate::HandleReportAbortClick() {
  const bool running = IsRunning();
  // The scan's completion, when it comes, is then stale and shows nothing.
  std::shared_ptr<TScanContext> scan = std::move(FScan);
  FRunControl->AbortReport();
  // What the Abort stopped, where the window tells what it does.
  if (running) SayInStatusBar(this, T(scan ? "template.scanStopped" : "report.stopped"), kStopNoticeMs);
}

void TfrmTemplate::ShowInfo(const std::string& AText) {
  SetBusyCursor(false);
  ShowInfoDialog(AText);
}

bool TfrmTemplate::AskParams(const std::vector<TParamDef>& AParams, TParamDict& AValues) {
  SetBusyCursor(false);
  TfrmParamInput dlg(this, AParams);
  if (dlg.exec() != QDialog::Accepted) return false;
  AValues = dlg.GetParamValues();
  SetBusyCursor(true);
  return true;
}

void TfrmTemplate::SetUIRunning(bool ARunning) {
  // The window locks its pages while the work runs, and the focus would stay on the tab
  // bar afterwards: it goes back to the search box or the list the work started from.
  if (ARunning && !FRunFocus) {
    // The window's own focus: right after a dialog (the parameters) the window may not be
    // active again yet, and the application's focus is then none.
    QWidget* focus = window()->focusWidget();
    FRunFocus = focus == edSearch ? static_cast<QWidget*>(edSearch) : lvTemplates;
    FRestoreFocus = focus && isAncestorOf(focus);
  }
  for (QPushButton* b : {btnImport, btnRename, btnDelete, btnRefresh, btnScanMarkers, btnOpenInExcel, btnOpenFolder})
    b->setEnabled(!ARunning);
  if (!ARunning) {
    pnlProgress->hide();
    UpdateButtonState();
  }
  SetBusyCursor(ARunning);
  if (FHost) FHost->SetReportRunning(ARunning);
  if (!ARunning && FRunFocus) {
    QPointer<QWidget> target = FRunFocus;
    FRunFocus = nullptr;
    if (FRestoreFocus && target && target->isVisible() && target->isEnabled()) target->setFocus(Qt::OtherFocusReason);
  }
}

void TfrmTemplate::UpdateRunProgress(int32_t APos, int32_t AMax) {
  if (FHost) FHost->UpdateRunProgress(APos, AMax);
}

void TfrmTemplate::EnableAnimTimer(bool AEnabled) {
  if (!FAnimTimer) {
    if (!AEnabled) return;
    FAnimTimer = new QTimer(this);
    FAnimTimer->setInterval(TReportRunControl::AnimIntervalMs);
    connect(FAnimTimer, &QTimer::timeout, this, [this] { FRunControl->OnProgressAnim(); });
  }
  if (AEnabled)
    FAnimTimer->start();
  else
    FAnimTimer->stop();
}

std::shared_ptr<TBackgroundHandle> TfrmTemplate::StartTask(TBackgroundTask ATask, TBackgroundDone ADone) {
  return RunInBG(this, nullptr, std::move(ATask), std::move(ADone), true);
}

std::shared_ptr<TBackgroundHandle> TfrmTemplate::StartAsideTask(TBackgroundTask ATask, TBackgroundDone ADone) {
  return RunInBG(nullptr, nullptr, std::move(ATask), std::move(ADone), true);
}

std::shared_ptr<IUIThreadCall> TfrmTemplate::UIThread() { return FUIThread; }

void TfrmTemplate::WaitUntil(const std::function<bool()>& ADone) {
  // The worker's end and the Abort button both arrive as events.
  while (!ADone()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TfrmTemplate::GiveBackControls() {
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!child->isWindow()) child->setEnabled(true);
  pnlProgress->hide();
}

void TfrmTemplate::ShowWarnings(const std::vector<std::string>& AWarnings) {
  std::string detail;
  for (const std::string& w : AWarnings) detail += w + "\n";
  // Queued: the report opens first, then the notes about it are shown.
  QTimer::singleShot(0, this, [detail] { ShowInfoDialog(T("report.warnings"), detail, true); });
}

void TfrmTemplate::OpenFile(const std::string& APath) { OpenPath(APath, this); }

void TfrmTemplate::SetBusyCursor(bool ABusy) {
  if (ABusy == FBusyCursor) return;
  FBusyCursor = ABusy;
  if (ABusy)
    QApplication::setOverrideCursor(Qt::BusyCursor);
  else
    QApplication::restoreOverrideCursor();
}

void TfrmTemplate::ShowFailure(const std::string& AMessage) { TfrmError::ShowError(AMessage, this); }

void TfrmTemplate::ShowCommandError(const std::exception& AError) { ShowFailure(UserErrorText(AError)); }
