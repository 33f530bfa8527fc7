/*
 * Writes the workbook model as an .xlsx package. WritePackage first lists the number formats,
 * fills and borders, then makes the styles and package parts, then each sheet with its comments,
 * note drawing and relationships, then the shared strings, and last the content types, which name
 * the parts made before them. Sheet data is planned in runs of rows. Worker threads take the runs'
 * texts and build their XML, while the writing thread numbers the shared strings in sheet order
 * and appends the runs. Large sheet text and large shared-string parts are deflated in blocks as
 * they are made. An optional splice carries template parts, relationships and XML pieces into the
 * output.
 */
#include "Spreadsheet/XlsxWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Base/XmlText.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/XlsxCommon.h"
#include "Base/ZipPackage.h"

using Xlsx::AppendInt;
using Xlsx::AppendCellNumber;
using Xlsx::AppendNumber;

namespace {

// The "%d" and "%s" placeholders are filled by FormatMsg, not by printf. LogText puts in the text
// limit and the cell reference.
const char* const KMaxTextMsg = "Text value exceeds %d character limit in cell %s and has been truncated.";

// Rows and columns are zero-based in the model, and the column letters come from GetColString. The
// row is written one-based, so model row 0 ends in "1".
void AppendCellRef(std::string& S, uint32_t ARow, uint32_t ACol) {
  S += GetColString(ACol);
  AppendInt(S, (long long)ARow + 1);
}

std::string CellRef(uint32_t ARow, uint32_t ACol) {
  std::string s;
  AppendCellRef(s, ARow, ACol);
  return s;
}

// A range of one cell is written as that cell alone. Any other range gets a colon and the
// reference of its bottom-right corner.
std::string RangeRef(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2, uint32_t ACol2) {
  std::string s = CellRef(ARow1, ACol1);
  if (ARow1 != ARow2 || ACol1 != ACol2) {
    s += ':';
    AppendCellRef(s, ARow2, ACol2);
  }
  return s;
}

// Colours as RRGGBB from $00BBGGRR.
std::string RGBText(uint32_t AColor) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  // The low byte is red and is written first. For example, 0x00336699 gives "996633". The high
  // byte is never looked at.
  for (int shift : {0, 8, 16}) {
    unsigned b = (AColor >> shift) & 0xFF;
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

// Each attribute writer starts with a space, so calls chain after an element name or after another
// attribute. Only Attr escapes its value, because the numeric forms put out numbers that need no
// escaping.
void Attr(std::string& S, const char* AName, std::string_view AValue) {
  S += ' ';
  S += AName;
  S += "=\"";
  XmlText::AppendAttr(S, AValue);
  S += '"';
}

void AttrInt(std::string& S, const char* AName, long long AValue) {
  S += ' ';
  S += AName;
  S += "=\"";
  AppendInt(S, AValue);
  S += '"';
}

void AttrNum(std::string& S, const char* AName, double AValue) {
  S += ' ';
  S += AName;
  S += "=\"";
  AppendNumber(S, AValue);
  S += '"';
}

// A single widened to double, as the file carries the model's single values.
double Widen(float AValue) { return double(AValue); }

// "%d" is replaced before "%s". A "%d" inside the cell text (for example in a sheet name) is
// therefore never touched.
std::string FormatMsg(const char* AFmt, long long ANum, const std::string& AText) {
  std::string s = StrUtils::ReplaceAll(AFmt, "%d", StrUtils::IntToStr(ANum));
  return StrUtils::ReplaceAll(s, "%s", AText);
}

// A path that is absolute on this platform becomes a file URI (RFC 8089).
std::string FileURI(const std::string& APath) {
  std::string s = "file://";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : APath) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~/!$&'()*+,;=:@").find(char(c)) != std::string_view::npos;
    if (plain) {
      s += char(c);
    } else {
      s += '%';
      s += hex[c >> 4];
      s += hex[c & 15];
    }
  }
  return s;
}

// The cell element of each content; attributes that carry their default (format 0,
// type "n") are left out.
void CellStart(std::string& S, std::string_view ARef, PCell ACell, const char* AType) {
  // AType is a ready-made attribute text, such as " t=\"b\"" or an empty string. It sits between
  // the s and vm attributes, and the element is left open for the value that follows.
  S += "<c r=\"";
  S += ARef;
  S += '"';
  if (ACell->FormatIndex != 0) {
    S += " s=\"";
    AppendInt(S, ACell->FormatIndex);
    S += '"';
  }
  S += AType;
  if (const uint32_t vm = ValueMetaOf(ACell)) {
    S += " vm=\"";
    AppendInt(S, vm);
    S += '"';
  }
  S += '>';
}

// A blank is written only for its format; without one it is left out.
void BlankXml(std::string& S, std::string_view ARef, PCell ACell) {
  // A formatted blank is an empty element, such as <c r="B2" s="5"/>, that carries only its cell
  // format index.
  if (ACell->FormatIndex == 0) return;
  S += "<c r=\"";
  S += ARef;
  S += "\" s=\"";
  AppendInt(S, ACell->FormatIndex);
  S += "\"/>";
}

void BoolXml(std::string& S, std::string_view ARef, bool AValue, PCell ACell) {
  CellStart(S, ARef, ACell, " t=\"b\"");
  // Booleans are stored as 1 and 0 under type "b".
  S += AValue ? "<v>1</v></c>" : "<v>0</v></c>";
}

void NumberXml(std::string& S, std::string_view ARef, double AValue, PCell ACell) {
  CellStart(S, ARef, ACell, "");
  S += "<v>";
  AppendCellNumber(S, AValue);
  S += "</v></c>";
}

void ErrorXml(std::string& S, std::string_view ARef, TsErrorValue AValue, PCell ACell) {
  // Error constants are kept: a typed "#N/A" is part of the template.
  if (AValue == errOK) return;
  CellStart(S, ARef, ACell, " t=\"e\"");
  S += "<v>";
  S += GetErrorValueStr(AValue);
  S += "</v></c>";
}

void LabelXml(std::string& S, std::string_view ARef, int32_t AIndex, PCell ACell) {
  // AIndex is the shared-string number given to this cell earlier. The cell element holds only
  // that number, and the text itself goes into the shared-strings part.
  CellStart(S, ARef, ACell, " t=\"s\"");
  S += "<v>";
  AppendInt(S, AIndex);
  S += "</v></c>";
}

void FormulaXml(std::string& S, std::string_view ARef, PCell ACell, TDateMode AMode);

// What CutText did to a text: cut it to the limit, found bytes that are no UTF-8 (which
// the shared-strings part mends).
constexpr uint8_t KTextCut = 1, KTextMended = 2;

// A text cell's text as its shared string holds it, and the KText marks of what was done.
uint8_t CutText(std::string_view& AText) {
  // The view is narrowed in place, so the caller hashes and stores the shortened text. The marks
  // only report what happened, so LogText can raise the matching notices.
  uint8_t marks = 0;
  // The limit counts UTF-16 units, as the readers do. No text of fewer bytes than the
  // limit holds more units than it.
  if (AText.size() > KMaxTextChars && StrUtils::Utf16Length(AText) > KMaxTextChars) {
    // The cut keeps at most KMaxTextChars UTF-16 units. The UTF-8 check runs on what is left after
    // the cut.
    AText = StrUtils::Utf16TruncateUnits(AText, KMaxTextChars);
    marks |= KTextCut;
  }
  if (!StrUtils::IsValidUtf8(AText)) marks |= KTextMended;
  return marks;
}

// One entry of the shared-strings part; a rich text is its runs as the template had them.
void SharedStringXml(std::string& S, std::string_view AText, bool ARich) {
  // A rich text's view is its run XML as it was read. That XML is appended without escaping inside
  // the si element.
  if (ARich) {
    S += "<si>";
    S += AText;
    S += "</si>";
    return;
  }
  // Leading or trailing blanks need xml:space, or readers may drop them.
  const bool edge = !AText.empty() && (StrUtils::IsBlank(AText.front()) || StrUtils::IsBlank(AText.back()));
  S += edge ? "<si><t xml:space=\"preserve\">" : "<si><t>";
  // Plain text is escaped by AppendXString inside the t element.
  XmlText::AppendXString(S, AText);
  S += "</t></si>";
}

// A cell that takes a shared string.
bool IsTextCell(PCell ACell) { return !HasFormula(ACell) && ACell->ContentType == cctUTF8String; }

// Whether CellXml puts out an element for the cell: not for a blank without a format
// of its own, an error value without error, or a formula cell without formula text.
bool WritesElement(PCell ACell) {
  // This must match what CellXml writes. BuildRowRun uses it to drop rows with nothing to write
  // and to take a row's spans from its first and last written cell. Text cells always pass, so the
  // list of shared-string numbers stays aligned with the cells.
  if (HasFormula(ACell)) return true;
  switch (ACell->ContentType) {
    case cctEmpty: return ACell->FormatIndex != 0;
    case cctError: return ACell->ErrorValue != errOK;
    case cctFormula: return false;
    default: return true;
  }
}

// One cell by its content, as WriteCellToStream dispatches it; a text cell takes the
// next of ATexts.
void CellXml(std::string& S, std::string_view ARef, PCell ACell, const int32_t*& ATexts, TDateMode AMode) {
  // ATexts moves forward only for plain text cells. This matches the order in which TakeTexts
  // collected the same cells for the run.
  if (HasFormula(ACell)) {
    FormulaXml(S, ARef, ACell, AMode);
    return;
  }
  switch (ACell->ContentType) {
    case cctEmpty: BlankXml(S, ARef, ACell); break;
    case cctNumber: NumberXml(S, ARef, ACell->NumberValue, ACell); break;
    case cctUTF8String: LabelXml(S, ARef, *ATexts++, ACell); break;
    case cctDateTime: NumberXml(S, ARef, DateTimeToXlsxSerial(ACell->DateTimeValue, AMode), ACell); break;
    case cctBool: BoolXml(S, ARef, ACell->BoolValue, ACell); break;
    case cctError: ErrorXml(S, ARef, ACell->ErrorValue, ACell); break;
    case cctFormula: break;
  }
}

}  // namespace

// Worked values for the 1900 system: model day 10 becomes serial 9, model 1.25 becomes 60.25, and
// model 45000 stays 45000. In the 1904 system, a model value of KFirstDay1904 + 5 becomes serial
// 5.
double DateTimeToXlsxSerial(double AValue, TDateMode AMode) {
  // The 1904 system's day 0 is 1 January 1904, model day 1462. A value below 1 is a
  // time of day without a date and stays as it is.
  if (AMode == dm1904) return AValue < 1 ? AValue : AValue - KFirstDay1904;
  // Model day 0 is 30 December 1899; the file counts 1 January 1900 as 1 and has a
  // day 60 (29 February 1900) that never was. Model days 2..60 are file days 1..59;
  // model day 1 (31 December 1899), which the file cannot name, takes the phantom
  // day, so the mapping stays one to one.
  if (AValue >= 2 && AValue < 61) return AValue - 1;
  // Model days from 1 up to but not including 2 fall on the serial day 60 that the file counts but
  // that never existed.
  if (AValue >= 1 && AValue < 2) return AValue + 59;
  return AValue;
}

double XlsxSerialToDateTime(double ASerial, TDateMode AMode) {
  // Serial 0 is 1 January 1904 too: a time of day under a date format reads on that day.
  if (AMode == dm1904) return ASerial + KFirstDay1904;
  // File days 1 to 59 move up by one to model days 2 to 60.
  if (ASerial >= 1 && ASerial < 60) return ASerial + 1;
  // The nonexistent 29 February maps back to model day 1, keeping the mapping one to one with the
  // writer.
  if (ASerial >= 60 && ASerial < 61) return ASerial - 59;
  return ASerial;
}

namespace {

// Writes a formula cell with its formula text and its cached result. For example, "=SUM(A1:A3)"
// with a number result of 6 at A4 gives <c r="A4"><f>SUM(A1:A3)</f><v>6</v></c>. String results
// take type "str" and carry their text inline, not as a shared string.
void FormulaXml(std::string& S, std::string_view ARef, PCell ACell, TDateMode AMode) {
  std::string_view f = ACell->FormulaValue;
  // The leading '=' of the model's formula is dropped, because the file stores formulas without
  // it.
  if (!f.empty() && f[0] == '=') f.remove_prefix(1);
  std::string value;
  const char* type = "";
  // A cell whose content is cctFormula takes its cached result type from FormulaResultType. Other
  // cells that hold a formula cache their own content as the result.
  switch (ACell->ContentType == cctFormula ? ACell->FormulaResultType : ACell->ContentType) {
    case cctNumber:
      value = "<v>";
      AppendCellNumber(value, ACell->NumberValue);
      value += "</v>";
      break;
    case cctDateTime:
      value = "<v>";
      AppendCellNumber(value, DateTimeToXlsxSerial(ACell->DateTimeValue, AMode));
      value += "</v>";
      break;
    case cctUTF8String:
      type = " t=\"str\"";
      value = "<v>";
      XmlText::AppendXString(value, ACell->UTF8StringValue);
      value += "</v>";
      break;
    case cctBool:
      type = " t=\"b\"";
      value = ACell->BoolValue ? "<v>1</v>" : "<v>0</v>";
      break;
    case cctError:
      // A formula whose result is errOK, or whose result type is empty, gets no <v> at all, so
      // readers treat the result as not yet calculated.
      if (ACell->ErrorValue != errOK) {
        type = " t=\"e\"";
        value = std::string("<v>") + GetErrorValueStr(ACell->ErrorValue) + "</v>";
      }
      break;
    default:
      break;
  }
  CellStart(S, ARef, ACell, type);
  S += "<f";
  const std::string& ref = ACell->FormulaValue.ArrayRef();
  // An array formula names the range it fills. A formula without an array reference is written as
  // a normal formula.
  if (!ref.empty()) {
    S += " t=\"array\" ref=\"";
    XmlText::AppendAttr(S, ref);
    S += '"';
  }
  S += '>';
  XmlText::AppendText(S, f);
  S += "</f>";
  S += value;
  S += "</c>";
}

}  // namespace

TsSpreadOOXMLWriter::TsSpreadOOXMLWriter(TsWorkbook* AWorkbook, const TsXlsxSplice* ASplice)
    : TsCustomSpreadWriter(AWorkbook), FSplice(ASplice), FRowBuildWorkers(TDeflateStream::AllProcessors()) {
  // The row and column limits of the .xlsx format. CheckLimitations compares the workbook against
  // them before writing.
  FLimitations.MaxRowCount = 1048576;
  FLimitations.MaxColCount = 16384;
  AddBuiltinNumFormats();
}

// AWorkers caps the threads that build row runs. A nonzero ARowsPerRun makes every run hold that
// many rows, instead of ending a run at KRunWeight. Tests use this to get many small runs.
void TsSpreadOOXMLWriter::SetRowBuild(unsigned AWorkers, uint32_t ARowsPerRun) {
  FRowBuildWorkers = AWorkers;
  FRowsPerRun = ARowsPerRun;
}

void TsSpreadOOXMLWriter::AddBuiltinNumFormats() {
  // The built-in codes take ids 0 to 163. Formats of the workbook's own are listed from id 164
  // onward, which is what WriteNumFormatList writes into numFmts.
  AddBuiltinBiffFormats(FNumFormatList, FWorkbook->FormatSettings, 163);
  FFirstNumFormatIndexInFile = 164;
}

void TsSpreadOOXMLWriter::CheckAbort() const {
  // The flag is polled between parts, runs and pieces. An abort throws, unwinding the write at
  // that point.
  if (FAbort && FAbort->load(std::memory_order_relaxed)) throw ESpreadsheetError("aborted");
}

// The second argument is not used. The last abort check comes before the save, so an aborted write
// stops before the file is saved.
void TsSpreadOOXMLWriter::WriteToFile(const std::string& AFileName, bool) {
  TZipWriter zip;
  WritePackage(zip);
  CheckAbort();
  zip.SaveToFile(AFileName);
}

void TsSpreadOOXMLWriter::WriteToStream(std::string& AStream) {
  TZipWriter zip;
  WritePackage(zip);
  AStream = zip.SaveToString();
}

// The lists of formats, fills and borders must exist before the styles part and the cells, which
// refer to their indices. The content types come after the content, because they name the sheet
// and comments parts that were made.
void TsSpreadOOXMLWriter::WritePackage(TZipWriter& zip) {
  // Dates are converted with the workbook's date system for the whole write.
  FDateMode = FWorkbook->Date1904 ? dm1904 : dm1900;
  ListAllNumFormats();
  ListAllFills();
  ListAllBorders();
  WriteGlobalFiles();
  WriteContent();
  WriteContentTypes();
  CheckAbort();
  zip.Add("[Content_Types].xml", std::move(FSContentTypes));
  zip.Add("_rels/.rels", std::move(FSRelsRels));
  zip.Add("xl/_rels/workbook.xml.rels", std::move(FSWorkbookRels));
  zip.Add("xl/workbook.xml", std::move(FSWorkbook));
  zip.Add("xl/styles.xml", std::move(FSStyles));
  // A shared-strings part large enough to be deflated in pieces is added as already deflated data.
  if (FSSharedStringsDeflated)
    zip.AddDeflated("xl/sharedStrings.xml", std::move(*FSSharedStringsDeflated));
  else
    zip.Add("xl/sharedStrings.xml", std::move(FSSharedStrings));
  FSSharedStringsDeflated.reset();
  for (size_t i = 0; i < FSSheets.size(); ++i) {
    CheckAbort();
    // A carried chart sheet has no worksheet text of its own. Its part arrives among the splice's
    // parts.
    if (ChartSheetOf(int32_t(i))) continue;
    std::string name = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    // A sheet whose text was handed to a deflate stream while its rows were written is added
    // already deflated. Other sheets are added as plain text.
    if (i < FSSheetsDeflated.size() && FSSheetsDeflated[i])
      zip.AddDeflated(name, std::move(*FSSheetsDeflated[i]));
    else
      zip.Add(name, std::move(FSSheets[i]));
  }
  for (size_t i = 0; i < FSComments.size(); ++i)
    if (!FSComments[i].empty()) zip.Add("xl/comments" + std::to_string(i + 1) + ".xml", std::move(FSComments[i]));
  for (size_t i = 0; i < FSSheetRels.size(); ++i)
    if (!FSSheetRels[i].empty())
      zip.Add("xl/worksheets/_rels/sheet" + std::to_string(i + 1) + ".xml.rels", std::move(FSSheetRels[i]));
  for (size_t i = 0; i < FSVmlDrawings.size(); ++i)
    if (!FSVmlDrawings[i].empty())
      zip.Add("xl/drawings/vmlDrawing" + std::to_string(i + 1) + ".vml", std::move(FSVmlDrawings[i]));
  // Template parts are added exactly as they were carried.
  if (FSplice)
    for (const TsXlsxPart& p : FSplice->Parts) zip.Add(p.Name, p.Data);
  // Sheets that the splice covers get their tables from the splice's parts. Only the sheets beyond
  // the splice add the tables they kept when read.
  for (int32_t i = 0; i < FWorkbook->GetWorksheetCount(); ++i)
    if (!FSplice || size_t(i) >= FSplice->Sheets.size())
      for (const TsWorksheet::TKeptPart& t : FWorkbook->GetWorksheetByIndex(i)->KeptTables()) zip.Add(t.Path, t.Data);
  // The per-sheet texts were moved into the zip, so the containers are emptied for a later write.
  FSSheets.clear();
  FSSheetsDeflated.clear();
  FSComments.clear();
  FSSheetRels.clear();
  FSVmlDrawings.clear();
}

// ---------------------------------------------------------------------------
// Styles part

int32_t TsSpreadOOXMLWriter::FindFillInList(const TsCellFormat* F) const {
  // Index 0 means no fill. Indices 0 and 1 are the fixed "none" and "gray125" fills, so the search
  // starts at 2. A fill matches only when its style, both colours and its kept XML are all equal,
  // and -1 means the fill is not yet listed.
  if (!F || !F->UsedFormattingFields.Has(uffBackground)) return 0;
  for (size_t p = 2; p < FFillList.size(); ++p) {
    const TsCellFormat* G = FFillList[p];
    if (G && G->UsedFormattingFields.Has(uffBackground) && G->Background.Style == F->Background.Style &&
        G->Background.FgColor == F->Background.FgColor && G->Background.BgColor == F->Background.BgColor &&
        G->Background.Xml == F->Background.Xml)
      return int32_t(p);
  }
  return -1;
}

// Index 0 is the empty border. The search covers the whole list, and -1 means the border is not
// yet listed.
int32_t TsSpreadOOXMLWriter::FindBorderInList(const TsCellFormat* F) const {
  if (!F || !F->UsedFormattingFields.Has(uffBorder)) return 0;
  for (size_t p = 0; p < FBorderList.size(); ++p)
    if (SameCellBorders(FBorderList[p], F)) return int32_t(p);
  return -1;
}

void TsSpreadOOXMLWriter::ListAllFills() {
  // The two null entries stand for the fixed fills that WriteFillList writes itself. The list
  // holds pointers into the workbook's formats, which must stay in place for the whole write.
  FFillList.assign(2, nullptr);
  for (int32_t i = 0; i < FWorkbook->GetNumCellFormats(); ++i) {
    const TsCellFormat* f = FWorkbook->GetPointerToCellFormat(i);
    if (FindFillInList(f) < 0) FFillList.push_back(f);
  }
  // The fills of named styles are listed after those of the cell formats, so that style records
  // can also refer to them.
  for (const TsStyleFormat& style : FWorkbook->StyleFormats)
    if (FindFillInList(&style.Format) < 0) FFillList.push_back(&style.Format);
}

void TsSpreadOOXMLWriter::ListAllBorders() {
  // The null entry stands for the empty border at index 0.
  FBorderList.assign(1, nullptr);
  for (int32_t i = 0; i < FWorkbook->GetNumCellFormats(); ++i) {
    const TsCellFormat* f = FWorkbook->GetPointerToCellFormat(i);
    if (FindBorderInList(f) < 0) FBorderList.push_back(f);
  }
  for (const TsStyleFormat& style : FWorkbook->StyleFormats)
    if (FindBorderInList(&style.Format) < 0) FBorderList.push_back(&style.Format);
}

int32_t TsSpreadOOXMLWriter::NumFormatIdOf(const TsCellFormat& AFormat) const {
  // A format with no number format parameters is General, which is id 0.
  const TsNumFormatParams* p = FWorkbook->GetNumberFormat(AFormat.NumberFormatIndex);
  if (!p) return 0;
  // A built-in id read from a file stays that id, also when our table has no code
  // for it (it must not turn into General).
  if (p->ID >= 0 && p->ID < FFirstNumFormatIndexInFile &&
      (p->FormatCode.empty() || StrUtils::SameText(FNumFormatList[size_t(p->ID)], p->FormatCode)))
    return p->ID;
  if (p->FormatCode.empty()) return 0;
  // A format code that is not in the list falls back to id 0, General.
  int32_t i = FindNumFormatInList(p->FormatCode);
  return i < 0 ? 0 : i;
}

void TsSpreadOOXMLWriter::WriteNumFormatList(std::string& S) {
  // Only the entries from FFirstNumFormatIndexInFile onward belong to the file. A list of size 166
  // writes ids 164 and 165, and a list of no more than 164 entries writes no numFmts element.
  int32_t n = int32_t(FNumFormatList.size()) - FFirstNumFormatIndexInFile;
  if (n <= 0) return;
  S += "<numFmts count=\"";
  AppendInt(S, n);
  S += "\">";
  for (size_t p = size_t(FFirstNumFormatIndexInFile); p < FNumFormatList.size(); ++p) {
    S += "<numFmt numFmtId=\"";
    AppendInt(S, (long long)p);
    S += "\" formatCode=\"";
    XmlText::AppendAttr(S, FNumFormatList[p]);
    S += "\" />";
  }
  S += "</numFmts>";
}

void TsSpreadOOXMLWriter::WriteFontList(std::string& S) {
  // Every font of the workbook is written, in order, so a format's FontIndex is its fontId in the
  // file.
  S += "<fonts count=\"";
  AppendInt(S, FWorkbook->GetFontCount());
  S += "\">";
  for (int32_t i = 0; i < FWorkbook->GetFontCount(); ++i) {
    const TsFont* f = FWorkbook->GetFont(i);
    if (!f->Xml.empty()) {
      S += f->Xml;  // the file's own record: only what it says, its colours as it gives them
      continue;
    }
    S += "<font><sz val=\"";
    AppendNumber(S, Widen(f->Size));
    S += "\" /><name val=\"";
    XmlText::AppendAttr(S, f->FontName);
    S += "\" />";
    if (f->Style.Has(fssBold)) S += "<b />";
    if (f->Style.Has(fssItalic)) S += "<i />";
    if (f->Style.Has(fssUnderline)) S += "<u />";
    if (f->Style.Has(fssStrikeOut)) S += "<strike />";
    // A colour of 0 and colours with a high byte set are left out, so such fonts take the reader's
    // default colour.
    if (f->Color != 0 && (f->Color & 0xFF000000) == 0) S += "<color rgb=\"" + RGBText(f->Color) + "\" />";
    S += "</font>";
  }
  S += "</fonts>";
}

void TsSpreadOOXMLWriter::WriteFillList(std::string& S) {
  auto colorText = [](uint32_t c) {
    // Transparent colours and colours with a high byte set are written as auto. Other colours are
    // written as their RGB text.
    return c == scTransparent || (c & 0xFF000000) ? std::string("auto=\"1\"") : "rgb=\"" + RGBText(c) + "\"";
  };
  S += "<fills count=\"";
  AppendInt(S, (long long)FFillList.size());
  S += "\">";
  // These two records fill the reserved indices 0 and 1 of FFillList.
  S += "<fill><patternFill patternType=\"none\" /></fill><fill><patternFill patternType=\"gray125\" /></fill>";
  for (size_t p = 2; p < FFillList.size(); ++p) {
    const TsCellFormat* f = FFillList[p];
    // A fill record kept from the read file is written as it was, so details the model does not
    // hold are kept.
    if (!f->Background.Xml.empty()) {
      S += f->Background.Xml;
      continue;
    }
    S += "<fill><patternFill patternType=\"";
    // The modulo keeps an out-of-range style inside the name table, so the lookup never reads past
    // the table.
    S += Xlsx::FillPatternNames[size_t(f->Background.Style) % Xlsx::FillPatternNames.size()];
    S += "\"><fgColor " + colorText(f->Background.FgColor) + " /><bgColor " + colorText(f->Background.BgColor) +
         " /></patternFill></fill>";
  }
  S += "</fills>";
}

void TsSpreadOOXMLWriter::WriteBorderList(std::string& S) {
  S += "<borders count=\"";
  AppendInt(S, (long long)FBorderList.size());
  // The first record is the empty border that index 0 stands for.
  S += "\"><border><left /><right /><top /><bottom /><diagonal /></border>";
  for (size_t p = 1; p < FBorderList.size(); ++p) {
    const TsCellFormat* f = FBorderList[p];
    if (!f->BorderXml.empty()) {
      S += f->BorderXml;
      continue;
    }
    S += "<border";
    if (f->Border.Has(cbDiagUp)) S += " diagonalUp=\"1\"";
    if (f->Border.Has(cbDiagDown)) S += " diagonalDown=\"1\"";
    S += '>';
    auto side = [&](const char* AName, bool ADrawn, const TsCellBorderStyle& AStyle) {
      S += '<';
      S += AName;
      if (!ADrawn) {
        S += " />";
        return;
      }
      S += " style=\"";
      S += Xlsx::LineStyleNames[size_t(AStyle.LineStyle) % Xlsx::LineStyleNames.size()];
      // "00" is put before RRGGBB to form the eight-digit colour text.
      S += "\"><color rgb=\"00" + RGBText(AStyle.Color) + "\" /></";
      S += AName;
      S += '>';
    };
    side("left", f->Border.Has(cbWest), f->BorderStyles[cbWest]);
    side("right", f->Border.Has(cbEast), f->BorderStyles[cbEast]);
    side("top", f->Border.Has(cbNorth), f->BorderStyles[cbNorth]);
    side("bottom", f->Border.Has(cbSouth), f->BorderStyles[cbSouth]);
    bool up = f->Border.Has(cbDiagUp);
    // The file has one diagonal element. It takes the up diagonal's style when that diagonal is
    // drawn, else the down diagonal's style.
    side("diagonal", up || f->Border.Has(cbDiagDown), f->BorderStyles[up ? cbDiagUp : cbDiagDown]);
    S += "</border>";
  }
  S += "</borders>";
}

// Writes one xf record. With AStyle it writes a cellStyleXfs entry, which always names every part
// and takes its apply attributes from the style. Without it, it writes a cellXfs entry that names
// only the parts the format uses and marks each part with apply, plus xfId for the style it is
// based on.
void TsSpreadOOXMLWriter::WriteXf(std::string& S, const TsCellFormat& f, const TsStyleFormat* AStyle) {
  std::string xf, al;
  if (AStyle) {
    // A style's record names each of its parts; its apply attributes say which count.
    const int32_t font = f.FontIndex >= 0 && f.FontIndex < FWorkbook->GetFontCount() ? f.FontIndex : 0;
    // A fill or border that is not in the list is written as 0 rather than -1.
    const int32_t fill = f.UsedFormattingFields.Has(uffBackground) ? std::max(FindFillInList(&f), 0) : 0;
    const int32_t border = f.UsedFormattingFields.Has(uffBorder) ? std::max(FindBorderInList(&f), 0) : 0;
    xf += "numFmtId=\"";
    AppendInt(xf, f.UsedFormattingFields.Has(uffNumberFormat) ? NumFormatIdOf(f) : 0);
    xf += "\" fontId=\"";
    AppendInt(xf, font);
    xf += "\" fillId=\"";
    AppendInt(xf, fill);
    xf += "\" borderId=\"";
    AppendInt(xf, border);
    xf += "\"";
    // ApplyAttrs is inserted as it stands, so it must begin with a space or be empty.
    xf += AStyle->ApplyAttrs;
    xf += ' ';
  } else {
    if (f.UsedFormattingFields.Has(uffNumberFormat)) {
      xf += "numFmtId=\"";
      AppendInt(xf, NumFormatIdOf(f));
      xf += "\" applyNumberFormat=\"1\" ";
    }
    int32_t font = f.UsedFormattingFields.Has(uffFont) ? f.FontIndex : 0;
    if (font < 0 || font >= FWorkbook->GetFontCount()) font = 0;
    xf += "fontId=\"";
    AppendInt(xf, font);
    xf += "\" ";
    if (font > 0) xf += "applyFont=\"1\" ";
    // StyleIndex 0 and indices beyond the named styles both point at style 0.
    const bool styled = f.StyleIndex > 0 && size_t(f.StyleIndex) < FWorkbook->StyleFormats.size();
    xf += "xfId=\"";
    AppendInt(xf, styled ? f.StyleIndex : 0);
    xf += "\" ";
    if (f.UsedFormattingFields.Has(uffBackground)) {
      int32_t id = FindFillInList(&f);
      xf += "fillId=\"";
      AppendInt(xf, id < 0 ? 0 : id);
      xf += "\" applyFill=\"1\" ";
    }
    if (f.UsedFormattingFields.Has(uffBorder)) {
      int32_t id = FindBorderInList(&f);
      xf += "borderId=\"";
      AppendInt(xf, id < 0 ? 0 : id);
      xf += "\" applyBorder=\"1\" ";
    }
  }
  if (f.UsedFormattingFields.Has(uffTextRotation)) {
    switch (f.TextRotation) {
      // The model's clockwise rotation is written as 180. Counter-clockwise is written as 90, and
      // stacked text as 255.
      case rt90DegreeClockwiseRotation: al += "textRotation=\"180\" "; break;
      case rt90DegreeCounterClockwiseRotation: al += "textRotation=\"90\" "; break;
      case rtStacked: al += "textRotation=\"255\" "; break;
      default: break;
    }
  }
  if (f.UsedFormattingFields.Has(uffHorAlign)) {
    switch (f.HorAlignment) {
      case haLeft: al += "horizontal=\"left\" "; break;
      case haCenter: al += "horizontal=\"center\" "; break;
      case haRight: al += "horizontal=\"right\" "; break;
      default: break;
    }
  }
  if (f.UsedFormattingFields.Has(uffVertAlign)) {
    switch (f.VertAlignment) {
      case vaTop: al += "vertical=\"top\" "; break;
      case vaCenter: al += "vertical=\"center\" "; break;
      case vaBottom: al += "vertical=\"bottom\" "; break;
      default: break;
    }
  }
  if (f.UsedFormattingFields.Has(uffWordWrap)) al += "wrapText=\"1\" ";
  if (f.UsedFormattingFields.Has(uffShrinkToFit)) al += "shrinkToFit=\"1\" ";
  // The file's own alignment holds what the fields do not (any angle, an indent).
  const std::string alignment =
      !f.AlignmentXml.empty() ? f.AlignmentXml : al.empty() ? std::string() : "<alignment " + al + " />";
  // The record is written in one of three forms. It is self-closing when it has no alignment and
  // no extension list, and otherwise holds the alignment first and then the extension list. Only
  // cell records get applyAlignment.
  if (alignment.empty() && f.ExtLst.empty()) {
    S += "<xf " + xf + "/>";
  } else if (alignment.empty()) {
    S += "<xf " + xf + ">" + f.ExtLst + "</xf>";
  } else {
    S += "<xf " + xf + (AStyle ? ">" : "applyAlignment=\"1\">") + alignment + f.ExtLst + "</xf>";
  }
}

void TsSpreadOOXMLWriter::WriteStyleList(std::string& S, const char* AName) {
  S += '<';
  S += AName;
  S += " count=\"";
  // Cell format i is written as entry i, which is the s value that CellStart writes for cells
  // using that format.
  AppendInt(S, FWorkbook->GetNumCellFormats());
  S += "\">";
  for (int32_t i = 0; i < FWorkbook->GetNumCellFormats(); ++i) WriteXf(S, *FWorkbook->GetPointerToCellFormat(i), nullptr);
  S += "</";
  S += AName;
  S += '>';
}

void TsSpreadOOXMLWriter::WriteStyles() {
  std::string& S = FSStyles;
  S = Xlsx::XmlDecl;
  S += "<styleSheet xmlns=\"";
  S += Xlsx::NsMain;
  S += "\">";
  // The lists are written in the order the styles part's schema sets: numFmts, fonts, fills,
  // borders, cellStyleXfs, cellXfs, cellStyles, dxfs, tableStyles.
  WriteNumFormatList(S);
  WriteFontList(S);
  WriteFillList(S);
  WriteBorderList(S);
  // The file's named styles, when it had any; else the one style "Normal".
  const std::vector<TsStyleFormat>& styles = FWorkbook->StyleFormats;
  if (styles.empty()) {
    S += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" /></cellStyleXfs>";
  } else {
    S += "<cellStyleXfs count=\"";
    AppendInt(S, (long long)styles.size());
    S += "\">";
    for (const TsStyleFormat& style : styles) WriteXf(S, style.Format, &style);
    S += "</cellStyleXfs>";
  }
  WriteStyleList(S, "cellXfs");
  // Kept cellStyles XML is used only together with kept named styles, because its xfId values
  // index the cellStyleXfs written just above.
  if (!styles.empty() && !FWorkbook->CellStylesXml.empty())
    S += FWorkbook->CellStylesXml;
  else
    S += "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\" /></cellStyles>";
  // Differential formats carried by the splice are written as they are. Without them, an empty
  // dxfs element is written.
  if (FSplice && !FSplice->DxfsXml.empty())
    S += FSplice->DxfsXml;
  else
    S += "<dxfs count=\"0\" />";
  S += "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\" />";
  S += "</styleSheet>";
}

// ---------------------------------------------------------------------------
// Package parts

void TsSpreadOOXMLWriter::WriteGlobalFiles() {
  FSRelsRels = Xlsx::XmlDecl;
  // rId1 is always the workbook. The splice's package relationships follow from rId2 in the order
  // they were carried.
  FSRelsRels +=
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.xml\" Id=\"rId1\" />";
  if (FSplice) {
    int32_t id = 2;
    for (const TsXlsxRel& r : FSplice->PackageRels) {
      FSRelsRels += "<Relationship Type=\"";
      XmlText::AppendAttr(FSRelsRels, r.Type);
      FSRelsRels += "\" Target=\"";
      XmlText::AppendAttr(FSRelsRels, r.Path);
      FSRelsRels += "\" Id=\"rId";
      AppendInt(FSRelsRels, id++);
      FSRelsRels += "\" />";
    }
  }
  FSRelsRels += "</Relationships>";
  WriteStyles();
}

void TsSpreadOOXMLWriter::WriteWorkbookRels() {
  std::string& S = FSWorkbookRels;
  S = Xlsx::XmlDecl;
  S += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // Sheet i gets rId i, which is the r:id that WriteWorkbook gives it. Styles take rId n+1 and
  // shared strings rId n+2, and splice relationships follow from rId n+3. With 3 sheets, styles
  // are rId4 and shared strings rId5.
  int32_t n = FWorkbook->GetWorksheetCount();
  for (int32_t i = 1; i <= n; ++i) {
    const std::string* chart = ChartSheetOf(i - 1);
    // A carried chart sheet points at its own part path, written relative to xl/.
    if (chart) {
      S += "<Relationship Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet\" "
           "Target=\"";
      XmlText::AppendAttr(S, WorkbookRelTarget(*chart));
      S += "\" Id=\"rId";
    } else {
      S += "<Relationship Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
           "Target=\"worksheets/sheet";
      AppendInt(S, i);
      S += ".xml\" Id=\"rId";
    }
    AppendInt(S, i);
    S += "\" />";
  }
  S += "<Relationship Id=\"rId";
  AppendInt(S, n + 1);
  S += "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\" />";
  S += "<Relationship Id=\"rId";
  AppendInt(S, n + 2);
  S += "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
       "Target=\"sharedStrings.xml\" />";
  if (FSplice) {
    int32_t id = n + 3;
    for (const TsXlsxRel& r : FSplice->WorkbookRels) {
      S += "<Relationship Id=\"rId";
      AppendInt(S, id++);
      S += "\" Type=\"";
      XmlText::AppendAttr(S, r.Type);
      S += "\" Target=\"";
      XmlText::AppendAttr(S, WorkbookRelTarget(r.Path));
      S += "\" />";
    }
  }
  S += "</Relationships>";
}

void TsSpreadOOXMLWriter::WriteWorkbook() {
  std::string& S = FSWorkbook;
  S = Xlsx::XmlDecl;
  S += "<workbook xmlns=\"";
  S += Xlsx::NsMain;
  S += "\" xmlns:r=\"";
  S += Xlsx::NsRel;
  S += "\"><fileVersion appName=\"Calvendrix\" /><workbookPr ";
  if (FDateMode == dm1904) S += "date1904=\"1\" ";
  S += "defaultThemeVersion=\"124226\" /><bookViews>"
       "<workbookView xWindow=\"480\" yWindow=\"90\" windowWidth=\"15195\" windowHeight=\"12525\" />"
       "</bookViews><sheets>";
  // sheetId and r:id are both the sheet's position plus one, matching the numbering in
  // WriteWorkbookRels.
  for (int32_t i = 0; i < FWorkbook->GetWorksheetCount(); ++i) {
    S += "<sheet name=\"";
    XmlText::AppendAttr(S, FWorkbook->GetWorksheetByIndex(i)->Name());
    S += "\" sheetId=\"";
    AppendInt(S, i + 1);
    S += "\" r:id=\"rId";
    AppendInt(S, i + 1);
    S += "\" />";
  }
  S += "</sheets>";
  // Defined names from the splice are inserted as they are, between the sheets and calcPr.
  if (FSplice) S += FSplice->DefinedNames;
  S += "<calcPr calcId=\"114210\" /></workbook>";
}

void TsSpreadOOXMLWriter::WriteContent() {
  // The workbook part and its relationships depend only on the sheet list, so they are made before
  // any sheet.
  WriteWorkbookRels();
  WriteWorkbook();
  FSharedStringsCount = 0;
  // The shared-string table starts empty for every write, and its numbers count from 0 in sheet
  // order.
  FSharedStringTable.Clear();
  // The views of every text there may be, reserved: they never move while they grow.
  size_t cells = 0;
  for (int32_t i = 0; i < FWorkbook->GetWorksheetCount(); ++i) cells += FWorkbook->GetWorksheetByIndex(i)->GetCellCount();
  FSharedStringTable.Reserve(cells);
  FNext_rId = 1;
  for (int32_t i = 0; i < FWorkbook->GetWorksheetCount(); ++i) {
    TsWorksheet& sheet = *FWorkbook->GetWorksheetByIndex(i);
    FWorksheet = &sheet;
    FCurSheetNum = i;
    WriteWorksheet(sheet);
    // A chart sheet still takes a slot in FSSheets and FSSheetRels, so that later sheets keep
    // their numbers.
    if (ChartSheetOf(i)) {
      FSSheetRels.resize(size_t(i) + 1);  // the carried chart sheet brings its own
      continue;
    }
    WriteComments(sheet);
    WriteVmlDrawings(sheet);
    WriteWorksheetRels(sheet);
  }
  // Shared strings can only be written after every sheet has numbered its texts.
  WriteSharedStrings();
  FSharedStringTable.Clear();
}

// The shared-strings part, from the texts the cells point at (which live as long as
// the write). A large part is made in pieces of about a deflate block, each made and
// deflated on a worker, so that it is never in memory whole.
void TsSpreadOOXMLWriter::WriteSharedStrings() {
  std::string head = Xlsx::XmlDecl;
  head += "<sst xmlns=\"";
  head += Xlsx::NsMain;
  head += "\" count=\"";
  // count is the number of text cells that point at a string. uniqueCount is the number of
  // entries, which is smaller when cells share a text.
  AppendInt(head, FSharedStringsCount);
  head += "\" uniqueCount=\"";
  AppendInt(head, (long long)FSharedStringTable.Count());
  head += "\">";
  const char* const tail = "</sst>";
  // Pieces end after the first text at which their texts and tags reach a block.
  constexpr size_t KTagBytes = 17;
  std::vector<uint32_t> ends;
  size_t bytes = 0, total = 0;
  const uint32_t count = uint32_t(FSharedStringTable.Count());
  for (uint32_t k = 0; k < count; ++k) {
    bytes += FSharedStringTable.Text(k).size() + KTagBytes;
    // Each piece is closed after the text that brings its bytes to a full block. The piece's last
    // text may push it past the block size by its own length.
    if (bytes >= KDeflateBlockSize) {
      ends.push_back(k + 1);
      total += bytes;
      bytes = 0;
    }
  }
  total += bytes;
  // The texts after the last full block form a last, shorter piece. With no texts at all, one
  // empty piece remains.
  if (ends.empty() || ends.back() != count) ends.push_back(count);
  auto piece = [this, &head, tail](std::string& S, uint32_t AFrom, uint32_t ATo, bool AFirst, bool ALast) {
    if (AFirst) S += head;
    for (uint32_t k = AFrom; k < ATo; ++k) SharedStringXml(S, FSharedStringTable.Text(k), FSharedStringTable.IsRich(k));
    if (ALast) S += tail;
  };
  FSSharedStrings.clear();
  FSSharedStringsDeflated.reset();
  // A part smaller than one block is written whole, as plain text. WritePackage then adds it with
  // the normal deflating path.
  if (total < KDeflateBlockSize) {
    FSSharedStrings.reserve(head.size() + total + 8);
    piece(FSSharedStrings, 0, count, true, true);
    return;
  }
  // Each piece is made and deflated through the stream. The lambda copies the piece bounds and
  // refers to the table, which stays in place until Finish returns.
  TDeflateStream stream(KXlsxSheetDeflateLevel, FRowBuildWorkers);
  for (size_t p = 0; p < ends.size(); ++p) {
    CheckAbort();
    const uint32_t from = p ? ends[p - 1] : 0, to = ends[p];
    const bool first = p == 0, last = p + 1 == ends.size();
    stream.AddMade([&piece, from, to, first, last](std::string& S) { piece(S, from, to, first, last); });
  }
  FSSharedStringsDeflated = stream.Finish();
}

void TsSpreadOOXMLWriter::WriteContentTypes() {
  std::string& S = FSContentTypes;
  S = Xlsx::XmlDecl;
  // The three fixed defaults cover the relationship, XML and VML parts this writer makes itself.
  S += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\" />"
       "<Default Extension=\"xml\" ContentType=\"application/xml\" />"
       "<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\" />";
  // Carried parts typed by their extension get a default of it, unless another part
  // already typed the extension differently (the fixed defaults among them): those are
  // named one by one.
  std::map<std::string, std::string> defaults{{"rels", "application/vnd.openxmlformats-package.relationships+xml"},
                                              {"xml", "application/xml"},
                                              {"vml", "application/vnd.openxmlformats-officedocument.vmlDrawing"}};
  std::vector<const TsXlsxPart*> named;
  if (FSplice)
    for (const TsXlsxPart& p : FSplice->Parts) {
      if (p.ContentType.empty()) continue;
      size_t dot = p.Name.rfind('.');
      std::string ext = dot == std::string::npos ? "" : StrUtils::LowerCase(p.Name.substr(dot + 1));
      auto it = defaults.find(ext);
      // A part gets an Override when it is not typed by its extension, has no extension, or has an
      // extension already defaulted to another type. For example, a carried part ending in ".xml"
      // with a type other than application/xml is named one by one.
      if (!p.ByExtension || ext.empty() || (it != defaults.end() && it->second != p.ContentType)) {
        named.push_back(&p);
        continue;
      }
      // The first part that introduces an extension writes its Default. Later parts with the same
      // extension and type need nothing more.
      if (it != defaults.end()) continue;
      defaults.emplace(ext, p.ContentType);
      S += "<Default Extension=\"";
      XmlText::AppendAttr(S, ext);
      S += "\" ContentType=\"";
      XmlText::AppendAttr(S, p.ContentType);
      S += "\" />";
    }
  S +=        "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\" />";
  // Every worksheet part made gets an override. Chart sheets are skipped, because their type comes
  // from the splice's part list.
  for (size_t n = 1; n <= FSSheets.size(); ++n) {
    if (ChartSheetOf(int32_t(n - 1))) continue;
    S += "<Override PartName=\"/xl/worksheets/sheet";
    AppendInt(S, (long long)n);
    S += ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\" />";
  }
  // The comments parts the package holds: an override for a part that is not there
  // names nothing, and strict readers refuse it.
  for (size_t n = 1; n <= FSComments.size(); ++n) {
    if (FSComments[n - 1].empty()) continue;
    S += "<Override PartName=\"/xl/comments";
    AppendInt(S, (long long)n);
    S += ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml\" />";
  }
  // Kept tables are named only for the sheets beyond the splice, which are the same sheets whose
  // tables WritePackage adds.
  for (int32_t i = 0; i < FWorkbook->GetWorksheetCount(); ++i)
    if (!FSplice || size_t(i) >= FSplice->Sheets.size())
      for (const TsWorksheet::TKeptPart& t : FWorkbook->GetWorksheetByIndex(i)->KeptTables()) {
        S += "<Override PartName=\"/";
        XmlText::AppendAttr(S, t.Path);
        S += "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml\" />";
      }
  for (const TsXlsxPart* p : named) {
    S += "<Override PartName=\"/";
    XmlText::AppendAttr(S, p->Name);
    S += "\" ContentType=\"";
    XmlText::AppendAttr(S, p->ContentType);
    S += "\" />";
  }
  S += "<Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\" />"
       "<Override PartName=\"/xl/sharedStrings.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\" />"
       "</Types>";
}

// ---------------------------------------------------------------------------
// Worksheet part

void TsSpreadOOXMLWriter::WriteWorksheet(TsWorksheet& ASheet) {
  // Each sheet, including a chart sheet, takes one slot, so that slot i is sheet i+1's part name.
  FSSheets.emplace_back();
  if (ChartSheetOf(FCurSheetNum)) {
    FSSheetsDeflated.resize(FSSheets.size());
    return;
  }
  std::string& S = FSSheets.back();
  S = Xlsx::XmlDecl;
  S += "<worksheet xmlns=\"";
  S += Xlsx::NsMain;
  S += "\" xmlns:r=\"";
  S += Xlsx::NsRel;
  S += "\">";
  // The elements follow the worksheet schema's order. Carried template pieces go into their fixed
  // places between the elements the model makes.
  WriteSheetPr(S, ASheet);
  WriteDimension(S, ASheet);
  WriteSheetViews(S, ASheet);
  WriteSheetFormatPr(S, ASheet);
  WriteCols(S, ASheet);
  WriteSheetData(S, ASheet);
  const TsXlsxSheetSplice* carried = SheetSplice();
  if (carried) S += carried->AfterSheetData;
  WriteMergedCells(S, ASheet);
  if (FSplice && size_t(FCurSheetNum) < FSplice->SheetCondFmt.size()) S += FSplice->SheetCondFmt[size_t(FCurSheetNum)];
  if (carried) S += carried->AfterCondFmt;
  WriteHyperlinks(S, ASheet);
  WritePrintOptions(S, ASheet);
  WritePageMargins(S, ASheet);
  WritePageSetup(S, ASheet);
  WriteHeaderFooter(S, ASheet);
  // Relationship ids for carried drawings and tables start after those taken by comments and
  // external hyperlinks. This is the same order in which WriteWorksheetRels lists them.
  int32_t rel = carried ? CarriedRelBase(ASheet) : 0;
  if (carried) {
    S += carried->AfterHeaderFooter;
    if (!carried->DrawingPart.empty()) {
      S += "<drawing r:id=\"rId";
      AppendInt(S, rel++);
      S += "\" />";
    }
  }
  if (!ASheet.Comments().IsEmpty()) {
    // The comments' drawing is always rId1, which is the first relationship WriteWorksheetRels
    // writes when the sheet has comments.
    S += "<legacyDrawing r:id=\"rId1\" />";
  } else if (carried && !carried->LegacyDrawingRel.empty()) {
    S += "<legacyDrawing r:id=\"";
    XmlText::AppendAttr(S, carried->LegacyDrawingRel);
    S += "\" />";
  }
  if (carried) S += carried->AfterLegacyDrawing;
  const std::vector<std::string> tables = TablePartsOf(ASheet);
  if (!tables.empty()) {
    if (!carried) rel = CarriedRelBase(ASheet);
    S += "<tableParts count=\"";
    AppendInt(S, (long long)tables.size());
    S += "\">";
    for (size_t k = 0; k < tables.size(); ++k) {
      S += "<tablePart r:id=\"rId";
      AppendInt(S, rel++);
      S += "\" />";
    }
    S += "</tableParts>";
  }
  S += "</worksheet>";
  FSSheetsDeflated.resize(FSSheets.size());
  // A sheet whose text grew past a block was handed off in pieces while its rows were written. Its
  // remainder is added here, and the deflated result replaces the text.
  if (FSheetDeflater) {
    FSheetDeflater->Add(std::move(S));
    S = std::string();
    FSSheetsDeflated.back() = FSheetDeflater->Finish();
    FSheetDeflater.reset();
  }
}

// Called at row ends: a full block of sheet text goes to the sheet's deflate stream,
// which deflates it on other processors while the rows after it are written.
void TsSpreadOOXMLWriter::HandOffSheetPiece(std::string& S) {
  // The stream is made at the first full block, so small sheets never get one.
  if (!FSheetDeflater) FSheetDeflater = std::make_unique<TDeflateStream>(KXlsxSheetDeflateLevel);
  FSheetDeflater->Add(std::move(S));
  S = FSheetDeflater->TakeBuffer(KDeflateBlockSize + KDeflateBlockSize / 16);  // a block and the row that ends it
}

const TsXlsxSheetSplice* TsSpreadOOXMLWriter::SheetSplice() const {
  // The splice covers sheets by position, and sheets past its list have no carried parts.
  if (!FSplice || size_t(FCurSheetNum) >= FSplice->Sheets.size()) return nullptr;
  return &FSplice->Sheets[size_t(FCurSheetNum)];
}

int32_t TsSpreadOOXMLWriter::CarriedRelBase(TsWorksheet& ASheet) const {
  // Comments take rId1 and rId2. Each hyperlink with an external target takes one more, while
  // bookmark-only links take none. For example, comments plus two external links give 5, so a
  // carried drawing becomes rId5.
  int32_t n = ASheet.Comments().IsEmpty() ? 1 : 3;
  for (const TsHyperlink* h : ASheet.Hyperlinks().GetEnumerator()) {
    std::string target, bookmark;
    SplitHyperlink(h->Target, target, bookmark);
    if (!target.empty()) ++n;
  }
  return n;
}

namespace {

// A relationship target from "xl/worksheets/" to a package path.
std::string SheetRelTarget(const std::string& APath) {
  // "xl/drawings/drawing1.xml" becomes "../drawings/drawing1.xml". A path outside xl/, such as
  // "customXml/item1.xml", becomes "/customXml/item1.xml", written from the package root.
  return APath.rfind("xl/", 0) == 0 ? "../" + APath.substr(3) : "/" + APath;
}

}  // namespace

std::string TsSpreadOOXMLWriter::WorkbookRelTarget(const std::string& APath) {
  // "xl/chartsheets/sheet1.xml" becomes "chartsheets/sheet1.xml", relative to the workbook part in
  // xl/.
  return APath.rfind("xl/", 0) == 0 ? APath.substr(3) : "/" + APath;
}

std::vector<std::string> TsSpreadOOXMLWriter::TablePartsOf(const TsWorksheet& ASheet) const {
  // For sheets the splice covers, the carried table list is used, and the tables the sheet kept
  // itself are not used.
  if (const TsXlsxSheetSplice* carried = SheetSplice()) return carried->TableParts;
  std::vector<std::string> out;
  for (const TsWorksheet::TKeptPart& t : ASheet.KeptTables()) out.push_back(t.Path);
  return out;
}

const std::string* TsSpreadOOXMLWriter::ChartSheetOf(int32_t ASheet) const {
  if (!FSplice || ASheet < 0 || size_t(ASheet) >= FSplice->Sheets.size()) return nullptr;
  const std::string& part = FSplice->Sheets[size_t(ASheet)].ChartSheetPart;
  return part.empty() ? nullptr : &part;
}

void TsSpreadOOXMLWriter::WriteSheetPr(std::string& S, TsWorksheet& ASheet) {
  const TsPageLayout& pl = ASheet.PageLayout;
  // The fit flag is written when the options ask for it or when either page count is set.
  if (pl.Options.Has(poFitPages) || pl.FitWidthToPages > 0 || pl.FitHeightToPages > 0)
    S += "<sheetPr><pageSetUpPr fitToPage=\"1\" /></sheetPr>";
}

void TsSpreadOOXMLWriter::WriteDimension(std::string& S, TsWorksheet& ASheet) {
  uint32_t r1, r2, c1, c2;
  GetSheetDimensions(ASheet, r1, r2, c1, c2);
  // The used range comes from GetSheetDimensions, so a sheet whose range is one cell gets a single
  // reference.
  S += "<dimension ref=\"" + RangeRef(r1, c1, r2, c2) + "\" />";
}

void TsSpreadOOXMLWriter::WriteSheetViews(std::string& S, TsWorksheet& ASheet) {
  std::string opts;
  // Only the non-default settings produce attributes. A shown option adds just a space.
  opts += ASheet.Options.Has(soShowGridLines) ? " " : "showGridLines=\"0\" ";
  opts += ASheet.Options.Has(soShowHeaders) ? " " : "showRowColHeaders=\"0\" ";
  if ((ASheet.HideZeros || FWorkbook->HideZeros)) opts += "showZeros=\"0\" ";
  int32_t left = ASheet.LeftPaneWidth, top = ASheet.TopPaneHeight;
  // Panes are written only when frozen panes are on and at least one side is positive. Otherwise
  // the view keeps only its options.
  if (!ASheet.Options.Has(soHasFrozenPanes) || (left <= 0 && top <= 0)) {
    S += "<sheetViews><sheetView workbookViewId=\"0\" " + opts + "/></sheetViews>";
    return;
  }
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  // For example, left=2 and top=1 give C="C1", R="A2" and B="C2". The panes are then split after
  // two columns and one row, with C2 as the top-left cell of the scrolling pane.
  std::string C = CellRef(0, uint32_t(left)), R = CellRef(uint32_t(top), 0), B = CellRef(uint32_t(top), uint32_t(left));
  S += "<sheetViews><sheetView workbookViewId=\"0\" " + opts + ">";
  if (left > 0 && top > 0) {
    S += "<pane xSplit=\"" + std::to_string(left) + "\" ySplit=\"" + std::to_string(top) + "\" topLeftCell=\"" + B +
         "\" activePane=\"bottomRight\" state=\"frozen\" />";
    S += "<selection pane=\"topRight\" activeCell=\"" + C + "\" sqref=\"" + C + "\" />";
    S += "<selection pane=\"bottomLeft\" activeCell=\"" + R + "\" sqref=\"" + R + "\" />";
    S += "<selection pane=\"bottomRight\" activeCell=\"" + B + "\" sqref=\"" + B + "\" />";
  } else if (left > 0) {
    S += "<pane xSplit=\"" + std::to_string(left) + "\" topLeftCell=\"" + C +
         "\" activePane=\"topRight\" state=\"frozen\" />";
    S += "<selection pane=\"topRight\" activeCell=\"" + C + "\" sqref=\"" + C + "\" />";
  } else {
    S += "<pane ySplit=\"" + std::to_string(top) + "\" topLeftCell=\"" + R +
         "\" activePane=\"bottomLeft\" state=\"frozen\" />";
    S += "<selection pane=\"bottomLeft\" activeCell=\"" + R + "\" sqref=\"" + R + "\" />";
  }
  S += "</sheetView></sheetViews>";
}

void TsSpreadOOXMLWriter::WriteSheetFormatPr(std::string& S, TsWorksheet& ASheet) {
  // The model holds the row height in lines of the default font. With font size 11 and a height of
  // 1, the row is 11 × 1.2 = 13.2 points.
  float h = float(FWorkbook->GetDefaultFontSize() * (double(ASheet.DefaultRowHeight) + 0.2));
  S += "<sheetFormatPr";
  AttrNum(S, "defaultRowHeight", Widen(h));
  // A default column width is written only when one was set and it differs noticeably from 0.
  if (ASheet.HasDefaultColWidth && std::fabs(ASheet.DefaultColWidth) > 0.01)
    AttrNum(S, "defaultColWidth", Widen(ASheet.DefaultColWidth));
  S += " />";
}

void TsSpreadOOXMLWriter::WriteCols(std::string& S, TsWorksheet& ASheet) {
  const TsColList& cols = ASheet.Cols();
  if (cols.Count() == 0) return;
  S += "<cols>";
  for (size_t i = 0; i < cols.Count(); ++i) {
    const TCol& col = *cols[i];
    S += "<col min=\"";
    // min and max are one-based. A model range of columns 0 to 2 becomes min="1" max="3".
    AppendInt(S, (long long)col.Col + 1);
    S += "\" max=\"";
    AppendInt(S, (long long)col.LastCol + 1);
    S += '"';
    // A column that only carries a style keeps the sheet's default width.
    if (col.Width > 0 || col.Hidden || col.Style <= 0) {
      S += " width=\"";
      AppendNumber(S, Widen(col.Width));
      S += "\" customWidth=\"1\"";
    }
    if (col.Hidden) S += " hidden=\"1\"";
    // Style indices out of the cell-format range are dropped, because they would point past
    // cellXfs.
    if (col.Style > 0 && col.Style < FWorkbook->GetNumCellFormats()) {
      S += " style=\"";
      AppendInt(S, col.Style);
      S += '"';
    }
    S += " />";
  }
  S += "</cols>";
}

// A run of rows built as one piece of sheet text: the texts' shared-string indices
// are given (assigned beforehand in sheet order), so runs can be built side by side.
struct TsSpreadOOXMLWriter::TRowRun {
  // FirstRow and LastRow bound the rows of the run. FirstCol and LastCol bound the sheet's used
  // columns, which every run shares.
  uint64_t FirstRow = 0, LastRow = 0;
  uint32_t FirstCol = 0, LastCol = 0;
  double FontSize = 0;
  const int32_t* Texts = nullptr;  // indices of the run's text cells, in order
  std::string Text;
  std::vector<size_t> RowEnds;  // offset in Text after each row
  std::vector<PCell> RowCells;  // the cells of the row being built
};

namespace {

// Where the next run of rows begins and what it holds: the rows from the first one
// that holds a cell or has a record, to the row end at which the run is full, and its
// text cells in sheet order. Their texts are taken (cut, checked, hashed) on a worker,
// numbered in sheet order on the writing thread, then the run is built on a worker.
struct TRunPlan {
  // TextCells lists the run's plain text cells in the order BuildRowRun meets them. TextViews,
  // Hashes and Rich are filled by TakeTexts, and Texts by the numbering on the writing thread.
  uint64_t FirstRow = 0, LastRow = 0;
  std::vector<PCell> TextCells;
  std::vector<std::string_view> TextViews;
  std::vector<uint64_t> Hashes;
  std::vector<uint8_t> Rich;  // the view is a rich text's runs
  std::vector<std::pair<uint32_t, uint8_t>> Marked;  // text cells cut or mended: position, KText marks
  std::vector<int32_t> Texts;                         // the shared-string numbers
  bool Seen = false;                                  // the texts are taken
};

// The texts of a run's text cells as the shared strings take them.
void TakeTexts(TRunPlan& P) {
  const size_t n = P.TextCells.size();
  P.TextViews.resize(n);
  P.Hashes.resize(n);
  P.Rich.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    std::string_view text = P.TextCells[i]->UTF8StringValue;
    const std::string_view runs = P.TextCells[i]->UTF8StringValue.Runs();
    // A text that was cut or mended no longer matches its rich runs. It is therefore stored as
    // plain text, even when the cell had runs.
    if (const uint8_t marks = CutText(text)) {
      P.Marked.emplace_back(uint32_t(i), marks);  // a text cut or mended goes as plain text
    } else if (!runs.empty()) {
      text = runs;
      P.Rich[i] = 1;
    }
    P.TextViews[i] = text;
    // The hash is taken on the worker, so that numbering on the writing thread only has to look
    // texts up.
    P.Hashes[i] = TsSharedStringTable::HashOf(text, P.Rich[i]);
  }
}

// A run is full once its rows and cells weigh this much (a row counts one, and each
// cell one more): some 32 K cells, so that a run is worth a thread's while and the runs
// in memory at once (a few a worker) stay small.
constexpr uint64_t KRunWeight = 32768;

}  // namespace

// Writes the sheetData element. A run either goes straight through taking its texts, numbering
// them, building and appending on this thread, or it passes through worker threads with the
// numbering and appending kept on this thread in run order. Either way, the sheet text and the
// shared-string numbers come out in sheet order.
void TsSpreadOOXMLWriter::WriteSheetData(std::string& S, TsWorksheet& ASheet) {
  uint32_t r1, r2, c1, c2;
  GetSheetDimensions(ASheet, r1, r2, c1, c2);
  S += "<sheetData>";
  FFirstCol = c1;
  FColNames.clear();
  // Column names are made once for the used columns. BuildRowRun looks them up by Col - FFirstCol
  // when it writes cell references.
  for (uint64_t c = c1; c <= c2; ++c) FColNames.push_back(GetColString(uint32_t(c)));

  // Only rows that hold cells or have a record are written: the runs are planned
  // over those, walking the cells once (in sheet order, which also numbers their
  // texts), so that the rows in between cost nothing.
  const TsRowList& records = ASheet.Rows();
  size_t nextRecord = 0;
  while (nextRecord < records.Count() && records[nextRecord]->Row < r1) ++nextRecord;
  // The next row record inside the used range, or UINT64_MAX when none is left.
  auto recordRow = [&]() -> uint64_t {
    return nextRecord < records.Count() && records[nextRecord]->Row <= r2 ? records[nextRecord]->Row : UINT64_MAX;
  };
  TsCellEnumerator cells = ASheet.Cells().GetRangeEnumerator(r1, c1, r2, c2);
  // pending is the first cell of the sheet not yet planned into a run. planNext and the cell
  // enumerator move it forward together.
  PCell pending = cells.MoveNext() ? cells.Current() : nullptr;
  // The next run begins at the lower of the next cell's row and the next record's row. Rows in
  // between that have neither are not visited. It returns false once both cells and records are
  // used up.
  auto planNext = [&](TRunPlan& P) {
    uint64_t r = std::min<uint64_t>(pending ? pending->Row : UINT64_MAX, recordRow());
    if (r == UINT64_MAX) return false;
    P.FirstRow = r;
    uint64_t weight = 0, rows = 0;
    for (;;) {
      for (; pending && pending->Row == r; pending = cells.MoveNext() ? cells.Current() : nullptr) {
        ++weight;
        if (IsTextCell(pending)) P.TextCells.push_back(pending);
      }
      while (recordRow() <= r) ++nextRecord;
      ++weight;
      ++rows;
      P.LastRow = r;
      // For example, rows of 10 cells weigh 11 each, so a run ends after 2979 rows (2979 × 11 ≥
      // 32768). A run always ends at a row end, so one very wide row can weigh more than
      // KRunWeight.
      if (FRowsPerRun ? rows >= FRowsPerRun : weight >= KRunWeight) break;
      r = std::min<uint64_t>(pending ? pending->Row : UINT64_MAX, recordRow());
      if (r == UINT64_MAX) break;
    }
    return true;
  };
  // The run points at its plan's shared-string numbers. The plan must therefore keep Texts until
  // the run is taken.
  auto prepare = [&](TRowRun& R, const TRunPlan& P) {
    R.FirstRow = P.FirstRow;
    R.LastRow = P.LastRow;
    R.FirstCol = c1;
    R.LastCol = c2;
    R.FontSize = FWorkbook->GetDefaultFontSize();
    R.Texts = P.Texts.data();
  };
  // The texts of a run numbered in sheet order, which also logs its cut or mended
  // texts in that order; the texts are then done with.
  auto number = [&](TRunPlan& P) {
    P.Texts.resize(P.TextViews.size());
    // AddAll gives each view its number, reusing the number of an equal text already in the table,
    // and writes the numbers in the given order.
    FSharedStringTable.AddAll(P.TextViews.data(), P.Hashes.data(), P.TextViews.size(), P.Texts.data(), P.Rich.data());
    for (const auto& [pos, marks] : P.Marked) LogText(marks, P.TextCells[pos]->Row, P.TextCells[pos]->Col);
    FSharedStringsCount += int32_t(P.Texts.size());
    // Assigned empty vectors, as "= {}" would keep their memory.
    P.TextCells = std::vector<PCell>();
    P.TextViews = std::vector<std::string_view>();
    P.Hashes = std::vector<uint64_t>();
    P.Rich = std::vector<uint8_t>();
    P.Marked = std::vector<std::pair<uint32_t, uint8_t>>();
  };
  // Workers only where there is more than one run's worth of rows and cells.
  const uint64_t weight = ASheet.GetCellCount() + records.Count();
  // For example, 100000 cells and no records give 100000 / 32768 + 1 = 4 runs at most, so at most
  // 4 workers. A sheet of at most one run's weight builds on this thread alone.
  const uint64_t runsAtMost = FRowsPerRun ? weight / FRowsPerRun + 1 : weight / KRunWeight + 1;
  const unsigned workers = runsAtMost > 1 ? unsigned(std::min<uint64_t>(FRowBuildWorkers, runsAtMost)) : 0;
  struct TSlot {
    TRowRun Run;
    bool Ready = false;
  };
  // Run k is built into slot k % window; a slot is free again once its run is taken.
  // Texts are taken up to two windows ahead of the run taken, and runs planned a
  // little further.
  const size_t window = size_t(workers) + 2;
  // With 4 workers, the window is 6. Texts are then taken at most 12 runs past the last run taken,
  // and planning stops 14 runs ahead.
  const uint64_t seenAhead = 2 * window, plannedAhead = 2 * window + 2;
  std::vector<TSlot> slots(workers ? window : 1);
  std::mutex lock;
  std::condition_variable readyCv, freeCv;
  // The plans of the runs, added by this thread under the lock (a deque keeps the
  // plans already there in place); planned: every run has its plan.
  std::deque<TRunPlan> plans;
  // Runs planned, whose texts are being taken or taken, numbered, being built or
  // built, and taken into the sheet.
  uint64_t assigned = 0, seenNext = 0, numbered = 0, next = 0, taken = 0;
  // The counters keep taken ≤ next ≤ numbered ≤ seenNext ≤ assigned. A run can be built only after
  // it is numbered, and numbered only after its texts were seen.
  bool planned = false, stop = false;
  std::exception_ptr failure;
  std::vector<std::string> spare;  // memory of taken runs (fresh memory costs page faults)
  std::vector<std::thread> threads;
  // Whether the write succeeds or throws, the destructor stops and joins the workers, so no thread
  // outlives the plans, slots and lock it uses.
  struct TJoin {
    std::vector<std::thread>& Threads;
    std::mutex& Lock;
    std::condition_variable& FreeCv;
    bool& Stop;
    ~TJoin() {
      {
        std::lock_guard<std::mutex> g(Lock);
        Stop = true;
      }
      FreeCv.notify_all();
      for (auto& t : Threads) t.join();
    }
  } join{threads, lock, freeCv, stop};
  // With the lock held.
  auto canSee = [&] { return seenNext < assigned && seenNext < taken + seenAhead; };
  // Building is limited to window runs past the last run taken, so slot k % window is free when
  // run k claims it.
  auto canBuild = [&] { return next < numbered && next < taken + window; };
  // Each worker claims one job under the lock, either taking the texts of the run at seenNext or
  // building the run at next. It does the job without the lock, then marks it done. A failure is
  // kept in failure, and stop ends every thread.
  auto work = [&] {
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
      freeCv.wait(lk, [&] { return stop || (planned && next >= assigned) || canSee() || canBuild(); });
      if (stop) return;
      // Texts first while few runs ahead have them, so that this thread can number.
      const bool see = canSee() && (!canBuild() || seenNext < numbered + workers);
      // This is reached only when planning is over and every run has been claimed for building, so
      // the worker has nothing left to do.
      if (!see && !canBuild()) return;  // every run is built
      const uint64_t k = see ? seenNext++ : next++;
      TRunPlan& plan = plans[size_t(k)];
      TSlot& slot = slots[size_t(k % window)];
      // A built run reuses the text memory of a run already taken, when there is one.
      if (!see && !spare.empty()) {
        slot.Run.Text = std::move(spare.back());
        spare.pop_back();
      }
      // Plans live in a deque and slots in a fixed vector, so the references taken under the lock
      // stay valid after unlocking while the writing thread adds plans.
      lk.unlock();
      try {
        if (see) {
          TakeTexts(plan);
        } else {
          prepare(slot.Run, plan);
          BuildRowRun(slot.Run, ASheet);
        }
      } catch (...) {
        lk.lock();
        // Only the first failure is kept. stop wakes the writing thread and the other workers,
        // which then leave their loops.
        if (!failure) failure = std::current_exception();
        stop = true;
        readyCv.notify_all();
        freeCv.notify_all();
        return;
      }
      lk.lock();
      (see ? plan.Seen : slot.Ready) = true;
      // The writing thread waits on readyCv for texts it can number or runs it can take.
      readyCv.notify_all();
    }
  };
  // The workers start once all the shared state above exists.
  for (unsigned w = 0; w < workers; ++w) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      // If a thread cannot be started, the ones already running still finish every run. If none
      // could start, the single-thread path below takes over.
      break;  // the threads there are take every run
    }
  }
  if (threads.empty()) {
    TRowRun& R = slots[0].Run;
    // One slot is reused for each run, and the whole pipeline runs in order on this thread.
    for (TRunPlan plan; planNext(plan); plan = TRunPlan()) {
      CheckAbort();
      TakeTexts(plan);
      number(plan);
      prepare(R, plan);
      BuildRowRun(R, ASheet);
      TakeRowRun(S, R);
    }
  } else {
    // One step in order: numbers the texts of the next run whose texts are taken, or
    // takes the next built run into the sheet. False when neither is ready (AWait:
    // waits for one) or the workers stopped.
    auto step = [&](bool AWait) {
      // Numbering takes precedence over taking a run, so runs waiting to be built get their
      // numbers soon. Only this thread numbers and takes, so the steps keep sheet order.
      bool canNumber = false, canTake = false;
      {
        std::unique_lock<std::mutex> lk(lock);
        auto ready = [&] {
          canNumber = numbered < assigned && plans[size_t(numbered)].Seen;
          canTake = taken < numbered && slots[size_t(taken % window)].Ready;
          return stop || canNumber || canTake;
        };
        if (AWait) readyCv.wait(lk, ready);
        else ready();
        if (stop) return false;
      }
      if (canNumber) {
        // Numbering touches the shared-string table without the lock. No worker reads the plan at
        // numbered until it is counted as numbered below.
        number(plans[size_t(numbered)]);
        {
          std::lock_guard<std::mutex> g(lock);
          ++numbered;
        }
        freeCv.notify_all();
        return true;
      }
      if (!canTake) return false;
      TSlot& slot = slots[size_t(taken % window)];
      // The run is appended outside the lock. The slot is not reused until taken moves past it.
      TakeRowRun(S, slot.Run);
      {
        std::lock_guard<std::mutex> g(lock);
        slot.Ready = false;
        // The text memory goes to spare for a later run to build into.
        spare.push_back(std::move(slot.Run.Text));
        plans[size_t(taken)].Texts = std::vector<int32_t>();  // no worker looks at a taken run's plan again
        ++taken;
      }
      freeCv.notify_all();
      return true;
    };
    // The runs ahead are planned while the workers take their texts and build the
    // runs before them; texts are numbered and built runs taken in between.
    for (TRunPlan plan; planNext(plan); plan = TRunPlan()) {
      // Thrown here, the workers are stopped and joined on the way out.
      CheckAbort();
      {
        std::lock_guard<std::mutex> g(lock);
        // The plan is moved in under the lock, because workers index the deque while it grows.
        plans.push_back(std::move(plan));
        ++assigned;
      }
      freeCv.notify_all();
      while (step(false)) CheckAbort();
      while (assigned >= taken + plannedAhead && step(true)) CheckAbort();
      {
        std::lock_guard<std::mutex> g(lock);
        if (stop) break;
      }
    }
    {
      std::lock_guard<std::mutex> g(lock);
      planned = true;
    }
    freeCv.notify_all();
    while (taken < assigned && step(true)) CheckAbort();
    std::lock_guard<std::mutex> g(lock);
    // A worker's failure is raised on this thread after all runs have stopped being taken. The
    // workers are joined by TJoin when the function is left.
    if (failure) std::rethrow_exception(failure);
  }
  S += "</sheetData>";
}

// The rows of the run that hold cells or have a record; a row's span is the columns of
// the cells it writes. Nothing probes the positions of the used range one by one.
void TsSpreadOOXMLWriter::BuildRowRun(TRowRun& R, TsWorksheet& ASheet) const {
  std::string& S = R.Text;
  S.clear();
  R.RowEnds.clear();
  const TsRowList& rows = ASheet.Rows();
  // A binary search finds the first row record at or after FirstRow. From there, records and cells
  // are merged in row order.
  size_t ri = 0, hi = rows.Count();
  while (ri < hi) {
    size_t mid = (ri + hi) / 2;
    if (rows[mid]->Row < R.FirstRow) ri = mid + 1;
    else hi = mid;
  }
  TsCellEnumerator cells = ASheet.Cells().GetRangeEnumerator(uint32_t(R.FirstRow), R.FirstCol, uint32_t(R.LastRow), R.LastCol);
  PCell cur = cells.MoveNext() ? cells.Current() : nullptr;
  const int32_t* texts = R.Texts;
  // The cell reference is put together from the column name and the row digits. It must hold the
  // longest column name and row number together.
  char ref[40];
  for (;;) {
    const uint64_t recordRow = ri < rows.Count() && rows[ri]->Row <= R.LastRow ? rows[ri]->Row : UINT64_MAX;
    const uint64_t r = std::min<uint64_t>(cur ? cur->Row : UINT64_MAX, recordRow);
    if (r == UINT64_MAX) break;
    // A record at this row is used and passed, and the next row is taken from the lowest of what
    // remains.
    const TRow* rec = recordRow == r ? rows[ri++] : nullptr;
    R.RowCells.clear();
    for (; cur && cur->Row == r; cur = cells.MoveNext() ? cells.Current() : nullptr)
      if (WritesElement(cur)) R.RowCells.push_back(cur);
    // A row whose cells write nothing and that has no record is skipped entirely. This is why
    // WritesElement must match CellXml.
    if (R.RowCells.empty() && !rec) continue;
    char num[24];
    // The row number is formatted once and reused for every cell reference in the row.
    const size_t numLen = size_t(std::to_chars(num, num + sizeof num, r + 1).ptr - num);
    S += "<row r=\"";
    S.append(num, numLen);
    S += '"';
    if (!R.RowCells.empty()) {
      S += " spans=\"";
      // spans covers the first and last written cell of the row, one-based. For example, cells in
      // columns 1 and 4 give "2:5".
      AppendInt(S, (long long)R.RowCells.front()->Col + 1);
      S += ':';
      AppendInt(S, (long long)R.RowCells.back()->Col + 1);
      S += '"';
    }
    if (rec) {
      // The same height formula as WriteSheetFormatPr, with the height taken from the row's
      // record.
      float ht = float(R.FontSize * (double(rec->Height) + 0.2));
      S += " ht=\"";
      AppendNumber(S, Widen(ht));
      S += "\" customHeight=\"1\"";
      if (rec->Hidden) S += " hidden=\"1\"";
    }
    S += '>';
    for (PCell c : R.RowCells) {
      const std::string& col = FColNames[c->Col - FFirstCol];
      std::memcpy(ref, col.data(), col.size());
      std::memcpy(ref + col.size(), num, numLen);
      CellXml(S, std::string_view(ref, col.size() + numLen), c, texts, FDateMode);
    }
    S += "</row>";
    // RowEnds lets TakeRowRun cut the run's text only at row ends.
    R.RowEnds.push_back(S.size());
  }
}

// A full block of sheet text goes to the sheet's deflate stream at the first row end
// that completes it, as if the rows were added one by one.
void TsSpreadOOXMLWriter::TakeRowRun(std::string& S, const TRowRun& R) {
  // For example, if S is 100 bytes short of a block and the first row end is 150 bytes into the
  // run, those 150 bytes are appended and handed off. S then starts over empty, and the next cut
  // is searched from that row end.
  size_t from = 0;
  for (size_t end : R.RowEnds)
    if (S.size() + (end - from) >= KDeflateBlockSize) {
      S.append(R.Text, from, end - from);
      from = end;
      HandOffSheetPiece(S);
    }
  S.append(R.Text, from, R.Text.size() - from);
}

void TsSpreadOOXMLWriter::WriteMergedCells(std::string& S, TsWorksheet& ASheet) {
  std::vector<std::string> refs;
  // The references are collected first, so the element is left out when there are no merged
  // ranges.
  for (const TsCellRange* rg : ASheet.MergedCells().GetEnumerator())
    refs.push_back(RangeRef(rg->Row1, rg->Col1, rg->Row2, rg->Col2));
  if (refs.empty()) return;
  S += "<mergeCells count=\"";
  AppendInt(S, (long long)refs.size());
  S += "\">";
  for (const auto& r : refs) S += "<mergeCell ref=\"" + r + "\" />";
  S += "</mergeCells>";
}

void TsSpreadOOXMLWriter::WriteHyperlinks(std::string& S, TsWorksheet& ASheet) {
  // The numbering starts where WriteWorksheetRels starts its hyperlinks, after rId1 and rId2 when
  // the sheet has comments. Only links with an external target take an id.
  FNext_rId = !ASheet.Comments().IsEmpty() ? 3 : 1;
  std::vector<const TsHyperlink*> links;
  for (const TsHyperlink* h : ASheet.Hyperlinks().GetEnumerator()) links.push_back(h);
  if (links.empty()) return;
  S += "<hyperlinks>";
  for (const TsHyperlink* h : links) {
    std::string target, bookmark;
    SplitHyperlink(h->Target, target, bookmark);
    S += "<hyperlink ref=\"" + CellRef(h->Row, h->Col) + "\"";
    if (!target.empty()) {
      S += " r:id=\"rId";
      AppendInt(S, FNext_rId++);
      S += '"';
    }
    if (!bookmark.empty()) Attr(S, "location", bookmark);
    // The display text of an existing cell; a missing cell is not created here.
    std::string display;
    if (PCell c = ASheet.FindCell(h->Row, h->Col)) display = ASheet.ReadAsUTF8Text(c);
    // The display text is written only when it adds something beyond the target.
    if (!display.empty() && display != h->Target) Attr(S, "display", display);
    if (!h->Tooltip.empty()) Attr(S, "tooltip", h->Tooltip);
    S += " />";
  }
  S += "</hyperlinks>";
}

void TsSpreadOOXMLWriter::WritePrintOptions(std::string& S, TsWorksheet& ASheet) {
  const TsPageLayout& pl = ASheet.PageLayout;
  std::string a;
  if (pl.Options.Has(poPrintGridLines)) a += " gridLines=\"1\"";
  if (pl.Options.Has(poPrintHeaders)) a += " headings=\"1\"";
  if (pl.Options.Has(poHorCentered)) a += " horizontalCentered=\"1\"";
  if (pl.Options.Has(poVertCentered)) a += " verticalCentered=\"1\"";
  if (!a.empty()) S += "<printOptions" + a + " />";
}

void TsSpreadOOXMLWriter::WritePageMargins(std::string& S, TsWorksheet& ASheet) {
  const TsPageLayout& pl = ASheet.PageLayout;
  S += "<pageMargins";
  // The model's margins are in millimetres and the file's are in inches, so 25.4 mm becomes 1.
  AttrNum(S, "left", pl.LeftMargin / 25.4);
  AttrNum(S, "right", pl.RightMargin / 25.4);
  AttrNum(S, "top", pl.TopMargin / 25.4);
  AttrNum(S, "bottom", pl.BottomMargin / 25.4);
  AttrNum(S, "header", pl.HeaderMargin / 25.4);
  AttrNum(S, "footer", pl.FooterMargin / 25.4);
  S += " />";
}

void TsSpreadOOXMLWriter::WritePageSetup(std::string& S, TsWorksheet& ASheet) {
  const TsPageLayout& pl = ASheet.PageLayout;
  // Two sizes are treated as equal when they match to within a relative 1e-12. A page turned
  // sideways still matches its paper. If no paper matches, paperSize is left out.
  auto same = [](double a, double b) { return a == b || std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b)); };
  S += "<pageSetup";
  for (size_t p = 0; p < Xlsx::PaperSizes.size(); ++p) {
    const auto& ps = Xlsx::PaperSizes[p];
    if ((same(ps.Width, pl.PageWidth) && same(ps.Height, pl.PageHeight)) ||
        (same(ps.Width, pl.PageHeight) && same(ps.Height, pl.PageWidth))) {
      AttrInt(S, "paperSize", (long long)p);
      break;
    }
  }
  AttrInt(S, "scale", pl.ScalingFactor);
  if (pl.Options.Has(poFitPages)) {
    // 0 means "as many pages as needed" and is kept; only negative values are mended.
    AttrInt(S, "fitToWidth", pl.FitWidthToPages < 0 ? 1 : pl.FitWidthToPages);
    AttrInt(S, "fitToHeight", pl.FitHeightToPages < 0 ? 1 : pl.FitHeightToPages);
  }
  S += pl.Orientation == spoPortrait ? " orientation=\"portrait\"" : " orientation=\"landscape\"";
  if (pl.Options.Has(poUseStartPageNumber)) S += " useFirstPageNumber=\"1\"";
  // The first page number is written even when useFirstPageNumber is not set.
  AttrInt(S, "firstPageNumber", pl.StartPageNumber);
  if (pl.Options.Has(poPrintPagesByRows)) S += " pageOrder=\"overThenDown\"";
  if (pl.Options.Has(poMonochrome)) S += " blackAndWhite=\"1\"";
  if (pl.Options.Has(poDraftQuality)) S += " draft=\"1\"";
  if (const TsXlsxSheetSplice* carried = SheetSplice(); carried && !carried->PageSetupRel.empty()) {
    S += " r:id=\"";
    XmlText::AppendAttr(S, carried->PageSetupRel);
    S += '"';
  }
  S += " />";
}

void TsSpreadOOXMLWriter::WriteHeaderFooter(std::string& S, TsWorksheet& ASheet) {
  const TsPageLayout& pl = ASheet.PageLayout;
  bool any = false;
  // Indices 0, 1 and 2 hold the first, odd and even texts. Without any text, the element is left
  // out.
  for (int i = 0; i < 3; ++i) any = any || !pl.Headers[i].empty() || !pl.Footers[i].empty();
  if (!any) return;
  bool first = pl.Options.Has(poDifferentFirst), oddEven = pl.Options.Has(poDifferentOddEven);
  S += "<headerFooter";
  if (first) S += " differentFirst=\"1\"";
  if (oddEven) S += " differentOddEven=\"1\"";
  S += '>';
  auto el = [&](const char* AName, const std::string& AText, bool AAlways) {
    if (AText.empty() && !AAlways) return;
    S += '<';
    S += AName;
    S += '>';
    XmlText::AppendText(S, AText);
    S += "</";
    S += AName;
    S += '>';
  };
  el("oddHeader", pl.Headers[1], false);
  el("oddFooter", pl.Footers[1], false);
  if (first) {
    el("firstHeader", pl.Headers[0], false);
    el("firstFooter", pl.Footers[0], false);
  }
  if (oddEven) {
    // With different odd and even pages, the even header and footer are written even when empty,
    // so that they do not fall back to the odd ones.
    el("evenHeader", pl.Headers[2], true);
    el("evenFooter", pl.Footers[2], true);
  }
  S += "</headerFooter>";
}

void TsSpreadOOXMLWriter::WriteComments(TsWorksheet& ASheet) {
  // Sheets without comments get no comments part. The vector is resized up to this sheet, so
  // earlier sheets keep empty slots, which WritePackage and WriteContentTypes skip.
  if (!!ASheet.Comments().IsEmpty()) return;
  FSComments.resize(size_t(FCurSheetNum) + 1);
  std::string& S = FSComments.back();
  S = Xlsx::XmlDecl;
  S += "<comments xmlns=\"";
  S += Xlsx::NsMain;
  // All comments refer to author 0, an empty author, and each one's text is one run with a fixed
  // font.
  S += "\"><authors><author /></authors><commentList>";
  for (const TsComment* pc : ASheet.Comments().GetEnumerator()) {
    const TsComment& cm = *pc;
    S += "<comment ref=\"" + CellRef(cm.Row, cm.Col) +
         "\" authorId=\"0\"><text><r><rPr><sz val=\"9\"/><color rgb=\"000000\" /><rFont val=\"Arial\" />"
         "<charset val=\"1\" /></rPr><t xml:space=\"preserve\">";
    XmlText::AppendXString(S, cm.Text);
    S += "</t></r></text></comment>";
  }
  S += "</commentList></comments>";
}

void TsSpreadOOXMLWriter::WriteVmlDrawings(TsWorksheet& ASheet) {
  if (!!ASheet.Comments().IsEmpty()) return;
  // The template's legacy drawing holds the notes' shapes beside its controls.
  if (const TsXlsxSheetSplice* carried = SheetSplice(); carried && !carried->LegacyDrawingRel.empty()) return;
  // Slots follow the comments parts, so vmlDrawingN belongs to sheet N, which is the target
  // WriteWorksheetRels names.
  FSVmlDrawings.resize(size_t(FCurSheetNum) + 1);
  std::string& S = FSVmlDrawings.back();
  const char* nl = "\r\n";
  S = "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
      "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">";
  S += nl;
  S += "  <o:shapelayout v:ext=\"edit\">\r\n    <o:idmap v:ext=\"edit\" data=\"1\" />\r\n  </o:shapelayout>\r\n";
  S += "  <v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\">\r\n"
       "    <v:stroke joinstyle=\"miter\"/>\r\n"
       "    <v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/>\r\n"
       "  </v:shapetype>\r\n";
  int k = 0;
  for (const TsComment* pc : ASheet.Comments().GetEnumerator()) {
    const TsComment& cm = *pc;
    ++k;
    // Shape ids count from 1025 in comment order, and z-index counts from 1.
    S += "  <v:shape id=\"_x0000_s" + std::to_string(1024 + k) + "\" type=\"#_x0000_t202\" \r\n";
    S += "       style=\"position:absolute; width:108pt; height:52.5pt; z-index:" + std::to_string(k) +
         "; visibility:hidden\" \r\n";
    S += "       fillcolor=\"#ffffe1\" o:insetmode=\"auto\"> \r\n"
         "    <v:fill color2=\"#ffffe1\" />\r\n"
         "    <v:shadow on=\"t\" color=\"black\" obscured=\"t\" />\r\n"
         "    <v:path o:connecttype=\"none\" />\r\n"
         "    <v:textbox style=\"mso-direction-alt:auto\">\r\n"
         "      <div style=\"text-align:left\"></div>\r\n"
         "    </v:textbox>\r\n"
         "    <x:ClientData ObjectType=\"Note\">\r\n"
         "      <x:MoveWithCells />\r\n"
         "      <x:SizeWithCells />\r\n"
         "      <x:Anchor> 1, 15, 0, 2, 2, 79, 4, 4</x:Anchor>\r\n"
         "      <x:AutoFill>False</x:AutoFill>\r\n";
    // Row and Column are written zero-based, as the model holds them.
    S += "      <x:Row>" + std::to_string(cm.Row) + "</x:Row>\r\n";
    S += "      <x:Column>" + std::to_string(cm.Col) + "</x:Column>\r\n";
    S += "    </x:ClientData>\r\n  </v:shape>\r\n";
  }
  S += "</xml>";
}

void TsSpreadOOXMLWriter::WriteWorksheetRels(TsWorksheet& ASheet) {
  FSSheetRels.resize(size_t(FCurSheetNum) + 1);
  bool comments = !ASheet.Comments().IsEmpty();
  std::vector<const TsHyperlink*> links;
  for (const TsHyperlink* h : ASheet.Hyperlinks().GetEnumerator()) links.push_back(h);
  const TsXlsxSheetSplice* carried = SheetSplice();
  const std::vector<std::string> tables = TablePartsOf(ASheet);
  // Tables, a carried drawing and carried relationships each need the relationships part. A sheet
  // with none of these, no comments and no links gets no part, and its slot stays empty.
  const bool carriedRels =
      !tables.empty() || (carried && (!carried->DrawingPart.empty() || !carried->Rels.empty()));
  if (!comments && links.empty() && !carriedRels) return;
  std::string& S = FSSheetRels.back();
  S = Xlsx::XmlDecl;
  S += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  FNext_rId = 1;
  // The template's legacy drawing, when it is carried: the notes' shapes are in it.
  std::string legacyVml;
  // When the template's legacy drawing is carried, the comments' rId1 points at it, and no new
  // drawing was made for this sheet.
  if (carried && !carried->LegacyDrawingRel.empty())
    for (const TsXlsxRel& r : carried->Rels)
      if (r.Id == carried->LegacyDrawingRel) legacyVml = SheetRelTarget(r.Path);
  if (comments) {
    std::string n = std::to_string(FCurSheetNum + 1);
    S += "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "vmlDrawing\" Target=\"";
    if (legacyVml.empty()) S += "../drawings/vmlDrawing" + n + ".vml";
    else XmlText::AppendAttr(S, legacyVml);
    S += "\" />";
    S += "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "comments\" Target=\"../comments" + n + ".xml\" />";
    FNext_rId = 3;
  }
  for (const TsHyperlink* h : links) {
    std::string target, bookmark;
    SplitHyperlink(h->Target, target, bookmark);
    if (target.empty()) continue;
    // An absolute local path that does not already contain "file:" is turned into a file URI
    // before it is written as the external target.
    if (target.find("file:") == std::string::npos && !target.empty() && target[0] == '/') target = FileURI(target);
    S += "<Relationship Id=\"rId";
    AppendInt(S, FNext_rId++);
    S += "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" Target=\"";
    XmlText::AppendAttr(S, target);
    S += "\" TargetMode=\"External\" />";
  }
  if (carriedRels) {
    auto rel = [&](const char* AType, const std::string& APath) {
      S += "<Relationship Id=\"rId";
      AppendInt(S, FNext_rId++);
      S += "\" Type=\"";
      S += AType;
      S += "\" Target=\"";
      XmlText::AppendAttr(S, SheetRelTarget(APath));
      S += "\" />";
    };
    // The ids go on from the hyperlinks, with the drawing first and then the tables. This is the
    // same order in which WriteWorksheet numbered drawing and tableParts.
    if (carried && !carried->DrawingPart.empty()) rel(Xlsx::RelDrawing, carried->DrawingPart);
    for (const std::string& t : tables) rel(Xlsx::RelTable, t);
    for (const TsXlsxRel& r : carried ? carried->Rels : std::vector<TsXlsxRel>{}) {
      // Carried relationships keep their own ids, which the carried XML pieces refer to.
      if (comments && r.Id == carried->LegacyDrawingRel) continue;  // rId1 above
      S += "<Relationship Id=\"";
      XmlText::AppendAttr(S, r.Id);
      S += "\" Type=\"";
      XmlText::AppendAttr(S, r.Type);
      S += "\" Target=\"";
      XmlText::AppendAttr(S, SheetRelTarget(r.Path));
      S += "\" />";
    }
  }
  S += "</Relationships>";
}

// ---------------------------------------------------------------------------
// Cells

void TsSpreadOOXMLWriter::WriteBlank(std::string& S, uint32_t, uint32_t, PCell ACell) {
  // The row and column arguments are not used. Each writer takes the reference from the cell
  // itself.
  BlankXml(S, CellRef(ACell->Row, ACell->Col), ACell);
}

void TsSpreadOOXMLWriter::WriteBool(std::string& S, uint32_t, uint32_t, bool AValue, PCell ACell) {
  BoolXml(S, CellRef(ACell->Row, ACell->Col), AValue, ACell);
}

void TsSpreadOOXMLWriter::WriteNumber(std::string& S, uint32_t, uint32_t, double AValue, PCell ACell) {
  NumberXml(S, CellRef(ACell->Row, ACell->Col), AValue, ACell);
}

void TsSpreadOOXMLWriter::WriteDateTime(std::string& S, uint32_t ARow, uint32_t ACol, double AValue, PCell ACell) {
  WriteNumber(S, ARow, ACol, DateTimeToXlsxSerial(AValue, FDateMode), ACell);
}

void TsSpreadOOXMLWriter::WriteError(std::string& S, uint32_t, uint32_t, TsErrorValue AValue, PCell ACell) {
  ErrorXml(S, CellRef(ACell->Row, ACell->Col), AValue, ACell);
}

void TsSpreadOOXMLWriter::WriteLabel(std::string& S, uint32_t ARow, uint32_t ACol, const std::string& AValue,
                                     PCell ACell) {
  // The shared-string number is given here at once, for writes that go cell by cell rather than by
  // planned runs.
  LabelXml(S, CellRef(ACell->Row, ACell->Col), SharedStringOf(AValue, ARow, ACol), ACell);
}

int32_t TsSpreadOOXMLWriter::SharedStringOf(std::string_view AText, uint32_t ARow, uint32_t ACol) {
  std::string_view text = AText;
  // A text that was cut or mended is logged against this cell before it is stored.
  LogText(CutText(text), ARow, ACol);
  // Every text cell counts towards count, even when its text is already in the table.
  ++FSharedStringsCount;
  // Add returns an equal text's existing number or gives a new one. Only the number is kept.
  return int32_t(FSharedStringTable.Add(text).first);
}

void TsSpreadOOXMLWriter::LogText(uint8_t AMarks, uint32_t ARow, uint32_t ACol) {
  if (!AMarks) return;
  // Notices name the sheet being written, or an empty name when there is no sheet at FCurSheetNum.
  const TsWorksheet* sheet = FWorkbook->GetWorksheetByIndex(FCurSheetNum);
  const std::string name = sheet ? sheet->Name() : std::string(), cell = CellRef(ARow, ACol);
  if (AMarks & KTextCut)
    FWorkbook->AddTextNotice(FormatMsg(KMaxTextMsg, (long long)KMaxTextChars, cell), {true, name, cell});
  if (AMarks & KTextMended)
    FWorkbook->AddTextNotice("Invalid character(s) in cell " + cell + ".", {false, name, cell});
}

void TsSpreadOOXMLWriter::WriteFormula(std::string& S, uint32_t, uint32_t, PCell ACell) {
  FormulaXml(S, CellRef(ACell->Row, ACell->Col), ACell, FDateMode);
}

void WriteXlsxFile(TsWorkbook& AWorkbook, const std::string& AFileName, const TsXlsxSplice& ASplice,
                   const std::atomic<bool>* AAbort) {
  // The writer writes the given splice's parts, rels and XML pieces into the output.
  TsSpreadOOXMLWriter writer(&AWorkbook, &ASplice);
  writer.SetAbort(AAbort);
  // The workbook is prepared and checked against the format's limits before any part is made.
  AWorkbook.PrepareBeforeSaving();
  writer.CheckLimitations();
  writer.WriteToFile(AFileName, true);
}
