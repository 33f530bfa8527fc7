#pragma once
#include <QObject>
#include <QPointer>

#include "Core/DragSelectHelper.h"

class QAbstractItemView;
class QRubberBand;

// Rubber-band selection for a report-style list with multi-selection: pressing the
// left button and dragging selects the rows whose band the rectangle crosses, while a
// QRubberBand on the viewport shows it. Works as an event filter on the list and its
// viewport; deleting the helper removes the filter and the band, so the list behaves as
// before. The list's own drag selection is suppressed while the helper is armed; its
// signals (clicked, doubleClicked) still reach the page. UI thread only.
class TDragSelectHelper : public QObject {
  Q_OBJECT
 public:
  explicit TDragSelectHelper(QAbstractItemView* AListView);
  ~TDragSelectHelper() override;

  bool Dragging() const { return FLogic.Dragging(); }
  const TDragRect& LastRect() const { return FLogic.LastRect(); }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  bool IsMultiSelect() const;
  TDragListGeometry Geometry() const;
  std::vector<bool> SelectedRows() const;
  void ApplySelection(const std::vector<bool>& ASelected);
  void ShowMarquee(const TDragRect& ARect);
  void Reset();

  QPointer<QAbstractItemView> FListView;
  QPointer<QObject> FListObject;  // the same list, for asking whether it is still whole
  QPointer<QRubberBand> FOverlay;
  TDragSelectLogic FLogic;
};
