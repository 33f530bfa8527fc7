#pragma once
// Small .xlsx packages made by the tests, and the parts of what our writer wrote.
#include <map>
#include <memory>
#include <string>

#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"
#include "Base/ZipPackage.h"
#include "TestUtil.h"

namespace XlsxTest {

inline std::string Sheet(const std::string& AData, const std::string& ABefore = "", const std::string& AAfter = "") {
  return "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
         ABefore + "<sheetData>" + AData + "</sheetData>" + AAfter + "</worksheet>";
}

inline std::string WorkbookPart(int ASheets, const std::string& APr = "") {
  std::string s = "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                  "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" + APr + "<sheets>";
  for (int i = 1; i <= ASheets; ++i)
    s += "<sheet name=\"Sheet" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId" +
         std::to_string(i) + "\"/>";
  return s + "</sheets></workbook>";
}

// A package from part texts; a workbook part for the sheets is added when missing.
inline std::string Package(std::map<std::string, std::string> AParts) {
  if (!AParts.count("xl/workbook.xml")) {
    int n = 0;
    while (AParts.count("xl/worksheets/sheet" + std::to_string(n + 1) + ".xml")) ++n;
    AParts["xl/workbook.xml"] = WorkbookPart(n);
  }
  TZipWriter w;
  for (auto& [name, text] : AParts) w.Add(name, text);
  return w.SaveToString();
}

inline std::unique_ptr<TsWorkbook> ReadFile(const std::string& AFile) {
  RegisterXlsxFormat();
  auto wb = std::make_unique<TsWorkbook>(langEN);
  wb->Options.Include(boReadFormulas);
  wb->ReadFromFile(AFile, sfOOXML);
  return wb;
}

inline std::unique_ptr<TsWorkbook> ReadPackage(const TTempDir& ATmp, const std::string& APackage) {
  ATmp.Write("in.xlsx", APackage);
  return ReadFile(ATmp.File("in.xlsx"));
}

// Writes the workbook and returns its parts by entry name (in "order", the names).
struct TWritten {
  std::map<std::string, std::string> Parts;
  std::vector<std::string> Order;
  const std::string& operator[](const std::string& AName) const { return Parts.at(AName); }
  bool Has(const std::string& AName) const { return Parts.count(AName) != 0; }
};

inline TWritten Write(TsWorkbook& AWb, const TTempDir& ATmp, const TsXlsxSplice& ASplice = {}) {
  WriteXlsxFile(AWb, ATmp.File("out.xlsx"), ASplice);
  TZipReader z = TZipReader::FromFile(ATmp.File("out.xlsx"));
  TWritten w;
  w.Order = z.Names();
  for (const auto& n : z.Names()) w.Parts[n] = *z.Read(n);
  return w;
}

inline bool Contains(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

}  // namespace XlsxTest
