#pragma once
#include <QDialog>
#include <memory>
#include <string>

#include "Core/GenericTypes.h"
#include "Forms/TypedWork.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class TConnectionTest;
class TDataSourceMgr;
class TProgressPanel;

// The modal editor of one data source: the fields of the record, a type list that
// switches between the server fields and the file path, and a connection test run in
// the background behind a progress panel. It writes nothing itself; one instance is
// reused for every New, Copy and Edit. UI thread only.
class TfrmDataSourceEdit : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmDataSourceEdit(QWidget* AParent = nullptr);
  ~TfrmDataSourceEdit() override;

  // Fills the fields from Info and shows the dialog; true when it closed with OK, and
  // only then are the fields copied back into Info (its ID stays). OK refuses a name
  // that another data source of AMgr has (DataSrcMgr when null).
  bool Execute(TDataSourceInfo& Info, const TDataSourceMgr* AMgr = nullptr);
  void TranslateUI();
  // Cancel, Esc and the window's close button: when a field differs from what the
  // editor was opened with, a question comes first, whose default keeps it open.
  void reject() override;

  // The types of the list as stored, and as the list shows them.
  static const char* const kDBTypes[6];
  static const char* const kDBTypeCaptions[6];
  // The usual port of a server type of the list; 0 for a file database.
  static const int32_t kDefaultPorts[6];

 protected:
  // Closing while a test runs aborts it: no result comes later.
  void done(int AResult) override;

 private:

  void cmbDBTypeChange();
  void UpdateFieldVisibility();
  void btnOKClick();
  // False, with a message and the focus on the port, for a port that is neither empty
  // nor a number from 1 to 65535.
  bool CheckPort();
  void btnTestClick();
  void btnAbortProgressClick();
  // The record the fields hold (Name and Description included; ID 0).
  TDataSourceInfo FieldsToInfo() const;

  QScrollArea* ScrollBox1;
  QLabel* lblName;
  QLineEdit* edtName;
  QLabel* lblDBType;
  QComboBox* cmbDBType;
  QLabel* lblHost;
  QLineEdit* edtHost;
  QLabel* lblPort;
  QLineEdit* edtPort;
  QLabel* lblUser;
  QLineEdit* edtUser;
  QLabel* lblPassword;
  QLineEdit* edtPassword;
  QLabel* lblDatabase;
  QLineEdit* edtDatabase;
  QLabel* lblFilePath;
  QLineEdit* edtFilePath;
  QLabel* lblDescription;
  QPlainTextEdit* mmoDescription;
  QWidget* pnlBottom;
  QPushButton* btnTest;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  TProgressPanel* pnlProgress;

  // The running test (the current one; an abandoned test's end is told by its handle).
  std::unique_ptr<TConnectionTest> FTest;
  // The type the list showed before its last change: its default port is replaced.
  int FLastTypeIndex = -1;
  const TDataSourceMgr* FMgr = nullptr;
  int32_t FEditID = 0;
  std::string FStoredName;  // the edited record's name as stored
  TTypedWork FTypedWork;
};
