#include "Forms/ListViewHelpers.h"

#include <QFontMetrics>
#include <QTreeWidget>
#include <algorithm>
#include <cstddef>

void ListViewAutoFit(QTreeWidget* listView) {
  if (!listView || listView->columnCount() == 0 || listView->topLevelItemCount() == 0) return;
  const QFontMetrics fm(listView->font());
  std::vector<int> widths(size_t(listView->columnCount()), 0);
  for (int i = 0; i < listView->topLevelItemCount(); ++i)
    for (int col = 0; col < listView->columnCount(); ++col)
      widths[size_t(col)] = std::max(widths[size_t(col)], fm.horizontalAdvance(listView->topLevelItem(i)->text(col)));
  ListViewAutoFit(listView, widths);
}

void ListViewAutoFit(QTreeWidget* listView, const std::vector<int>& ACellWidths) {
  if (!listView || listView->columnCount() == 0 || listView->topLevelItemCount() == 0) return;
  const QFontMetrics fm(listView->font());
  QTreeWidgetItem* header = listView->headerItem();
  for (int col = 0; col < listView->columnCount(); ++col) {
    int width = fm.horizontalAdvance(header ? header->text(col) : QString());
    if (size_t(col) < ACellWidths.size()) width = std::max(width, ACellWidths[size_t(col)]);
    listView->setColumnWidth(col, width + 16);
  }
}
