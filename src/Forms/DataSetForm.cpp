/*
 * The data-set page of the main window: a button row, a search bar and a list of data sets, each
 * shown with the name of its data source. RefreshList is the hub: it reloads from the data-set
 * manager, joins the data-source names, sorts by the saved column, rebuilds the rows in FRows and
 * hands off to ApplyFilter, which applies the search text and the wanted selection and then sets
 * the buttons. Every button command and the double-click go through RunListCommand and open one
 * editor dialog shared by all instances. The list is refreshed each time the page is shown, and
 * the sort is saved on each header click.
 */
#include "Forms/DataSetForm.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <unordered_map>

#include "Base/AppPaths.h"
#include "Base/StrUtils.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/Translator.h"
#include "Forms/ConfirmDialog.h"
#include "Forms/DataSetEditForm.h"
#include "Forms/DragSelectHelperQt.h"
#include "Forms/FormUtils.h"
#include "Forms/ListViewHelpers.h"
#include "Forms/MessageDialog.h"

namespace {

// The key prefix of this page's sort column and direction in the view settings file; it keeps them
// apart from the data-source page, which uses its own prefix.
const char* const kSortKeyPrefix = "DataSet";
// The starting widths of the row number, name and data-source columns, one for each caption key
// that TranslateUI sets.
const std::vector<int> kColumnWidths = {40, 120, 120};
// Column indexes in the order of FColCaptionKeys; only dcName and dcDataSource have a sort key, so
// a sort on the row number keeps the manager's order.
enum : int32_t { dcRowNum, dcName, dcDataSource };

// A data set with the name of its data source, empty when that is gone.
struct TDataSetRow {
  TDataSetInfo Info;
  std::string SourceName;
};

// QPointer becomes null when the dialog is deleted, so Editor() makes a new dialog instead of
// using a dangling pointer after FreeEditor.
QPointer<TfrmDataSetEdit>& SharedEditor() {
  static QPointer<TfrmDataSetEdit> editor;
  return editor;
}

TfrmDataSetEdit& Editor() {
  // Made with no parent, so it outlives any one page; only FreeEditor deletes it.
  if (!SharedEditor()) SharedEditor() = new TfrmDataSetEdit(nullptr);
  return *SharedEditor();
}

}  // namespace

// Deleting through the QPointer nulls it, so a second call deletes nullptr and does nothing.
void TfrmDataSet::FreeEditor() { delete SharedEditor().data(); }

TfrmDataSet::TfrmDataSet(QWidget* AOwner, TDataSourceMgr* ADsrcMgr, TDataSetMgr* ADsMgr)
    : QWidget(AOwner), FDataSourceMgr(ADsrcMgr), FDataSetMgr(ADsMgr) {
  setObjectName("frmDataSet");
  // The widgets must exist before the sort state is read and before TranslateUI, whose
  // SetListColumns and RefreshList use both the widgets and FSort.
  BuildUI();
  LoadSortState(GetAppPaths().ViewSettingsFile(), kSortKeyPrefix, FSort);
  FDragSelect = std::make_unique<TDragSelectHelper>(lvDataSets);
  if (TTranslator* tr = GetTranslator()) tr->Register(this, [this] { TranslateUI(); });
  TranslateUI();  // ends with RefreshList(-1)
  // Deferred to the event loop, so the columns are fitted once the list has been laid out.
  PostAsyncAutoFit();
}

TfrmDataSet::~TfrmDataSet() {
  // The drag helper works on lvDataSets and is released here, while the list still exists.
  FDragSelect.reset();
  if (TTranslator* tr = GetTranslator()) tr->Unregister(this);
}

void TfrmDataSet::BuildUI() {
  resize(760, 540);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pnlTop = MakeButtonRow(this);
  btnAdd = MakeListButton(pnlTop, "btnAdd", 10);
  btnCopy = MakeListButton(pnlTop, "btnCopy", 100);
  btnEdit = MakeListButton(pnlTop, "btnEdit", 190);
  btnDelete = MakeListButton(pnlTop, "btnDelete", 280);
  layout->addWidget(pnlTop);
  pnlSearch = MakeSearchBar(this, lblFilter, edSearch);
  layout->addWidget(pnlSearch);
  lvDataSets = MakeListView(this, "lvDataSets");
  layout->addWidget(lvDataSets, 1);
  // The callback runs Edit through RunListCommand, the same path as the Edit button.
  FKeys = new TListPageKeys(pnlTop, edSearch, lvDataSets, [this] { RunListCommand(this, [this] { btnEditClick(); }); });
  // The button, so that a locked page (a run) ignores the key as it ignores the click.
  FKeys->OnDelete = [this] { btnDelete->click(); };

  // Wraps a member handler so each connected signal runs it through RunListCommand; the member
  // pointer is captured by value in each returned lambda.
  auto command = [this](void (TfrmDataSet::*AHandler)()) {
    return [this, AHandler] { RunListCommand(this, [this, AHandler] { (this->*AHandler)(); }); };
  };
  connect(btnAdd, &QPushButton::clicked, this, command(&TfrmDataSet::btnAddClick));
  connect(btnCopy, &QPushButton::clicked, this, command(&TfrmDataSet::btnCopyClick));
  connect(btnEdit, &QPushButton::clicked, this, command(&TfrmDataSet::btnEditClick));
  connect(btnDelete, &QPushButton::clicked, this, command(&TfrmDataSet::btnDeleteClick));
  connect(lvDataSets, &QTreeWidget::itemDoubleClicked, this, command(&TfrmDataSet::btnEditClick));
  connect(lvDataSets->header(), &QHeaderView::sectionClicked, this, &TfrmDataSet::lvDataSetsColumnClick);
  connect(lvDataSets, &QTreeWidget::itemSelectionChanged, this, &TfrmDataSet::UpdateButtonState);
  connect(edSearch, &QLineEdit::textChanged, this, [this](const QString& AText) {
    // Lower-cased once here; ApplyFilter(-1) filters the rows already built, without reloading
    // from the manager.
    FSearchText = StrUtils::LowerCase(StdStr(AText));
    ApplyFilter(-1);
  });
}

void TfrmDataSet::TranslateUI() {
  btnAdd->setText(QStr(T("common.new")));
  btnEdit->setText(QStr(T("common.edit")));
  btnDelete->setText(QStr(T("common.delete")));
  btnCopy->setText(QStr(T("common.copy")));
  edSearch->setPlaceholderText(QStr(T("common.search")));
  lblFilter->setText(QStr(T("common.filter")));
  FColCaptionKeys = {"common.rowNum", "dataset.name", "dataset.datasource"};
  // Column captions are rebuilt on every language switch, and RefreshList(-1) then refills the
  // list with the first row selected.
  SetListColumns(lvDataSets, FColCaptionKeys, kColumnWidths, FSort);
  RefreshList(-1);
}

void TfrmDataSet::RefreshList(int32_t AID) {
  // One lookup table per refresh rather than one manager call per row.
  std::unordered_map<int32_t, std::string> sourceNames;
  if (FDataSourceMgr)
    for (const TDataSourceInfo& ds : FDataSourceMgr->GetAll()) sourceNames.emplace(ds.ID, ds.Name);
  std::vector<TDataSetRow> rows;
  // The temporary vector lives for the whole loop, so its elements can be moved out into the rows.
  for (TDataSetInfo& info : FDataSetMgr ? FDataSetMgr->GetAll() : std::vector<TDataSetInfo>()) {
    auto it = sourceNames.find(info.DataSourceID);
    rows.push_back({std::move(info), it == sourceNames.end() ? std::string() : it->second});
  }
  if (FSort.Col == dcName)
    SortListItemsByKey(rows, [](const TDataSetRow& ARow) { return ARow.Info.Name; }, FSort.Asc);
  else if (FSort.Col == dcDataSource)
    SortListItemsByKey(rows, [](const TDataSetRow& ARow) { return ARow.SourceName; }, FSort.Asc);
  // Rebuilt in the same sorted order as the rows, before any filtering.
  FAllItems.clear();
  FRows.Begin(lvDataSets, rows.size());
  for (TDataSetRow& row : rows) {
    // The last argument is the text the search matches: name, source name and description joined
    // together.
    FRows.Add(row.Info.ID, {QStr(row.Info.Name), QStr(row.SourceName)},
              row.Info.Name + row.SourceName + row.Info.Description);
    FAllItems.push_back(std::move(row.Info));
  }
  ApplyFilter(AID);
}

void TfrmDataSet::ApplyFilter(int32_t AID) {
  // The predicate matches only the row with ID AID; with -1 it matches none and the first row is
  // selected.
  FRows.Show(lvDataSets, FSearchText, [AID](const TListRow& ARow) { return AID >= 0 && ARow.ID == AID; });
  UpdateButtonState();
}

void TfrmDataSet::UpdateButtonState() {
  // Edit and Copy need exactly one selected row; Delete stays enabled because it takes several
  // rows and reports an empty selection itself.
  const bool one = ListSelectedCount(lvDataSets) == 1;
  btnEdit->setEnabled(one);
  btnCopy->setEnabled(one);
}

void TfrmDataSet::PostAsyncAutoFit() {
  QTimer::singleShot(0, this, [this] { ListViewAutoFit(lvDataSets); });
}

void TfrmDataSet::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  // A second fit on the first real show, in addition to the one posted from the constructor.
  if (!FShownOnce) {
    FShownOnce = true;
    PostAsyncAutoFit();
  }
  // Each time the page comes up, the first time too (it was filled when the window was
  // made): the data sources may have changed meanwhile (one deleted, renamed), and a
  // row never names one that is gone or by its old name. The selected row stays.
  const std::vector<int32_t> selected = ListSelectedData(lvDataSets);
  // Only the first selected ID is kept, so a multiple selection becomes one row after the refresh.
  RefreshList(selected.empty() ? -1 : selected.front());
}

void TfrmDataSet::SetSearchFocus() { FocusSearchBox(this, edSearch); }

void TfrmDataSet::lvDataSetsColumnClick(int ACol) {
  // ColumnClick updates the sort column and direction; the captions, the list (first row selected)
  // and the saved state follow at once.
  FSort.ColumnClick(ACol);
  SetSortCaptions(lvDataSets, FColCaptionKeys, FSort);
  RefreshList(-1);
  SaveSortState(GetAppPaths().ViewSettingsFile(), kSortKeyPrefix, FSort);
}

// ----------------------------------------------------------------- commands

void TfrmDataSet::ShowSelectFirst() { ShowMessage(T("dataset.selectFirst"), this); }

bool TfrmDataSet::SelectedRecord(TDataSetInfo& AInfo) {
  const int32_t row = ListIndexRow(lvDataSets);
  // A negative row means nothing is selected; a row whose record has gone returns false from Get
  // without any message.
  if (row < 0) {
    ShowSelectFirst();
    return false;
  }
  return FDataSetMgr && FDataSetMgr->Get(ListRowData(lvDataSets, row), AInfo);
}

void TfrmDataSet::btnAddClick() {
  if (!FDataSetMgr) return;
  TDataSetInfo info;
  // Starts from a default-constructed record; Add returns the new ID, which RefreshList then
  // selects.
  if (!Editor().Execute(info, FDataSetMgr, FDataSourceMgr)) return;
  RefreshList(FDataSetMgr->Add(info));
}

void TfrmDataSet::btnCopyClick() {
  TDataSetInfo info;
  if (!SelectedRecord(info)) return;
  // ID 0 makes Add create a new record; the suffix keeps the proposed name apart from the
  // original's.
  info.ID = 0;
  info.Name += T("common.copySuffix");
  if (!Editor().Execute(info, FDataSetMgr, FDataSourceMgr)) return;
  RefreshList(FDataSetMgr->Add(info));
}

void TfrmDataSet::btnEditClick() {
  TDataSetInfo info;
  if (!SelectedRecord(info)) return;
  if (!Editor().Execute(info, FDataSetMgr, FDataSourceMgr)) return;
  // RefreshList(info.ID) keeps the edited row selected even when the new name moves it in the
  // sort.
  FDataSetMgr->Update(info);
  RefreshList(info.ID);
}

void TfrmDataSet::btnDeleteClick() {
  const int32_t count = ListSelectedCount(lvDataSets);
  if (count == 0) {
    ShowSelectFirst();
    return;
  }
  // The confirmation lists the names in the name column of the selected rows; the IDs are read
  // only after a yes.
  if (!ConfirmDelete("", "dataset.deleteConfirmOne", "dataset.deleteConfirmN", ListSelectedTexts(lvDataSets, dcName)))
    return;
  const std::vector<int32_t> ids = ListSelectedData(lvDataSets);
  if (FDataSetMgr)
    for (int32_t id : ids) FDataSetMgr->Remove(id);
  // Refreshed even when the manager is null, so the list always reflects the manager.
  RefreshList(-1);
}
