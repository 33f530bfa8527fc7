#include "Forms/ListViewHelpers.h"

#include <QFontMetrics>
#include <QTreeWidget>
#include <algorithm>

void ListViewAutoFit(QTreeWidget* listView) {
  if (!listView || listView->columnCount() == 0 || listView->topLevelItemCount() == 0) return;
  const QFontMetrics fm(listView->font());
  QTreeWidgetItem* header = listView->headerItem();
  for (int col = 0; col < listView->columnCount(); ++col) {
    int width = fm.horizontalAdvance(header ? header->text(col) : QString()) + 16;
    for (int i = 0; i < listView->topLevelItemCount(); ++i)
      width = std::max(width, fm.horizontalAdvance(listView->topLevelItem(i)->text(col)) + 16);
    listView->setColumnWidth(col, width);
  }
}
