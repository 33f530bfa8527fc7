// The writer's rows built on worker threads, under the thread checker: the runs read
// the sheet and the shared-string numbers the main thread assigned, while the deflate
// workers take finished pieces; an abort from another thread stops them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Base/Errors.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxWriter.h"
#include "TestUtil.h"

namespace {

std::string WriteWith(TsWorkbook& AWb, unsigned AWorkers, uint32_t ARowsPerRun, std::vector<std::string>& ALog) {
  TsSpreadOOXMLWriter writer(&AWb);
  AWb.PrepareBeforeSaving();
  writer.CheckLimitations();
  writer.SetRowBuild(AWorkers, ARowsPerRun);
  std::string package;
  writer.WriteToStream(package);
  ALog = AWb.ErrorMsgs();
  return ZipWithoutTimes(std::move(package));
}

}  // namespace

TEST(XlsxWriterConcurrency, RowsBuiltOnWorkersMatchASerialWrite) {
  TsWorkbook wb;
  TsWorksheet* ws = wb.AddWorksheet("Sheet1");
  for (uint32_t r = 0; r < 30000; ++r) {  // larger than a deflate block
    ws->WriteNumber(r, 0, r * 0.75);
    ws->WriteUTF8Text(r, 1, "name " + std::to_string(r % 211));
    ws->WriteUTF8Text(r, 2, "row " + std::to_string(r));
    ws->WriteDateTime(r, 3, 45000 + r / 3.0);
    if (r % 7 == 0) ws->WriteFormula(r, 4, "A" + std::to_string(r + 1) + "+1");
    if (r % 1000 == 5) ws->WriteUTF8Text(r, 5, "bad\xC3(utf");
  }
  std::vector<std::string> serialLog, log;
  const std::string serial = WriteWith(wb, 0, 0, serialLog);
  for (unsigned workers : {2u, 5u}) {
    EXPECT_TRUE(WriteWith(wb, workers, 64, log) == serial) << workers << " workers";
    EXPECT_EQ(log, serialLog);
  }
}

// The save's abort, set by another thread while the rows are built on workers: the
// write stops with "aborted", its workers joined, and leaves no file; set before, it
// writes nothing at all.
TEST(XlsxWriterConcurrency, AnAbortStopsTheWriteAndLeavesNoFile) {
  TsWorkbook wb;
  TsWorksheet* ws = wb.AddWorksheet("Sheet1");
  for (uint32_t r = 0; r < 100000; ++r) {
    ws->WriteNumber(r, 0, r * 0.5);
    ws->WriteUTF8Text(r, 1, "row " + std::to_string(r));
  }
  TTempDir dir;
  for (int delayMs : {0, 30}) {
    SCOPED_TRACE(delayMs);
    std::atomic<bool> abort{delayMs == 0};
    std::string error;
    std::thread save([&] {
      try {
        WriteXlsxFile(wb, dir.File("out.xlsx"), {}, &abort);
      } catch (const ESpreadsheetError& e) {
        error = e.what();
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    abort = true;
    save.join();
    EXPECT_EQ(error, "aborted");
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.xlsx")));
  }
}
