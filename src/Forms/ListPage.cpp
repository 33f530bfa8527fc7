/*
 * Builds the parts every list page shares and keeps its rows ready for searching. The factory
 * functions create the button row, the search bar and the list view. The selection helpers read
 * the list's selection model and sort rows into list order. TListPageKeys filters key presses on
 * the top panel's direct children, the search box and the list, and turns them into rename, open,
 * delete, selection moves and Tab cycling. TListRows holds one listing: Begin, then one Add per
 * record, measures each text once, so that each later Show only filters, numbers and selects rows
 * before fitting the columns from the stored widths.
 */
#include "Forms/ListPage.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>
#include <exception>
#include <utility>

#include "Core/ListNavigation.h"
#include "Core/Translator.h"
#include "Forms/ErrorForm.h"
#include "Forms/FormUtils.h"
#include "Forms/ListViewHelpers.h"

namespace {
// The role on column 0 that holds each item's data, the ID or the running number; ListRowData
// reads it back.
constexpr int kDataRole = Qt::UserRole;
}

// ----------------------------------------------------------------- controls

QPushButton* MakeListButton(QWidget* ATopPanel, const char* AName, int ALeft, int AWidth) {
  auto* b = new QPushButton(ATopPanel);
  b->setObjectName(AName);
  b->setGeometry(ALeft, 8, AWidth, 25);
  // Not an auto-default button, so having the focus does not make it the default for Enter.
  b->setAutoDefault(false);
  b->setFocusPolicy(Qt::ClickFocus);
  return b;
}

QWidget* MakeButtonRow(QWidget* APage) {
  auto* panel = new QWidget(APage);
  panel->setObjectName("pnlTop");
  panel->setFixedHeight(40);
  return panel;
}

QWidget* MakeSearchBar(QWidget* APage, QLabel*& ALabel, QLineEdit*& ASearch) {
  auto* panel = new QWidget(APage);
  panel->setObjectName("pnlSearch");
  panel->setFixedHeight(30);
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(4);
  // The label and the box are handed back through the reference parameters; the box gets stretch
  // 1, so it takes the width the fixed 60-pixel label leaves.
  ALabel = new QLabel(panel);
  ALabel->setObjectName("lblFilter");
  ALabel->setTextFormat(Qt::PlainText);
  ALabel->setFixedWidth(60);
  ASearch = new QLineEdit(panel);
  ASearch->setObjectName("edSearch");
  layout->addWidget(ALabel);
  layout->addWidget(ASearch, 1);
  return panel;
}

void FocusSearchBox(QWidget* APage, QLineEdit* ASearch) {
  // With updates off the focus change draws nothing; update() then asks for one repaint once they
  // are back on.
  APage->setUpdatesEnabled(false);
  ASearch->setFocus();
  APage->setUpdatesEnabled(true);
  APage->update();
}

QTreeWidget* MakeListView(QWidget* APage, const char* AName) {
  auto* list = new QTreeWidget(APage);
  list->setObjectName(AName);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setAllColumnsShowFocus(true);
  list->setSortingEnabled(false);
  list->header()->setSectionsClickable(true);
  list->header()->setStretchLastSection(false);
  // The inactive highlight colours are copied from the active ones, so a list without focus still
  // shows its selection in the same colours.
  QPalette pal = list->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
  list->setPalette(pal);
  return list;
}

// Only std::exception is caught and shown, with the page as the dialog's parent; any other thrown
// type goes on to the caller.
void RunListCommand(QWidget* APage, const std::function<void()>& ACommand) {
  try {
    ACommand();
  } catch (const std::exception& e) {
    TfrmError::ShowError(e.what(), APage);
  }
}

void SetListColumns(QTreeWidget* AList, const std::vector<std::string>& AKeys, const std::vector<int>& AWidths,
                    const TListSortState& ASort) {
  // clear() drops the old items before the column count changes.
  AList->clear();
  AList->setColumnCount(int(AKeys.size()));
  // Only columns that have both a key and a width get a width: with 3 keys and 2 widths, column 2
  // keeps its current width.
  for (size_t i = 0; i < AWidths.size() && i < AKeys.size(); ++i) AList->setColumnWidth(int(i), AWidths[i]);
  SetSortCaptions(AList, AKeys, ASort);
}

void SetSortCaptions(QTreeWidget* AList, const std::vector<std::string>& AKeys, const TListSortState& ASort) {
  QStringList captions;
  // The translated key goes through the sort state, which adds the mark on the sorted column.
  for (size_t i = 0; i < AKeys.size(); ++i) captions << QStr(ASort.Caption(int32_t(i), T(AKeys[i])));
  AList->setHeaderLabels(captions);
}

// ----------------------------------------------------------------- selection

int32_t ListSelectedCount(const QTreeWidget* AList) {
  // selectedRows() gives one index per fully selected row, so this counts rows, not cells.
  return int32_t(AList->selectionModel()->selectedRows().size());
}

// selectedRows() does not promise list order, so the smallest row is searched: rows 5 and 2 give
// 2, and no selection leaves -1.
int32_t ListFirstSelectedRow(const QTreeWidget* AList) {
  int32_t first = -1;
  for (const QModelIndex& index : AList->selectionModel()->selectedRows())
    if (first < 0 || index.row() < first) first = index.row();
  return first;
}

int32_t ListIndexRow(const QTreeWidget* AList) {
  const QModelIndex current = AList->currentIndex();
  // The column-0 sibling is tested because the current index may sit in another column of a row
  // that is selected.
  if (current.isValid() && AList->selectionModel()->isSelected(current.siblingAtColumn(0))) return current.row();
  return ListFirstSelectedRow(AList);
}

int32_t ListRowData(const QTreeWidget* AList, int32_t ARow) {
  const QTreeWidgetItem* item = AList->topLevelItem(ARow);
  // A row with no item, out of range or -1, yields -1.
  return item ? item->data(0, kDataRole).toInt() : -1;
}

namespace {
std::vector<int32_t> SelectedRowsInOrder(const QTreeWidget* AList) {
  std::vector<int32_t> rows;
  for (const QModelIndex& index : AList->selectionModel()->selectedRows()) rows.push_back(index.row());
  // Sorted so that every list built from it follows the rows from top to bottom.
  std::sort(rows.begin(), rows.end());
  return rows;
}
}  // namespace

std::vector<int32_t> ListSelectedData(const QTreeWidget* AList) {
  std::vector<int32_t> data;
  for (int32_t row : SelectedRowsInOrder(AList)) data.push_back(ListRowData(AList, row));
  return data;
}

std::vector<std::string> ListSelectedCaptions(const QTreeWidget* AList) { return ListSelectedTexts(AList, 0); }

std::vector<std::string> ListSelectedTexts(const QTreeWidget* AList, int ACol) {
  std::vector<std::string> texts;
  for (int32_t row : SelectedRowsInOrder(AList)) texts.push_back(StdStr(AList->topLevelItem(row)->text(ACol)));
  return texts;
}

void SelectListRow(QTreeWidget* AList, int32_t ARow) {
  QTreeWidgetItem* item = AList->topLevelItem(ARow);
  // A row out of range leaves the selection as it was.
  if (!item) return;
  AList->setUpdatesEnabled(false);
  // Cleared first, so only ARow stays selected.
  AList->clearSelection();
  AList->setCurrentItem(item);
  item->setSelected(true);
  AList->scrollToItem(item);
  AList->setUpdatesEnabled(true);
  AList->viewport()->update();
}

// ----------------------------------------------------------------- keyboard

TListPageKeys::TListPageKeys(QWidget* ATopPanel, QLineEdit* ASearch, QTreeWidget* AList,
                             std::function<void()> AOnEnter)
    : QObject(ATopPanel), FTopPanel(ATopPanel), FSearch(ASearch), FList(AList), FOnEnter(std::move(AOnEnter)) {
  // Only direct children of the top panel are watched; the filter is a child of that panel and is
  // destroyed with it.
  for (QWidget* w : ATopPanel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->installEventFilter(this);
  ASearch->installEventFilter(this);
  AList->installEventFilter(this);
}

bool TListPageKeys::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(AEvent);
  // F2 is checked before any widget-specific handling, so it works on every watched control; a
  // modifier other than the keypad's, or an empty OnRename, lets it through.
  if (key->key() == Qt::Key_F2 && OnRename && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    OnRename();
    return true;
  }
  // The search box has its own Enter and arrow handling; every other watched widget goes straight
  // to focus navigation.
  if (AWatched == FSearch) return edSearchKeyDown(key);
  if (auto* w = qobject_cast<QWidget*>(AWatched)) return FocusNavigateKeyDown(w, key);
  return false;
}

bool TListPageKeys::edSearchKeyDown(QKeyEvent* AEvent) {
  switch (AEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (FOnEnter) FOnEnter();
      return true;
    case Qt::Key_Down:
    case Qt::Key_Up:
      // With no rows, Up and Down are not consumed and reach the line edit itself.
      if (FList->topLevelItemCount() == 0) return false;
      MoveSelection(AEvent->key() == Qt::Key_Down);
      return true;
    default:
      return FocusNavigateKeyDown(FSearch, AEvent);
  }
}

void TListPageKeys::MoveSelection(bool ADown) {
  // ListFirstSelectedRow gives -1 without a selection; StepRow gets that and the row count.
  SelectListRow(FList, StepRow(ListFirstSelectedRow(FList), FList->topLevelItemCount(), ADown));
}

std::vector<QWidget*> TListPageKeys::BuildFocusList() const {
  std::vector<QWidget*> list;
  // The same order of widgets that the constructor filters, so Tab reaches each of them.
  for (QWidget* w : FTopPanel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) list.push_back(w);
  list.push_back(FSearch);
  list.push_back(FList);
  return list;
}

bool TListPageKeys::FocusNavigateKeyDown(QWidget* ASender, QKeyEvent* AEvent) {
  const int key = AEvent->key();
  // Enter is consumed on every watched widget, so it never presses a button; only in the list does
  // it open the row.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (ASender == FList && FOnEnter) FOnEnter();
    return true;
  }
  if (key == Qt::Key_Delete && ASender == FList && OnDelete &&
      (AEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    OnDelete();
    return true;
  }
  // Any other key is not consumed.
  if (key != Qt::Key_Tab && key != Qt::Key_Backtab) return false;
  const std::vector<QWidget*> list = BuildFocusList();
  std::vector<bool> canFocus;
  int32_t current = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    // A control counts only when it is enabled and visible.
    canFocus.push_back(list[i]->isEnabled() && list[i]->isVisible());
    if (list[i]->hasFocus()) current = int32_t(i);
  }
  // When none of the list has the focus, Tab is left to Qt's own handling.
  if (current < 0) return false;
  // Backtab or Tab with Shift both go backward.
  const bool backward = key == Qt::Key_Backtab || (AEvent->modifiers() & Qt::ShiftModifier);
  const int32_t next = NextFocusIndex(canFocus, current, backward);
  // A negative index means no target; the key is still consumed, so the focus stays where it is.
  if (next >= 0) list[size_t(next)]->setFocus(backward ? Qt::BacktabFocusReason : Qt::TabFocusReason);
  return true;
}

// ----------------------------------------------------------------- rows

void TListRows::Begin(const QTreeWidget* AList, size_t ACount) {
  // Begin must come before Add, which measures with FMetrics; the metrics follow the list's
  // current font.
  FMetrics.emplace(AList->font());
  FRows.clear();
  FRows.reserve(ACount);
  FNumbers.clear();
  FNumberWidths.clear();
}

void TListRows::Add(int32_t AID, QStringList ACells, std::string_view AJoinedFields) {
  TListRow row;
  row.ID = AID;
  row.Widths.reserve(size_t(ACells.size()));
  // Each cell is measured once here, so that a search keystroke only compares stored widths.
  for (const QString& cell : ACells) row.Widths.push_back(FMetrics->horizontalAdvance(cell));
  row.Cells = std::move(ACells);
  row.Search = MakeSearchTarget(AJoinedFields);
  FRows.push_back(std::move(row));
  // The running numbers 1 .. n are the same whatever a search shows.
  FNumbers.push_back(QString::number(FRows.size()));
  const int width = FMetrics->horizontalAdvance(FNumbers.back());
  // A running maximum: entry k - 1 is the widest of "1" .. "k", so Show finds the widest shown
  // number in one lookup.
  FNumberWidths.push_back(FNumberWidths.empty() ? width : std::max(width, FNumberWidths.back()));
}

void TListRows::Show(QTreeWidget* AList, std::string_view ALowerSearch,
                     const std::function<bool(const TListRow&)>& ASelect) const {
  AList->setUpdatesEnabled(false);
  // With numbering, cell c appears in column c + 1 behind the number column.
  const size_t first = FNumbered ? 1 : 0;
  // One slot per list column; cells beyond the column count are skipped at the bound below.
  std::vector<int> widths(size_t(AList->columnCount()), 0);
  {
    const QSignalBlocker block(AList);  // one button update after the fill, not one per row
    AList->clear();
    QList<QTreeWidgetItem*> items;
    QTreeWidgetItem* selected = nullptr;
    for (const TListRow& row : FRows) {
      // An empty search shows every row.
      if (!ALowerSearch.empty() && !MatchSearchTarget(ALowerSearch, row.Search)) continue;
      const size_t n = size_t(items.size());
      QStringList texts;
      texts.reserve(row.Cells.size() + qsizetype(first));
      // The number comes from the position among shown rows, so a search still shows 1 .. k.
      if (FNumbered) texts << FNumbers[n];
      texts << row.Cells;
      auto* item = new QTreeWidgetItem(texts);
      // Without numbering the data is the shown position plus 1: the second shown row holds 2,
      // whatever its ID.
      item->setData(0, kDataRole, FNumbered ? row.ID : int32_t(n + 1));
      for (size_t c = 0; c < row.Widths.size() && c + first < widths.size(); ++c)
        widths[c + first] = std::max(widths[c + first], row.Widths[c]);
      // The first row ASelect accepts wins; an empty ASelect leaves selected null.
      if (!selected && ASelect && ASelect(row)) selected = item;
      items << item;
    }
    // With 12 rows shown, the number column takes FNumberWidths[11], the widest of "1" .. "12".
    if (FNumbered && !items.isEmpty() && !widths.empty()) widths[0] = FNumberWidths[size_t(items.size()) - 1];
    AList->addTopLevelItems(items);
    // Without a match, the first shown row becomes current; an empty result sets no current item.
    if (!items.isEmpty()) AList->setCurrentItem(selected ? selected : items.first());
  }
  // Fitted after the blocker has ended, from the stored widths, without measuring the items again.
  ListViewAutoFit(AList, widths);
  AList->setUpdatesEnabled(true);
}
