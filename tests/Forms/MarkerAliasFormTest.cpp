/*
 * Tests the marker alias list page: its sorting, search, delete, copy and edit buttons, its
 * notices, where it centres the editor, and its usage text. The fixture stores three aliases
 * before each test, and Make builds a shown page bound to the alias manager and to the data set
 * and source managers, so each page is fresh over the same store. Changes made through the page
 * are checked in the list and again by loading the alias file into a second manager.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>

#include "Forms/MarkerAliasForm.h"
#include "ListPageTestUtil.h"

namespace {

struct MarkerAliasFormTest : ::testing::Test, TListPageWorld {
  std::unique_ptr<TfrmMarkerAlias> Page;

  MarkerAliasFormTest() {
    // Added out of order, with targets chosen so that sorting by alias (Alpha, mid, zone) and
    // sorting by target give different orders.
    Aliases->Add("zone", "{%sales.FIRSTN(1)%}");
    Aliases->Add("Alpha", "b target");
    Aliases->Add("mid", "a target");
  }
  void Make() {
    Page = std::make_unique<TfrmMarkerAlias>(nullptr);
    Page->SetManager(Aliases.get());
    Page->SetManagers(DataSets.get(), Sources.get());
    // Shown at a fixed size so that header clicks and the editor's centring work on real geometry.
    Page->resize(760, 540);
    Page->show();
  }
  QTreeWidget* List() { return Find<QTreeWidget>(Page.get(), "lvAliases"); }
};

}  // namespace

TEST_F(MarkerAliasFormTest, StartsByAliasAscendingAndAHeaderClickSortsByThatColumn) {
  Make();
  EXPECT_EQ(Column(List(), 0), (std::vector<std::string>{"Alpha", "mid", "zone"}));
  EXPECT_EQ(Caption(List(), 0), "Alias ▲");
  EXPECT_EQ(Caption(List(), 1), "Target");
  ClickHeader(List(), 0);
  // A second click on the sorted column reverses the order, and the arrow in the caption flips.
  EXPECT_EQ(Column(List(), 0), (std::vector<std::string>{"zone", "mid", "Alpha"}));
  EXPECT_EQ(Caption(List(), 0), "Alias ▼");
  ClickHeader(List(), 1);
  // By target, "a target" and "b target" come before the target starting with "{", which sorts
  // after the letters, giving mid, Alpha, zone.
  EXPECT_EQ(Column(List(), 0), (std::vector<std::string>{"mid", "Alpha", "zone"}));
  EXPECT_EQ(Caption(List(), 1), "Target ▲");
  // Not remembered: a new page starts by alias again.
  Page.reset();
  Make();
  EXPECT_EQ(Caption(List(), 0), "Alias ▲");
  // The search matches the target text whatever its case: firstn finds the FIRSTN in zone's
  // target.
  Page->edSearch->setText("firstn");
  EXPECT_EQ(Column(List(), 0), std::vector<std::string>{"zone"});
}

TEST_F(MarkerAliasFormTest, DeleteByCaptionAfterOneConfirmationTitledWithTheAppTitle) {
  Make();
  // In alias order, rows 0 and 2 are Alpha and zone.
  SelectRows(List(), {0, 2});
  std::string title;
  WhenConfirm(true, &title);
  Click(Page.get(), "btnDelete");
  // A single confirmation lists every selected alias by its caption, and its title is the
  // application's title.
  EXPECT_EQ(Confirms, std::vector<std::string>{"Delete these 2 aliases?\n  - Alpha\n  - zone"});
  EXPECT_EQ(title, "Calvendrix");
  EXPECT_EQ(Column(List(), 0), std::vector<std::string>{"mid"});
  // Reloading the file shows that the deletion was saved.
  TMarkerAliasMgr fresh(Aliases->FileName());
  fresh.Load();
  ASSERT_EQ(fresh.Count(), 1);
  EXPECT_EQ(fresh.GetAll()[0].Alias, "mid");
}

TEST_F(MarkerAliasFormTest, CopyAndEditGoThroughTheEditorAndSelectTheirRow) {
  Make();
  SelectRows(List(), {1});
  std::string alias, target;
  WhenModal([&](QWidget* dlg) {
    alias = StdStr(Find<QLineEdit>(dlg, "edtAlias")->text());
    target = StdStr(Find<QPlainTextEdit>(dlg, "mmoTarget")->toPlainText());
    Find<QLineEdit>(dlg, "edtAlias")->setText("mid2");
    Close(dlg, "btnOK");
  });
  // Copy opens the editor prefilled with "name (copy)" and the source's target; the queued action
  // renames it mid2 before OK.
  Click(Page.get(), "btnCopy");
  EXPECT_EQ(alias, "mid (copy)");
  EXPECT_EQ(target, "a target");
  // The new row takes its place in alias order, which moves zone to row 3.
  EXPECT_EQ(Column(List(), 0), (std::vector<std::string>{"Alpha", "mid", "mid2", "zone"}));
  SelectRows(List(), {3});
  bool readOnly = false;
  WhenModal([&](QWidget* dlg) {
    readOnly = Find<QLineEdit>(dlg, "edtAlias")->isReadOnly();
    Find<QPlainTextEdit>(dlg, "mmoTarget")->setPlainText("changed");
    Close(dlg, "btnOK");
  });
  // A double-click opens the editor for that row's alias, as Edit does; afterwards the edited row
  // stays current, showing the new target.
  emit List()->itemDoubleClicked(List()->topLevelItem(3), 0);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(CurrentText(List(), 0), "zone");
  EXPECT_EQ(CurrentText(List(), 1), "changed");
  TMarkerAliasMgr fresh(Aliases->FileName());
  fresh.Load();
  EXPECT_EQ(fresh.GetTarget("zone"), "changed");
  EXPECT_EQ(fresh.GetTarget("mid2"), "a target");
}

TEST_F(MarkerAliasFormTest, WithoutAManagerEveryButtonDoesNothingAndWithoutARowTheNotice) {
  // A page never given a manager: every button, and a direct btnEditClick call, return without a
  // message or a row.
  Page = std::make_unique<TfrmMarkerAlias>(nullptr);
  for (const char* b : {"btnAdd", "btnCopy", "btnEdit", "btnDelete"}) Click(Page.get(), b);
  Page->btnEditClick();
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_TRUE(Messages.empty());
  // Removing every alias leaves a manager with no rows, where Edit, Copy and Delete each report
  // that no alias is selected.
  for (const TMarkerAlias& a : Aliases->GetAll()) Aliases->Remove(a.Alias);
  Page->SetManager(Aliases.get());
  Page->btnEditClick();
  Page->btnCopyClick();
  Click(Page.get(), "btnDelete");
  EXPECT_EQ(Messages, std::vector<std::string>(3, "Select an alias first."));
}

TEST_F(MarkerAliasFormTest, TheEditorOpensCentredOverThePagesWindow) {
  Make();
  // Off the screen's centre, and the editor still fits beside it.
  Page->setGeometry(60, 40, 700, 560);
  QCoreApplication::processEvents();
  const QPoint centre = Page->frameGeometry().center();
  for (const char* button : {"btnAdd", "btnEdit"}) {
    SCOPED_TRACE(button);
    SelectRows(List(), {0});
    QPoint shown;
    WhenModal([&](QWidget* dlg) {
      shown = dlg->frameGeometry().center();
      Close(dlg, "btnCancel");
    });
    Click(Page.get(), button);
    // The frame the window system adds once it shows may shift it by its width.
    EXPECT_LE((shown - centre).manhattanLength(), 6) << shown.x() << "," << shown.y();
  }
}

TEST_F(MarkerAliasFormTest, ThePageSaysHowATemplateWritesAnAliasInBothLanguages) {
  for (TLanguage lang : {langEN, langZH}) {
    SCOPED_TRACE(lang == langZH ? "zh" : "en");
    std::unique_ptr<TLanguageScope> zh;
    // The scope lives for one pass of the loop, so the English pass runs without it and the
    // Chinese pass ends by restoring the language.
    if (lang == langZH) zh = std::make_unique<TLanguageScope>(langZH);
    Make();
    auto* usage = Find<QLabel>(Page.get(), "lblUsage");
    EXPECT_TRUE(usage->isVisible());
    // Shown as written: the ampersands are no Alt letter.
    EXPECT_EQ(usage->textFormat(), Qt::PlainText);
    // Both the plain &total& form and an alias inside a marker must appear, in either language.
    EXPECT_THAT(StdStr(usage->text()), ::testing::HasSubstr("&total&"));
    EXPECT_THAT(StdStr(usage->text()), ::testing::HasSubstr("{% &region&.ROWCOUNT %}"));
    // Beyond the two examples the text must explain something, so it has to be longer than 40
    // characters.
    EXPECT_GT(usage->text().size(), 40);
    Page.reset();
  }
}
