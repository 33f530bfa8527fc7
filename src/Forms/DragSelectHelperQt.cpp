/*
 * Rubber-band selection for a Qt list view. The helper filters mouse events on the viewport and
 * focus loss on the list, and passes positions, the pressed row, the list's row layout and its
 * current selection to FLogic. It turns the row flags that FLogic returns into one row selection,
 * while a QRubberBand draws the rectangle. A press only arms FLogic and lets the list select as
 * usual. A move with the left button held starts the drag once FLogic wants it, and then every
 * move reselects the rows and redraws the band. Release, double click, focus loss or a move
 * without the button ends it through Reset.
 */
#include "Forms/DragSelectHelperQt.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QRubberBand>
#include <algorithm>

TDragSelectHelper::TDragSelectHelper(QAbstractItemView* AListView)
    : QObject(nullptr), FListView(AListView), FListObject(AListView) {
  // The band is a child of the viewport, so its geometry is in viewport coordinates, the same ones
  // as the mouse positions handed to FLogic.
  FOverlay = new QRubberBand(QRubberBand::Rectangle, FListView->viewport());
  FOverlay->setObjectName("DragSelectOverlay");
  FOverlay->hide();
  // Both objects are filtered: the list for FocusOut, its viewport for the mouse events.
  FListView->installEventFilter(this);
  FListView->viewport()->installEventFilter(this);
}

TDragSelectHelper::~TDragSelectHelper() {
  // The list may be gone first when its page is freed before the helper.
  if (FListView) {
    FListView->removeEventFilter(this);
    FListView->viewport()->removeEventFilter(this);
  }
  // FOverlay is a QPointer, so if the viewport already deleted the band along with the list,
  // data() is null and the delete does nothing.
  delete FOverlay.data();
}

bool TDragSelectHelper::IsMultiSelect() const {
  const auto mode = FListView->selectionMode();
  return mode == QAbstractItemView::ExtendedSelection || mode == QAbstractItemView::MultiSelection;
}

TDragListGeometry TDragSelectHelper::Geometry() const {
  TDragListGeometry g;
  const QAbstractItemModel* model = FListView->model();
  const QModelIndex root = FListView->rootIndex();
  g.RowCount = model ? model->rowCount(root) : 0;
  // An empty list leaves the row fields at their defaults; only the client size is set.
  if (g.RowCount > 0) {
    const QRect first = FListView->visualRect(model->index(0, 0, root));
    g.FirstRowHeight = first.height();
    g.TopRowTop = first.top();
    // The item at viewport point (0,0) is the topmost visible row, and its top may be negative
    // when it is partly scrolled away; with none there, the first row's top stands.
    const QModelIndex top = FListView->indexAt(QPoint(0, 0));
    if (top.isValid() && top.parent() == root) {
      g.TopRow = top.row();
      g.TopRowTop = FListView->visualRect(top).top();
    }
  }
  g.ClientWidth = FListView->viewport()->width();
  g.ClientHeight = FListView->viewport()->height();
  return g;
}

std::vector<bool> TDragSelectHelper::SelectedRows() const {
  const QAbstractItemModel* model = FListView->model();
  const QModelIndex root = FListView->rootIndex();
  std::vector<bool> selected(size_t(model ? model->rowCount(root) : 0), false);
  if (!FListView->selectionModel()) return selected;
  // Every column of a selected row gives an index, so a row's flag may be set more than once; rows
  // outside the model's count are skipped.
  for (const QModelIndex& index : FListView->selectionModel()->selectedIndexes())
    if (index.parent() == root && size_t(index.row()) < selected.size()) selected[size_t(index.row())] = true;
  return selected;
}

// One selection per move: consecutive rows become one range.
void TDragSelectHelper::ApplySelection(const std::vector<bool>& ASelected) {
  QAbstractItemModel* model = FListView->model();
  QItemSelectionModel* selectionModel = FListView->selectionModel();
  if (!model || !selectionModel) return;
  const QModelIndex root = FListView->rootIndex();
  const int lastCol = std::max(0, model->columnCount(root) - 1);
  QItemSelection selection;
  const int n = int(ASelected.size());
  // For example, flags {false, true, true, false, true} give two ranges, rows 1 to 2 and row 4,
  // each spanning all columns.
  for (int i = 0; i < n;) {
    if (!ASelected[size_t(i)]) {
      ++i;
      continue;
    }
    int j = i;
    while (j + 1 < n && ASelected[size_t(j + 1)]) ++j;
    selection.append(QItemSelectionRange(model->index(i, 0, root), model->index(j, lastCol, root)));
    i = j + 1;
  }
  // ClearAndSelect replaces the whole previous selection, including rows that were selected before
  // the drag, with exactly the flagged rows.
  selectionModel->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TDragSelectHelper::ShowMarquee(const TDragRect& ARect) {
  // TDragRect holds edges, so the width and height are Right minus Left and Bottom minus Top.
  FOverlay->setGeometry(ARect.Left, ARect.Top, ARect.Right - ARect.Left, ARect.Bottom - ARect.Top);
  if (FOverlay->isHidden()) FOverlay->show();
  FOverlay->raise();
}

void TDragSelectHelper::Reset() {
  // The band is hidden and the viewport repainted only when FLogic reports that there was state to
  // clear.
  if (FLogic.Reset()) {
    FOverlay->hide();
    FListView->viewport()->update();
  }
}

bool TDragSelectHelper::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // The list's own destructor still sends events (hide, focus out) once it is no longer
  // a list view; such a list is left alone, and FListView is not read before this test.
  if (!qobject_cast<QAbstractItemView*>(FListObject.data())) return false;
  if (AWatched == FListView) {
    // Focus loss ends a drag, but the event still reaches the list.
    if (AEvent->type() == QEvent::FocusOut) Reset();
    return false;
  }
  if (AWatched != FListView->viewport()) return false;
  switch (AEvent->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(AEvent);
      const QPoint p = e->position().toPoint();
      // A second press while dragging ends the old drag before the new press is recorded.
      if (FLogic.Dragging()) Reset();
      const QModelIndex index = FListView->indexAt(p);
      // The row is -1 for a press on empty space or on a nested item.
      const int row = index.isValid() && index.parent() == FListView->rootIndex() ? index.row() : -1;
      FLogic.MouseDown(e->button() == Qt::LeftButton, IsMultiSelect(), p.x(), p.y(), row);
      return false;  // the list selects the pressed row as it always does
    }
    case QEvent::MouseMove: {
      // Until a press has armed FLogic, moves pass to the list untouched.
      if (!FLogic.CanDrag()) return false;
      auto* e = static_cast<QMouseEvent*>(AEvent);
      if (!(e->buttons() & Qt::LeftButton)) {  // the release went elsewhere
        Reset();
        return false;
      }
      const QPoint p = e->position().toPoint();
      if (!FLogic.Dragging()) {
        // Moves below FLogic's start threshold are swallowed, so the list's own drag selection
        // cannot begin; Ctrl and the selection the list made on the press go into BeginDrag.
        if (!FLogic.WantsBegin(p.x(), p.y())) return true;
        FLogic.BeginDrag(e->modifiers() & Qt::ControlModifier, SelectedRows());
      }
      ApplySelection(FLogic.Move(p.x(), p.y(), Geometry()));
      ShowMarquee(FLogic.LastRect());
      return true;  // the list's own drag selection stays out
    }
    // Both end the drag, but still reach the list, so its clicked and doubleClicked signals fire.
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      Reset();
      return false;
    default:
      return false;
  }
}
