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
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  // One parameter's label and input, and how far the next row starts below it.
  struct TParamRow {
    QLabel* Label;
    QWidget* Control;
    int Step;
  };
  // Places the rows for the dialog's width: the label column as wide as the names need
  // (long ones wrap), the inputs filling the rest.
  void LayoutParams();
  // The dialog sized to its parameters: wide enough for the labels, tall enough for
  // every row within a part of the screen; it scrolls beyond.
  void FitToParams();
  void BuildUI();
  void BtnOKClick();
  std::string ControlValue(QWidget* AControl) const;

  TParamDict FParamValues;
  std::vector<TParamDef> FParamDefs;
  std::map<std::string, QWidget*> FControls;  // children of the form
  QLineEdit* FFirstEdit = nullptr;
  QLabel* FHintLabel = nullptr;
  std::vector<TParamRow> FRows;
  int FLabelWidth = 106;
  int FContentHeight = 0;
  const char* FHintKey;

  QScrollArea* pnlParams;
  QWidget* pnlBottom;
  QPushButton* btnOK;
  QPushButton* btnCancel;
};
