/*
 * Builds a raised panel whose child widgets are placed by hand from AWidth. ShowPanel starts a
 * timer that moves the bar, and HidePanel stops it. The Abort button forwards to OnAbort. The
 * parent's resize events reach eventFilter, which centres the panel again.
 */
#include "Forms/ProgressPanel.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "Core/Translator.h"
#include "Forms/FormUtils.h"

TProgressPanel::TProgressPanel(QWidget* AParent, int AWidth) : QFrame(AParent) {
  setObjectName("pnlProgress");
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
  setLineWidth(2);
  setAutoFillBackground(true);
  resize(AWidth, kHeight);

  lblProgressTitle = new QLabel(this);
  lblProgressTitle->setObjectName("lblProgressTitle");
  lblProgressTitle->setAlignment(Qt::AlignCenter);
  lblProgressTitle->setTextFormat(Qt::PlainText);
  QFont bold = lblProgressTitle->font();
  bold.setBold(true);
  bold.setPixelSize(16);
  lblProgressTitle->setFont(bold);
  lblProgressTitle->setGeometry(20, 14, AWidth - 40, 20);

  pbProgress = new QProgressBar(this);
  pbProgress->setObjectName("pbProgress");
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  pbProgress->setTextVisible(false);
  pbProgress->setGeometry(40, 52, AWidth - 80, 20);

  btnAbortProgress = new QPushButton(QStr(T("common.abort")), this);
  btnAbortProgress->setObjectName("btnAbortProgress");
  btnAbortProgress->setAutoDefault(false);
  // Centred across the panel: with AWidth 420, the 88-wide button starts at (420 - 88) / 2 = 166.
  btnAbortProgress->setGeometry((AWidth - 88) / 2, 80, 88, 26);
  connect(btnAbortProgress, &QPushButton::clicked, this, [this] {
    std::function<void()> proc = OnAbort;  // a copy: the procedure may replace OnAbort
    if (proc) proc();
  });

  hide();
  // The parent's events pass through eventFilter below, which centres the panel again on each
  // parent resize; with no parent, nothing is watched.
  if (AParent) AParent->installEventFilter(this);
}

void TProgressPanel::SetTitle(const QString& ATitle) { lblProgressTitle->setText(ATitle); }

void TProgressPanel::ShowPanel() {
  setEnabled(true);
  btnAbortProgress->setEnabled(true);
  CenterProgress();
  show();
  StartProgressAnim();
}

void TProgressPanel::HidePanel() {
  StopProgressAnim();
  hide();
}

void TProgressPanel::CenterProgress() {
  if (QWidget* parent = parentWidget()) move((parent->width() - width()) / 2, (parent->height() - height()) / 2);
  raise();
}

void TProgressPanel::StartProgressAnim() {
  FAnimPos = 0;
  FAnimActive = true;
  pbProgress->setRange(0, 100);
  pbProgress->setValue(0);
  // The timer is made once and reused by every later start; the range and value are reset above on
  // each start.
  if (!FAnimTimer) {
    FAnimTimer = new QTimer(this);
    FAnimTimer->setInterval(kAnimInterval);
    connect(FAnimTimer, &QTimer::timeout, this, &TProgressPanel::OnProgressAnim);
  }
  FAnimTimer->start();
}

void TProgressPanel::StopProgressAnim() {
  FAnimActive = false;
  if (FAnimTimer) FAnimTimer->stop();
}

void TProgressPanel::OnProgressAnim() {
  // Ticks after StopProgressAnim, including direct calls, leave the bar where it is.
  if (!FAnimActive) return;
  // Each step is a fifth of what remains, at least 1, so the bar never passes 80: from 0 it reads
  // 16, 28, 38, 46, 52, 57, and so on, and the last ticks add 1 each until it reaches 80.
  if (FAnimPos < kAnimTarget) FAnimPos += std::max(1, (kAnimTarget - FAnimPos) / 5);
  pbProgress->setValue(FAnimPos);
}

bool TProgressPanel::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // The event is still handed on to QFrame, so the filter never swallows the parent's resize.
  if (AWatched == parentWidget() && AEvent->type() == QEvent::Resize) CenterProgress();
  return QFrame::eventFilter(AWatched, AEvent);
}
