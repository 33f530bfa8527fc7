#pragma once
class QTreeWidget;

// Sizes every column of a report-style list to its widest caption or cell text plus
// 16 pixels, in the list's own font. Nothing happens without columns or items.
void ListViewAutoFit(QTreeWidget* listView);
