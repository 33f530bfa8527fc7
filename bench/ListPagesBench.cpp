// Timed program: the data-source page over 2,000 and 20,000 data sources, through the
// real page, list, column fit and repaint. A search keystroke filters the whole listing
// from texts, match texts and widths made at the refresh, so its time should grow no
// faster than the rows (10x rows within 12x time). A refresh sorted by name (the
// exchange sort, whose tie order the list keeps) is timed over 5,000.
// Run: QT_QPA_PLATFORM=offscreen build/bench/bench_list_pages
#include <QApplication>
#include <QLineEdit>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "Base/AppPaths.h"
#include "Core/DataSourceMgr.h"
#include "Core/SqliteDb.h"
#include "Forms/DataSourceForm.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kKeystrokes[] = {"m", "my", "mys", "mysq", "mysql", "mysql ", "mysql l", "mysql lo",
                                   "mysql l", "mysql ", "mysql", "xs", "x", ""};
constexpr int kStrokes = int(sizeof kKeystrokes / sizeof kKeystrokes[0]);

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A program folder whose configuration database holds ACount data sources: English and
// Chinese names, repeated names (ties for the sort), three types.
struct TProgramFolder {
  explicit TProgramFolder(int ACount) {
    char tmpl[] = "/tmp/bench_list_pages_XXXXXX";
    Dir = ::mkdtemp(tmpl);
    SetAppPaths(TAppPaths{Dir + "/"});
    CloseDatabase();
    InitDatabase();
    Sources = std::make_unique<TDataSourceMgr>();
    const char* types[] = {"mysql", "postgresql", "sqlite"};
    for (int i = 0; i < ACount; ++i) {
      TDataSourceInfo info;
      info.Name = (i % 4 == 3 ? "销售库 " : "source ") + std::to_string(i % 500);
      info.DBType = types[i % 3];
      info.Host = i % 2 ? "localhost" : "db" + std::to_string(i) + ".example.com";
      info.Port = 3000 + i % 7000;
      info.Database = "db" + std::to_string(i);
      info.User = "report";
      info.Description = "data source number " + std::to_string(i);
      Sources->Add(info);
    }
  }
  ~TProgramFolder() {
    Sources.reset();
    CloseDatabase();
    fs::remove_all(Dir);
  }
  std::string Dir;
  std::unique_ptr<TDataSourceMgr> Sources;
};

double KeystrokeMs(int ACount, int ARounds) {
  TProgramFolder folder(ACount);
  TfrmDataSource page(nullptr, folder.Sources.get());
  page.resize(900, 600);
  page.show();
  QApplication::processEvents();
  double best = 1e300;
  for (int round = 0; round < ARounds; ++round) {
    const auto t0 = Clock::now();
    for (const char* text : kKeystrokes) {
      page.edSearch->setText(QString::fromUtf8(text));
      QApplication::processEvents();
    }
    best = std::min(best, Ms(Clock::now() - t0) / kStrokes);
  }
  return best;
}

double SortedRefreshMs(int ACount, int ARounds) {
  TProgramFolder folder(ACount);
  TfrmDataSource page(nullptr, folder.Sources.get());
  page.resize(900, 600);
  page.show();
  page.lvDataSourcesColumnClick(1);  // by name
  QApplication::processEvents();
  double best = 1e300;
  for (int round = 0; round < ARounds; ++round) {
    const auto t0 = Clock::now();
    page.RefreshList(-1);
    QApplication::processEvents();
    best = std::min(best, Ms(Clock::now() - t0));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  KeystrokeMs(500, 1);  // warm-up
  const double small = KeystrokeMs(2000, 5);
  const double large = KeystrokeMs(20000, 3);
  const double sorted = SortedRefreshMs(5000, 3);
  std::printf("search keystroke, 2,000 data sources:  %.2f ms\n", small);
  std::printf("search keystroke, 20,000 data sources: %.2f ms\n", large);
  std::printf("ratio %.2f (target: at most 12)\n", large / small);
  std::printf("refresh sorted by name, 5,000 data sources: %.1f ms\n", sorted);
  return 0;
}
