#pragma once
#include <QStringList>
#include <vector>

class QFontMetrics;
class QTableWidget;
class QTreeWidget;

// Sizes every column of a report-style list to its widest caption or cell text plus
// 16 pixels, in the list's own font. Nothing happens without columns or items.
void ListViewAutoFit(QTreeWidget* listView);
// The same fit from cell widths measured beforehand: ACellWidths[c] is the widest text
// advance among the rows shown in column c (the captions are measured here).
void ListViewAutoFit(QTreeWidget* listView, const std::vector<int>& ACellWidths);
// The same fit for a grid's columns, each at most AMaxWidth pixels, so that one long
// text cannot push the other columns out of sight. Nothing happens without columns.
void GridAutoFit(QTableWidget* AGrid, int AMaxWidth);

// The rule of both: per column the widest of its caption's and its cells' advance,
// + 16, capped at AMaxWidth when that is above 0.
std::vector<int> FitColumnWidths(const QFontMetrics& AMetrics, const QStringList& ACaptions,
                                 const std::vector<int>& ACellWidths, int AMaxWidth = 0);
