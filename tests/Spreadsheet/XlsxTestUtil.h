/*
 * Builds small .xlsx packages from XML part texts, reads them through a temporary directory,
 * writes workbooks and unzips every written part, and compares two workbooks for round-trip tests.
 * Sheet, WorkbookPart and Package produce the input bytes; ReadPackage stores them as in.xlsx and
 * hands the file to ReadFile, while Write saves out.xlsx and returns its parts in a TWritten.
 * CompareWorkbooks relies on CellValueText, NumFormatCode and FormatText, which turn cells and
 * formats into text so that records a writer renumbered still compare equal. Because the file
 * names are fixed, each temporary directory holds one input and one output at a time, and a later
 * call replaces the earlier file.
 */
#pragma once
// Small .xlsx packages made by the tests, and the parts of what our writer wrote.
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Base/StrUtils.h"
#include "Spreadsheet/SpreadUtils.h"

#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"
#include "Base/ZipPackage.h"
#include "TestUtil.h"

namespace XlsxTest {

// ABefore goes in front of sheetData, for elements such as sheetFormatPr or cols, and AAfter goes
// after it; AData holds the rows.
inline std::string Sheet(const std::string& AData, const std::string& ABefore = "", const std::string& AAfter = "") {
  return "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
         ABefore + "<sheetData>" + AData + "</sheetData>" + AAfter + "</worksheet>";
}

// Sheet i is named Sheet i and refers to rId i; APr is placed in front of sheets.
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
    // A workbook part the caller supplies is kept as given, even if it lists other sheets.
    AParts["xl/workbook.xml"] = WorkbookPart(n);
  }
  TZipWriter w;
  // std::map iterates in name order, so entries are zipped sorted by name, not in the order given.
  for (auto& [name, text] : AParts) w.Add(name, text);
  return w.SaveToString();
}

inline std::unique_ptr<TsWorkbook> ReadFile(const std::string& AFile) {
  RegisterXlsxFormat();
  auto wb = std::make_unique<TsWorkbook>(langEN);
  // Formulas are read as well, so that CompareWorkbooks can compare them.
  wb->Options.Include(boReadFormulas);
  wb->ReadFromFile(AFile, sfOOXML);
  return wb;
}

inline std::unique_ptr<TsWorkbook> ReadPackage(const TTempDir& ATmp, const std::string& APackage) {
  // The name is always the same, so a later call in the same directory replaces the earlier
  // package.
  ATmp.Write("in.xlsx", APackage);
  return ReadFile(ATmp.File("in.xlsx"));
}

// Writes the workbook and returns its parts by entry name (in "order", the names).
struct TWritten {
  std::map<std::string, std::string> Parts;
  std::vector<std::string> Order;
  // at throws std::out_of_range for an absent part; call Has first when a part may be missing.
  const std::string& operator[](const std::string& AName) const { return Parts.at(AName); }
  bool Has(const std::string& AName) const { return Parts.count(AName) != 0; }
};

inline TWritten Write(TsWorkbook& AWb, const TTempDir& ATmp, const TsXlsxSplice& ASplice = {}) {
  // The output is always out.xlsx in ATmp, which tests read back under that name; a second Write
  // replaces it.
  WriteXlsxFile(AWb, ATmp.File("out.xlsx"), ASplice);
  TZipReader z = TZipReader::OpenFile(ATmp.File("out.xlsx"));
  TWritten w;
  // Order keeps the zip's entry order, which the Parts map loses.
  w.Order = z.Names();
  for (const auto& n : z.Names()) w.Parts[n] = *z.Read(n);
  return w;
}

// Reads a file as the workbook does, with rows parsed in pieces of APieceSize bytes.
inline std::unique_ptr<TsWorkbook> ReadFileInPieces(const std::string& AFile, size_t APieceSize) {
  auto wb = std::make_unique<TsWorkbook>(langEN);
  wb->Options.Include(boReadFormulas);
  // PrepareBeforeReading runs before the reader and UpdateCaches after it, because the reader is
  // used directly so that its piece size can be set.
  wb->PrepareBeforeReading();
  TsSpreadOOXMLReader reader(wb.get());
  reader.SetPieceSize(APieceSize);
  reader.ReadFromFile(AFile);
  wb->UpdateCaches();
  return wb;
}

inline std::string CellValueText(const TCell& c) {
  // A formula is compared by its cached result type and value.
  TCellContentType t = c.ContentType == cctFormula ? c.FormulaResultType : c.ContentType;
  switch (t) {
    // The prefix keeps the number 1 and the text "1" from comparing equal; empty cells and other
    // types give "".
    case cctNumber: return "n:" + StrUtils::FormatGeneralNumber(c.NumberValue);
    case cctDateTime: return "d:" + StrUtils::FormatGeneralNumber(c.DateTimeValue);
    case cctUTF8String: return "s:" + c.UTF8StringValue.str();
    case cctBool: return c.BoolValue ? "b:1" : "b:0";
    case cctError: return "e:" + GetErrorValueStr(c.ErrorValue);
    default: return "";
  }
}

inline std::string NumFormatCode(const TsWorkbook& AWb, const TCell& c) {
  const TsCellFormat* f = AWb.GetPointerToCellFormat(c.FormatIndex);
  if (!f || !f->UsedFormattingFields.Has(uffNumberFormat)) return "";
  const TsNumFormatParams* p = AWb.GetNumberFormat(f->NumberFormatIndex);
  // A format with a code gives the code plus "#-1", for example "0.00#-1"; one with an empty code
  // gives "#" and its ID, so such formats compare by ID.
  return p ? p->FormatCode + "#" + std::to_string(p->FormatCode.empty() ? p->ID : -1) : "";
}

// What a cell format shows, independent of where the workbook keeps its records
// (indices of formats, fonts and number formats may be renumbered by a writer).
inline std::string FormatText(const TsWorkbook& AWb, int32_t AIndex) {
  const TsCellFormat* f = AWb.GetPointerToCellFormat(AIndex);
  if (!f) return "none";
  const TsUsedFormattingFields& u = f->UsedFormattingFields;
  std::string r;
  // Only fields flagged as used are written, in a fixed order, so two formats with the same used
  // fields compare equal whatever their indices.
  if (u.Has(uffNumberFormat)) {
    const TsNumFormatParams* p = AWb.GetNumberFormat(f->NumberFormatIndex);
    r += "nf=" + (p ? p->FormatCode + "#" + std::to_string(p->FormatCode.empty() ? p->ID : -1) : "?") + ";";
  }
  if (u.Has(uffFont)) {
    const TsFont* font = AWb.GetFont(f->FontIndex);
    // The font is compared by name, size, style bits and color, not by its index.
    r += font ? "font=" + font->FontName + "," + StrUtils::FormatGeneralNumber(font->Size) + "," +
                    std::to_string(font->Style.Raw()) + "," + std::to_string(font->Color) + ";"
              : "font=?;";
  }
  if (u.Has(uffBackground))
    r += "fill=" + std::to_string(int(f->Background.Style)) + "," + std::to_string(f->Background.FgColor) + "," +
         std::to_string(f->Background.BgColor) + ";";
  if (u.Has(uffBorder)) {
    r += "border=" + std::to_string(f->Border.Raw());
    for (const TsCellBorderStyle& b : f->BorderStyles)
      r += "," + std::to_string(int(b.LineStyle)) + "/" + std::to_string(b.Color);
    r += ";";
  }
  if (u.Has(uffWordWrap)) r += "wrap;";
  if (u.Has(uffShrinkToFit)) r += "shrink;";
  if (u.Has(uffHorAlign)) r += "h=" + std::to_string(int(f->HorAlignment)) + ";";
  if (u.Has(uffVertAlign)) r += "v=" + std::to_string(int(f->VertAlignment)) + ";";
  if (u.Has(uffTextRotation)) r += "rot=" + std::to_string(int(f->TextRotation)) + ";";
  return r;
}

// Differences between two workbooks in what a round trip must keep; "" when none.
inline std::string CompareWorkbooks(const TsWorkbook& A, const TsWorkbook& B) {
  // Returns at the first difference found, so only one difference is reported.
  if (A.GetWorksheetCount() != B.GetWorksheetCount()) return "sheet count";
  for (int i = 0; i < A.GetWorksheetCount(); ++i) {
    TsWorksheet& sa = *A.GetWorksheetByIndex(i);
    TsWorksheet& sb = *B.GetWorksheetByIndex(i);
    if (sa.Name() != sb.Name()) return "sheet name " + sa.Name();
    if (sa.GetCellCount() != sb.GetCellCount())
      return sa.Name() + ": cell count " + std::to_string(sa.GetCellCount()) + " vs " + std::to_string(sb.GetCellCount());
    // Cells are looked up by position in B; a cell present only in B is caught by the count check
    // above.
    for (const TCell* ca : sa.Cells().GetEnumerator()) {
      std::string where = sa.Name() + "!" + GetCellString(ca->Row, ca->Col);
      const TCell* cb = sb.FindCell(ca->Row, ca->Col);
      if (!cb) return where + ": missing";
      if (ca->ContentType != cb->ContentType) return where + ": type";
      if (ca->FormulaValue.str() != cb->FormulaValue.str())
        return where + ": formula " + ca->FormulaValue.str() + " vs " + cb->FormulaValue.str();
      if (ca->FormulaValue.ArrayRef() != cb->FormulaValue.ArrayRef()) return where + ": array ref";
      if (CellValueText(*ca) != CellValueText(*cb))
        return where + ": value " + CellValueText(*ca) + " vs " + CellValueText(*cb);
      if (NumFormatCode(A, *ca) != NumFormatCode(B, *cb))
        return where + ": number format " + NumFormatCode(A, *ca) + " vs " + NumFormatCode(B, *cb);
    }
    std::vector<TsCellRange> ma, mb;
    // Merged ranges are compared in enumeration order, so the same ranges in another order count
    // as a difference.
    for (const TsCellRange* r : sa.MergedCells().GetEnumerator()) ma.push_back(*r);
    for (const TsCellRange* r : sb.MergedCells().GetEnumerator()) mb.push_back(*r);
    if (ma != mb) return sa.Name() + ": merged ranges";
    if (sa.Cols().Count() != sb.Cols().Count()) return sa.Name() + ": column records";
    // Column records are compared pairwise by position, with widths within 1e-4; the style is
    // compared only through FormatText, so renumbered formats still match.
    for (size_t k = 0; k < sa.Cols().Count(); ++k)
      if (sa.Cols()[k]->Col != sb.Cols()[k]->Col || sa.Cols()[k]->LastCol != sb.Cols()[k]->LastCol ||
          sa.Cols()[k]->Hidden != sb.Cols()[k]->Hidden || std::fabs(sa.Cols()[k]->Width - sb.Cols()[k]->Width) > 1e-4)
        return sa.Name() + ": column record " + std::to_string(sa.Cols()[k]->Col);
      else if (FormatText(A, sa.Cols()[k]->Style) != FormatText(B, sb.Cols()[k]->Style))
        return sa.Name() + ": column style " + std::to_string(sa.Cols()[k]->Col) + " " +
               FormatText(A, sa.Cols()[k]->Style) + " vs " + FormatText(B, sb.Cols()[k]->Style);
    if (sa.Rows().Count() != sb.Rows().Count()) return sa.Name() + ": row records";
    // Rows are compared by number and height only; their Hidden flags are not checked here.
    for (size_t k = 0; k < sa.Rows().Count(); ++k)
      if (sa.Rows()[k]->Row != sb.Rows()[k]->Row || std::fabs(sa.Rows()[k]->Height - sb.Rows()[k]->Height) > 1e-4)
        return sa.Name() + ": row record " + std::to_string(sa.Rows()[k]->Row);
    // Comments are compared as ordered pairs of cell address and text.
    std::vector<std::pair<std::string, std::string>> ca, cb;
    for (const TsComment* c : sa.Comments().GetEnumerator()) ca.emplace_back(GetCellString(c->Row, c->Col), c->Text);
    for (const TsComment* c : sb.Comments().GetEnumerator()) cb.emplace_back(GetCellString(c->Row, c->Col), c->Text);
    if (ca != cb) return sa.Name() + ": comments";
    std::vector<std::pair<std::string, std::string>> ha, hb;
    // Hyperlinks are compared by cell and target; tooltips are not checked.
    for (const TsHyperlink* h : sa.Hyperlinks().GetEnumerator()) ha.emplace_back(GetCellString(h->Row, h->Col), h->Target);
    for (const TsHyperlink* h : sb.Hyperlinks().GetEnumerator()) hb.emplace_back(GetCellString(h->Row, h->Col), h->Target);
    if (ha != hb) return sa.Name() + ": hyperlinks";
  }
  return "";
}

inline bool Contains(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

}  // namespace XlsxTest
