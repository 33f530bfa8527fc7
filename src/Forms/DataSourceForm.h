#pragma once
// The data-source page of the main window.
#include <QWidget>

#include <cstdint>

class QLineEdit;
class TDataSourceMgr;

class TfrmDataSource : public QWidget {
  Q_OBJECT
 public:
  // The manager is not owned and must outlive the page.
  TfrmDataSource(QWidget* AOwner, TDataSourceMgr* AMgr);
  ~TfrmDataSource() override;

  // Reloads, sorts, filters and refills the list; the row of AID (the first row for -1
  // or an unknown ID) becomes selected.
  void RefreshList(int32_t AID);
  void SetSearchFocus();
  void TranslateUI();

  QLineEdit* edSearch;

 private:
  TDataSourceMgr* FDataSourceMgr;
};
