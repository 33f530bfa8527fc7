#pragma once
// The progress panel of the list pages and the editors: a bold title, a smooth bar
// from 0 to 100 and an Abort button, on a raised panel centred over its parent and in
// front of everything else there. While it runs, a 150 ms timer moves the bar by
// max(1, (80 - position) div 5) until it reaches 80, where it waits for the work to end.
// UI thread only.
#include <QFrame>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class TProgressPanel : public QFrame {
  Q_OBJECT
 public:
  static constexpr int kPageWidth = 420;    // list pages, data-set and alias editors
  static constexpr int kEditorWidth = 380;  // the data-source editor
  static constexpr int kHeight = 120;
  static constexpr int kAnimInterval = 150;  // ms
  static constexpr int kAnimTarget = 80;

  // Hidden at first; AWidth 420 or 380. Keeps itself centred when the parent resizes.
  explicit TProgressPanel(QWidget* AParent, int AWidth = kPageWidth);

  // Runs when the Abort button is clicked (Alt+A: its caption carries the "&").
  std::function<void()> OnAbort;

  void SetTitle(const QString& ATitle);
  // Enables the panel (a background task has just disabled its parent's children),
  // centres it, brings it to the front, shows it and starts the animation at 0.
  void ShowPanel();
  // Stops the animation and hides the panel.
  void HidePanel();
  // Left and top so that the panel sits in the middle of its parent, then in front.
  void CenterProgress();

  void StartProgressAnim();
  void StopProgressAnim();
  bool AnimActive() const { return FAnimActive; }
  int AnimPos() const { return FAnimPos; }
  // One tick of the animation (the timer's event).
  void OnProgressAnim();

  QLabel* lblProgressTitle;
  QProgressBar* pbProgress;
  QPushButton* btnAbortProgress;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  QTimer* FAnimTimer = nullptr;  // made at first use
  int FAnimPos = 0;
  bool FAnimActive = false;
};
