#pragma once
#include <QWidget>
#include <string>

class QLabel;
class QProgressBar;
class QTimer;

// The small borderless box shown while the update check runs: a title, a bar that a
// 200 ms timer sweeps from 0 to 100 again and again, and a caption. One at a time.
class TfrmProgress : public QWidget {
  Q_OBJECT
 public:
  TfrmProgress();
  ~TfrmProgress() override;
  void SetTexts(const std::string& ATitle, const std::string& ACaption);
  void Restart();
  void StopMarquee();

 private:
  void TimerMarqueeTimer();

  QLabel* lblTitle;
  QProgressBar* pbProgress;
  QLabel* lblCaption;
  QTimer* TimerMarquee;
  int FMarqueePos = 0;
};

// Shows the box (made once, centred on the screen) with these texts, the bar at 0,
// and draws it at once.
void ShowProgressForm(const std::string& ATitle, const std::string& ACaption);
// Hides and frees the box; nothing when none is shown.
void CloseProgressForm();
// The box while it exists, else null. Closing it by other means frees it as well.
TfrmProgress* ProgressFormInstance();
