#pragma once
#include <QDialog>
#include <string>
#include <vector>

#include "Engine/BackupArchive.h"

class QListWidget;
class QPushButton;

// The selection dialog of backup export and import: one check-list row per item of
// every group, all ticked at first, with a toggle button per group and "all" / "none".
// Built in code, without an owner. UI thread.
class TfrmTransferSelect : public QDialog {
  Q_OBJECT
 public:
  TfrmTransferSelect(const std::string& ATitle, const std::vector<TTransferGroup>& AGroups);

  // The ticks, row by row, into the caller's groups.
  void WriteBack(std::vector<TTransferGroup>& AGroups) const;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  struct TFlatItem {
    size_t G;  // group index
    size_t S;  // item index in its group
    std::string Label;
  };

  void BuildUI(const std::string& ATitle);
  void ToggleKind(TTransferGroupKind AKind);
  void SetAll(bool AChecked);

  std::vector<TTransferGroup> FGroups;
  std::vector<TFlatItem> FFlat;
  QListWidget* FList = nullptr;
};

// True when the user pressed OK; every group's Selected then holds the ticks. Without
// any row the dialog is an empty window, and closing it counts as Cancel.
bool ShowTransferSelect(const std::string& ATitle, std::vector<TTransferGroup>& AGroups);
