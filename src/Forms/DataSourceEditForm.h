#pragma once
#include <QDialog>
#include <memory>

#include "Core/GenericTypes.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class TConnectionTest;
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
  // only then are the fields copied back into Info (its ID stays).
  bool Execute(TDataSourceInfo& Info);
  void TranslateUI();

  // The types of the list, stored as shown.
  static const char* const kDBTypes[6];

 protected:
  // Closing while a test runs aborts it: no result comes later.
  void done(int AResult) override;

 private:

  void cmbDBTypeChange();
  void UpdateFieldVisibility();
  void btnOKClick();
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
};
