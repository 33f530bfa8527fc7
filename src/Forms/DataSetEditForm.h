#pragma once
#include <QDialog>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "Core/GenericTypes.h"
#include "Core/GridExport.h"
#include "Forms/TypedWork.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QResizeEvent;
class QTableWidget;
class TBackgroundHandle;
class TDataSetMgr;
class TDataSourceMgr;
class TProgressPanel;

// The modal editor of one data set: name, data source and SQL, with an SQL preview
// (the SQL with its parameters and value references resolved), a data preview (the
// first 100 rows) and the export of either (.txt or .xlsx). Both previews run in the
// background behind a progress panel and can be aborted. The dialog can be enlarged;
// the SQL and the preview grow with it. It writes nothing to the configuration; one
// instance is reused. UI thread only.
class TfrmDataSetEdit : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmDataSetEdit(QWidget* AParent = nullptr);
  ~TfrmDataSetEdit() override;

  // True when closed with OK; only then are Name, DataSourceID and QuerySQL written
  // back (ID, ReturnType, Params and Description stay). OK refuses a name that another
  // data set of ADsMgr has.
  bool Execute(TDataSetInfo& Info, TDataSetMgr* ADsMgr, TDataSourceMgr* ADsrcMgr);
  void TranslateUI();

 protected:
  // Closing while a preview runs aborts it: nothing is shown later.
  void done(int AResult) override;
  // Cancel, Esc and the window's close button: when the name, the data source or the
  // SQL differ from what the editor was opened with, a question comes first, whose
  // default keeps the editor open.
  void reject() override;
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  struct TPreviewTask;

  void btnOKClick();
  void btnSQLPreviewClick();
  void btnDataPreviewClick();
  void btnExportClick();
  void btnAbortProgressClick();
  // The parameter dialog where the SQL needs it: false when cancelled; ADict stays
  // empty when the SQL needs no dictionary.
  bool AskParams(const std::string& ASQL, std::optional<TParamDict>& ADict);
  int32_t SelectedDataSourceID() const;
  // The controls placed for the dialog's size: the designed places at 680 x 500, the
  // widths and the SQL and preview heights growing with it.
  void LayoutControls();
  void StartPreview(std::shared_ptr<TPreviewTask> ATask, const std::string& ATitle);
  void DoPreviewDone(const std::shared_ptr<TBackgroundHandle>& AHandle, const TPreviewTask& ATask);
  void ShowGrid(const TTextGrid& AGrid);
  void ClearGrid();
  // The save dialog; empty when cancelled.
  std::string AskSaveFile(const std::string& ATitle, const QString& AFilter, const QString& ASuffix);

  QLabel* lblName;
  QLineEdit* edtName;
  QLabel* lblDataSource;
  QComboBox* cmbDataSource;
  QLabel* lblSQL;
  QPlainTextEdit* mmoSQL;
  QPushButton* btnSQLPreview;
  QPushButton* btnDataPreview;
  QPushButton* btnExport;
  QLabel* lblPreviewNote;  // "first 100 rows shown" when the query has more
  QPlainTextEdit* mmoSQLPreview;
  QTableWidget* grdPreview;
  TProgressPanel* pnlProgress;
  QWidget* pnlBottom;
  QPushButton* btnOK;
  QPushButton* btnCancel;

  TDataSetMgr* FDataSetMgr = nullptr;
  TDataSourceMgr* FDataSourceMgr = nullptr;
  int32_t FEditID = 0;
  std::string FStoredName;  // the edited record's name as stored
  // What the editor was opened with, to tell typed work from an untouched record.
  TTypedWork FTypedWork;
  // What the grid shows, and what the .xlsx export writes.
  TTextGrid FPreviewGrid;
  // The running preview (the current one; an abandoned one's end is told by its handle).
  std::shared_ptr<TBackgroundHandle> FPreviewHandle;
  std::shared_ptr<TPreviewTask> FPreview;
};
