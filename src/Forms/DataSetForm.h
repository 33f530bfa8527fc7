#pragma once
// The data-set page of the main window.
#include <QWidget>

#include <cstdint>

class QLineEdit;
class TDataSetMgr;
class TDataSourceMgr;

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

  QLineEdit* edSearch;

 private:
  TDataSourceMgr* FDataSourceMgr;
  TDataSetMgr* FDataSetMgr;
};
