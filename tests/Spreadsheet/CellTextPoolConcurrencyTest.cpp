#include "Spreadsheet/CellTextCache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {
// Checks the texts (text k reads "v" + AFirst + k * AStep) and lets them go.
void CheckAndRelease(std::vector<TsCellText> ATexts, size_t AFirst, size_t AStep) {
  bool ok = true;
  for (size_t k = 0; k < ATexts.size(); ++k) ok = ok && ATexts[k].str() == "v" + std::to_string(AFirst + k * AStep);
  EXPECT_TRUE(ok);
  ATexts.clear();
}
}  // namespace

// Pooled texts released on other threads while the pool goes on making texts in the
// same chunk, and after the pool is gone: each keeps its value until released.
TEST(CellTextPoolConcurrencyTest, TextsReleasedOnOtherThreads) {
  constexpr size_t kTexts = 120000, kThreads = 4;
  std::vector<std::thread> workers;
  std::vector<std::vector<TsCellText>> parts(kThreads);
  {
    TsCellTextPool pool;
    for (size_t i = 0; i < kTexts; ++i) {
      if (i == kTexts / 2) {
        for (size_t k = 0; k < kThreads; ++k)
          workers.emplace_back(CheckAndRelease, std::move(parts[k]), k, kThreads);
        parts.assign(kThreads, {});
      }
      parts[i % kThreads].push_back(pool.Make("v" + std::to_string(i)));
    }
    for (std::thread& w : workers) w.join();
    workers.clear();
  }
  for (size_t k = 0; k < kThreads; ++k)
    workers.emplace_back(CheckAndRelease, std::move(parts[k]), kTexts / 2 + k, kThreads);
  for (std::thread& w : workers) w.join();
}
