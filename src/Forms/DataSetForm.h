#pragma once
// The data-set page of the main window: the data sets with the name of their data
// source in a sortable, searchable list, with New, Copy, Edit and Delete. The sort
// survives restarts in the view settings file. UI thread only.
#include <QWidget>

#include <cstdint>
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

class TfrmDataSet : public QWidget {
  Q_OBJECT
 public:
  // The managers are not owned and must outlive the page.
  TfrmDataSet(QWidget* AOwner, TDataSourceMgr* ADsrcMgr, TDataSetMgr* ADsMgr);
  ~TfrmDataSet() override;

  // Reloads, sorts, filters and refills the list; the row of AID (the first row for -1
  // or an unknown ID) becomes selected.
  void RefreshList(int32_t AID);
  void SetSearchFocus();
  void TranslateUI();

  // The editor shared by every New, Copy and Edit, made at its first use; freed here
  // (the main window does it before its managers go).
  static void FreeEditor();

  void btnAddClick();
  void btnCopyClick();
  void btnEditClick();
  void btnDeleteClick();
  void lvDataSetsColumnClick(int ACol);

  const TListSortState& SortState() const { return FSort; }

  QLineEdit* edSearch;

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  void BuildUI();
  void ApplyFilter(int32_t AID);
  void UpdateButtonState();
  void PostAsyncAutoFit();
  bool SelectedRecord(TDataSetInfo& AInfo);
  void ShowSelectFirst();

  TDataSourceMgr* FDataSourceMgr;
  TDataSetMgr* FDataSetMgr;
  std::vector<TDataSetInfo> FAllItems;  // display order (sorted, not filtered)
  TListRows FRows{true};
  std::string FSearchText;  // lower-cased
  TListSortState FSort;
  std::vector<std::string> FColCaptionKeys;
  std::unique_ptr<TDragSelectHelper> FDragSelect;
  bool FShownOnce = false;

  QWidget* pnlTop;
  QPushButton* btnAdd;
  QPushButton* btnCopy;
  QPushButton* btnEdit;
  QPushButton* btnDelete;
  QWidget* pnlSearch;
  QLabel* lblFilter;
  QTreeWidget* lvDataSets;
  TListPageKeys* FKeys;
};
