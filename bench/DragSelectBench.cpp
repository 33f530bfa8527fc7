// Timed program: 50 rubber-band moves over a report-style list of 1,000 and of 10,000
// rows, through the real list view, helper and repaint. The work per move should grow
// no faster than the rows (10x rows within 12x time).
// Run: QT_QPA_PLATFORM=offscreen build/bench/bench_dragselect
#include <QApplication>
#include <QMouseEvent>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Forms/DragSelectHelperQt.h"

namespace {

void Send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Milliseconds for 50 moves, the band growing and shrinking over the visible rows.
double FiftyMoves(int rows) {
  QTreeWidget list;
  list.setColumnCount(3);
  list.setRootIsDecorated(false);
  list.setSelectionMode(QAbstractItemView::ExtendedSelection);
  QList<QTreeWidgetItem*> items;
  for (int i = 0; i < rows; ++i)
    items << new QTreeWidgetItem(QStringList{QString::number(i + 1), QString("template %1.xlsx").arg(i), "12 KB"});
  list.addTopLevelItems(items);
  list.resize(500, 700);
  list.show();
  TDragSelectHelper helper(&list);
  QApplication::processEvents();
  QWidget* vp = list.viewport();
  const QPoint start(100, 5);
  Send(vp, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  const auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < 50; ++k) {
    const int y = 20 + (k % 25 < 13 ? k % 25 : 25 - k % 25) * (vp->height() - 30) / 13;
    Send(vp, QEvent::MouseMove, QPoint(300, y), Qt::NoButton, Qt::LeftButton);
    QApplication::processEvents();
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  Send(vp, QEvent::MouseButtonRelease, QPoint(300, 20), Qt::LeftButton, Qt::NoButton);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  FiftyMoves(1000);  // warm-up
  double small = 1e300, large = 1e300;
  for (int run = 0; run < 5; ++run) {
    small = std::min(small, FiftyMoves(1000));
    large = std::min(large, FiftyMoves(10000));
  }
  std::printf("50 moves over 1,000 rows: %.2f ms\n50 moves over 10,000 rows: %.2f ms\nratio: %.2f (target: at most 12)\n",
              small, large, large / small);
  return 0;
}
