/*
 * Drives the marker alias editor dialog through modal runs. Each test queues an action with
 * WhenModal, then calls ExecuteAdd, ExecuteAddWithValues or ExecuteEdit; that call shows the
 * dialog, and the queued action types, clicks and closes it. The fixture wires the dialog to the
 * alias, data set and source managers so that the Preview button can evaluate a target, and
 * PreviewOf wraps one such run and returns the text the preview shows. The tests cover preview
 * results and notices, name and target checks, saving to the alias file and failing to, translated
 * texts, and aborting or freeing the form while its worker runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>


#include "EditorTestUtil.h"
#include "Forms/MarkerAliasEditForm.h"

namespace {

struct MarkerAliasEditTest : ::testing::Test, TEditorWorld {
  // One form instance serves every modal run of a test; the abort test resets it to check that it
  // can be freed while its workers still run.
  std::unique_ptr<TfrmMarkerAliasEdit> Dlg = std::make_unique<TfrmMarkerAliasEdit>();

  // Without these managers the preview has nothing to evaluate against; PreviewNotices shows that
  // a form lacking them reports that the preview is not available.
  MarkerAliasEditTest() { Dlg->SetPreviewManagers(Aliases.get(), DataSets.get(), Sources.get()); }
  QPlainTextEdit* Target() { return Find<QPlainTextEdit>(Dlg.get(), "mmoTarget"); }
  QPlainTextEdit* Result() { return Find<QPlainTextEdit>(Dlg.get(), "mmoResult"); }
  QLineEdit* Alias() { return Find<QLineEdit>(Dlg.get(), "edtAlias"); }
  // The progress panel is visible while a preview runs, and its visibility is how the tests tell a
  // running preview from a finished one.
  QWidget* Panel() { return Find<QWidget>(Dlg.get(), "pnlProgress"); }

  // The preview's result for a target (params: the parameter dialog's values).
  std::string PreviewOf(const std::string& ATarget, std::vector<std::pair<std::string, std::string>> AParams = {}) {
    std::string shown;
    // The action is queued before ExecuteAdd shows the dialog, so it runs inside the modal loop;
    // the result is copied out before Cancel closes the dialog, so the Add run itself saves
    // nothing.
    WhenModal([&](QWidget* dlg) {
      Target()->setPlainText(QStr(ATarget));
      // When values are given they are handed to FillParamDialog before the click, for the
      // target's |name| parameters.
      if (!AParams.empty()) FillParamDialog(AParams, dlg);
      Click(dlg, "btnPreview");
      // The preview runs on a worker, so events are pumped until the panel is hidden and no task
      // remains; reading the result earlier could catch an empty or stale text.
      EXPECT_TRUE(PumpUntil([&] { return !Panel()->isVisible() && NoTaskRuns(); }));
      shown = StdStr(Result()->toPlainText());
      Close(dlg, "btnCancel");
    });
    Dlg->ExecuteAdd(nullptr, Aliases.get());
    return shown;
  }
};

}  // namespace

TEST_F(MarkerAliasEditTest, PreviewsOfEachKind) {
  struct TCase {
    const char* Target;
    std::vector<std::pair<std::string, std::string>> Params;
    const char* Expected;
  };
  // Yields the ids up to 60 in order, used below to see how many rows a table preview lists.
  AddDataSet("sixty", "SELECT id FROM sales WHERE id <= 60 ORDER BY id");
  // One target of each kind: |a| set to 41 makes 41 + 1 give 42; a sum and a row count over sales;
  // text mixing two markers; and a FILTER whose |r| is East, counting 83 rows.
  const TCase cases[] = {
      {"{%= |a| + 1 %}", {{"a", "41"}}, "42"},
      {"{% sales.SUM(amount) %}", {}, "47062.5"},
      {"sales.ROWCOUNT()", {}, "250"},
      {"Rows {% sales.ROWCOUNT() %} and {% totals.VALUE(north) %}.", {}, "Rows 250 and 10."},
      {"{% sales.FILTER(region = |r|).ROWCOUNT() %}", {{"r", "East"}}, "83"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    EXPECT_EQ(PreviewOf(c.Target, c.Params), c.Expected);
  }
  // A marker naming a whole data set previews as one row per line; the query gives up to 60 ids,
  // yet 50 lines ending at 50 are expected, so only the first 50 rows are listed.
  const std::string table = PreviewOf("{% sixty %}");
  EXPECT_EQ(StrUtils::Split(table, '\n').size(), 50u);
  EXPECT_EQ(StrUtils::Split(table, '\n').back(), "50");
  // None of the previews above may leave a message or error behind.
  EXPECT_TRUE(Errors.empty());
  EXPECT_TRUE(Messages.empty());
}

TEST_F(MarkerAliasEditTest, AliasesInTheTargetAreExpanded) {
  // &name& in a target stands for that alias's own target, here a row count of 250.
  Aliases->Add("cnt", "{% sales.ROWCOUNT() %}");
  EXPECT_EQ(PreviewOf("&cnt&"), "250");
}

TEST_F(MarkerAliasEditTest, PreviewNotices) {
  // Each failed preview leaves the result empty and adds one message, in the order checked below:
  // unknown data set, blank target, marker with no data set name.
  EXPECT_EQ(PreviewOf("{% nosuch.SUM(x) %}"), "");
  EXPECT_EQ(PreviewOf("   "), "");
  EXPECT_EQ(PreviewOf("{% .x %}"), "");
  // A form never given the preview managers; its Preview click reports that the preview is
  // unavailable instead of running.
  TfrmMarkerAliasEdit bare;
  WhenModal([&](QWidget* dlg) {
    Find<QPlainTextEdit>(dlg, "mmoTarget")->setPlainText("{% sales.ROWCOUNT() %}");
    Click(dlg, "btnPreview");
    Click(dlg, "btnCancel");
  });
  bare.ExecuteAdd(nullptr, Aliases.get());
  EXPECT_EQ(Messages, (std::vector<std::string>{"Data set \"nosuch\" not found, or it has no SQL.",
                                                "Please enter the target.", "The target names no data set.",
                                                "The preview is not available here."}));
}

TEST_F(MarkerAliasEditTest, AddValidatesAndSaves) {
  // A name refused says which characters a name may hold.
  const std::string kBadName =
      "An alias name holds only the letters A–Z and a–z, the digits 0–9 and \"_\", and does not start with a digit: "
      "no blanks, Chinese characters or other signs.";
  // Stored in lower case so that TAKEN below clashes with it; the expected message shows that the
  // existence check ignores case.
  Aliases->Add("taken", "x");
  std::vector<bool> focusOnAlias;
  bool stillOpen = false;
  WhenModal([&](QWidget* dlg) {
    EXPECT_EQ(dlg->windowTitle(), "New Marker Alias");
    // Refused in turn for a leading digit, for letters outside A–Z, and as a name that exists;
    // after each refusal the alias edit is expected to hold the focus.
    for (const char* alias : {"1abc", "销售", "TAKEN"}) {
      Alias()->setText(alias);
      Target()->setPlainText("{% sales.ROWCOUNT() %}");
      Click(dlg, "btnOK");
      focusOnAlias.push_back(dlg->focusWidget() == Alias());
    }
    Alias()->setText("fresh");
    // A blank target is refused and the dialog stays open, as stillOpen records.
    Target()->setPlainText("  ");
    Click(dlg, "btnOK");
    stillOpen = dlg->isVisible();
    // The blanks around the target are trimmed before saving, as the stored value below shows.
    Target()->setPlainText("  {% sales.ROWCOUNT() %} ");
    Click(dlg, "btnOK");
  });
  EXPECT_TRUE(Dlg->ExecuteAdd(nullptr, Aliases.get()));
  EXPECT_EQ(Messages, (std::vector<std::string>{
                          kBadName, kBadName, "This alias exists already.", "Please enter the target."}));
  EXPECT_EQ(focusOnAlias, (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(Aliases->GetTarget("fresh"), "{% sales.ROWCOUNT() %}");
  // A second manager reading the same file shows that the alias reached the disk and not only the
  // in-memory store.
  TMarkerAliasMgr reread(Aliases->FileName());
  reread.Load();
  EXPECT_EQ(reread.GetTarget("fresh"), "{% sales.ROWCOUNT() %}");
}

TEST_F(MarkerAliasEditTest, CopyAndEdit) {
  Aliases->Add("total", "{% sales.SUM(amount) %}");
  QString alias, target;
  WhenModal([&](QWidget* dlg) {
    alias = Alias()->text();
    target = Target()->toPlainText();
    Click(dlg, "btnOK");
  });
  // ExecuteAddWithValues opens the add dialog prefilled, as a copy does, and OK saves it under the
  // given name unchanged.
  EXPECT_TRUE(Dlg->ExecuteAddWithValues(nullptr, Aliases.get(), "total_copy", "{% sales.SUM(amount) %}"));
  EXPECT_EQ(alias, "total_copy");
  EXPECT_EQ(Aliases->GetTarget("total_copy"), "{% sales.SUM(amount) %}");

  bool readOnly = false;
  WhenModal([&](QWidget* dlg) {
    EXPECT_EQ(dlg->windowTitle(), "Edit Marker Alias");
    readOnly = Alias()->isReadOnly();
    target = Target()->toPlainText();
    Target()->setPlainText("{% sales.ROWCOUNT() %}");
    Click(dlg, "btnOK");
  });
  // ExecuteEdit loads the existing target and makes the name read-only, so OK overwrites only the
  // target of the same alias.
  EXPECT_TRUE(Dlg->ExecuteEdit(nullptr, Aliases.get(), "total"));
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(target, "{% sales.SUM(amount) %}");
  EXPECT_EQ(Aliases->GetTarget("total"), "{% sales.ROWCOUNT() %}");
}

TEST_F(MarkerAliasEditTest, UnwritableAliasFileKeepsTheDialogOpen) {
  // An alias file in a folder that does not exist (file modes would not stop root): the
  // save fails, the store undoes the change, and the message names the file and the
  // system's reason in the window's language.
  const std::string file = Dir.File("missing/marker_aliases.json");
  // The manager over the unwritable file; Contains below shows it kept nothing after the failed
  // save.
  TMarkerAliasMgr blocked(file);
  bool stillOpen = false;
  // One add attempt: the failed save refuses OK and keeps the dialog open, then Cancel makes the
  // Execute call return false.
  const auto tryAdd = [&](TfrmMarkerAliasEdit& ADlg) {
    WhenModal([&](QWidget* dlg) {
      Find<QLineEdit>(dlg, "edtAlias")->setText("a1");
      Find<QPlainTextEdit>(dlg, "mmoTarget")->setPlainText("x");
      Click(dlg, "btnOK");
      stillOpen = dlg->isVisible();
      Click(dlg, "btnCancel");
    });
    return ADlg.ExecuteAdd(nullptr, &blocked);
  };
  EXPECT_FALSE(tryAdd(*Dlg));
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(Messages, std::vector<std::string>{"The alias could not be saved.\n\"" + file +
                                               "\" could not be written: the folder it belongs in does not exist."});
  EXPECT_FALSE(blocked.Contains("a1"));

  // Messages keeps accumulating, so the Chinese text is the second entry; the new form is built
  // inside the scope so that its texts use Chinese.
  TLanguageScope zh(langZH);
  TfrmMarkerAliasEdit dlg;
  stillOpen = false;
  EXPECT_FALSE(tryAdd(dlg));
  EXPECT_TRUE(stillOpen);
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[1], "别名保存失败。\n“" + file + "”无法写入：所在的文件夹不存在。");
}

TEST_F(MarkerAliasEditTest, AbortCancelAndFreeWhileTheWorkerRuns) {
  // A query that keeps SQLite busy for a while.
  AddDataSet("slow",
             "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3000000) SELECT count(*) FROM r");
  // QPointer turns null when the form is destroyed, which is how the test sees that the reset
  // below really freed it.
  QPointer<TfrmMarkerAliasEdit> form(Dlg.get());
  bool panelHidden = false;
  WhenModal([&](QWidget* dlg) {
    Target()->setPlainText("{% slow.ROWCOUNT() %}");
    Click(dlg, "btnPreview");
    EXPECT_TRUE(Panel()->isVisible());
    EXPECT_FALSE(NoTaskRuns());
    // Alt+A reaches the abort button, whose caption carries &A; the panel is expected hidden and
    // Preview enabled again at once, while the worker's task may still run.
    PressAlt(dlg, Qt::Key_A);
    panelHidden = !Panel()->isVisible();
    EXPECT_TRUE(Find<QPushButton>(dlg, "btnPreview")->isEnabled());
    // A second preview, closed with Esc while it runs.
    Click(dlg, "btnPreview");
    // Esc during the second preview closes the dialog, so ExecuteAdd returns false with tasks
    // still running.
    QTest::keyClick(dlg, Qt::Key_Escape);
  });
  EXPECT_FALSE(Dlg->ExecuteAdd(nullptr, Aliases.get()));
  EXPECT_TRUE(panelHidden);
  EXPECT_FALSE(NoTaskRuns());
  Dlg.reset();  // freed while its workers still run
  EXPECT_TRUE(form.isNull());
  // Up to 30 seconds for the slow queries to end, then a further 100 ms of events so that any late
  // result has a chance to surface; none may show up as a message or error.
  EXPECT_TRUE(PumpUntil(NoTaskRuns, std::chrono::seconds(30)));
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(Messages.empty());
  EXPECT_TRUE(Errors.empty());
}

TEST_F(MarkerAliasEditTest, ChineseCaptions) {
  TLanguageScope zh(langZH);
  TfrmMarkerAliasEdit dlg;
  EXPECT_EQ(Find<QPushButton>(&dlg, "btnPreview")->text(), QString::fromUtf8("预览(&D)"));
  EXPECT_EQ(Find<QPushButton>(&dlg, "btnAbortProgress")->text(), QString::fromUtf8("中止(&A)"));
  // The title before any Execute call is expected in English even under Chinese; the Execute calls
  // set their own titles, as the other tests show.
  EXPECT_EQ(dlg.windowTitle(), "Mark Alias");
}

TEST_F(MarkerAliasEditTest, ClosingAfterTypingAsksAndEnterKeepsTheWork) {
  Aliases->Add("north", "{% sales.FILTER(region = 'North').SUM(amount) %}");
  // Each typing case names itself, types into one field and reads that field back, for the shared
  // check to compare.
  const TTypingCase typeTarget{"target", [this](QWidget*) { Target()->setPlainText("{% sales.ROWCOUNT %}"); },
                               [this](QWidget*) { return StdStr(Target()->toPlainText()); }};
  const TTypingCase typeAlias{"alias", [this](QWidget*) { Alias()->setText("typed_alias"); },
                              [this](QWidget*) { return StdStr(Alias()->text()); }};
  struct TOpen {
    const char* How;
    std::function<bool()> Execute;
    std::vector<TTypingCase> Cases;
  } opens[] = {
      {"add", [this] { return Dlg->ExecuteAdd(nullptr, Aliases.get()); }, {typeAlias, typeTarget}},
      {"copy", [this] { return Dlg->ExecuteAddWithValues(nullptr, Aliases.get(), "north_copy", "{% sales.name %}"); },
       {typeAlias, typeTarget}},
      {"edit", [this] { return Dlg->ExecuteEdit(nullptr, Aliases.get(), "north"); }, {typeTarget}},
  };
  for (const TOpen& open : opens) {
    SCOPED_TRACE(open.How);
    // The runner queues the given action and then opens the dialog in one of the three ways, so
    // one shared check covers add, copy and edit.
    ExpectClosingAsksBeforeTypedWorkGoes(
        *this,
        [&open](std::function<void(QWidget*)> AAction) {
          WhenModal(std::move(AAction));
          return open.Execute();
        },
        open.Cases);
  }
  // Nothing was saved.
  EXPECT_EQ(Aliases->GetTarget("north"), "{% sales.FILTER(region = 'North').SUM(amount) %}");
  EXPECT_FALSE(Aliases->Contains("typed_alias"));
  EXPECT_FALSE(Aliases->Contains("north_copy"));
}
