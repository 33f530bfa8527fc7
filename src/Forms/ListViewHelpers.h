#pragma once
#include <vector>

class QTreeWidget;

// Sizes every column of a report-style list to its widest caption or cell text plus
// 16 pixels, in the list's own font. Nothing happens without columns or items.
void ListViewAutoFit(QTreeWidget* listView);
// The same fit from cell widths measured beforehand: ACellWidths[c] is the widest text
// advance among the rows shown in column c (the captions are measured here).
void ListViewAutoFit(QTreeWidget* listView, const std::vector<int>& ACellWidths);
