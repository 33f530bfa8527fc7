#pragma once
// What the editor tests share: the preview world (program folder, real managers, a
// SQLite data source), the project's language files, and a watch that answers every
// plain message box and error dialog, recording its text, so a test can tell what the
// user was shown and that nothing came later.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Core/BackgroundTask.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/ParamCache.h"
#include "Core/PreviewTestUtil.h"
#include "Forms/BackgroundTaskQt.h"
#include "Forms/DesktopServices.h"
#include "Forms/FormUtils.h"
#include "FormsTestUtil.h"

inline bool NoTaskRuns() { return TBackgroundRegistry::Default().RunningCount() == 0; }

struct TEditorWorld : TPreviewWorld {
  TLanguageScope Lang;
  std::vector<std::string> Messages;  // plain message boxes, in order
  std::vector<std::string> Errors;    // task errors and error dialogs, in order
  // What a command wrote, as its summary says it: the message, a line break, the path.
  std::vector<std::string> Summaries;
  // How a summary is answered (it must close it); the default closes it (its OK).
  std::function<void(QDialog*)> AnswerSummary;
  TDesktopScope Desktop;  // what the editors asked the desktop to do
  // How a message box is answered; the default closes it (its OK or No).
  std::function<void(QMessageBox*)> Answer;
  // The questions before typed work is discarded, and how they are answered; the
  // default discards (its first button), as a test that cancels means to.
  std::vector<std::string> DiscardQuestions;
  std::function<void(QDialog*)> AnswerDiscard;
  QTimer* Watch = nullptr;

  explicit TEditorWorld(TLanguage ALang = langEN) : Lang(ALang) {
    FormsApp();
    TParamCache::FreeInstance();
    DataSrcMgr = Sources.get();
    AliasMgr = Aliases.get();
    SetBackgroundErrorPresenter([this](const std::string& AMsg, QWidget*) { Errors.push_back(AMsg); });
    Watch = new QTimer();
    QObject::connect(Watch, &QTimer::timeout, Watch, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        if (!box->isVisible()) return;
        Messages.push_back(StdStr(box->text()));
        if (Answer) Answer(box);
        else box->done(QMessageBox::Ok);
      } else if (modal && modal->objectName() == "frmWrittenFile" && modal->isVisible()) {
        Summaries.push_back(StdStr(modal->findChild<QLabel*>("lblMessage")->text()) + "\n" +
                            StdStr(modal->findChild<QLineEdit*>("edtPath")->text()));
        if (AnswerSummary) AnswerSummary(qobject_cast<QDialog*>(modal));
        else qobject_cast<QDialog*>(modal)->done(0);
      } else if (modal && modal->objectName() == "frmConfirmDiscard" && modal->isVisible()) {
        DiscardQuestions.push_back(StdStr(modal->findChild<QLabel*>("lblMessage")->text()));
        if (AnswerDiscard) AnswerDiscard(qobject_cast<QDialog*>(modal));
        else modal->findChild<QPushButton*>("btnYes")->click();
      } else if (modal && modal->objectName() == "frmError" && modal->isVisible()) {
        Errors.push_back(StdStr(modal->findChild<QPlainTextEdit*>("mmoMessage")->toPlainText()));
        qobject_cast<QDialog*>(modal)->done(0);
      }
    });
    Watch->start(5);
  }
  ~TEditorWorld() {
    Watch->stop();
    delete Watch;
    // Workers left running (an aborted statement) end before the managers go.
    PumpUntil(NoTaskRuns, std::chrono::seconds(30));
    SetBackgroundErrorPresenter(nullptr);
    DataSrcMgr = nullptr;
    AliasMgr = nullptr;
    TParamCache::FreeInstance();
  }

  // Waits for the number of messages shown to reach ACount.
  bool WaitForMessages(size_t ACount) {
    return PumpUntil([&] { return Messages.size() >= ACount; });
  }
};

template <class W>
W* Find(QWidget* AParent, const char* AName) {
  return AParent ? AParent->findChild<W*>(QString::fromUtf8(AName)) : nullptr;
}

inline void Click(QWidget* AParent, const char* AName) {
  QPushButton* b = Find<QPushButton>(AParent, AName);
  if (b) b->click();
}

// The button that closes a modal dialog; a disabled one (a test gone wrong) rejects
// the dialog instead, so the test ends rather than waits.
inline void Close(QWidget* ADialog, const char* AName) {
  QPushButton* b = Find<QPushButton>(ADialog, AName);
  if (b && b->isEnabled()) {
    b->click();
  } else {
    ADD_FAILURE() << AName << " is not usable";
    if (auto* d = qobject_cast<QDialog*>(ADialog)) d->reject();
  }
}

// Alt + a letter, as the user presses it: a button's mnemonic clicks it after its
// short press animation, so the events of that time are run too.
inline void PressAlt(QWidget* AWindow, Qt::Key AKey) {
  QTest::keyClick(AWindow, AKey, Qt::AltModifier);
  PumpFor(std::chrono::milliseconds(250));
}

// Fills the parameter dialog once it opens over AOuter (values by parameter name) and
// presses OK, or Cancel.
inline void FillParamDialog(std::vector<std::pair<std::string, std::string>> AValues, QWidget* AOuter,
                            bool ACancel = false) {
  WhenModal(
      [values = std::move(AValues), ACancel](QWidget* dlg) {
        for (const auto& [name, value] : values) {
          if (auto* e = Find<QLineEdit>(dlg, name.c_str())) e->setText(QStr(value));
          else if (auto* c = Find<QComboBox>(dlg, name.c_str())) c->setCurrentText(QStr(value));
          else ADD_FAILURE() << "no control for " << name;
        }
        Click(dlg, ACancel ? "btnCancel" : "btnOK");
      },
      AOuter);
}

// One way of typing into an editor: what it types, and the text it leaves in the
// field, which Keep Editing must keep.
struct TTypingCase {
  const char* What;
  std::function<void(QWidget*)> Type;
  std::function<std::string(QWidget*)> Typed;
};

// Typed work is never thrown away unasked. For each typing and each way of closing
// without saving (Cancel, Esc, the window's close button): the question comes, its
// default (Enter) is Keep Editing and leaves the editor open with the text as typed;
// asked again, Discard closes it. Untouched, every way closes at once. ARun opens the
// editor on the record it was given and runs its action on the open dialog; it returns
// what the editor returned.
inline void ExpectClosingAsksBeforeTypedWorkGoes(TEditorWorld& AWorld,
                                                 const std::function<bool(std::function<void(QWidget*)>)>& ARun,
                                                 const std::vector<TTypingCase>& ACases) {
  const std::string question = "Close without saving? What you typed here is lost.";
  const auto close = [](QWidget* ADlg, const std::string& AHow) {
    if (AHow == "Esc") QTest::keyClick(ADlg, Qt::Key_Escape);
    else if (AHow == "close") ADlg->close();
    else Click(ADlg, AHow.c_str());
  };
  for (const TTypingCase& c : ACases) {
    for (const std::string how : {"btnCancel", "Esc", "close"}) {
      SCOPED_TRACE(std::string(c.What) + ", " + how);
      AWorld.DiscardQuestions.clear();
      AWorld.AnswerDiscard = [](QDialog* q) {
        EXPECT_TRUE(Find<QPushButton>(q, "btnNo")->isDefault());
        EXPECT_EQ(StdStr(Find<QPushButton>(q, "btnNo")->text()), "&Keep Editing");
        QTest::keyClick(q, Qt::Key_Return);
      };
      bool openAfterQuestion = false;
      std::string kept;
      const bool saved = ARun([&](QWidget* dlg) {
        c.Type(dlg);
        const std::string typed = c.Typed(dlg);
        close(dlg, how);
        PumpFor(std::chrono::milliseconds(50));
        openAfterQuestion = dlg->isVisible();
        kept = c.Typed(dlg);
        EXPECT_EQ(kept, typed);
        AWorld.AnswerDiscard = nullptr;  // Discard
        close(dlg, how);
      });
      EXPECT_FALSE(saved);
      EXPECT_TRUE(openAfterQuestion);
      EXPECT_EQ(AWorld.DiscardQuestions, (std::vector<std::string>{question, question}));
    }
  }
  for (const std::string how : {"btnCancel", "Esc", "close"}) {
    SCOPED_TRACE("untouched, " + how);
    AWorld.DiscardQuestions.clear();
    bool closed = false;
    EXPECT_FALSE(ARun([&](QWidget* dlg) {
      close(dlg, how);
      PumpFor(std::chrono::milliseconds(50));
      closed = !dlg->isVisible();
      if (!closed) qobject_cast<QDialog*>(dlg)->done(QDialog::Rejected);
    }));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(AWorld.DiscardQuestions.empty());
  }
}
