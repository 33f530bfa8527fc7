// Timed program: search keystrokes on the templates page over a folder of 1,000 and of
// 10,000 templates, through the real page, list, column fit and repaint. A keystroke
// filters the whole listing, so its time should grow no faster than the templates (10x
// templates within 12x time). The Qt-free match alone is timed beside it.
// Run: QT_QPA_PLATFORM=offscreen build/bench/bench_template_view
#include <QApplication>
#include <QLineEdit>
#include <QTreeWidget>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Base/AppPaths.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/ListSearch.h"
#include "Core/SqliteDb.h"
#include "Core/TemplateList.h"
#include "Engine/TemplateMgr.h"
#include "Forms/TemplateForm.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// What a user types and takes back: every step filters the whole list.
const char* const kKeystrokes[] = {"r", "re", "rep", "repo", "report", "report ", "report 1", "report 12",
                                   "report 1", "report ", "report", "xs", "x", ""};
constexpr int kStrokes = int(sizeof kKeystrokes / sizeof kKeystrokes[0]);

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A program folder with ACount templates: English and Chinese names, three kinds.
struct TProgramFolder {
  explicit TProgramFolder(int ACount) {
    char tmpl[] = "/tmp/bench_template_view_XXXXXX";
    Dir = ::mkdtemp(tmpl);
    SetAppPaths(TAppPaths{Dir + "/"});
    fs::create_directories(Dir + "/templates");
    const char* kinds[] = {".xlsx", ".docx", ".txt"};
    for (int i = 0; i < ACount; ++i) {
      const std::string name = (i % 4 == 3 ? "月度销售报表 " : "report ") + std::to_string(i) + kinds[i % 3];
      std::ofstream(Dir + "/templates/" + name) << std::string(size_t(i % 5000), 'x');
    }
    CloseDatabase();
    InitDatabase();
    Sources = std::make_unique<TDataSourceMgr>();
    DataSets = std::make_unique<TDataSetMgr>(Sources.get());
    Templates = std::make_unique<TTemplateMgr>(Dir + "/templates");
  }
  ~TProgramFolder() {
    DataSets.reset();
    Sources.reset();
    Templates.reset();
    CloseDatabase();
    fs::remove_all(Dir);
  }
  std::string Dir;
  std::unique_ptr<TDataSourceMgr> Sources;
  std::unique_ptr<TDataSetMgr> DataSets;
  std::unique_ptr<TTemplateMgr> Templates;
};

struct TTimes {
  double PageMs = 1e300;   // per keystroke, the page
  double MatchMs = 1e300;  // per keystroke, the match alone
};

TTimes Measure(int ACount, int ARounds) {
  TProgramFolder folder(ACount);
  TTimes t;
  {
    TfrmTemplate page(nullptr, folder.Templates.get(), folder.Sources.get(), folder.DataSets.get(), nullptr);
    page.resize(820, 600);
    page.show();
    QApplication::processEvents();
    auto* search = page.findChild<QLineEdit*>("edSearch");
    for (int round = 0; round < ARounds; ++round) {
      const auto t0 = Clock::now();
      for (const char* text : kKeystrokes) {
        search->setText(QString::fromUtf8(text));
        QApplication::processEvents();
      }
      t.PageMs = std::min(t.PageMs, Ms(Clock::now() - t0) / kStrokes);
    }
  }
  std::vector<TSearchTarget> targets;
  for (const TTemplateInfo& info : folder.Templates->GetAll()) targets.push_back(MakeSearchTarget(TemplateSearchFields(info)));
  for (int round = 0; round < ARounds; ++round) {
    size_t shown = 0;
    const auto t0 = Clock::now();
    for (const char* text : kKeystrokes)
      for (const TSearchTarget& target : targets) shown += MatchSearchTarget(text, target);
    t.MatchMs = std::min(t.MatchMs, Ms(Clock::now() - t0) / kStrokes);
    if (shown == 0) std::fprintf(stderr, "nothing matched\n");
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Measure(1000, 1);  // warm-up
  const TTimes small = Measure(1000, 5);
  const TTimes large = Measure(10000, 5);
  std::printf("search keystroke, 1,000 templates:  page %.2f ms, match alone %.3f ms\n", small.PageMs, small.MatchMs);
  std::printf("search keystroke, 10,000 templates: page %.2f ms, match alone %.3f ms\n", large.PageMs, large.MatchMs);
  std::printf("ratio: page %.2f, match %.2f (target: at most 12)\n", large.PageMs / small.PageMs,
              large.MatchMs / small.MatchMs);
  return 0;
}
