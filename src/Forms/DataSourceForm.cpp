/*
 * The data-source page of the main window: a sortable, searchable list of connection records with
 * New, Copy, Edit, Delete and a connection test of the selected record. RefreshList reloads from
 * the data-source manager, sorts by the text key of the saved column, rebuilds FRows and hands off
 * to ApplyFilter for the search text, the selection and the buttons. New, Copy and Edit use one
 * editor dialog shared by all instances. Delete first names the data sets that use the sources to
 * be deleted. The test runs in the background through TConnectionTest; IsBusy reports it, and the
 * destructor abandons a running test.
 */
#include "Forms/DataSourceForm.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "Base/AppPaths.h"
#include "Base/StrUtils.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/Translator.h"
#include "Forms/BackgroundTaskQt.h"
#include "Forms/ConfirmDialog.h"
#include "Forms/ConnectionTest.h"
#include "Forms/DataSourceEditForm.h"
#include "Forms/DragSelectHelperQt.h"
#include "Forms/FormUtils.h"
#include "Forms/ListViewHelpers.h"
#include "Forms/MessageDialog.h"
#include "Forms/ProgressPanel.h"

namespace {

// The key prefix of this page's sort state in the view settings file, apart from the data-set
// page's prefix.
const char* const kSourceSortKeyPrefix = "DataSource";
// Eight widths, one for each caption key set in TranslateUI, in column order.
const std::vector<int> kSourceColumnWidths = {40, 120, 80, 120, 60, 120, 80, 150};
// The order of FColCaptionKeys and of the row texts that RefreshList adds.
enum : int32_t { dcRowNum, dcName, dcType, dcHost, dcPort, dcDatabase, dcUser, dcDescription };

// The sort key of a column; the row number (and any other column) has none.
std::string SortKey(const TDataSourceInfo& AInfo, int32_t ACol) {
  // The port key is the stored number even for a file database whose port column is blank, so such
  // rows sort by text such as "0".
  switch (ACol) {
    case dcName: return AInfo.Name;
    case dcType: return AInfo.DBType;
    case dcHost: return AInfo.Host;
    case dcPort: return std::to_string(AInfo.Port);  // as text: 10000 before 3306
    case dcDatabase: return AInfo.Database;
    case dcUser: return AInfo.User;
    case dcDescription: return AInfo.Description;
    default: return "";
  }
}

// QPointer becomes null when the dialog is deleted, so SourceEditor() makes a new one rather than
// using a dangling pointer.
QPointer<TfrmDataSourceEdit>& SharedSourceEditor() {
  static QPointer<TfrmDataSourceEdit> editor;
  return editor;
}

TfrmDataSourceEdit& SourceEditor() {
  // No parent, so the dialog outlives any one page; only FreeEditor deletes it.
  if (!SharedSourceEditor()) SharedSourceEditor() = new TfrmDataSourceEdit(nullptr);
  return *SharedSourceEditor();
}

}  // namespace

// Deleting through the QPointer nulls it, so a repeated call does nothing.
void TfrmDataSource::FreeEditor() { delete SharedSourceEditor().data(); }

TfrmDataSource::TfrmDataSource(QWidget* AOwner, TDataSourceMgr* AMgr, TDataSetMgr* ADataSets)
    : QWidget(AOwner), FDataSourceMgr(AMgr), FDataSetMgr(ADataSets) {
  setObjectName("frmDataSource");
  BuildUI();
  // Read before TranslateUI, whose SetListColumns and RefreshList use FSort.
  LoadSortState();
  FDragSelect = std::make_unique<TDragSelectHelper>(lvDataSources);
  if (TTranslator* tr = GetTranslator()) tr->Register(this, [this] { TranslateUI(); });
  TranslateUI();  // ends with RefreshList(-1)
  PostAsyncAutoFit();
}

TfrmDataSource::~TfrmDataSource() {
  // A test still running is abandoned: its end finds no page (the task's window is gone).
  if (FTest->Running()) btnAbortProgressClick();
  FDragSelect.reset();
  if (TTranslator* tr = GetTranslator()) tr->Unregister(this);
}

void TfrmDataSource::BuildUI() {
  resize(760, 540);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pnlTop = MakeButtonRow(this);
  btnAdd = MakeListButton(pnlTop, "btnAdd", 10);
  btnCopy = MakeListButton(pnlTop, "btnCopy", 100);
  btnEdit = MakeListButton(pnlTop, "btnEdit", 190);
  btnDelete = MakeListButton(pnlTop, "btnDelete", 280);
  // The test button is 100 wide, wider than the others.
  btnTest = MakeListButton(pnlTop, "btnTest", 370, 100);
  layout->addWidget(pnlTop);
  pnlSearch = MakeSearchBar(this, lblFilter, edSearch);
  layout->addWidget(pnlSearch);
  lvDataSources = MakeListView(this, "lvDataSources");
  layout->addWidget(lvDataSources, 1);
  pnlProgress = new TProgressPanel(this);
  pnlProgress->OnAbort = [this] { btnAbortProgressClick(); };
  // Created after the panel it reports through; the last two arguments are the message keys for
  // failure and success.
  FTest = std::make_unique<TConnectionTest>(this, pnlProgress, "datasource.testFailed", "datasource.testSuccess");
  FKeys = new TListPageKeys(pnlTop, edSearch, lvDataSources, [this] { RunListCommand(this, [this] { btnEditClick(); }); });
  // The button, so that a locked page (a run) ignores the key as it ignores the click.
  FKeys->OnDelete = [this] { btnDelete->click(); };

  auto command = [this](void (TfrmDataSource::*AHandler)()) {
    return [this, AHandler] { RunListCommand(this, [this, AHandler] { (this->*AHandler)(); }); };
  };
  connect(btnAdd, &QPushButton::clicked, this, command(&TfrmDataSource::btnAddClick));
  connect(btnCopy, &QPushButton::clicked, this, command(&TfrmDataSource::btnCopyClick));
  connect(btnEdit, &QPushButton::clicked, this, command(&TfrmDataSource::btnEditClick));
  connect(btnDelete, &QPushButton::clicked, this, command(&TfrmDataSource::btnDeleteClick));
  connect(btnTest, &QPushButton::clicked, this, command(&TfrmDataSource::btnTestClick));
  connect(lvDataSources, &QTreeWidget::itemDoubleClicked, this, command(&TfrmDataSource::btnEditClick));
  connect(lvDataSources->header(), &QHeaderView::sectionClicked, this, &TfrmDataSource::lvDataSourcesColumnClick);
  connect(lvDataSources, &QTreeWidget::itemSelectionChanged, this, &TfrmDataSource::UpdateButtonState);
  connect(edSearch, &QLineEdit::textChanged, this, [this](const QString& AText) {
    FSearchText = StrUtils::LowerCase(StdStr(AText));
    ApplyFilter(-1);
  });
}

void TfrmDataSource::TranslateUI() {
  btnAdd->setText(QStr(T("common.new")));
  btnEdit->setText(QStr(T("common.edit")));
  btnDelete->setText(QStr(T("common.delete")));
  btnCopy->setText(QStr(T("common.copy")));
  btnTest->setText(QStr(T("common.test")));
  edSearch->setPlaceholderText(QStr(T("common.search")));
  lblFilter->setText(QStr(T("common.filter")));
  // The abort caption is translated too, because the panel can be visible while the language
  // changes.
  pnlProgress->btnAbortProgress->setText(QStr(T("common.abort")));
  FColCaptionKeys = {"common.rowNum",       "datasource.name", "datasource.type",
                     "datasource.host",     "datasource.port", "datasource.database",
                     "datasource.user",     "datasource.description"};
  SetListColumns(lvDataSources, FColCaptionKeys, kSourceColumnWidths, FSort);
  RefreshList(-1);
}

// The :: prefix calls the free function of the same name; without it this member would call
// itself.
void TfrmDataSource::LoadSortState() { ::LoadSortState(GetAppPaths().ViewSettingsFile(), kSourceSortKeyPrefix, FSort); }

void TfrmDataSource::SaveSortState() { ::SaveSortState(GetAppPaths().ViewSettingsFile(), kSourceSortKeyPrefix, FSort); }

void TfrmDataSource::RefreshList(int32_t AID) {
  FAllItems = FDataSourceMgr ? FDataSourceMgr->GetAll() : std::vector<TDataSourceInfo>();
  // Only columns 1 to dcDescription sort; the row number and an out-of-range column keep the
  // manager's order.
  if (FSort.Col >= 0) {
    const int32_t col = FSort.Col;
    if (col > dcRowNum && col <= dcDescription)  // other columns compare equal: the order stays
      SortListItemsByKey(FAllItems, [col](const TDataSourceInfo& AInfo) { return SortKey(AInfo, col); }, FSort.Asc);
  }
  FRows.Begin(lvDataSources, FAllItems.size());
  for (const TDataSourceInfo& info : FAllItems) {
    // A file database has no port to show.
    const std::string port = IsFileDatabase(info.DBType) ? std::string() : std::to_string(info.Port);
    FRows.Add(info.ID,
              {QStr(info.Name), QStr(info.DBType), QStr(info.Host), QStr(port), QStr(info.Database), QStr(info.User),
               QStr(info.Description)},
              info.Name + info.DBType + info.Host + port + info.Database + info.User + info.Description);
  }
  ApplyFilter(AID);
}

void TfrmDataSource::ApplyFilter(int32_t AID) {
  // With AID -1 no row matches, so the first row is selected.
  FRows.Show(lvDataSources, FSearchText, [AID](const TListRow& ARow) { return AID >= 0 && ARow.ID == AID; });
  UpdateButtonState();
}

void TfrmDataSource::UpdateButtonState() {
  // Edit, Copy and Test each need exactly one row; Delete stays enabled and reports an empty
  // selection.
  const bool one = ListSelectedCount(lvDataSources) == 1;
  btnEdit->setEnabled(one);
  btnCopy->setEnabled(one);
  btnTest->setEnabled(one);
}

void TfrmDataSource::PostAsyncAutoFit() {
  QTimer::singleShot(0, this, [this] { ListViewAutoFit(lvDataSources); });
}

void TfrmDataSource::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  // Unlike the data-set page, this page does not refresh on each show; it holds only its own
  // records.
  if (!FShownOnce) {
    FShownOnce = true;
    PostAsyncAutoFit();
  }
}

void TfrmDataSource::SetSearchFocus() { FocusSearchBox(this, edSearch); }

void TfrmDataSource::lvDataSourcesColumnClick(int ACol) {
  // The captions, the list (first row selected) and the saved sort follow each click at once.
  FSort.ColumnClick(ACol);
  SetSortCaptions(lvDataSources, FColCaptionKeys, FSort);
  RefreshList(-1);
  SaveSortState();
}

// ----------------------------------------------------------------- commands

void TfrmDataSource::ShowSelectFirst() { ShowMessage(T("datasource.selectFirst"), this); }

bool TfrmDataSource::SelectedRecord(TDataSourceInfo& AInfo) {
  const int32_t row = ListIndexRow(lvDataSources);
  // A negative row means no selection; a record removed in the meantime returns false without a
  // message.
  if (row < 0) {
    ShowSelectFirst();
    return false;
  }
  return FDataSourceMgr && FDataSourceMgr->Get(ListRowData(lvDataSources, row), AInfo);
}

void TfrmDataSource::btnAddClick() {
  if (!FDataSourceMgr) return;
  TDataSourceInfo info;
  // The type is matched without regard to case in Execute, so this selects its list entry; 3306 is
  // that entry's default port, so a type change replaces it.
  info.DBType = "mysql";
  info.Host = "localhost";
  info.Port = 3306;
  if (!SourceEditor().Execute(info, FDataSourceMgr)) return;
  // Add returns the new ID, which becomes the selected row.
  RefreshList(FDataSourceMgr->Add(info));
}

void TfrmDataSource::btnCopyClick() {
  TDataSourceInfo info;
  if (!SelectedRecord(info)) return;
  // ID 0 makes Add create a record; the suffix makes the proposed name differ from the original's.
  info.ID = 0;
  info.Name += T("common.copySuffix");
  if (!SourceEditor().Execute(info, FDataSourceMgr)) return;
  RefreshList(FDataSourceMgr->Add(info));
}

void TfrmDataSource::btnEditClick() {
  TDataSourceInfo info;
  if (!SelectedRecord(info)) return;
  if (!SourceEditor().Execute(info, FDataSourceMgr)) return;
  FDataSourceMgr->Update(info);
  // The edited row stays selected even when the sort moves it.
  RefreshList(info.ID);
}

void TfrmDataSource::btnDeleteClick() {
  const int32_t count = ListSelectedCount(lvDataSources);
  if (count == 0) {
    ShowSelectFirst();
    return;
  }
  // Read before the question, because the warning about dependent data sets needs them.
  const std::vector<int32_t> ids = ListSelectedData(lvDataSources);
  // The data sets left without their data source are named before anything goes.
  std::vector<std::string> users;
  if (FDataSetMgr) {
    std::vector<TDataSetInfo> sets = FDataSetMgr->GetAll();
    // Example: deleting IDs {2, 5} with data sets "beta" (2), "gamma" (3) and "Alpha" (5) sorts
    // them without regard to case and names "Alpha" and "beta".
    std::sort(sets.begin(), sets.end(), [](const TDataSetInfo& a, const TDataSetInfo& b) {
      return StrUtils::LowerCase(a.Name) < StrUtils::LowerCase(b.Name);
    });
    for (const TDataSetInfo& ds : sets)
      if (std::find(ids.begin(), ids.end(), ds.DataSourceID) != ids.end()) users.push_back(ds.Name);
  }
  const std::string usedBy =
      users.empty() ? std::string() : TF("datasource.deleteUsedBy", {int64_t(users.size()), NamedItemsList(users)});
  // Column 1 is dcName, so the question lists the selected names; usedBy is empty when no data set
  // uses them.
  if (!ConfirmDelete("", "datasource.deleteConfirmOne", "datasource.deleteConfirmN", ListSelectedTexts(lvDataSources, 1),
                     usedBy))
    return;
  if (FDataSourceMgr)
    for (int32_t id : ids) FDataSourceMgr->Remove(id);
  RefreshList(-1);
}

// ----------------------------------------------------------------- connection test

void TfrmDataSource::btnTestClick() {
  // A second click while a test runs is ignored.
  if (FTest->Running()) return;
  TDataSourceInfo info;
  if (!SelectedRecord(info)) return;
  FTest->Start(FDataSourceMgr, std::move(info));
}

// True while a connection test is running, including the time until an abort takes effect.
bool TfrmDataSource::IsBusy() const { return FTest->Running(); }

// The abandoned test runs on; its end is recognised by its handle and shows nothing.
void TfrmDataSource::btnAbortProgressClick() { FTest->Abort(true); }
