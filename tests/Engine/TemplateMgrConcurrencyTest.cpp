#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Base/ZipPackage.h"
#include "Core/MarkerAliasMgr.h"
#include "EngineTestUtil.h"
#include "Engine/TemplateMgr.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "TestUtil.h"

namespace fs = std::filesystem;

// libzip converts entry times with mktime, which glibc runs under a lock of its own
// that ThreadSanitizer cannot see; the report is about that lock, not our code.
extern "C" const char* __tsan_default_suppressions() { return "race:tzset_internal\n"; }

// Scans store into the library on workers while the UI thread lists, renames, imports
// and removes: every operation must behave as if it ran alone.
TEST(TemplateMgrConcurrency, ScansStoreWhileTheFolderChanges) {
  EngineTest::EnsureSpreadFormats();
  TTempDir tmp;
  const std::string dir = tmp.File("templates");
  fs::create_directories(dir);
  tmp.Write("templates/a.txt", "{%ds.a%} {%= ${x} %} &tot&\n");
  tmp.Write("templates/moving.txt", "{%ds.m%}\n");
  {
    TZipWriter zip;
    zip.Add("word/document.xml", "<w:document><w:body><w:p><w:r><w:t>{%ds.d%}</w:t></w:r></w:p></w:body></w:document>");
    zip.SaveToFile(dir + "/d.docx");
    TsWorkbook wb;
    TsWorksheet* ws = wb.AddWorksheet("S");
    for (uint32_t r = 0; r < 50; ++r) ws->WriteUTF8Text(r, r % 5, "{%ds.w" + std::to_string(r) + "%}");
    wb.WriteToFile(dir + "/w.xlsx", sfOOXML, true);
  }
  tmp.Write("import.txt", "{%ds.i%}\n");
  TMarkerAliasMgr aliases(tmp.File("marker_aliases.json"));
  ASSERT_TRUE(aliases.Add("tot", "{%ds.total%}"));

  TTemplateMgr mgr(dir);
  const std::vector<TTemplateInfo> listed = mgr.GetAll();
  ASSERT_EQ(listed.size(), 4u);

  std::atomic<bool> stop{false};
  std::atomic<int> scans{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&, w] {
      while (!stop) {
        TTemplateInfo info = listed[size_t(w + scans) % listed.size()];
        try {
          mgr.ScanMarkers(info, &aliases);
        } catch (const std::exception&) {
          // A file renamed away between the check and the read.
        }
        ++scans;
      }
    });

  for (int round = 0; round < 60 || scans < 100; ++round) {
    const std::vector<TTemplateInfo> all = mgr.GetAll();
    for (const TTemplateInfo& t : all) {
      if (t.Name == "moving" || t.Name == "moved") {
        EXPECT_TRUE(mgr.Rename(t.ID, t.Name == "moving" ? "moved" : "moving"));
      }
    }
    TTemplateInfo imported = mgr.ImportTemplate(tmp.File("import.txt"));
    EXPECT_GE(imported.ID, 1);
    EXPECT_TRUE(mgr.Remove(imported.ID));
    TTemplateInfo one;
    mgr.Get(1, one);
    if (round > 10000) break;
  }
  stop = true;
  for (auto& t : workers) t.join();

  const std::vector<TTemplateInfo> after = mgr.GetAll();
  EXPECT_EQ(after.size(), 4u);
  EXPECT_FALSE(fs::exists(dir + "/import.txt"));
  for (const TTemplateInfo& t : listed) {
    if (t.Name == "moving") continue;
    TTemplateInfo info = t;
    mgr.ScanMarkers(info, &aliases);
    EXPECT_FALSE(info.Markers.empty()) << t.FileName;
  }
}

// The marker scan's abort, set by another thread while a large workbook is scanned:
// the scan ends without storing anything of its own, and a scan that sees the abort
// before it starts reads nothing.
TEST(TemplateMgrConcurrency, AnAbortedScanStoresNothing) {
  EngineTest::EnsureSpreadFormats();
  TTempDir tmp;
  const std::string dir = tmp.File("templates");
  fs::create_directories(dir);
  {
    TsWorkbook wb;
    TsWorksheet* ws = wb.AddWorksheet("S");
    for (uint32_t r = 0; r < 20000; ++r)
      for (uint32_t c = 0; c < 5; ++c) ws->WriteUTF8Text(r, c, "{%ds.c" + std::to_string(c) + "%}");
    wb.WriteToFile(dir + "/big.xlsx", sfOOXML, true);
  }
  tmp.Write("templates/a.txt", "{%ds.a%}\n");
  TTemplateMgr mgr(dir);
  for (const TTemplateInfo& listed : mgr.GetAll()) {
    SCOPED_TRACE(listed.FileName);
    std::atomic<bool> abort{true};
    TTemplateInfo info = listed;
    mgr.ScanMarkers(info, nullptr, &abort);
    EXPECT_TRUE(info.Markers.empty());
    TTemplateInfo stored;
    ASSERT_TRUE(mgr.GetListed(listed.ID, stored));
    EXPECT_TRUE(stored.Markers.empty());
  }
  TTemplateInfo big;
  for (const TTemplateInfo& t : mgr.GetAll())
    if (t.FileName == "big.xlsx") big = t;
  std::atomic<bool> abort{false};
  std::thread scan([&] { mgr.ScanMarkers(big, nullptr, &abort); });
  // Set while the workbook is read or its cells are looked at.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  abort = true;
  scan.join();
  TTemplateInfo stored;
  ASSERT_TRUE(mgr.GetListed(big.ID, stored));
  EXPECT_TRUE(stored.Markers.empty());
  EXPECT_TRUE(big.Markers.empty());
}
