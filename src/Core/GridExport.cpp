/*
 * Writes what a preview holds to disk. ExportGridToExcel builds an xlsx workbook cell by cell: it
 * prefers the typing that comes from the source data set's fields, then falls back to reading the
 * cell's text as a number, and writes text otherwise. ExportTextFile turns every line ending into
 * LF and writes the result through FileUtils::WriteFileAtomic.
 */
#include "Core/GridExport.h"

#include <optional>

#include "Base/FileUtils.h"
#include "Core/FieldValueTyping.h"
#include "Spreadsheet/ExcelValueTyping.h"
#include "Spreadsheet/TypedCellWrite.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxReader.h"

void ExportGridToExcel(const std::string& APath, const TTextGrid& AGrid) {
  RegisterXlsxFormat();
  TsWorkbook book(langEN);
  TsWorksheet* sheet = book.AddWorksheet("Data");
  for (size_t c = 0; c < AGrid.Header.size(); ++c) sheet->WriteUTF8Text(0, uint32_t(c), AGrid.Header[c]);
  const TDataSetView source(AGrid.Source.get());
  for (size_t r = 0; r < AGrid.Rows.size(); ++r) {
    const std::vector<std::string>& row = AGrid.Rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      std::optional<TTypedValue> typed;
      // Typing is attempted only where the grid cell has a matching record and field in the
      // source; any other cell goes by its text alone. Grid row r is sheet row r + 1, below the
      // header.
      if (r < source.RecordCount() && c < size_t(source.FieldCount())) typed = TypedFieldValue(source, r, int(c));
      if (typed) {
        PCell cell = sheet->GetCell(uint32_t(r + 1), uint32_t(c));
        // The cell's number format is chosen from the format it already has and from the typed
        // kind, so that a date gets a date format.
        WriteTypedValue(*sheet, cell, *typed, TypedValueCellFormat(book, cell->FormatIndex, *typed));
      } else if (std::optional<double> n = ReadCellNumber(row[c]))
        sheet->WriteNumber(uint32_t(r + 1), uint32_t(c), *n);
      else
        sheet->WriteUTF8Text(uint32_t(r + 1), uint32_t(c), row[c]);
    }
  }
  book.WriteToFile(APath, sfOOXML, true);
}

void ExportTextFile(const std::string& APath, std::string_view AText) {
  std::string out;
  out.reserve(AText.size() + 1);
  size_t start = 0;
  // An empty text gives an empty file. A text without a final line end gets one, and a final line
  // end adds no empty line: for "a\n" the loop stops after start becomes 2.
  while (start < AText.size()) {
    size_t end = AText.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = AText.size();
    out.append(AText.substr(start, end - start));
    out.push_back('\n');
    // A CR directly followed by LF is one line end. Example: "a\r\nb" gives "a\nb\n", two lines,
    // not three.
    if (end < AText.size() && AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n') ++end;
    start = end + 1;
  }
  FileUtils::WriteFileAtomic(APath, out);
}
