/*
 * Sizes list and grid columns to their contents. Each caller measures caption and cell texts in
 * its widget's font, and FitColumnWidths turns them into widths. The two tree overloads differ
 * only in where the cell widths come from: measured here over every item, or handed in by a caller
 * that measured them earlier. The grid path measures in one pass and caps each column.
 */
#include "Forms/ListViewHelpers.h"

#include <QFontMetrics>
#include <QStringList>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>
#include <cstddef>

std::vector<int> FitColumnWidths(const QFontMetrics& AMetrics, const QStringList& ACaptions,
                                 const std::vector<int>& ACellWidths, int AMaxWidth) {
  // A column present on only one side counts 0 for the other.
  const size_t count = std::max(size_t(ACaptions.size()), ACellWidths.size());
  std::vector<int> widths(count, 0);
  for (size_t col = 0; col < count; ++col) {
    int width = col < size_t(ACaptions.size()) ? AMetrics.horizontalAdvance(ACaptions[qsizetype(col)]) : 0;
    if (col < ACellWidths.size()) width = std::max(width, ACellWidths[col]);
    // Caption 40 and widest cell 70 give 86; with AMaxWidth 80 the column gets 80.
    width += 16;
    // AMaxWidth of 0 or below means no cap.
    widths[col] = AMaxWidth > 0 ? std::min(width, AMaxWidth) : width;
  }
  return widths;
}

void ListViewAutoFit(QTreeWidget* listView) {
  // Returns before measuring when there are no columns or no items.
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
  QStringList captions;
  QTreeWidgetItem* header = listView->headerItem();
  // Without a header item every caption is empty.
  for (int col = 0; col < listView->columnCount(); ++col) captions << (header ? header->text(col) : QString());
  std::vector<int> cells(ACellWidths);
  // Resized to the column count, so missing widths count 0 and extra ones are dropped.
  cells.resize(size_t(listView->columnCount()), 0);
  const std::vector<int> widths = FitColumnWidths(QFontMetrics(listView->font()), captions, cells);
  for (int col = 0; col < listView->columnCount(); ++col) listView->setColumnWidth(col, widths[size_t(col)]);
}

void GridAutoFit(QTableWidget* AGrid, int AMaxWidth) {
  if (!AGrid || AGrid->columnCount() == 0) return;
  const QFontMetrics fm(AGrid->font());
  QStringList captions;
  std::vector<int> cells(size_t(AGrid->columnCount()), 0);
  for (int col = 0; col < AGrid->columnCount(); ++col) {
    const QTableWidgetItem* head = AGrid->horizontalHeaderItem(col);
    captions << (head ? head->text() : QString());
    // Cells without an item are skipped.
    for (int row = 0; row < AGrid->rowCount(); ++row)
      if (const QTableWidgetItem* cell = AGrid->item(row, col))
        cells[size_t(col)] = std::max(cells[size_t(col)], fm.horizontalAdvance(cell->text()));
  }
  const std::vector<int> widths = FitColumnWidths(fm, captions, cells, AMaxWidth);
  for (int col = 0; col < AGrid->columnCount(); ++col) AGrid->setColumnWidth(col, widths[size_t(col)]);
}
