#pragma once
#include <QDialog>
#include <memory>
#include <string>

#include "Forms/TypedWork.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TBackgroundHandle;
class TDataSetMgr;
class TDataSourceMgr;
class TMarkerAliasMgr;
class TProgressPanel;

// The modal editor of one marker alias: its name and target, saved through the alias
// manager, and a preview of the target against live data (aliases expanded,
// parameters asked for, data sets run on a worker, chains applied) behind a progress
// panel. The alias page makes one for each use and frees it afterwards; a preview
// still running then ends unseen. UI thread only.
class TfrmMarkerAliasEdit : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmMarkerAliasEdit(QWidget* AParent = nullptr);
  ~TfrmMarkerAliasEdit() override;

  // A new alias: both fields empty. True when saved and closed with OK.
  bool ExecuteAdd(QWidget* AOwner, TMarkerAliasMgr* AMgr);
  // A new alias with the fields filled in (the alias page's Copy).
  bool ExecuteAddWithValues(QWidget* AOwner, TMarkerAliasMgr* AMgr, const std::string& AAlias,
                            const std::string& ATarget);
  // An existing alias: its name read-only, its target from the manager.
  bool ExecuteEdit(QWidget* AOwner, TMarkerAliasMgr* AMgr, const std::string& AAlias);
  // The managers the preview reads; without the last two there is no preview.
  void SetPreviewManagers(TMarkerAliasMgr* AAliasMgr, TDataSetMgr* ADsMgr, TDataSourceMgr* ADsrcMgr);
  void TranslateUI();
  // Cancel, Esc and the window's close button: when the alias or the target differ from
  // what the editor was opened with, a question comes first, whose default keeps it open.
  void reject() override;

 protected:
  // Closing while a preview runs aborts it.
  void done(int AResult) override;

 private:
  struct TPreviewTask;

  bool Run(QWidget* AOwner, const std::string& ATitleKey);
  void btnOKClick();
  void btnPreviewClick();
  void btnAbortProgressClick();
  void DoPreviewDone(const std::shared_ptr<TBackgroundHandle>& AHandle, const TPreviewTask& ATask);

  QWidget* pnlTop;
  QLabel* lblAlias;
  QLineEdit* edtAlias;
  QLabel* lblTarget;
  QPlainTextEdit* mmoTarget;
  QWidget* pnlPreview;
  QLabel* lblResult;
  QPlainTextEdit* mmoResult;
  TProgressPanel* pnlProgress;
  QWidget* pnlBottom;
  QPushButton* btnPreview;
  QPushButton* btnOK;
  QPushButton* btnCancel;

  TMarkerAliasMgr* FAliasMgr = nullptr;
  TDataSetMgr* FDataSetMgr = nullptr;
  TDataSourceMgr* FDataSourceMgr = nullptr;
  std::string FEditAlias;
  bool FEditing = false;
  TTypedWork FTypedWork;
  // The running preview (the current one; an abandoned one's end is told by its handle).
  std::shared_ptr<TBackgroundHandle> FPreviewHandle;
  std::shared_ptr<TPreviewTask> FPreview;
};
