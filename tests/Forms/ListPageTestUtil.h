#pragma once
// What the list-page tests share: the editors' world (program folder, real managers, a
// SQLite data source "local", the project's language files, message boxes answered and
// recorded), the rows and captions a list shows, and the one confirmation.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "EditorTestUtil.h"
#include "Forms/DataSetForm.h"
#include "Forms/DataSourceForm.h"

struct TListPageWorld : TEditorWorld {
  std::vector<std::string> Confirms;  // the confirmation texts, in order

  explicit TListPageWorld(TLanguage ALang = langEN) : TEditorWorld(ALang) {}
  ~TListPageWorld() {
    // The reused editors belong to no page; they go before the managers.
    TfrmDataSource::FreeEditor();
    TfrmDataSet::FreeEditor();
  }

  // Answers the next confirmation with Yes (or No), recording its text and title.
  void WhenConfirm(bool AYes, std::string* ATitle = nullptr) {
    WhenModal([this, AYes, ATitle](QWidget* dlg) {
      Confirms.push_back(StdStr(Find<QLabel>(dlg, "lblMessage")->text()));
      if (ATitle) *ATitle = StdStr(dlg->windowTitle());
      Click(dlg, AYes ? "btnYes" : "btnNo");
    });
  }
};

// The texts of one column, row by row.
inline std::vector<std::string> Column(QTreeWidget* AList, int ACol) {
  std::vector<std::string> texts;
  for (int i = 0; i < AList->topLevelItemCount(); ++i) texts.push_back(StdStr(AList->topLevelItem(i)->text(ACol)));
  return texts;
}

inline std::string Caption(QTreeWidget* AList, int ACol) { return StdStr(AList->headerItem()->text(ACol)); }

// The text of column ACol in the selected current row, or "" without one.
inline std::string CurrentText(QTreeWidget* AList, int ACol) {
  QTreeWidgetItem* item = AList->currentItem();
  return item && item->isSelected() ? StdStr(item->text(ACol)) : "";
}

inline void ClickHeader(QTreeWidget* AList, int ACol) { emit AList->header()->sectionClicked(ACol); }

// Selects the rows by a rubber band from row AFrom to row ATo.
inline void RubberBand(QTreeWidget* AList, int AFrom, int ATo) {
  QWidget* vp = AList->viewport();
  const QPoint start = AList->visualItemRect(AList->topLevelItem(AFrom)).center();
  const QPoint end = AList->visualItemRect(AList->topLevelItem(ATo)).center();
  SendMouse(vp, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  SendMouse(vp, QEvent::MouseMove, start + QPoint(0, 8), Qt::NoButton, Qt::LeftButton);
  SendMouse(vp, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
  SendMouse(vp, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
}

// Selects the rows ARows (by number) and nothing else.
inline void SelectRows(QTreeWidget* AList, const std::vector<int>& ARows) {
  AList->clearSelection();
  for (int r : ARows) AList->topLevelItem(r)->setSelected(true);
  if (!ARows.empty()) AList->setCurrentItem(AList->topLevelItem(ARows.front()), 0, QItemSelectionModel::NoUpdate);
}
