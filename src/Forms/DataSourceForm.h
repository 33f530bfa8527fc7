#pragma once
// The data-source page of the main window: the data sources in a sortable, searchable
// list with New, Copy, Edit, Delete and a connection test of the selected one, which
// runs on a worker behind a progress panel and can be aborted. The sort survives
// restarts in the view settings file. UI thread only.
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
class TConnectionTest;
class TDataSetMgr;
class TDataSourceMgr;
class TDragSelectHelper;
class TProgressPanel;

class TfrmDataSource : public QWidget {
  Q_OBJECT
 public:
  // The managers are not owned and must outlive the page. Destroying the page during a
  // connection test aborts the test; its late end finds no page and is dropped. With
  // ADataSets the delete question names the data sets that use what is deleted.
  TfrmDataSource(QWidget* AOwner, TDataSourceMgr* AMgr, TDataSetMgr* ADataSets = nullptr);
  ~TfrmDataSource() override;

  // Reloads, sorts, filters and refills the list; the row of AID (the first row for -1
  // or an unknown ID) becomes selected.
  void RefreshList(int32_t AID);
  void SetSearchFocus();
  void TranslateUI();
  // A connection test runs.
  bool IsBusy() const;

  // The editor shared by every New, Copy and Edit, made at its first use; freed here
  // (the main window does it before its managers go).
  static void FreeEditor();

  void btnAddClick();
  void btnCopyClick();
  void btnEditClick();
  void btnDeleteClick();
  void btnTestClick();
  void btnAbortProgressClick();
  void lvDataSourcesColumnClick(int ACol);

  const TListSortState& SortState() const { return FSort; }

  QLineEdit* edSearch;

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:

  void BuildUI();
  void ApplyFilter(int32_t AID);
  void UpdateButtonState();
  void LoadSortState();
  void SaveSortState();
  void PostAsyncAutoFit();
  // The record of the row at the item index; false (with the notice) without one, and
  // false silently when the manager no longer has it.
  bool SelectedRecord(TDataSourceInfo& AInfo);
  void ShowSelectFirst();

  TDataSourceMgr* FDataSourceMgr;
  TDataSetMgr* FDataSetMgr;
  std::vector<TDataSourceInfo> FAllItems;  // display order (sorted, not filtered)
  TListRows FRows{true};                   // FAllItems as rows
  std::string FSearchText;                 // lower-cased
  TListSortState FSort;
  std::vector<std::string> FColCaptionKeys;
  std::unique_ptr<TConnectionTest> FTest;
  std::unique_ptr<TDragSelectHelper> FDragSelect;
  bool FShownOnce = false;

  QWidget* pnlTop;
  QPushButton* btnAdd;
  QPushButton* btnCopy;
  QPushButton* btnEdit;
  QPushButton* btnDelete;
  QPushButton* btnTest;
  QWidget* pnlSearch;
  QLabel* lblFilter;
  TProgressPanel* pnlProgress;
  QTreeWidget* lvDataSources;
  TListPageKeys* FKeys;
};
