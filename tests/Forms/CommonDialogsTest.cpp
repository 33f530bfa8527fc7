/*
 * Checks the application's shared modal dialogs: the error form, the info dialog with an optional
 * detail memo, confirm, three-way choice, rename, the message box and the delete question. It
 * checks their answers, geometry, captions, icons, keyboard handling and language. Each test arms
 * WhenModal with a callback that receives the dialog and acts on it, then makes the blocking Show
 * call; once the callback closes the dialog, the call returns and the test checks the result.
 * Widgets are looked up by object name through Child, so renaming a widget in a form breaks these
 * tests. The fixture keeps English unless a case opens its own TLanguageScope.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include "Forms/ConfirmDialog.h"
#include "Forms/ErrorForm.h"
#include "Forms/FormUtils.h"
#include "Forms/MessageDialog.h"
#include "Forms/RenameDialog.h"
#include "FormsTestUtil.h"

namespace {

struct TDialogsFixture : ::testing::Test {
  // FormsApp runs in the constructor, so whatever it sets up is in place before any test body
  // creates a dialog.
  TDialogsFixture() { FormsApp(); }
  // Held as a member, so English lasts for the whole test; cases that need Chinese nest a
  // TLanguageScope of their own.
  TLanguageScope Lang{langEN};
};

// The window title a dialog is expected to get when it is given no title of its own.
QString Caption() { return QStringLiteral("Calvendrix v1.2.0.0"); }

// Esc as the user presses it: to whatever has the focus in the dialog.
void PressEsc(QWidget* dlg) {
  // Falls back to the dialog itself when nothing has the focus, so the key event always has a
  // receiver.
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : dlg;
  QTest::keyClick(target, Qt::Key_Escape);
}

}  // namespace

// Every dialog closes on Esc, and those that return an answer return the negative one.
TEST_F(TDialogsFixture, EscClosesEachDialog) {
  struct TCase {
    const char* Name;
    std::function<bool()> Show;  // the answer; dialogs without one give false
  };
  // Passed by reference to the rename dialog; it is still "old name" at the end, which shows that
  // Esc writes nothing back.
  std::string name = "old name";
  const TCase cases[] = {
      {"error", [] { TfrmError::ShowError("broken"); return false; }},
      {"info", [] { ShowInfoDialog("Done."); return false; }},
      {"info with detail", [] { ShowInfoDialog("Done.", "line 1\nline 2", true); return false; }},
      {"confirm", [] { return ShowConfirmDialog("", "Delete it?"); }},
      {"rename", [&name] { return ShowRenameDialog("Rename", "New name:", name); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bool seen = false;
    // Armed before Show because Show blocks until the dialog closes; seen proves that a modal
    // dialog actually appeared.
    WhenModal([&seen](QWidget* dlg) {
      seen = true;
      PressEsc(dlg);
    });
    EXPECT_FALSE(c.Show());
    EXPECT_TRUE(seen);
    // No modal widget may remain, so Esc must really close the dialog.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  EXPECT_EQ(name, "old name");
}

// One line gives a 60-pixel label and a 126-pixel dialog, so the dialog is the label height plus
// 66 and the buttons sit at height − 38 (126 − 38 = 88). The five-line message must keep both
// relations after the label grows.
TEST_F(TDialogsFixture, ConfirmGrowsForFiveLinesButtonsStay38AboveBottom) {
  TfrmConfirmDialog dlg;
  auto* label = qobject_cast<QLabel*>(Child(&dlg, "lblMessage"));
  QWidget* yes = Child(&dlg, "btnYes");
  QWidget* no = Child(&dlg, "btnNo");
  ASSERT_TRUE(label && yes && no);

  dlg.SetMessage("One line.");
  EXPECT_EQ(label->height(), 60);
  EXPECT_EQ(dlg.height(), 126);
  EXPECT_EQ(yes->y(), 126 - 38);

  // Four newlines make five lines, one of them empty, so blank lines must be counted in the height
  // too.
  dlg.SetMessage("Delete these templates?\n  - a.xlsx\n  - b.docx\n\n  - c.txt");
  EXPECT_GT(label->height(), 60);
  EXPECT_GE(label->height(), 5 * label->fontMetrics().height());
  // The height the label needs at its current width is no more than its actual height, so wrapped
  // text is not clipped.
  EXPECT_LE(label->heightForWidth(label->width()), label->height());  // every line shows
  EXPECT_EQ(dlg.height(), label->height() + 66);
  EXPECT_EQ(yes->y(), dlg.height() - 38);
  EXPECT_EQ(no->y(), dlg.height() - 38);
}

// An empty title keeps the application caption. A given title replaces it, and the default
// captions are OK and Cancel with their & mnemonics.
TEST_F(TDialogsFixture, ConfirmCaptionAndAnswers) {
  QString caption;
  WhenModal([&caption](QWidget* dlg) {
    caption = dlg->windowTitle();
    ClickButton(dlg, "btnYes");
  });
  EXPECT_TRUE(ShowConfirmDialog("", "Go on?"));
  EXPECT_EQ(caption, Caption());  // an empty title keeps the application caption

  WhenModal([&caption](QWidget* dlg) {
    caption = dlg->windowTitle();
    EXPECT_EQ(qobject_cast<QPushButton*>(Child(dlg, "btnYes"))->text(), "&OK");
    EXPECT_EQ(qobject_cast<QPushButton*>(Child(dlg, "btnNo"))->text(), "&Cancel");
    ClickButton(dlg, "btnNo");
  });
  EXPECT_FALSE(ShowConfirmDialog("Delete", "Go on?"));
  EXPECT_EQ(caption, "Delete");
}

// The rename dialog writes back the edit's text untrimmed on OK, even when it is empty, and leaves
// the string untouched on Cancel.
TEST_F(TDialogsFixture, RenameGivesTheTextExactlyAsTyped) {
  std::string name = "report.xlsx";
  WhenModal([](QWidget* dlg) {
    auto* edit = qobject_cast<QLineEdit*>(Child(dlg, "edtName"));
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), "report.xlsx");
    EXPECT_EQ(edit->selectedText(), "report.xlsx");  // all of it selected, ready to overtype
    EXPECT_EQ(dlg->windowTitle(), "");                // the caption is the title, even empty
    // Cleared and accepted: an empty name is accepted and written back, not refused.
    edit->clear();
    ClickButton(dlg, "btnOK");
  });
  EXPECT_TRUE(ShowRenameDialog("", "New name:", name));
  EXPECT_EQ(name, "");

  name = "old";
  WhenModal([](QWidget* dlg) {
    auto* edit = qobject_cast<QLineEdit*>(Child(dlg, "edtName"));
    // Typed keys bring leading and trailing spaces, and insert adds non-Latin text at the cursor;
    // the expected result shows that nothing is trimmed.
    QTest::keyClicks(edit, "  new ");
    edit->insert("名称 ");
    ClickButton(dlg, "btnOK");
  });
  EXPECT_TRUE(ShowRenameDialog("Rename", "New name:", name));
  EXPECT_EQ(name, "  new 名称 ");

  // Cancel after an edit leaves name as the previous case wrote it.
  WhenModal([](QWidget* dlg) {
    qobject_cast<QLineEdit*>(Child(dlg, "edtName"))->setText("other");
    ClickButton(dlg, "btnCancel");
  });
  EXPECT_FALSE(ShowRenameDialog("Rename", "New name:", name));
  EXPECT_EQ(name, "  new 名称 ");
}

TEST_F(TDialogsFixture, InfoDetailOfHundredLinesScrollsAndCopiesWhole) {
  std::string detail;
  // Joins 100 lines with "\n" but gives the last none, so the clipboard must match byte for byte.
  for (int i = 1; i <= 100; ++i) detail += "warning line " + std::to_string(i) + (i < 100 ? "\n" : "");
  // Cleared first so that a stale clipboard cannot pass the copy check.
  QApplication::clipboard()->clear();
  WhenModal([&detail](QWidget* dlg) {
    auto* memo = qobject_cast<QPlainTextEdit*>(Child(dlg, "mmoDetail"));
    ASSERT_TRUE(memo);
    EXPECT_TRUE(memo->isReadOnly());
    // A positive scroll maximum shows that 100 lines overflow the memo, so it scrolls.
    EXPECT_GT(memo->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(dlg->size(), QSize(480, 320));
    // Both buttons are 80×28 and 40 pixels above the bottom; OK starts at 480 − 112 = 368 and Copy
    // at 480 − 200 = 280, which leaves an 8-pixel gap (280 + 80 = 360).
    EXPECT_EQ(Child(dlg, "btnOK")->geometry(), QRect(480 - 112, 320 - 40, 80, 28));
    EXPECT_EQ(Child(dlg, "btnCopy")->geometry(), QRect(480 - 200, 320 - 40, 80, 28));
    ClickButton(dlg, "btnCopy");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), detail);
    EXPECT_EQ(memo->toPlainText().toStdString(), detail);  // the memo keeps them
    // Copy must not close the dialog; only OK does.
    EXPECT_TRUE(dlg->isVisible());
    ClickButton(dlg, "btnOK");
  });
  ShowInfoDialog("3 warnings", detail, true);
}

TEST_F(TDialogsFixture, InfoWithoutDetailHasNoMemoNorCopy) {
  WhenModal([](QWidget* dlg) {
    EXPECT_EQ(Child(dlg, "mmoDetail"), nullptr);
    EXPECT_EQ(Child(dlg, "btnCopy"), nullptr);
    // Without a detail the dialog is 480×160, against 480×320 with one.
    EXPECT_EQ(dlg->size(), QSize(480, 160));
    EXPECT_EQ(dlg->windowTitle(), Caption());
    ClickButton(dlg, "btnOK");
  });
  ShowInfoDialog("Report written.");
  WhenModal([](QWidget* dlg) {
    EXPECT_EQ(Child(dlg, "btnCopy"), nullptr);  // a detail with Copy off
    ClickButton(dlg, "btnOK");
  });
  // A detail with the copy flag false must still leave out the Copy button.
  ShowInfoDialog("Report written.", "detail", false);
}

TEST_F(TDialogsFixture, LongInfoMessageIsNotHiddenBehindTheDetail) {
  const std::string msg = "Line one of a longer message\nline two\nline three\nline four";
  WhenModal([](QWidget* dlg) {
    QWidget* label = Child(dlg, "lblMessage");
    QWidget* memo = Child(dlg, "mmoDetail");
    // A four-line message pushes the memo down instead of running under it.
    EXPECT_LE(label->geometry().bottom(), memo->geometry().top());
    EXPECT_EQ(Child(dlg, "btnOK")->y(), dlg->height() - 40);
    ClickButton(dlg, "btnOK");
  });
  ShowInfoDialog(msg, "detail", true);
}

// Text from outside must show literally: markup is neither rendered nor altered.
TEST_F(TDialogsFixture, OutsideTextShowsLiterally) {
  const std::string markup = "<b>x</b>";
  // Shared by the info, confirm and rename dialogs; the rename dialog shows its text in lblPrompt
  // instead of lblMessage.
  auto expectPlain = [&markup](QWidget* dlg, const char* labelName) {
    auto* label = qobject_cast<QLabel*>(Child(dlg, labelName));
    ASSERT_TRUE(label) << labelName;
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text().toStdString(), markup);
  };
  WhenModal([&](QWidget* dlg) {
    expectPlain(dlg, "lblMessage");
    ClickButton(dlg, "btnOK");
  });
  ShowInfoDialog(markup);
  WhenModal([&](QWidget* dlg) {
    expectPlain(dlg, "lblMessage");
    ClickButton(dlg, "btnNo");
  });
  ShowConfirmDialog("", markup);
  std::string name;
  WhenModal([&](QWidget* dlg) {
    expectPlain(dlg, "lblPrompt");
    ClickButton(dlg, "btnCancel");
  });
  ShowRenameDialog("", markup, name);
}

TEST_F(TDialogsFixture, ErrorCopyKeepsTheDialogOpen) {
  const std::string msg = "Can not connect\nsecond line";
  QApplication::clipboard()->clear();
  WhenModal([&msg](QWidget* dlg) {
    EXPECT_EQ(qobject_cast<QLabel*>(Child(dlg, "lblTitle"))->text(), "Error");
    EXPECT_EQ(qobject_cast<QPushButton*>(Child(dlg, "btnCopy"))->text(), "&Copy");
    EXPECT_EQ(dlg->windowTitle(), Caption());
    ClickButton(dlg, "btnCopy");
    // The copy is the message exactly, newline included, and the dialog stays open afterwards.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), msg);
    EXPECT_TRUE(dlg->isVisible());
    ClickButton(dlg, "btnOK");
  });
  TfrmError::ShowError(msg);
}

TEST_F(TDialogsFixture, EveryDialogOpensCentredOverTheWindowThatOpenedIt) {
  // A window away from the screen's centre, with a control that has the focus.
  QWidget owner;
  // Placed near the top-left so that its centre differs from the screen's; this is asserted below,
  // since otherwise a dialog centred on the screen would also pass.
  owner.setGeometry(30, 40, 500, 380);
  auto* edit = new QLineEdit(&owner);
  owner.show();
  owner.activateWindow();
  // The owner must be the active window before any dialog opens, because most cases pass no parent
  // and must still centre over it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&owner, kWaitBoundMs));
  // The "over a control" cases pass this edit, so centring must go by the control's window, not by
  // the control itself.
  edit->setFocus();
  const QPoint centre = owner.frameGeometry().center();
  ASSERT_NE(centre, owner.screen()->availableGeometry().center());
  std::string name = "x";
  struct TCase {
    const char* Name;
    std::function<void()> Show;
  };
  const TCase cases[] = {
      {"error", [] { TfrmError::ShowError("broken"); }},
      {"error over a control", [edit] { TfrmError::ShowError("broken", edit); }},
      {"info", [] { ShowInfoDialog("Done."); }},
      {"info with detail", [] { ShowInfoDialog("Done.", "a\nb", true); }},
      {"message", [] { ShowMessage("Please enter a name."); }},
      {"message over a control", [edit] { ShowMessage("Please enter a name.", edit); }},
      {"confirm", [] { ShowConfirmDialog("", "Delete it?"); }},
      {"confirm with captions", [] { ShowConfirmDialog("", "Replace?", "Replace Them", "Keep Mine, Import the Rest"); }},
      {"rename", [&name] { ShowRenameDialog("Rename", "New name:", name); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QPoint shown;
    WhenModal([&shown](QWidget* dlg) {
      // Read while the dialog is shown; every dialog here is a QDialog, so reject closes any of
      // them.
      shown = dlg->frameGeometry().center();
      qobject_cast<QDialog*>(dlg)->reject();
    });
    c.Show();
    // The frame the window system adds once it shows may shift it by its width.
    EXPECT_LE((shown - centre).manhattanLength(), 6) << shown.x() << "," << shown.y();
  }
}

TEST_F(TDialogsFixture, MessagesCarryTheStandardIcons) {
  auto hasIcon = [](QWidget* dlg) {
    auto* icon = qobject_cast<QLabel*>(Child(dlg, "imgIcon"));
    // The icon counts only if the imgIcon label exists and holds a pixmap.
    return icon && !icon->pixmap().isNull();
  };
  bool error = false, info = false;
  // -1 is no QMessageBox::Icon value, so a callback that never ran cannot pass.
  int boxIcon = -1;
  WhenModal([&](QWidget* dlg) {
    error = hasIcon(dlg);
    ClickButton(dlg, "btnOK");
  });
  TfrmError::ShowError("broken");
  WhenModal([&](QWidget* dlg) {
    info = hasIcon(dlg);
    ClickButton(dlg, "btnOK");
  });
  ShowInfoDialog("Done.", "detail", true);
  WhenModal([&](QWidget* dlg) {
    // ShowMessage uses a QMessageBox, unlike the error and info forms, which carry their own
    // imgIcon label.
    auto* box = qobject_cast<QMessageBox*>(dlg);
    ASSERT_TRUE(box);
    boxIcon = box->icon();
    box->accept();
  });
  ShowMessage("Please enter a name.");
  EXPECT_TRUE(error);
  EXPECT_TRUE(info);
  // With no icon argument ShowMessage shows Warning; miInformation must switch it to Information.
  EXPECT_EQ(boxIcon, QMessageBox::Warning);
  WhenModal([&](QWidget* dlg) {
    boxIcon = qobject_cast<QMessageBox*>(dlg)->icon();
    qobject_cast<QMessageBox*>(dlg)->accept();
  });
  ShowMessage("Connected: 2 tables found.", nullptr, TMessageIcon::miInformation);
  EXPECT_EQ(boxIcon, QMessageBox::Information);
}

TEST_F(TDialogsFixture, ConfirmButtonsThatSayWhatTheyDoFitTheirCaptions) {
  bool answer = true;
  WhenModal([](QWidget* dlg) {
    auto* yes = qobject_cast<QPushButton*>(Child(dlg, "btnYes"));
    auto* no = qobject_cast<QPushButton*>(Child(dlg, "btnNo"));
    EXPECT_EQ(yes->text(), "Replace Them");
    EXPECT_EQ(no->text(), "Keep Mine, Import the Rest");
    // Each button is at least its caption's width plus 12, so long captions are not cut off.
    for (QPushButton* b : {yes, no}) EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 12);
    EXPECT_LT(yes->geometry().right(), no->x());
    EXPECT_LE(no->geometry().right(), dlg->width() - 15);
    EXPECT_GE(yes->x(), 16);
    ClickButton(dlg, "btnNo");
  });
  answer = ShowConfirmDialog("", "Replace them?", "Replace Them", "Keep Mine, Import the Rest");
  EXPECT_FALSE(answer);
}

// ConfirmDelete uses the one-item key for a single name and the N-item key otherwise. It lists at
// most five names and sums up the rest: seven names give five lines and "2 more" (7 − 5).
TEST_F(TDialogsFixture, ADeleteQuestionNamesTheItemsAndEnterAnswersNo) {
  struct TCase {
    TLanguage Lang;
    std::vector<std::string> Names;
    std::string Text;
  };
  const std::vector<std::string> seven = {"a", "b", "c", "d", "e", "f", "g"};
  const TCase cases[] = {
      {langEN, {"sales"}, "Delete the data set \"sales\"?"},
      {langEN, {"sales", "costs"}, "Delete these 2 data sets?\n  - sales\n  - costs"},
      {langEN, seven, "Delete these 7 data sets?\n  - a\n  - b\n  - c\n  - d\n  - e\n  … and 2 more"},
      {langZH, {"销售"}, "确定删除数据集“销售”吗？"},
      {langZH, seven, "确定删除以下 7 个数据集吗？\n  - a\n  - b\n  - c\n  - d\n  - e\n  … 另有 2 个"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TLanguageScope lang(c.Lang);
    std::string text;
    // Starts true, so a callback that never ran fails the check below.
    bool icon = false, noIsDefault = false, yesIsDefault = true;
    WhenModal([&](QWidget* dlg) {
      text = StdStr(qobject_cast<QLabel*>(Child(dlg, "lblMessage"))->text());
      auto* img = qobject_cast<QLabel*>(Child(dlg, "imgIcon"));
      icon = img && !img->pixmap().isNull();
      noIsDefault = qobject_cast<QPushButton*>(Child(dlg, "btnNo"))->isDefault();
      yesIsDefault = qobject_cast<QPushButton*>(Child(dlg, "btnYes"))->isDefault();
      QTest::keyClick(dlg, Qt::Key_Return);  // Enter keeps the items
    });
    // Enter presses the default No, so the call returns false.
    EXPECT_FALSE(ConfirmDelete("", "dataset.deleteConfirmOne", "dataset.deleteConfirmN", c.Names));
    EXPECT_EQ(text, c.Text);
    EXPECT_TRUE(icon);
    EXPECT_TRUE(noIsDefault);
    EXPECT_FALSE(yesIsDefault);
  }
}

// Each of the three buttons gives its own answer, and Esc gives caCancel like the Cancel button.
TEST_F(TDialogsFixture, AChoiceHasACancelThatEscapeAnswers) {
  const std::pair<const char*, TfrmConfirmDialog::TAnswer> cases[] = {
      {"btnYes", TfrmConfirmDialog::caYes},
      {"btnNo", TfrmConfirmDialog::caNo},
      {"btnCancel", TfrmConfirmDialog::caCancel},
      {nullptr, TfrmConfirmDialog::caCancel},  // Esc
  };
  for (const auto& [button, answer] : cases) {
    SCOPED_TRACE(button ? button : "Esc");
    // Captures a copy, because a C++17 lambda cannot capture a structured binding directly.
    WhenModal([button = button](QWidget* dlg) {
      auto* yes = qobject_cast<QPushButton*>(Child(dlg, "btnYes"));
      auto* no = qobject_cast<QPushButton*>(Child(dlg, "btnNo"));
      auto* cancel = qobject_cast<QPushButton*>(Child(dlg, "btnCancel"));
      ASSERT_TRUE(cancel);
      EXPECT_EQ(cancel->text(), "&Cancel");
      EXPECT_LT(yes->geometry().right(), no->x());
      EXPECT_LT(no->geometry().right(), cancel->x());
      EXPECT_LE(cancel->geometry().right(), dlg->width() - 15);
      if (button)
        ClickButton(dlg, button);
      else
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    // An empty last caption still leaves a Cancel button reading "&Cancel", as checked above.
    EXPECT_EQ(ShowChoiceDialog("", "Replace them?", "Replace Them", "Keep Mine, Import the Rest", ""), answer);
  }
}

TEST_F(TDialogsFixture, ChineseCaptionsComeFromTheLanguageFile) {
  TLanguageScope zh(langZH);
  WhenModal([](QWidget* dlg) {
    // The Chinese captions put their mnemonic in parentheses after the text.
    EXPECT_EQ(qobject_cast<QPushButton*>(Child(dlg, "btnYes"))->text(), "确定(&O)");
    EXPECT_EQ(qobject_cast<QPushButton*>(Child(dlg, "btnNo"))->text(), "取消(&C)");
    ClickButton(dlg, "btnNo");
  });
  ShowConfirmDialog("", "删除？");
}
