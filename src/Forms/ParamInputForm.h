#pragma once
#include <QDialog>
#include <map>
#include <string>
#include <vector>

#include "Core/GenericTypes.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

// The modal parameter dialog: one input control per parameter, chosen by its DataType,
// pre-filled from the parameter cache; OK checks every value, remembers the values in
// the parameter cache and hands them back. UI thread only.
class TfrmParamInput : public QDialog {
  Q_OBJECT
 public:
  // AHintKey: the hint line's translation key (a report's by default; the previews say
  // theirs). Two parameters of the same name throw EMarkerError.
  TfrmParamInput(QWidget* AOwner, const std::vector<TParamDef>& AParams, const char* AHintKey = "report.valueRefHint");
  ~TfrmParamInput() override;

  // The values entered, filled by a successful OK; the caller keeps the copy.
  TParamDict GetParamValues() const { return FParamValues; }
  void TranslateUI();

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  void BuildUI();
  void BtnOKClick();
  std::string ControlValue(QWidget* AControl) const;

  TParamDict FParamValues;
  std::vector<TParamDef> FParamDefs;
  std::map<std::string, QWidget*> FControls;  // children of the form
  QLineEdit* FFirstEdit = nullptr;
  QLabel* FHintLabel = nullptr;
  const char* FHintKey;

  QScrollArea* pnlParams;
  QWidget* pnlBottom;
  QPushButton* btnOK;
  QPushButton* btnCancel;
};
