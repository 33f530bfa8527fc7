// The .xlsx reader on arbitrary input: as a whole package, or as the sheet, shared
// strings and styles parts of an otherwise sound package (the zip layer would
// refuse most mutated packages before any XML is read). The sheet's rows and the
// shared strings are read in pieces: for every other input, one piece per row and
// per string. Seeds: small packages and parts.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/XlsxReader.h"
#include "Base/ZipPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs stay small (libFuzzer's own length limit is 4 KiB beyond the seeds): the
  // budget below scales with them, and a few hundred bytes reach every part reader.
  if (size > (1u << 16)) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string package;
  if (size >= 2 && in[0] == 'P' && in[1] == 'K') {
    package = in;
  } else {
    // Three parts cut from the input at the first two 0x01 bytes.
    size_t a = in.find('\x01');
    size_t b = a == std::string::npos ? std::string::npos : in.find('\x01', a + 1);
    std::string sheet = in.substr(0, a);
    std::string sst = a == std::string::npos ? "" : in.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    std::string styles = b == std::string::npos ? "" : in.substr(b + 1);
    TZipWriter w;
    w.Add("xl/workbook.xml",
          "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    w.Add("xl/worksheets/sheet1.xml", sheet);
    if (!sst.empty()) w.Add("xl/sharedStrings.xml", sst);
    if (!styles.empty()) w.Add("xl/styles.xml", styles);
    package = w.SaveToString();
  }
  TsWorkbook wb(langEN);
  wb.Options.Include(boReadFormulas);
  // A small budget: an input that unfolds into a large sheet is refused as soon as it
  // passes a few megabytes, instead of each such input taking a good part of a second
  // to fill hundreds of megabytes, which would leave little time for the others.
  wb.ReadBudget.MinMemoryBytes = uint64_t(8) << 20;
  wb.ReadBudget.MaxCells = 100000;
  wb.ReadBudget.MaxXmlBytes = uint64_t(8) << 20;
  TsSpreadOOXMLReader reader(&wb);
  // Every other input has its rows and shared strings cut at every end.
  if (size % 2) reader.SetPieceSize(1);
  try {
    reader.ReadFromBuffer(package);
  } catch (const std::exception&) {
  }
  wb.UpdateCaches();
  return 0;
}
