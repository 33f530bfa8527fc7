#pragma once
// Records and enumerations of the in-memory workbook model: cells, cell formats,
// fonts, row and column records, comments, hyperlinks, merged ranges and the page
// layout. Rows and columns are 0-based everywhere.
#include <array>
#include <initializer_list>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include "Base/Errors.h"

class TsWorksheet;
class TsWorkbook;

// A set of enumeration values kept as bits, the way the model's flag sets are used:
// Has, Include, Exclude and plain comparison.
template <class E, class Bits = uint32_t>
class TsSet {
 public:
  constexpr TsSet() = default;
  constexpr TsSet(std::initializer_list<E> AValues) {
    for (E v : AValues) Include(v);
  }
  constexpr bool Has(E AValue) const { return (FBits & Bit(AValue)) != 0; }
  constexpr TsSet& Include(E AValue) { FBits |= Bit(AValue); return *this; }
  constexpr TsSet& Exclude(E AValue) { FBits &= ~Bit(AValue); return *this; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr Bits Raw() const { return FBits; }
  static constexpr TsSet FromRaw(Bits ABits) { TsSet s; s.FBits = ABits; return s; }
  constexpr TsSet operator|(TsSet AOther) const { return FromRaw(FBits | AOther.FBits); }
  constexpr TsSet operator&(TsSet AOther) const { return FromRaw(FBits & AOther.FBits); }
  constexpr bool operator==(const TsSet&) const = default;

 private:
  static constexpr Bits Bit(E AValue) { return Bits(Bits(1) << unsigned(AValue)); }
  Bits FBits = 0;
};

// Text that costs one pointer while empty: formula texts are rare among cells, so a
// full string per cell would be wasted. Reads as a const std::string&.
class TsText {
 public:
  TsText() = default;
  TsText(std::string_view AText) { Assign(AText); }
  TsText(const char* AText) { Assign(AText ? std::string_view(AText) : std::string_view()); }
  TsText(const std::string& AText) { Assign(AText); }
  TsText(const TsText& AOther) { Assign(AOther.str()); }
  TsText(TsText&&) noexcept = default;
  TsText& operator=(const TsText& AOther) { if (this != &AOther) Assign(AOther.str()); return *this; }
  TsText& operator=(TsText&&) noexcept = default;
  TsText& operator=(std::string_view AText) { Assign(AText); return *this; }
  TsText& operator=(const std::string& AText) { Assign(AText); return *this; }
  TsText& operator=(const char* AText) { Assign(AText ? std::string_view(AText) : std::string_view()); return *this; }

  const std::string& str() const { return FText ? *FText : Empty(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return !FText; }
  size_t size() const { return FText ? FText->size() : 0; }
  const char* c_str() const { return str().c_str(); }
  void clear() { FText.reset(); }

  friend bool operator==(const TsText& A, std::string_view B) { return A.str() == B; }
  friend bool operator==(const TsText& A, const TsText& B) { return A.str() == B.str(); }
  friend bool operator==(const TsText& A, const char* B) { return A.str() == std::string_view(B); }

 private:
  void Assign(std::string_view AText) {
    if (AText.empty()) FText.reset();
    else FText = std::make_unique<std::string>(AText);
  }
  static const std::string& Empty() { static const std::string s; return s; }
  std::unique_ptr<std::string> FText;
};

// ---- Colours: $00BBGGRR, red in the low byte.
using TsColor = uint32_t;
constexpr TsColor scBlack = 0x000000;
constexpr TsColor scWhite = 0xFFFFFF;
constexpr TsColor scRed = 0x0000FF;
constexpr TsColor scGreen = 0x00FF00;
constexpr TsColor scBlue = 0xFF0000;
constexpr TsColor scTransparent = 0x20000000;
constexpr TsColor scNotDefined = 0x40000000;
constexpr TsColor scPaletteIndexMask = 0x80000000;  // bit 31: a palette index in the low 24 bits

// ---- Cells.
enum TCellContentType : uint8_t {
  cctEmpty, cctFormula, cctNumber, cctUTF8String, cctDateTime, cctBool, cctError
};

enum TsErrorValue : uint8_t {
  errOK, errEmptyIntersection, errDivideByZero, errWrongType, errIllegalRef,
  errWrongName, errOverflow, errArgError, errFormulaNotSupported
};

enum TsCellFlag : uint8_t { cfCalculating, cfCalculated, cfHasComment, cfHyperlink, cfMerged };
using TsCellFlags = TsSet<TsCellFlag, uint8_t>;

struct TCell {
  uint32_t Row = 0;
  uint32_t Col = 0;
  TsWorksheet* Worksheet = nullptr;
  TsCellFlags Flags;
  TCellContentType ContentType = cctEmpty;
  // A formula cell read from a file: the type of its cached result (cctEmpty: none),
  // so that the writer puts it out as what it is.
  TCellContentType FormulaResultType = cctEmpty;
  int32_t FormatIndex = 0;  // into the workbook's cell-format list; 0 is the default format
  // The value of number, date, boolean and error cells: the four share one place.
  union {
    double NumberValue = 0;
    double DateTimeValue;  // days from 30 December 1899, the time of day as fraction
    bool BoolValue;
    TsErrorValue ErrorValue;
  };
  std::string UTF8StringValue;
  TsText FormulaValue;  // without the leading "="
  // An array formula read from a file: the range it fills (written back as read).
  TsText FormulaArrayRef;
};
using PCell = TCell*;

// ---- Formats.
enum TsUsedFormattingField : uint8_t {
  uffTextRotation, uffFont, uffBorder, uffBackground, uffNumberFormat, uffWordWrap,
  uffHorAlign, uffVertAlign, uffShrinkToFit
};
using TsUsedFormattingFields = TsSet<TsUsedFormattingField, uint16_t>;

enum TsTextRotation : uint8_t {
  trHorizontal, rt90DegreeClockwiseRotation, rt90DegreeCounterClockwiseRotation, rtStacked
};
enum TsHorAlignment : uint8_t { haDefault, haLeft, haCenter, haRight };
enum TsVertAlignment : uint8_t { vaDefault, vaTop, vaCenter, vaBottom };
enum TsCellBorder : uint8_t { cbNorth, cbWest, cbEast, cbSouth, cbDiagUp, cbDiagDown };
using TsCellBorders = TsSet<TsCellBorder, uint8_t>;
enum TsLineStyle : uint8_t { lsThin, lsMedium, lsDashed, lsDotted, lsThick, lsDouble, lsHair };

struct TsCellBorderStyle {
  TsLineStyle LineStyle = lsThin;
  TsColor Color = scBlack;
  bool operator==(const TsCellBorderStyle&) const = default;
};
using TsCellBorderStyles = std::array<TsCellBorderStyle, 6>;

enum TsFillStyle : uint8_t {
  fsNoFill, fsSolidFill, fsGray75, fsGray50, fsGray25, fsGray12, fsGray6, fsStripeHor,
  fsStripeVert, fsStripeDiagUp, fsStripeDiagDown, fsThinStripeHor, fsThinStripeVert,
  fsThinStripeDiagUp, fsThinStripeDiagDown, fsHatchDiag, fsThinHatchDiag, fsThickHatchDiag,
  fsThinHatchHor
};

struct TsFillPattern {
  TsFillStyle Style = fsNoFill;
  TsColor FgColor = scTransparent;
  TsColor BgColor = scTransparent;
};

enum TsNumberFormat : uint8_t {
  nfGeneral, nfFixed, nfFixedTh, nfExp, nfPercentage, nfFraction, nfCurrency, nfCurrencyRed,
  nfShortDateTime, nfShortDate, nfLongDate, nfShortTime, nfLongTime, nfShortTimeAM,
  nfLongTimeAM, nfDayMonth, nfMonthYear, nfTimeInterval, nfCustom
};

// A fresh record (InitFormatRecord) has exactly these defaults.
struct TsCellFormat {
  std::string Name;  // style name, not compared
  int32_t ID = 0;    // identifier a reader gives the record, not compared
  TsUsedFormattingFields UsedFormattingFields;
  int32_t FontIndex = 0;
  TsTextRotation TextRotation = trHorizontal;
  TsHorAlignment HorAlignment = haDefault;
  TsVertAlignment VertAlignment = vaDefault;
  TsCellBorders Border;
  TsCellBorderStyles BorderStyles{};
  TsFillPattern Background;
  int32_t NumberFormatIndex = -1;  // into the workbook's number-format list, -1 for none
  TsNumberFormat NumberFormat = nfGeneral;
  std::string NumberFormatStr;
};
using PsCellFormat = TsCellFormat*;

// ---- Fonts.
enum TsFontStyle : uint8_t { fssBold, fssItalic, fssStrikeOut, fssUnderline };
using TsFontStyles = TsSet<TsFontStyle, uint8_t>;

class TsFont {
 public:
  TsFont() = default;
  TsFont(std::string AFontName, float ASize, TsFontStyles AStyle, TsColor AColor)
      : FontName(std::move(AFontName)), Size(ASize), Style(AStyle), Color(AColor) {}
  std::string FontName;
  float Size = 10;  // points
  TsFontStyles Style;
  TsColor Color = scBlack;
};

// ---- Row and column records; a record exists only where something was set.
struct TRow {
  uint32_t Row = 0;
  float Height = 0;  // lines of the workbook's default font
  bool Hidden = false;
};
using PRow = TRow*;

struct TCol {
  uint32_t Col = 0;
  float Width = 0;  // characters
  bool Hidden = false;
  int32_t Style = 0;  // the column's cell format (workbook index); 0 for none
};
using PCol = TCol*;

// ---- Comments, hyperlinks, ranges.
struct TsComment {
  uint32_t Row = 0;
  uint32_t Col = 0;
  std::string Text;
};
using PsComment = TsComment*;

struct TsHyperlink {
  uint32_t Row = 0;
  uint32_t Col = 0;
  std::string Target;  // whatever follows its first "#" is a bookmark
  std::string Tooltip;
};
using PsHyperlink = TsHyperlink*;

// Stored with its corners as given, keyed by (Row1, Col1).
struct TsCellRange {
  uint32_t Row1 = 0;
  uint32_t Col1 = 0;
  uint32_t Row2 = 0;
  uint32_t Col2 = 0;
  bool operator==(const TsCellRange&) const = default;
};
using PsCellRange = TsCellRange*;

// ---- Page layout, carried to the writer.
enum TsPageOrientation : uint8_t { spoPortrait, spoLandscape };
enum TsPrintOption : uint8_t {
  poPrintGridLines, poPrintHeaders, poPrintPagesByRows, poMonochrome, poDraftQuality,
  poPrintCellComments, poDefaultOrientation, poUseStartPageNumber, poCommentsAtEnd,
  poHorCentered, poVertCentered, poDifferentOddEven, poDifferentFirst, poFitPages
};
using TsPrintOptions = TsSet<TsPrintOption, uint16_t>;

struct TsPageLayout {
  TsPageOrientation Orientation = spoPortrait;
  double PageWidth = 210;  // millimetres
  double PageHeight = 297;
  double LeftMargin = 17.78;
  double RightMargin = 17.78;
  double TopMargin = 20.000000005;
  double BottomMargin = 20.000000005;
  double HeaderMargin = 7.62;
  double FooterMargin = 7.62;
  int32_t StartPageNumber = 1;
  int32_t ScalingFactor = 100;
  int32_t FitWidthToPages = 0;
  int32_t FitHeightToPages = 0;
  int32_t Copies = 1;
  TsPrintOptions Options;
  std::array<std::string, 3> Headers;  // first page, odd pages, even pages
  std::array<std::string, 3> Footers;
};

// ---- Sheets and workbooks.
enum TsSheetOption : uint8_t { soShowGridLines, soShowHeaders, soHasFrozenPanes };
using TsSheetOptions = TsSet<TsSheetOption, uint8_t>;

enum TsSpreadsheetFormat : uint8_t {
  sfExcel2, sfExcel5, sfExcel8, sfOOXML, sfOpenDocument, sfCSV, sfWikiTable_Pipes,
  sfWikiTable_WikiMedia
};

enum TsWorkbookOption : uint8_t {
  boVirtualMode, boBufStream, boAutoCalc, boCalcBeforeSaving, boReadFormulas
};
using TsWorkbookOptions = TsSet<TsWorkbookOption, uint8_t>;

enum TsReadWriteFlag : uint8_t { rwfNormal, rwfRead, rwfWrite };

// Reference flags: a flag present means that coordinate is relative (no "$").
enum TsRelFlag : uint8_t { rfRelRow, rfRelCol, rfRelRow2, rfRelCol2 };
using TsRelFlags = TsSet<TsRelFlag, uint8_t>;
constexpr TsRelFlags rfAllRel{rfRelRow, rfRelCol, rfRelRow2, rfRelCol2};

constexpr uint32_t UNASSIGNED_ROW_COL_INDEX = 0xFFFFFFFF;
