#pragma once
// The marker-alias page of the main window: the aliases and their targets in a
// searchable list, shown by alias ascending at first; a header click sorts by alias or
// target (not remembered). New, Copy, Edit and Delete go through the alias editor and
// the alias manager, which writes the alias file. UI thread only.
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "Core/GenericTypes.h"
#include "Core/ListSortState.h"
#include "Forms/ListPage.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class TDataSetMgr;
class TDataSourceMgr;
class TDragSelectHelper;
class TMarkerAliasMgr;

class TfrmMarkerAlias : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmMarkerAlias(QWidget* AOwner);
  ~TfrmMarkerAlias() override;

  // The managers are not owned and must outlive the page. SetManager reloads the alias
  // file and fills the list.
  void SetManager(TMarkerAliasMgr* AMgr);
  void SetManagers(TDataSetMgr* ADsMgr, TDataSourceMgr* ADsrcMgr);

  // Reloads and refills the list; the row of AAlias (the first row for an empty or
  // unknown alias) becomes selected.
  void RefreshList(const std::string& AAlias);
  void SetSearchFocus();
  void TranslateUI();

  void btnAddClick();
  void btnCopyClick();
  void btnEditClick();
  void btnDeleteClick();
  void lvAliasesColumnClick(int ACol);

  const TListSortState& SortState() const { return FSort; }

  QLineEdit* edSearch;

 private:
  void BuildUI();
  void ApplyFilter(const std::string& AAlias);
  void UpdateButtonState();
  // The alias of the row at the item index; false (with the notice) without one.
  bool SelectedAlias(std::string& AAlias);
  void ShowSelectFirst();

  TMarkerAliasMgr* FAliasMgr = nullptr;
  TDataSetMgr* FDataSetMgr = nullptr;
  TDataSourceMgr* FDataSourceMgr = nullptr;
  std::vector<TMarkerAlias> FAllItems;  // display order (sorted, not filtered)
  TListRows FRows{false};
  std::string FSearchText;  // lower-cased
  TListSortState FSort{0, true};  // by alias, ascending
  std::vector<std::string> FColCaptionKeys;
  std::unique_ptr<TDragSelectHelper> FDragSelect;

  QWidget* pnlTop;
  QPushButton* btnAdd;
  QPushButton* btnCopy;
  QPushButton* btnEdit;
  QPushButton* btnDelete;
  QWidget* pnlSearch;
  QLabel* lblFilter;
  QLabel* lblUsage;  // how a template writes an alias
  QTreeWidget* lvAliases;
  TListPageKeys* FKeys;
};
