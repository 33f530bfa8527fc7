/*
 * Shows the alias page: a sortable, searchable two-column list of marker aliases with New, Copy,
 * Edit and Delete. The list is rebuilt from the manager by RefreshList and filtered by ApplyFilter
 * without reloading. SetManager loads the manager and fills the list through TranslateUI, so it
 * has to come before the list shows anything. Every command goes through RunListCommand and opens
 * a fresh editor; after a save, the list is reloaded.
 */
#include "Forms/MarkerAliasForm.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Base/StrUtils.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/Translator.h"
#include "Forms/ConfirmDialog.h"
#include "Forms/DragSelectHelperQt.h"
#include "Forms/FormUtils.h"
#include "Forms/MarkerAliasEditForm.h"
#include "Forms/MessageDialog.h"

namespace {
const std::vector<int> kAliasColumnWidths = {120, 420};
// Column indexes, in the same order as the cells added in RefreshList.
enum : int32_t { acAlias, acTarget };
}  // namespace

TfrmMarkerAlias::TfrmMarkerAlias(QWidget* AOwner) : QWidget(AOwner) {
  setObjectName("frmMarkerAlias");
  BuildUI();
  TranslateUI();
}

TfrmMarkerAlias::~TfrmMarkerAlias() { FDragSelect.reset(); }

void TfrmMarkerAlias::BuildUI() {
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
  lvAliases = MakeListView(this, "lvAliases");
  layout->addWidget(lvAliases, 1);
  lblUsage = new QLabel(this);
  lblUsage->setObjectName("lblUsage");
  lblUsage->setTextFormat(Qt::PlainText);
  lblUsage->setWordWrap(true);
  lblUsage->setContentsMargins(6, 4, 6, 4);
  layout->addWidget(lblUsage);
  // Enter on the list runs Edit, through the same RunListCommand path as the button.
  FKeys = new TListPageKeys(pnlTop, edSearch, lvAliases, [this] { RunListCommand(this, [this] { btnEditClick(); }); });
  // The button, so that a locked page (a run) ignores the key as it ignores the click.
  FKeys->OnDelete = [this] { btnDelete->click(); };

  // Wraps a handler so that every button and the double-click run through RunListCommand.
  auto command = [this](void (TfrmMarkerAlias::*AHandler)()) {
    return [this, AHandler] { RunListCommand(this, [this, AHandler] { (this->*AHandler)(); }); };
  };
  connect(btnAdd, &QPushButton::clicked, this, command(&TfrmMarkerAlias::btnAddClick));
  connect(btnCopy, &QPushButton::clicked, this, command(&TfrmMarkerAlias::btnCopyClick));
  connect(btnEdit, &QPushButton::clicked, this, command(&TfrmMarkerAlias::btnEditClick));
  connect(btnDelete, &QPushButton::clicked, this, command(&TfrmMarkerAlias::btnDeleteClick));
  connect(lvAliases, &QTreeWidget::itemDoubleClicked, this, command(&TfrmMarkerAlias::btnEditClick));
  connect(lvAliases->header(), &QHeaderView::sectionClicked, this, &TfrmMarkerAlias::lvAliasesColumnClick);
  connect(lvAliases, &QTreeWidget::itemSelectionChanged, this, &TfrmMarkerAlias::UpdateButtonState);
  connect(edSearch, &QLineEdit::textChanged, this, [this](const QString& AText) {
    // Stored in lower case and reapplied to the rows already built, without asking the manager
    // again.
    FSearchText = StrUtils::LowerCase(StdStr(AText));
    ApplyFilter("");
  });
}

void TfrmMarkerAlias::SetManager(TMarkerAliasMgr* AMgr) {
  FAliasMgr = AMgr;
  // The drag-select helper is created only once, however often the manager is set.
  if (!FDragSelect) FDragSelect = std::make_unique<TDragSelectHelper>(lvAliases);
  if (FAliasMgr) FAliasMgr->Load();
  TranslateUI();
}

void TfrmMarkerAlias::SetManagers(TDataSetMgr* ADsMgr, TDataSourceMgr* ADsrcMgr) {
  FDataSetMgr = ADsMgr;
  FDataSourceMgr = ADsrcMgr;
}

void TfrmMarkerAlias::TranslateUI() {
  btnAdd->setText(QStr(T("common.new")));
  btnEdit->setText(QStr(T("common.edit")));
  btnDelete->setText(QStr(T("common.delete")));
  btnCopy->setText(QStr(T("common.copy")));
  edSearch->setPlaceholderText(QStr(T("common.search")));
  lblFilter->setText(QStr(T("common.filter")));
  lblUsage->setText(QStr(T("alias.usage")));
  FColCaptionKeys = {"alias.col.alias", "alias.col.target"};
  SetListColumns(lvAliases, FColCaptionKeys, kAliasColumnWidths, FSort);
  // Each language change also reloads the list from the manager.
  RefreshList("");
}

void TfrmMarkerAlias::RefreshList(const std::string& AAlias) {
  FAllItems = FAliasMgr ? FAliasMgr->GetAll() : std::vector<TMarkerAlias>();
  // For example, a click on the Target column (index 1) sorts by target; any other column sorts by
  // alias.
  const bool byTarget = FSort.Col == acTarget;
  SortListItemsByKey(
      FAllItems, [byTarget](const TMarkerAlias& A) { return byTarget ? A.Target : A.Alias; }, FSort.Asc);
  FRows.Begin(lvAliases, FAllItems.size());
  for (const TMarkerAlias& a : FAllItems) FRows.Add(0, {QStr(a.Alias), QStr(a.Target)}, a.Alias + a.Target);
  ApplyFilter(AAlias);
}

void TfrmMarkerAlias::ApplyFilter(const std::string& AAlias) {
  const QString alias = QStr(AAlias);
  FRows.Show(lvAliases, FSearchText,
             [&](const TListRow& ARow) { return !AAlias.empty() && ARow.Cells.value(0) == alias; });
  UpdateButtonState();
}

void TfrmMarkerAlias::UpdateButtonState() {
  // Edit and Copy need exactly one row; Delete stays enabled because it accepts several and
  // reports an empty selection itself.
  const bool one = ListSelectedCount(lvAliases) == 1;
  btnEdit->setEnabled(one);
  btnCopy->setEnabled(one);
}

void TfrmMarkerAlias::SetSearchFocus() { FocusSearchBox(this, edSearch); }

void TfrmMarkerAlias::lvAliasesColumnClick(int ACol) {
  FSort.ColumnClick(ACol);
  SetSortCaptions(lvAliases, FColCaptionKeys, FSort);
  RefreshList("");
}

// ----------------------------------------------------------------- commands

void TfrmMarkerAlias::ShowSelectFirst() { ShowMessage(T("alias.selectFirst"), this); }

bool TfrmMarkerAlias::SelectedAlias(std::string& AAlias) {
  const int32_t row = ListIndexRow(lvAliases);
  if (row < 0) {
    ShowSelectFirst();
    return false;
  }
  // The alias is the first cell's text.
  AAlias = StdStr(lvAliases->topLevelItem(row)->text(0));
  return true;
}

namespace {
// A fresh editor for each use, freed afterwards; a preview it still runs ends unseen.
std::unique_ptr<TfrmMarkerAliasEdit> MakeEditor(TMarkerAliasMgr* AAliasMgr, TDataSetMgr* ADsMgr,
                                                TDataSourceMgr* ADsrcMgr) {
  auto editor = std::make_unique<TfrmMarkerAliasEdit>(nullptr);
  editor->SetPreviewManagers(AAliasMgr, ADsMgr, ADsrcMgr);
  return editor;
}
}  // namespace

void TfrmMarkerAlias::btnAddClick() {
  if (!FAliasMgr) return;
  if (MakeEditor(FAliasMgr, FDataSetMgr, FDataSourceMgr)->ExecuteAdd(this, FAliasMgr)) RefreshList("");
}

void TfrmMarkerAlias::btnCopyClick() {
  if (!FAliasMgr) return;
  std::string alias;
  if (!SelectedAlias(alias)) return;
  const std::string target = FAliasMgr->GetTarget(alias);
  // Opens as a new alias, so the name with the copy suffix still goes through the duplicate check
  // when saving.
  if (MakeEditor(FAliasMgr, FDataSetMgr, FDataSourceMgr)
          ->ExecuteAddWithValues(this, FAliasMgr, alias + T("common.copySuffix"), target))
    RefreshList("");
}

void TfrmMarkerAlias::btnEditClick() {
  if (!FAliasMgr) return;
  std::string alias;
  if (!SelectedAlias(alias)) return;
  // The edited alias is passed on so the refreshed list finds its row again.
  if (MakeEditor(FAliasMgr, FDataSetMgr, FDataSourceMgr)->ExecuteEdit(this, FAliasMgr, alias)) RefreshList(alias);
}

void TfrmMarkerAlias::btnDeleteClick() {
  if (!FAliasMgr) return;
  const std::vector<std::string> aliases = ListSelectedCaptions(lvAliases);
  if (aliases.empty()) {
    ShowSelectFirst();
    return;
  }
  // The confirmation text depends on whether one alias or several are selected.
  if (!ConfirmDelete(T("app.title"), "alias.confirmDeleteOne", "alias.confirmDeleteN", aliases)) return;
  // Each alias is removed on its own, and the list is reloaded once at the end.
  for (const std::string& alias : aliases) FAliasMgr->Remove(alias);
  RefreshList("");
}
