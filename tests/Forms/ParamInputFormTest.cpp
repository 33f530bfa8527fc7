/*
 * Tests the report parameter dialog, which builds one labelled input per parameter definition,
 * choosing it by data type. It prefills the inputs from the parameter cache or the default,
 * validates them on OK and writes accepted values back to the cache. TParamFixture points the
 * program paths at a temporary folder, so param_cache.json lives there, and frees the cache
 * singleton around each test so that no values carry over. Remember writes a cache file and frees
 * the singleton, so the next dialog reads that file. The tests check layout, prefill, input
 * filtering, focus, tab order, refusals, scrolling and Chinese texts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Base/FileUtils.h"
#include "Core/ParamCache.h"
#include "Forms/ParamInputForm.h"
#include "FormsTestUtil.h"

namespace {

// Builds a definition from a name, a data type, comma-separated options and a default; options and
// default stay empty unless given.
TParamDef Def(const std::string& name, const std::string& type, const std::string& options = "",
              const std::string& def = "") {
  TParamDef d;
  d.Name = name;
  d.DataType = type;
  d.Options = options;
  d.DefaultValue = def;
  return d;
}

// A program folder of its own, so the parameter cache reads and writes there.
struct TParamFixture : ::testing::Test {
  TTempDir Dir;
  // The current paths are captured before the constructor replaces them, so the destructor can
  // restore them.
  TAppPaths SavedPaths = GetAppPaths();
  TLanguageScope Lang{langEN};

  TParamFixture() {
    FormsApp();
    // Freed so that no cache loaded under the previous paths survives into the test.
    TParamCache::FreeInstance();
    SetAppPaths(Dir.Paths());
  }
  ~TParamFixture() override {
    TParamCache::FreeInstance();
    SetAppPaths(SavedPaths);
  }
  void Remember(const std::string& json) {
    // Freeing first drops any cache already loaded, so the next dialog or Remembered call sees the
    // newly written file.
    TParamCache::FreeInstance();
    Dir.Write("param_cache.json", json);
  }
  static std::string Remembered(const std::string& name) { return TParamCache::Instance().GetValue(name, "<none>"); }
};

template <class W>
W* Control(QWidget* dlg, const std::string& name) {
  // The failed expectation names a child that is missing or of another widget type, and null is
  // still returned to the caller.
  auto* w = qobject_cast<W*>(Child(dlg, name.c_str()));
  EXPECT_TRUE(w) << name;
  return w;
}

void ClickOK(QWidget* dlg) { qobject_cast<QPushButton*>(Child(dlg, "btnOK"))->click(); }

// Sets the check state of every item whose text matches; when no item matches, nothing changes.
void Check(QListWidget* list, const QString& text, bool on) {
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->text() == text) list->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// Collected in list order, whatever order the items were checked in.
QStringList Checked(QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->checkState() == Qt::Checked) items << list->item(i)->text();
  return items;
}

}  // namespace

TEST_F(TParamFixture, ControlsFollowTheDataTypeTopToBottom) {
  const std::vector<TParamDef> defs = {Def("notes", "multilines"), Def("region", "select", "north,south"),
                                       Def("kind", "listbox", "a,b"),  Def("cities", "multiselect", "x,y"),
                                       Def("count", "integer"),       Def("name", "string")};
  TfrmParamInput dlg(nullptr, defs);
  EXPECT_EQ(dlg.windowTitle(), "Report Parameters");
  // As wide as designed; as tall as the six rows need (more than the designed 350).
  EXPECT_EQ(dlg.width(), 400);
  // Y starts at 35 and each row adds its height (60 for the memo, 85 for the check list, 35 for
  // the others), then 10 of margin and 50 for the buttons: 380 in all.
  EXPECT_EQ(dlg.height(), 35 + 60 + 35 + 35 + 85 + 35 + 35 + 10 + 50);
  EXPECT_EQ(qobject_cast<QLabel*>(Child(&dlg, "lblHint"))->text(), "Enter the values this report needs:");
  EXPECT_TRUE(Control<QPlainTextEdit>(&dlg, "notes"));
  EXPECT_TRUE(Control<QComboBox>(&dlg, "region"));
  EXPECT_TRUE(Control<QComboBox>(&dlg, "kind"));
  EXPECT_TRUE(Control<QListWidget>(&dlg, "cities"));
  EXPECT_TRUE(Control<QLineEdit>(&dlg, "count"));
  EXPECT_TRUE(Control<QLineEdit>(&dlg, "name"));
  // A select offers a fixed list of options and takes no free text.
  EXPECT_FALSE(Control<QComboBox>(&dlg, "region")->isEditable());
  // Tops: Y starts at 35 and grows by 60 after a memo, 85 after a check list, else 35.
  const int expectedY[] = {35, 95, 130, 165, 250, 285};
  for (size_t i = 0; i < defs.size(); ++i) {
    QWidget* w = Child(&dlg, defs[i].Name.c_str());
    // Each input sits at x 120, two pixels above its row's Y, and is 250 wide.
    EXPECT_EQ(w->geometry().topLeft(), QPoint(120, expectedY[i] - 2)) << defs[i].Name;
    EXPECT_EQ(w->width(), 250) << defs[i].Name;
  }
}

TEST_F(TParamFixture, PrefillComesFromTheCacheThenTheDefault) {
  // "a" has a cached value; "b" is cached as empty, which counts as none, so its default applies;
  // "c" is not cached at all.
  Remember(R"({"a": "from cache", "b": ""})");
  TfrmParamInput dlg(nullptr, {Def("a", "string", "", "def a"), Def("b", "string", "", "def b"),
                               Def("c", "string", "", "def c")});
  EXPECT_EQ(Control<QLineEdit>(&dlg, "a")->text(), "from cache");
  EXPECT_EQ(Control<QLineEdit>(&dlg, "b")->text(), "def b");
  EXPECT_EQ(Control<QLineEdit>(&dlg, "c")->text(), "def c");
}

TEST_F(TParamFixture, SelectStartsOnTheRememberedOptionElseTheDefault) {
  struct TCase { const char* Remembered; const char* Default; const char* Shown; };
  // A remembered c is an option, so it shows; a remembered d is not, so the default b shows; when
  // the default x is no option either, the first option a shows; empty values also give a.
  const TCase cases[] = {{"c", "b", "c"}, {"d", "b", "b"}, {"d", "x", "a"}, {"", "", "a"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Remembered) + "/" + c.Default);
    Remember(std::string(R"({"s": ")") + c.Remembered + "\"}");
    TfrmParamInput dlg(nullptr, {Def("s", "select", "a,b,c", c.Default)});
    EXPECT_EQ(Control<QComboBox>(&dlg, "s")->currentText(), c.Shown);
  }
  // With no options the combo box has no current item, so its index is -1.
  TfrmParamInput empty(nullptr, {Def("s", "select", "")});
  EXPECT_EQ(Control<QComboBox>(&empty, "s")->currentIndex(), -1);
}

TEST_F(TParamFixture, QuotedOptionsShowWithoutQuotes) {
  // Single and double quotes around the options are stripped.
  TfrmParamInput dlg(nullptr, {Def("s", "select", R"('x', "y")")});
  auto* combo = Control<QComboBox>(&dlg, "s");
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(0), "x");
  EXPECT_EQ(combo->itemText(1), "y");
}

TEST_F(TParamFixture, MultiselectShowsRememberedItemsCheckedAndReturnsCheckedOnes) {
  // The remembered value is a comma-separated list of the checked items, and here it takes the
  // place of the default b.
  Remember(R"({"cities": "a,New York"})");
  const std::vector<TParamDef> defs = {Def("cities", "multiselect", R"(a,b,c,"New York")", "b")};
  {
    TfrmParamInput dlg(nullptr, defs);
    auto* list = Control<QListWidget>(&dlg, "cities");
    EXPECT_EQ(Checked(list), (QStringList{"a", "New York"}));
    ClickOK(&dlg);  // "New York" holds a blank, and is still one of the options
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetParamValues().at("cities"), "a,New York");
  }
  {
    TfrmParamInput dlg(nullptr, defs);
    auto* list = Control<QListWidget>(&dlg, "cities");
    Check(list, "a", false);
    Check(list, "New York", false);
    Check(list, "c", true);
    Check(list, "b", true);
    ClickOK(&dlg);
    EXPECT_EQ(dlg.GetParamValues().at("cities"), "b,c");  // list order
  }
  {
    Remember("{}");
    TfrmParamInput dlg(nullptr, defs);
    auto* list = Control<QListWidget>(&dlg, "cities");
    EXPECT_EQ(Checked(list), (QStringList{"b"}));  // nothing remembered: the default
    Check(list, "b", false);
    ClickOK(&dlg);
    EXPECT_EQ(dlg.GetParamValues().at("cities"), "");  // nothing checked is accepted
  }
}

TEST_F(TParamFixture, NumberEditsTakeOnlyTheirCharactersAsTyped) {
  TfrmParamInput dlg(nullptr, {Def("n", "integer"), Def("f", "float"), Def("y", "year"), Def("t", "string")});
  dlg.show();
  struct TCase { const char* Name; const char* Typed; const char* Kept; };
  // Integer keeps the sign and digits; float also keeps the point, the exponent and its sign,
  // dropping the blank, comma and letter; year keeps only digits, dropping the dash; string keeps
  // everything.
  const TCase cases[] = {{"n", "-5x", "-5"}, {"f", "-1.5e+3 ,a", "-1.5e+3"}, {"y", "20-26", "2026"}, {"t", "a-b 1", "a-b 1"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* edit = Control<QLineEdit>(&dlg, c.Name);
    QTest::keyClicks(edit, c.Typed);
    EXPECT_EQ(edit->text(), c.Kept);
  }
  ClickOK(&dlg);
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.GetParamValues().at("n"), "-5");
  // OK writes the accepted values to the cache, so the integer and the year are both remembered.
  EXPECT_EQ(Remembered("n"), "-5");
  EXPECT_EQ(Remembered("y"), "2026");
}

TEST_F(TParamFixture, TheFirstSingleLineEditHasTheFocus) {
  TfrmParamInput dlg(nullptr, {Def("memo", "multilines"), Def("pick", "select", "a,b"), Def("first", "string"),
                               Def("second", "integer")});
  QString focused;
  // Runs once the dialog is modal: records which control has the focus, then sends Esc so that
  // exec returns.
  WhenModal([&focused](QWidget*) {
    focused = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  });
  dlg.exec();
  // The memo and the select come first, yet the focus goes to the first single-line edit.
  EXPECT_EQ(focused, "first");
}

TEST_F(TParamFixture, TabRunsThroughTheInputsThenTheButtons) {
  TfrmParamInput dlg(nullptr, {Def("first", "string"), Def("memo", "multilines"), Def("pick", "select", "a,b"),
                               Def("many", "multiselect", "a,b"), Def("last", "year")});
  QStringList order;
  WhenModal([&order](QWidget*) {
    // Eight steps: the five inputs, OK, Cancel, then back to the first input, showing that the
    // order wraps.
    for (int i = 0; i < 8; ++i) {
      order << QApplication::focusWidget()->objectName();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  });
  dlg.exec();
  EXPECT_EQ(order, (QStringList{"first", "memo", "pick", "many", "last", "btnOK", "btnCancel", "first"}));
}

TEST_F(TParamFixture, EscClosesWithCancelAndRemembersNothing) {
  Remember(R"({"n": "7"})");
  TfrmParamInput dlg(nullptr, {Def("n", "integer")});
  WhenModal([](QWidget*) {
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(edit);
    edit->setText("42");
    // The edit is changed to 42 and Esc cancels, so the cached 7 must remain.
    QTest::keyClick(edit, Qt::Key_Escape);
  });
  EXPECT_EQ(dlg.exec(), QDialog::Rejected);
  EXPECT_TRUE(dlg.GetParamValues().empty());
  EXPECT_EQ(Remembered("n"), "7");
  TParamCache::FreeInstance();
  // The file is compared byte for byte with what Remember wrote, showing that the cancel did not
  // rewrite it.
  EXPECT_EQ(FileUtils::ReadFile(Dir.File("param_cache.json")), R"({"n": "7"})");  // nothing new to write
}

TEST_F(TParamFixture, ARefusedValueKeepsTheDialogOpenAndGetsTheFocus) {
  TfrmParamInput dlg(nullptr, {Def("name", "string"), Def("year", "year"), Def("month", "month")});
  Control<QLineEdit>(&dlg, "name")->setText("x");
  Control<QLineEdit>(&dlg, "year")->setText("0999");  // pre-filled text is not filtered
  Control<QLineEdit>(&dlg, "month")->setText("5");
  QString message;
  WhenModal([&message](QWidget* box) {
    message = qobject_cast<QMessageBox*>(box) ? qobject_cast<QMessageBox*>(box)->text() : "";
    // The message is plain text, so the characters of a parameter name are not read as markup.
    EXPECT_EQ(qobject_cast<QMessageBox*>(box)->textFormat(), Qt::PlainText);
    qobject_cast<QMessageBox*>(box)->accept();
  });
  dlg.show();
  ClickOK(&dlg);
  // 0999 has four digits but is below 1900, so the year check refuses it; the message quotes the
  // parameter's name.
  EXPECT_EQ(message, "Parameter \"year\": a four-digit year from 1900 to 9999 is required");
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_NE(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.focusWidget(), Child(&dlg, "year"));
  EXPECT_EQ(Control<QLineEdit>(&dlg, "year")->text(), "0999");  // as entered
  // A refused OK caches nothing, not even the valid name.
  EXPECT_EQ(Remembered("name"), "<none>");

  Control<QLineEdit>(&dlg, "year")->setText("2026");
  ClickOK(&dlg);
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  // The values come back keyed by name and in name order.
  EXPECT_EQ(dlg.GetParamValues(), (TParamDict{{"month", "5"}, {"name", "x"}, {"year", "2026"}}));
  TParamCache::FreeInstance();
  // Accepted values are written as JSON sorted by name, with CRLF line ends and two tabs before
  // each entry.
  EXPECT_EQ(FileUtils::ReadFile(Dir.File("param_cache.json")),
            "{\r\n\t\t\"month\" : \"5\",\r\n\t\t\"name\" : \"x\",\r\n\t\t\"year\" : \"2026\"\r\n}\r\n");
}

TEST_F(TParamFixture, ALongListScrollsInsideTheDialog) {
  std::vector<TParamDef> defs;
  // Fifteen string rows need more height than the dialog may take, so the parameter panel must
  // scroll.
  for (int i = 0; i < 15; ++i) defs.push_back(Def("p" + std::to_string(i), "string"));
  TfrmParamInput dlg(nullptr, defs);
  dlg.show();
  auto* area = qobject_cast<QScrollArea*>(Child(&dlg, "pnlParams"));
  ASSERT_TRUE(area);
  EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
  // Taller than designed, within two thirds of the screen.
  EXPECT_GT(area->height(), 300);
  EXPECT_LE(dlg.height(), QGuiApplication::primaryScreen()->availableGeometry().height() * 2 / 3);
  // The scroll area takes the whole height above the 50-pixel strip of buttons.
  EXPECT_EQ(area->height(), dlg.height() - 50);
}

TEST_F(TParamFixture, FourteenLongNamesShowWholeAndTheDialogResizes) {
  std::vector<TParamDef> defs;
  for (int i = 1; i <= 14; ++i) defs.push_back(Def("parameter_number_" + std::to_string(i), "string"));
  // One name with blanks, longer than the label column, to check that its label wraps instead of
  // being cut.
  defs.push_back(Def("a name of many words that is longer than the widest label column may be", "string"));
  TfrmParamInput dlg(nullptr, defs);
  dlg.show();
  EXPECT_NE(dlg.minimumSize(), dlg.maximumSize());  // the user can resize it
  for (const TParamDef& d : defs) {
    SCOPED_TRACE(d.Name);
    QWidget* control = Child(&dlg, d.Name.c_str());
    ASSERT_TRUE(control);
    QLabel* label = nullptr;
    for (QLabel* l : dlg.findChildren<QLabel*>())
      if (l->buddy() == control) label = l;
    ASSERT_TRUE(label);
    EXPECT_EQ(StdStr(label->text()), d.Name);  // whole, not elided
    // Every line of it shows, and it ends left of its input.
    EXPECT_LE(label->heightForWidth(label->width()), label->height());
    EXPECT_LT(label->geometry().right(), control->x());
    if (d.Name.find(' ') == std::string::npos) {
      // A name without blanks cannot wrap, so its label must be at least as wide as the whole
      // text.
      EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    }
  }
  auto* area = qobject_cast<QScrollArea*>(Child(&dlg, "pnlParams"));
  EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
  // A wider dialog gives the inputs the room.
  QWidget* first = Child(&dlg, "parameter_number_1");
  const int before = first->width();
  // All 200 pixels of extra width go to the inputs, and the scroll area keeps growing with the
  // dialog's height.
  dlg.resize(dlg.width() + 200, dlg.height() + 100);
  QCoreApplication::processEvents();
  EXPECT_EQ(first->width(), before + 200);
  EXPECT_EQ(area->height(), dlg.height() - 50);
}

TEST_F(TParamFixture, TwoParametersOfOneNameAreRefused) {
  // A second definition with the same name makes the constructor throw EMarkerError naming the
  // parameter.
  EXPECT_THAT([] { TfrmParamInput(nullptr, {Def("a", "string"), Def("a", "integer")}); },
              ::testing::ThrowsMessage<EMarkerError>(::testing::StrEq("Duplicate parameter name: a")));
}

TEST_F(TParamFixture, ChineseTexts) {
  TLanguageScope zh(langZH);
  // The Chinese parameter name is also the object name the input is found by.
  TfrmParamInput dlg(nullptr, {Def("开始年份", "year")});
  EXPECT_EQ(dlg.windowTitle(), "报表参数");
  EXPECT_EQ(qobject_cast<QPushButton*>(Child(&dlg, "btnCancel"))->text(), "取消(&C)");
  // Set directly, 12345 passes no filter, and since it has five digits OK refuses it with the
  // Chinese message.
  Control<QLineEdit>(&dlg, "开始年份")->setText("12345");
  QString text, button;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_TRUE(box);
    text = box->text();
    button = box->button(QMessageBox::Ok)->text();
    box->accept();
  });
  dlg.show();
  ClickOK(&dlg);
  EXPECT_EQ(text, "参数“开始年份”：请输入 1900 到 9999 之间的四位年份");
  // The message box's OK button is translated as well.
  EXPECT_EQ(button, "确定(&O)");
}
