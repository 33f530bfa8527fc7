#pragma once
// The templates page over a program folder of its own (configuration database, the
// real managers, a SQLite data source with the sales table, "templates"), with the
// desktop and the main window's run-status panel replaced by recorders, and every
// modal dialog the page opens seen by a watcher that answers it.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/ParamCache.h"
#include "Engine/ReportRunTestUtil.h"
#include "Forms/BackgroundTaskQt.h"
#include "Forms/DesktopServices.h"
#include "Forms/FormUtils.h"
#include "Forms/TemplateForm.h"
#include "FormsTestUtil.h"

namespace TemplateViewTest {

struct THostRecorder : IRunStatusHost {
  std::vector<bool> Running;
  std::vector<std::pair<int32_t, int32_t>> Progress;
  void SetReportRunning(bool ARunning) override { Running.push_back(ARunning); }
  void UpdateRunProgress(int32_t APos, int32_t AMax) override { Progress.push_back({APos, AMax}); }
};

// The text a dialog shows: a message box's text, its message label, else its memo.
inline std::string DialogText(QWidget* ADialog) {
  if (auto* box = qobject_cast<QMessageBox*>(ADialog)) return StdStr(box->text());
  if (auto* label = ADialog->findChild<QLabel*>("lblMessage")) return StdStr(label->text());
  if (auto* memo = ADialog->findChild<QPlainTextEdit*>("mmoMessage")) return StdStr(memo->toPlainText());
  return "";
}

// Sees every modal dialog while it lives: OnDialog may answer one (returning true);
// any other is recorded by its text and closed.
class TModalWatcher {
 public:
  std::function<bool(QWidget*)> OnDialog;
  std::vector<std::string> Texts;
  int Seen = 0;

  TModalWatcher() : FTimer(new QTimer()) {
    QObject::connect(FTimer.get(), &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible() || modal == FLast) return;
      FLast = modal;
      ++Seen;
      if (OnDialog && OnDialog(modal)) return;
      Texts.push_back(DialogText(modal));
      if (auto* dlg = qobject_cast<QDialog*>(modal))
        dlg->reject();
      else
        modal->close();
    });
    FTimer->start(5);
  }

 private:
  std::unique_ptr<QTimer> FTimer;
  QPointer<QWidget> FLast;
};

// Spins the event loop until APred holds or ATimeout passes; the last answer of APred.
inline bool WaitFor(const std::function<bool()>& APred, std::chrono::milliseconds ATimeout = kWaitBound) {
  const auto end = std::chrono::steady_clock::now() + ATimeout;
  while (!APred()) {
    if (std::chrono::steady_clock::now() > end) return APred();
    QTest::qWait(10);
  }
  return true;
}

struct TTemplateView : ::testing::Test {
  ReportTest::TRunFixture F;
  TDesktopRecorder* Desktop = nullptr;
  THostRecorder Host;
  std::vector<std::string> TaskErrors;  // what RunInBG showed of failed tasks
  std::unique_ptr<TfrmTemplate> Form;

  TTemplateView() {
    FormsApp();
    auto desktop = std::make_unique<TDesktopRecorder>();
    Desktop = desktop.get();
    SetDesktopServices(std::move(desktop));
    SetBackgroundErrorPresenter([this](const std::string& AMsg, QWidget*) { TaskErrors.push_back(AMsg); });
    TParamCache::FreeInstance();
  }
  ~TTemplateView() override {
    Form.reset();
    // Abandoned workers end before the managers they use go.
    EXPECT_TRUE(TBackgroundRegistry::Default().WaitForWorkers(kWaitBound,
                                                             [] { QCoreApplication::processEvents(); }));
    SetBackgroundErrorPresenter(nullptr);
    SetDesktopServices(nullptr);
    TParamCache::FreeInstance();
  }

  void Make() {
    Form = std::make_unique<TfrmTemplate>(nullptr, F.Templates.get(), F.Sources.get(), F.DataSets.get(),
                                          F.Aliases.get(), &Host);
    Form->show();
    Form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(Form.get(), kWaitBoundMs));
  }

  template <class T = QWidget>
  T* W(const char* AName) const {
    T* w = Form->findChild<T*>(QString::fromUtf8(AName));
    EXPECT_TRUE(w) << AName;
    return w;
  }
  QTreeWidget* List() const { return W<QTreeWidget>("lvTemplates"); }
  QPushButton* Button(const char* AName) const { return W<QPushButton>(AName); }

  // The texts of one column, row by row.
  std::vector<std::string> Column(int ACol) const {
    std::vector<std::string> r;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) r.push_back(StdStr(List()->topLevelItem(i)->text(ACol)));
    return r;
  }
  std::vector<std::string> Names() const { return Column(1); }
  std::string HeaderText(int ACol) const { return StdStr(List()->headerItem()->text(ACol)); }

  // Selects exactly the rows of those names.
  void Select(const std::vector<std::string>& ANames) const {
    QTreeWidget* list = List();
    list->clearSelection();
    bool first = true;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list->topLevelItem(i);
      for (const std::string& n : ANames)
        if (StdStr(item->text(1)) == n) {
          if (first) list->setCurrentItem(item);
          item->setSelected(true);
          first = false;
        }
    }
  }
  int SelectedRow() const {
    QModelIndexList rows = List()->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.first().row() : -1;
  }

  void Template(const std::string& AFileName, const std::string& AText) const {
    F.Dir.Write("templates/" + AFileName, AText);
  }
  std::string TemplatePath(const std::string& AFileName) const { return F.TemplatePath(AFileName); }
};

}  // namespace TemplateViewTest
