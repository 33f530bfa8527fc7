#pragma once
// What the list pages (data sources, data sets, marker aliases and templates) share:
// the button row, the search bar and the look of the list; the keyboard (Enter opens
// the row, Up and Down in the search box move the selection with wrap-around, Tab and
// Shift+Tab cycle buttons, search box and list); the column captions with the sort
// mark; the selected rows; and the rows of one listing, whose texts, match texts and
// text widths are made once per listing so that a search keystroke only picks rows.
// UI thread only.
#include <QFontMetrics>
#include <QObject>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/ListSearch.h"
#include "Core/ListSortState.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// A button of the button row at (ALeft, 8), AWidth x 25. It takes no focus from the
// window's Tab order: Tab runs through the page's focus list.
QPushButton* MakeListButton(QWidget* ATopPanel, const char* AName, int ALeft, int AWidth = 80);
// The button row "pnlTop" (40 high) and the search bar "pnlSearch" (30 high) with
// "lblFilter" and "edSearch", for the page's vertical layout.
QWidget* MakeButtonRow(QWidget* APage);
QWidget* MakeSearchBar(QWidget* APage, QLabel*& ALabel, QLineEdit*& ASearch);
// A report-style list: several rows selectable, whole rows, read-only, clickable
// headers, the selection shown alike with and without focus.
QTreeWidget* MakeListView(QWidget* APage, const char* AName);
// The focus into the page's search box, with the page's redrawing off meanwhile.
void FocusSearchBox(QWidget* APage, QLineEdit* ASearch);

// Runs a command of the page: an error it raises (a manager's failed database write)
// is shown as the application's error handler shows it, in the error dialog (whose
// heading already says "Error").
void RunListCommand(QWidget* APage, const std::function<void()>& ACommand);

// The columns rebuilt: their captions from AKeys (with the sort mark) and widths.
void SetListColumns(QTreeWidget* AList, const std::vector<std::string>& AKeys, const std::vector<int>& AWidths,
                    const TListSortState& ASort);
// The captions again: each translated key, " ▲" or " ▼" on the sorted column.
void SetSortCaptions(QTreeWidget* AList, const std::vector<std::string>& AKeys, const TListSortState& ASort);

int32_t ListSelectedCount(const QTreeWidget* AList);
// The list's item index: the current row when it is selected, else the first selected
// row; -1 without a selection.
int32_t ListIndexRow(const QTreeWidget* AList);
// The first selected row; -1 without one.
int32_t ListFirstSelectedRow(const QTreeWidget* AList);
// The data (ID) of a row, and of every selected row in list order.
int32_t ListRowData(const QTreeWidget* AList, int32_t ARow);
std::vector<int32_t> ListSelectedData(const QTreeWidget* AList);
// The first-column text of every selected row in list order.
std::vector<std::string> ListSelectedCaptions(const QTreeWidget* AList);
// The text of column ACol of every selected row in list order.
std::vector<std::string> ListSelectedTexts(const QTreeWidget* AList, int ACol);
// Selects ARow alone, scrolled into view, with the list's redrawing off meanwhile.
void SelectListRow(QTreeWidget* AList, int32_t ARow);

// The keyboard of a list page, as an event filter on its buttons, search box and list.
class TListPageKeys : public QObject {
  Q_OBJECT
 public:
  // The focus list is every control on ATopPanel in control order, then ASearch, then
  // AList. AOnEnter runs for Enter in the search box or in the list.
  TListPageKeys(QWidget* ATopPanel, QLineEdit* ASearch, QTreeWidget* AList, std::function<void()> AOnEnter);

  // The Delete key in the list: what the page's Delete button does.
  std::function<void()> OnDelete;
  // F2 anywhere on the page (list, search box, buttons): what its Rename button does.
  std::function<void()> OnRename;

  std::vector<QWidget*> BuildFocusList() const;
  // Enter opens the row; Up and Down move the selection when the list has rows; every
  // other key goes to FocusNavigateKeyDown. True when the key is consumed.
  bool edSearchKeyDown(QKeyEvent* AEvent);
  // Enter is consumed (and opens the row from the list); Delete in the list runs
  // OnDelete; Tab and Shift+Tab move along the focus list, skipping controls that cannot
  // take the focus.
  bool FocusNavigateKeyDown(QWidget* ASender, QKeyEvent* AEvent);
  // From the first selected row (or before the first row) to the next or previous one,
  // wrapping at both ends.
  void MoveSelection(bool ADown);

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  QWidget* FTopPanel;
  QLineEdit* FSearch;
  QTreeWidget* FList;
  std::function<void()> FOnEnter;
};

// One listing of a page: each record's cell texts, match text and text widths.
struct TListRow {
  int32_t ID = 0;
  QStringList Cells;        // the columns after the running number (all, without one)
  TSearchTarget Search;     // what the search looks in
  std::vector<int> Widths;  // each cell's text advance in the list's font
};

class TListRows {
 public:
  // With ANumbered the first column shows the running number among the shown rows and
  // a row's data is its ID; without, a row's data is its running number.
  explicit TListRows(bool ANumbered) : FNumbered(ANumbered) {}

  // Starts a listing measured in AList's font.
  void Begin(const QTreeWidget* AList, size_t ACount);
  // AJoinedFields: the record's searched fields joined with no separator.
  void Add(int32_t AID, QStringList ACells, std::string_view AJoinedFields);
  size_t Count() const { return FRows.size(); }

  // Refills AList with the rows that ALowerSearch matches (all for an empty search):
  // the first row for which ASelect holds becomes selected, else the first row (an empty
  // ASelect takes the first); the columns fit the shown texts. No selection signal comes;
  // the page updates its buttons afterwards.
  void Show(QTreeWidget* AList, std::string_view ALowerSearch, const std::function<bool(const TListRow&)>& ASelect) const;

 private:
  bool FNumbered;
  std::optional<QFontMetrics> FMetrics;
  std::vector<TListRow> FRows;
  std::vector<QString> FNumbers;  // "1" .. "n"
  std::vector<int> FNumberWidths;  // the widest of "1" .. "k" at k - 1
};
