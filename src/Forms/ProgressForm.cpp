/*
 * Keeps at most one frameless progress window at a time, shared through the file-level Instance
 * pointer. ShowProgressForm creates the window on first use, centred over the dialog owner, or
 * reuses it. Either way it sets the texts, restarts the marquee and processes events, so the
 * window paints before the caller's blocking work. The bar shows no real progress: a 200 ms timer
 * steps it by 10 percent and wraps. CloseProgressForm clears Instance before deleting the window.
 * The destructor also clears Instance when the window goes some other way.
 */
#include "Forms/ProgressForm.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "Forms/FormUtils.h"

namespace {
TfrmProgress* Instance = nullptr;
}

TfrmProgress::TfrmProgress() : QWidget(nullptr, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("frmProgress");
  setWindowTitle("Progress");
  // Closing the window deletes it, and the destructor then resets Instance.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(360, 130);

  lblTitle = new QLabel(this);
  lblTitle->setObjectName("lblTitle");
  lblTitle->setTextFormat(Qt::PlainText);
  lblTitle->setAlignment(Qt::AlignCenter);
  QFont titleFont = lblTitle->font();
  titleFont.setBold(true);
  titleFont.setPixelSize(14);
  lblTitle->setFont(titleFont);
  lblTitle->setGeometry(16, 12, 328, 20);

  pbProgress = new QProgressBar(this);
  pbProgress->setObjectName("pbProgress");
  pbProgress->setRange(0, 100);
  pbProgress->setTextVisible(false);
  pbProgress->setGeometry(16, 48, 328, 20);

  lblCaption = new QLabel(this);
  lblCaption->setObjectName("lblCaption");
  lblCaption->setTextFormat(Qt::PlainText);
  lblCaption->setAlignment(Qt::AlignCenter);
  lblCaption->setGeometry(16, 80, 328, 18);

  TimerMarquee = new QTimer(this);
  TimerMarquee->setObjectName("TimerMarquee");
  TimerMarquee->setInterval(200);
  connect(TimerMarquee, &QTimer::timeout, this, &TfrmProgress::TimerMarqueeTimer);
}

TfrmProgress::~TfrmProgress() {
  // Only the current instance clears the pointer.
  if (Instance == this) Instance = nullptr;
}

void TfrmProgress::SetTexts(const std::string& ATitle, const std::string& ACaption) {
  lblTitle->setText(QStr(ATitle));
  lblCaption->setText(QStr(ACaption));
}

void TfrmProgress::Restart() {
  pbProgress->setValue(0);
  FMarqueePos = 0;
  TimerMarquee->start();
}

void TfrmProgress::StopMarquee() { TimerMarquee->stop(); }

void TfrmProgress::TimerMarqueeTimer() {
  FMarqueePos += 10;
  // The position runs 0, 10, … 100, then 110 wraps to 0. That makes eleven steps, one cycle about
  // every 2.2 seconds.
  if (FMarqueePos > 100) FMarqueePos = 0;
  pbProgress->setValue(FMarqueePos);
}

void ShowProgressForm(const std::string& ATitle, const std::string& ACaption) {
  if (!Instance) {
    Instance = new TfrmProgress();
    // Centred only when created; a reused window keeps its place.
    CenterOver(Instance, DialogOwner());
  }
  Instance->SetTexts(ATitle, ACaption);
  Instance->Restart();
  Instance->show();
  Instance->raise();
  QApplication::processEvents();  // drawn now, before the caller goes on
}

void CloseProgressForm() {
  if (!Instance) return;
  TfrmProgress* box = Instance;
  // Instance is cleared first, so the destructor's check finds nothing to reset and a later call
  // creates a fresh window.
  Instance = nullptr;
  box->StopMarquee();
  box->hide();
  delete box;
}

TfrmProgress* ProgressFormInstance() { return Instance; }
