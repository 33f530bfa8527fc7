/*
 * Checks how TProgressPanel animates and where it places itself. The first test drives
 * OnProgressAnim by hand: steps start large and shrink, the bar climbs to a cap of 80 and stays
 * there, a stop freezes it, and a restart begins again from 0. The second test shows the panel
 * over a page and checks several things: it is centred and raised above a sibling added later,
 * enabled, animating, re-centred when the page is resized, and its abort button calls OnAbort
 * once.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "Core/Translator.h"
#include "Forms/ProgressPanel.h"
#include "FormsTestUtil.h"

TEST(ProgressPanel, ClimbsQuicklyThenSlowlyToEightyAndStays) {
  FormsApp();
  QWidget page;
  TProgressPanel panel(&page);
  panel.StartProgressAnim();
  std::vector<int> seen;
  for (int i = 0; i < 14; ++i) {
    panel.OnProgressAnim();
    seen.push_back(panel.pbProgress->value());
  }
  // The steps between values are 16, 12, 10, 8, 6, 5, 4, 3, 3, 2, 2, 1, 1, 1, so each tick moves
  // the bar by a share that shrinks as it nears the cap.
  EXPECT_EQ(seen, (std::vector<int>{16, 28, 38, 46, 52, 57, 61, 64, 67, 69, 71, 72, 73, 74}));
  // Twenty more ticks go well past the fourteen recorded, so the position must end exactly at the
  // cap of 80 and not beyond it.
  for (int i = 0; i < 20; ++i) panel.OnProgressAnim();
  EXPECT_EQ(panel.AnimPos(), 80);
  EXPECT_EQ(panel.pbProgress->value(), 80);
  // Stopped: the ticks change nothing; started again: from 0.
  panel.StopProgressAnim();
  panel.OnProgressAnim();
  EXPECT_EQ(panel.AnimPos(), 80);
  panel.StartProgressAnim();
  EXPECT_EQ(panel.pbProgress->value(), 0);
  EXPECT_EQ(panel.pbProgress->maximum(), 100);
}

TEST(ProgressPanel, CentredInFrontAndEnabledWhenShown) {
  FormsApp();
  TLanguageScope lang(langEN);
  QWidget page;
  page.resize(760, 540);
  auto* other = new QWidget(&page);
  TProgressPanel panel(&page, TProgressPanel::kEditorWidth);
  other->raise();
  panel.setEnabled(false);  // as a background task leaves the page's children
  panel.SetTitle("Testing");
  page.show();
  panel.ShowPanel();
  EXPECT_TRUE(panel.isVisible());
  EXPECT_TRUE(panel.isEnabled());
  EXPECT_TRUE(panel.AnimActive());
  // Centred in the 760x540 page: (760 - 380) / 2 = 190 and (540 - 120) / 2 = 210.
  EXPECT_EQ(panel.geometry(), QRect(190, 210, 380, 120));
  EXPECT_EQ(page.children().last(), &panel);  // in front
  EXPECT_TRUE(panel.lblProgressTitle->font().bold());
  EXPECT_EQ(panel.btnAbortProgress->text(), QString("&Abort"));
  EXPECT_EQ(panel.btnAbortProgress->geometry(), QRect(146, 80, 88, 26));
  page.resize(500, 300);
  // Re-centred after the resize: (500 - 380) / 2 = 60 and (300 - 120) / 2 = 90.
  EXPECT_EQ(panel.pos(), QPoint(60, 90));
  int aborts = 0;
  panel.OnAbort = [&] { ++aborts; };
  panel.btnAbortProgress->click();
  EXPECT_EQ(aborts, 1);
  panel.HidePanel();
  EXPECT_FALSE(panel.isVisible());
  EXPECT_FALSE(panel.AnimActive());
}
