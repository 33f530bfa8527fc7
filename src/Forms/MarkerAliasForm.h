#pragma once
// The marker-alias page of the main window.
#include <QWidget>

#include <string>

class QLineEdit;
class TDataSetMgr;
class TDataSourceMgr;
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

  QLineEdit* edSearch;

 private:
  TMarkerAliasMgr* FAliasMgr = nullptr;
  TDataSetMgr* FDataSetMgr = nullptr;
  TDataSourceMgr* FDataSourceMgr = nullptr;
};
