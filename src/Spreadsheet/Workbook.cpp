/*
 * Holds a workbook: its sheets with a case-insensitive name index, lists of cell formats, fonts
 * and number formats, and a message log. Reading and writing go through reader and writer
 * factories that RegisterSpreadFormat adds to a process-wide list, looked up by format. Each read
 * or write sets FReadWriteFlag for its duration and restores it if it throws. Font 0 and the
 * built-in fonts are found by a linear scan; later fonts are also filed under a key of name,
 * style, colour and size step so that FindFont can reach them directly.
 */
#include "Spreadsheet/Workbook.h"

#include <cmath>
#include <filesystem>

#include "Base/StrUtils.h"
#include "Spreadsheet/SpreadUtils.h"

namespace {

struct TsSpreadFormatEntry {
  TsSpreadReaderFactory Reader;
  TsSpreadWriterFactory Writer;
  TsSpreadsheetFormat Format;
};

// A function-local static, so the list exists before any registration made during static
// initialisation.
std::vector<TsSpreadFormatEntry>& GsSpreadFormats() {
  static std::vector<TsSpreadFormatEntry> list;
  return list;
}

// The first entry for a format wins, so a later registration of the same format is never found.
const TsSpreadFormatEntry* FindSpreadFormat(TsSpreadsheetFormat AFormat) {
  for (const auto& e : GsSpreadFormats())
    if (e.Format == AFormat) return &e;
  return nullptr;
}

// Sheet names compare without regard to case: ASCII letters fold, other
// characters compare as written. The key of a name in the index.
std::string SheetNameKey(const std::string& AName) { return StrUtils::LowerCase(AName); }

std::string Quoted(const std::string& AText) { return "\"" + AText + "\""; }

}  // namespace

void RegisterSpreadFormat(TsSpreadReaderFactory AReader, TsSpreadWriterFactory AWriter,
                          TsSpreadsheetFormat AFormat) {
  GsSpreadFormats().push_back({std::move(AReader), std::move(AWriter), AFormat});
}

// Row and column are 0-based, so an index equal to the limit already means one too many: a last
// row of 65536 with a limit of 65536 is reported as 65537 rows. The check only logs, and the write
// goes on.
void TsBasicSpreadWriter::CheckLimitations() {
  uint32_t lastRow = 0, lastCol = 0;
  FWorkbook->GetLastRowColIndex(lastRow, lastCol);
  if (lastRow >= FLimitations.MaxRowCount)
    FWorkbook->AddErrorMsg("This workbook contains " + StrUtils::IntToStr(int64_t(lastRow) + 1) +
                           " rows, but the selected file format does not support more than " +
                           StrUtils::IntToStr(FLimitations.MaxRowCount) + " rows.");
  if (lastCol >= FLimitations.MaxColCount)
    FWorkbook->AddErrorMsg("This workbook contains " + StrUtils::IntToStr(int64_t(lastCol) + 1) +
                           " columns, but the selected file format does not support more than " +
                           StrUtils::IntToStr(FLimitations.MaxColCount) + " columns.");
}

// ---- Creation

TFormatSettings TsWorkbook::WorkbookSettings(TFormatSettings AFormatSettings) {
  // The long date format is built from the adjusted short one, so this order matters.
  AFormatSettings.ShortDateFormat = MakeShortDateFormat(AFormatSettings.ShortDateFormat);
  AFormatSettings.LongDateFormat = MakeLongDateFormat(AFormatSettings.ShortDateFormat);
  return AFormatSettings;
}

TsWorkbook::TsWorkbook() : TsWorkbook(UTF8FormatSettings) {}

TsWorkbook::TsWorkbook(TLanguage ALanguage) : TsWorkbook(FormatSettingsFor(ALanguage)) {}

TsWorkbook::TsWorkbook(const TFormatSettings& AFormatSettings)
    : FormatSettings(WorkbookSettings(AFormatSettings)), FNumFormatList(FormatSettings) {
  // InitFonts reads font 0's name and size, so the default font set here becomes the base of the
  // built-in fonts.
  SetDefaultFont("Arial", 10);
  InitFonts();
  TsCellFormat fmt;
  InitFormatRecord(fmt);
  // Cell format 0 is the default record.
  FCellFormatList.Add(fmt);
}

TsWorkbook::~TsWorkbook() {
  // Sheets go first: their cells refer to the lists below.
  FWorksheets.clear();
}

// ---- Files

void TsWorkbook::ReadFromFile(const std::string& AFileName) {
  std::error_code ec;
  // The error_code overload does not throw on a filesystem failure; such a failure counts as not
  // found.
  if (!std::filesystem::is_regular_file(AFileName, ec))
    throw ESpreadsheetError("File " + Quoted(AFileName) + " not found.");
  TsSpreadsheetFormat fmt;
  // Older binary files (".xls") have no reader in this program.
  if (!GetFormatFromFileName(AFileName, fmt) || fmt == sfExcel8)
    throw ESpreadsheetError(Quoted(AFileName) + " is not a valid spreadsheet file");
  ReadFromFile(AFileName, fmt);
}

void TsWorkbook::ReadFromFile(const std::string& AFileName, TsSpreadsheetFormat AFormat) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(AFileName, ec))
    throw ESpreadsheetError("File " + Quoted(AFileName) + " not found.");
  // With no registered reader, this fails before any workbook state changes.
  std::unique_ptr<TsBasicSpreadReader> reader = CreateSpreadReader(AFormat);
  if (!reader) throw ESpreadsheetError("Tried to read a spreadsheet using an unsupported format");
  FFileName = AFileName;
  // Fonts, styles and the log are reset before reading so that the file's own records are not
  // mixed with earlier ones; font 0's name and size carry over.
  PrepareBeforeReading();
  FReadWriteFlag = rwfRead;
  ++FLockCount;
  // FFileName is already set, but FFormat is set only on success. On failure the flag and the lock
  // count are restored and the exception passes on.
  try {
    reader->ReadFromFile(AFileName);
    UpdateCaches();
    FFormat = AFormat;
  } catch (...) {
    FReadWriteFlag = rwfNormal;
    --FLockCount;
    throw;
  }
  FReadWriteFlag = rwfNormal;
  --FLockCount;
}

void TsWorkbook::WriteToFile(const std::string& AFileName, TsSpreadsheetFormat AFormat,
                             bool AOverwriteExisting) {
  // An unregistered format fails before FFileName or FFormat changes.
  std::unique_ptr<TsBasicSpreadWriter> writer = CreateSpreadWriter(AFormat);
  if (!writer) throw ESpreadsheetError("Tried to write a spreadsheet using an unsupported format");
  FFileName = AFileName;
  FFormat = AFormat;
  // PrepareBeforeSaving clears the log before CheckLimitations runs, so the limit messages stay in
  // the log for this write.
  PrepareBeforeSaving();
  writer->CheckLimitations();
  FReadWriteFlag = rwfWrite;
  try {
    writer->WriteToFile(AFileName, AOverwriteExisting);
  } catch (...) {
    FReadWriteFlag = rwfNormal;
    throw;
  }
  FReadWriteFlag = rwfNormal;
}

std::unique_ptr<TsBasicSpreadReader> TsWorkbook::CreateSpreadReader(TsSpreadsheetFormat AFormat) {
  const TsSpreadFormatEntry* e = FindSpreadFormat(AFormat);
  return (e && e->Reader) ? e->Reader(this) : nullptr;
}

std::unique_ptr<TsBasicSpreadWriter> TsWorkbook::CreateSpreadWriter(TsSpreadsheetFormat AFormat) {
  const TsSpreadFormatEntry* e = FindSpreadFormat(AFormat);
  return (e && e->Writer) ? e->Writer(this) : nullptr;
}

void TsWorkbook::PrepareBeforeReading() {
  InitFonts();
  StyleFormats.clear();
  CellStylesXml.clear();
  FLog.clear();
  FTextNotices.clear();
}

void TsWorkbook::PrepareBeforeSaving() {
  FLog.clear();
  FTextNotices.clear();
  UpdateCaches();
}

// ---- Sheets

bool TsWorkbook::ValidWorksheetName(std::string& AName, bool ReplaceDuplicateName) const {
  // The length is counted in UTF-8 characters, up to 31.
  if (AName.empty() || StrUtils::Utf8Length(AName) > 31) return false;
  if (AName.find_first_of("[]:*?/\\") != std::string::npos) return false;
  // Duplicates are found through the name index, so ASCII case is ignored.
  if (!GetWorksheetByName(AName)) return true;
  if (!ReplaceDuplicateName) return false;
  // The numbers below the hint are taken: sheets are only added, and a rename
  // forgets the hints.
  int& next = FNextSuffix[SheetNameKey(AName)];
  for (int n = std::max(next, 1);; ++n) {
    std::string candidate = AName + StrUtils::IntToStr(n);
    if (!GetWorksheetByName(candidate)) {
      next = n + 1;
      AName = candidate;
      return true;
    }
  }
}

TsWorksheet* TsWorkbook::AddWorksheet(const std::string& AName, bool ReplaceDuplicateName) {
  std::string name = AName;
  if (!ValidWorksheetName(name, ReplaceDuplicateName))
    throw ESpreadsheetError(Quoted(AName) + " is not a valid worksheet name.");
  auto sheet = std::make_unique<TsWorksheet>(this);
  sheet->ActiveCellRow = 0;
  sheet->ActiveCellCol = 0;
  sheet->FName = name;  // SetName would make the index anew
  // Keyed by the folded name, so a later lookup of "SHEET1" finds a sheet named "Sheet1".
  FSheetsByName.emplace(SheetNameKey(name), sheet.get());
  FWorksheets.push_back(std::move(sheet));
  return FWorksheets.back().get();
}

// Rebuilds the name index from the sheets' current names and drops every suffix hint, since the
// hints may no longer hold.
void TsWorkbook::SheetRenamed() {
  FSheetsByName.clear();
  FNextSuffix.clear();
  for (const auto& s : FWorksheets) FSheetsByName.emplace(SheetNameKey(s->Name()), s.get());
}

TsWorksheet* TsWorkbook::GetWorksheetByIndex(int AIndex) const {
  // A negative index or one past the end gives null.
  if (AIndex < 0 || size_t(AIndex) >= FWorksheets.size()) return nullptr;
  return FWorksheets[size_t(AIndex)].get();
}

TsWorksheet* TsWorkbook::GetWorksheetByName(const std::string& AName) const {
  auto it = FSheetsByName.find(SheetNameKey(AName));
  return it == FSheetsByName.end() ? nullptr : it->second;
}

TsWorksheet* TsWorkbook::GetFirstWorksheet() const {
  return FWorksheets.empty() ? nullptr : FWorksheets.front().get();
}

// ---- Cell formats

int TsWorkbook::AddCellFormat(const TsCellFormat& AValue) { return FCellFormatList.Add(AValue); }

// Returns a copy; changes to it reach the workbook only through AddCellFormat.
TsCellFormat TsWorkbook::GetCellFormat(int AIndex) const { return *FCellFormatList.Items(AIndex); }

const TsCellFormat* TsWorkbook::GetPointerToCellFormat(int AIndex) const { return FCellFormatList.Items(AIndex); }

// ---- Fonts

int TsWorkbook::AddFont(const std::string& AFontName, float ASize, TsFontStyles AStyle, TsColor AColor) {
  return AddFont(std::make_unique<TsFont>(AFontName, ASize, AStyle, AColor));
}

int TsWorkbook::AddFont(std::unique_ptr<TsFont> AFont) {
  FFontList.push_back(std::move(AFont));
  IndexFont(int(FFontList.size()) - 1);
  return int(FFontList.size()) - 1;
}

namespace {

// Sizes match within 0.001 points: the key holds the size in thousandths, and a size
// is looked for in its own and the two neighbouring ones.
int64_t FontSizeStep(float ASize) {
  // Flooring size * 1000 puts 10.0004 at 10000 and 9.9999 at 9999, so sizes less than 0.001 apart
  // can land one step apart. A non-finite or huge size maps to step 0.
  const double v = std::floor(double(ASize) * 1000.0);
  return std::isfinite(v) && std::fabs(v) < 1e15 ? int64_t(v) : 0;
}

std::string FontKey(const std::string& AFontName, TsFontStyles AStyle, TsColor AColor, int64_t ASizeStep) {
  // The lowercased name ends at a NUL, followed by the style byte and the raw bytes of the colour
  // and the size step. Equal keys mean an equal name (ignoring ASCII case), style, colour and
  // step.
  std::string key = StrUtils::LowerCase(AFontName);
  key += '\0';
  key += char(AStyle.Raw());
  key.append(reinterpret_cast<const char*>(&AColor), sizeof AColor);
  key.append(reinterpret_cast<const char*>(&ASizeStep), sizeof ASizeStep);
  return key;
}

bool SameFont(const TsFont& f, const std::string& AFontName, float ASize, TsFontStyles AStyle, TsColor AColor) {
  return StrUtils::SameText(f.FontName, AFontName) && std::fabs(double(f.Size) - double(ASize)) < 0.001 &&
         f.Style == AStyle && f.Color == AColor;
}

}  // namespace

void TsWorkbook::IndexFont(int AIndex) {
  // Font 0 and the built-in fonts change with the default font; they are looked at
  // one by one.
  if (AIndex < std::max(FBuiltinFontCount, 1)) return;
  const TsFont& f = *FFontList[size_t(AIndex)];
  FFontsByKey[FontKey(f.FontName, f.Style, f.Color, FontSizeStep(f.Size))].push_back(AIndex);
}

// Font 0 and the built-in fonts are scanned in order first. Then the three size steps around
// AFont.Size are looked up, and among indexed fonts that match in name, size, style, colour and
// XML, the lowest index is returned. Returns -1 when nothing matches.
int TsWorkbook::FindFont(const TsFont& AFont) const {
  auto same = [&](const TsFont& f) {
    return SameFont(f, AFont.FontName, AFont.Size, AFont.Style, AFont.Color) && f.Xml == AFont.Xml;
  };
  const size_t fixed = std::min(FFontList.size(), size_t(std::max(FBuiltinFontCount, 1)));
  for (size_t i = 0; i < fixed; ++i)
    if (same(*FFontList[i])) return int(i);
  int found = -1;
  const int64_t step = FontSizeStep(AFont.Size);
  for (int64_t k = step - 1; k <= step + 1; ++k) {
    auto it = FFontsByKey.find(FontKey(AFont.FontName, AFont.Style, AFont.Color, k));
    if (it == FFontsByKey.end()) continue;
    for (int i : it->second)
      if (same(*FFontList[size_t(i)]) && (found < 0 || i < found)) found = i;
  }
  return found;
}

// Works like the overload above but does not compare XML. Indices in a bucket rise in the order
// the fonts were added, so the first match in a bucket is that bucket's lowest, and the loop moves
// on to the next step.
int TsWorkbook::FindFont(const std::string& AFontName, float ASize, TsFontStyles AStyle,
                         TsColor AColor) const {
  const size_t fixed = std::min(FFontList.size(), size_t(std::max(FBuiltinFontCount, 1)));
  for (size_t i = 0; i < fixed; ++i)
    if (SameFont(*FFontList[i], AFontName, ASize, AStyle, AColor)) return int(i);
  int found = -1;
  const int64_t step = FontSizeStep(ASize);
  for (int64_t k = step - 1; k <= step + 1; ++k) {
    auto it = FFontsByKey.find(FontKey(AFontName, AStyle, AColor, k));
    if (it == FFontsByKey.end()) continue;
    for (int i : it->second)
      if (SameFont(*FFontList[size_t(i)], AFontName, ASize, AStyle, AColor)) {
        if (found < 0 || i < found) found = i;
        break;
      }
  }
  return found;
}

const TsFont* TsWorkbook::GetFont(int AIndex) const {
  if (AIndex < 0 || size_t(AIndex) >= FFontList.size()) return nullptr;
  return FFontList[size_t(AIndex)].get();
}

float TsWorkbook::GetDefaultFontSize() const {
  const TsFont* f = GetDefaultFont();
  // Gives 10 points when there is no default font.
  return f ? f->Size : 10;
}

void TsWorkbook::SetDefaultFont(const std::string& AFontName, float ASize) {
  // An empty list gets font 0, black and with no style.
  if (FFontList.empty()) {
    AddFont(AFontName, ASize, {}, scBlack);
    return;
  }
  // Only name and size change, so the underline, bold and italic fonts keep their styles and
  // colours. The stored XML is dropped because it would describe the old font.
  for (int i = 0; i < FBuiltinFontCount && size_t(i) < FFontList.size(); ++i) {
    if (i == 4) continue;  // index 4 is never a built-in font
    FFontList[size_t(i)]->FontName = AFontName;
    FFontList[size_t(i)]->Size = ASize;
    FFontList[size_t(i)]->Xml.clear();
  }
  // With no built-in fonts, only font 0 changes.
  if (FBuiltinFontCount == 0) {
    FFontList[0]->FontName = AFontName;
    FFontList[0]->Size = ASize;
    FFontList[0]->Xml.clear();
  }
}

void TsWorkbook::SetDefaultFontRecord(const std::string& AXml) {
  // Ignored when there are no fonts.
  if (!FFontList.empty()) FFontList[0]->Xml = AXml;
}

// Keeps font 0's name and size, or Arial 10 when the list is empty. It rebuilds font 0 followed by
// the underlined blue, bold and italic fonts, and all four become the built-in fonts.
void TsWorkbook::InitFonts() {
  std::string name = "Arial";
  float size = 10;
  if (!FFontList.empty()) {
    name = FFontList[0]->FontName;
    size = FFontList[0]->Size;
  }
  RemoveAllFonts();
  SetDefaultFont(name, size);
  AddFont(name, size, {fssUnderline}, scBlue);
  AddFont(name, size, {fssBold}, scBlack);
  AddFont(name, size, {fssItalic}, scBlack);
  FBuiltinFontCount = int(FFontList.size());
  FFontsByKey.clear();  // the fonts just added are the built-in ones
}

void TsWorkbook::RemoveAllFonts() {
  FFontList.clear();
  FFontsByKey.clear();
  FBuiltinFontCount = 0;
}

void TsWorkbook::ReplaceFont(int AFontIndex, const std::string& AFontName, float ASize,
                             TsFontStyles AStyle, TsColor AColor) {
  // Only built-in fonts other than index 4 can be replaced; any other index is ignored without
  // notice.
  if (AFontIndex < 0 || AFontIndex >= FBuiltinFontCount || AFontIndex == 4) return;
  TsFont& f = *FFontList[size_t(AFontIndex)];
  f.FontName = AFontName;
  f.Size = ASize;
  f.Style = AStyle;
  f.Color = AColor;
  f.Xml.clear();
}

// ---- Number formats

int TsWorkbook::AddNumberFormat(const std::string& AFormatStr) {
  // An empty code gives -1 and adds nothing to the list.
  if (AFormatStr.empty()) return -1;
  return FNumFormatList.AddFormat(AFormatStr);
}

TsNumFormatParams* TsWorkbook::GetNumberFormat(int AIndex) const { return FNumFormatList.Items(AIndex); }

// ---- Log and caches

void TsWorkbook::AddErrorMsg(const std::string& AMsg) { FLog.push_back(AMsg); }

void TsWorkbook::AddTextNotice(const std::string& AMsg, TsTextNotice ANotice) {
  // The notice records where its message sits in FLog. Both lists are cleared together before
  // reading and before saving, so that position stays valid.
  ANotice.LogIndex = FLog.size();
  FLog.push_back(AMsg);
  FTextNotices.push_back(std::move(ANotice));
}

// Each sheet refreshes its own caches; this runs after reading and before saving.
void TsWorkbook::UpdateCaches() {
  for (auto& s : FWorksheets) s->UpdateCaches();
}

// Takes the maxima over all sheets. With no sheets both stay 0, the same result as a workbook
// whose only cell is A1.
void TsWorkbook::GetLastRowColIndex(uint32_t& ALastRow, uint32_t& ALastCol) const {
  ALastRow = 0;
  ALastCol = 0;
  for (const auto& s : FWorksheets) {
    ALastRow = std::max(ALastRow, s->GetLastRowIndex());
    ALastCol = std::max(ALastCol, s->GetLastColIndex());
  }
}
