#include "Core/GridExport.h"

#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxReader.h"

namespace {

// Significant digits of a number text that ParseNumber accepts: the mantissa's digits
// without leading zeros and without trailing zeros of its fraction.
size_t SignificantDigits(std::string_view t) {
  const size_t e = t.find_first_of("eE");
  std::string_view mantissa = t.substr(0, e);
  if (!mantissa.empty() && (mantissa[0] == '+' || mantissa[0] == '-')) mantissa.remove_prefix(1);
  const size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::string digits = std::string(whole) + std::string(fraction);
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? 0 : digits.size() - first;
}

}  // namespace

std::optional<double> GridCellNumber(std::string_view AText) {
  const std::string_view t = StrUtils::TrimView(AText);
  std::optional<double> v = StrUtils::ParseNumber(t);
  if (!v || SignificantDigits(t) > 15) return std::nullopt;
  return v;
}

void ExportGridToExcel(const std::string& APath, const TTextGrid& AGrid) {
  RegisterXlsxFormat();
  TsWorkbook book(langEN);
  TsWorksheet* sheet = book.AddWorksheet("Data");
  for (size_t c = 0; c < AGrid.Header.size(); ++c) sheet->WriteUTF8Text(0, uint32_t(c), AGrid.Header[c]);
  for (size_t r = 0; r < AGrid.Rows.size(); ++r) {
    const std::vector<std::string>& row = AGrid.Rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      if (std::optional<double> n = GridCellNumber(row[c]))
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
  while (start < AText.size()) {
    size_t end = AText.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = AText.size();
    out.append(AText.substr(start, end - start));
    out.push_back('\n');
    if (end < AText.size() && AText[end] == '\r' && end + 1 < AText.size() && AText[end + 1] == '\n') ++end;
    start = end + 1;
  }
  FileUtils::WriteFileAtomic(APath, out);
}
