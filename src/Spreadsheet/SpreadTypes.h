#pragma once
// Records and enumerations of the in-memory workbook model: cells, cell formats,
// fonts, row and column records, comments, hyperlinks, merged ranges and the page
// layout. Rows and columns are 0-based everywhere.
#include <array>
#include <atomic>
#include <cstring>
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

// A cell's formula text and, for an array formula read from a file, the range it
// fills (written back as read). Both are rare among cells, so they cost one pointer
// while there is no formula. Reads as the formula's const std::string&; an empty
// formula drops the range too.
class TsFormulaText {
 public:
  TsFormulaText() = default;
  TsFormulaText(std::string_view AText) { Assign(AText); }
  TsFormulaText(const char* AText) { Assign(AText ? std::string_view(AText) : std::string_view()); }
  TsFormulaText(const std::string& AText) { Assign(AText); }
  TsFormulaText(const TsFormulaText& AOther) { *this = AOther; }
  TsFormulaText(TsFormulaText&&) noexcept = default;
  TsFormulaText& operator=(const TsFormulaText& AOther) {
    if (this != &AOther) FRep = AOther.FRep ? std::make_unique<TRep>(*AOther.FRep) : nullptr;
    return *this;
  }
  TsFormulaText& operator=(TsFormulaText&&) noexcept = default;
  TsFormulaText& operator=(std::string_view AText) { Assign(AText); return *this; }
  TsFormulaText& operator=(const std::string& AText) { Assign(AText); return *this; }
  TsFormulaText& operator=(const char* AText) { Assign(AText ? std::string_view(AText) : std::string_view()); return *this; }

  const std::string& str() const { return FRep ? FRep->Text : Empty(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return !FRep; }
  size_t size() const { return FRep ? FRep->Text.size() : 0; }
  const char* c_str() const { return str().c_str(); }
  void clear() { FRep.reset(); }
  // The range an array formula fills; kept only beside a formula.
  const std::string& ArrayRef() const { return FRep ? FRep->ArrayRef : Empty(); }
  void SetArrayRef(std::string_view ARef) {
    if (FRep) FRep->ArrayRef = ARef;
  }
  // How many of the workbook's recorded insertions the text already follows (see
  // MoveFormula); a text assigned follows none until its writer says otherwise.
  uint32_t Moved() const { return FRep ? FRep->Moved : 0; }
  void SetMoved(uint32_t ARuns) {
    if (FRep) FRep->Moved = ARuns;
  }

  friend bool operator==(const TsFormulaText& A, std::string_view B) { return A.str() == B; }
  friend bool operator==(const TsFormulaText& A, const TsFormulaText& B) { return A.str() == B.str(); }
  friend bool operator==(const TsFormulaText& A, const char* B) { return A.str() == std::string_view(B); }

 private:
  struct TRep {
    std::string Text, ArrayRef;
    uint32_t Moved = 0;
  };
  void Assign(std::string_view AText) {
    if (AText.empty()) {
      FRep.reset();
    } else if (FRep) {
      FRep->Text = AText;
      FRep->Moved = 0;
    } else {
      FRep = std::make_unique<TRep>(TRep{std::string(AText), {}, 0});
    }
  }
  static const std::string& Empty() { static const std::string s; return s; }
  std::unique_ptr<TRep> FRep;
};

// A cell's text, shared by copying: every cell holding one shared string of a file
// points to the one string, which never changes once made (writing another text
// makes a new one). Costs one pointer while empty. Reads as a const std::string&.
class TsCellText {
 public:
  TsCellText() = default;
  explicit TsCellText(std::string_view AText) { Assign(AText); }
  explicit TsCellText(const std::string& AText) { Assign(AText); }
  explicit TsCellText(const char* AText) { Assign(AText ? std::string_view(AText) : std::string_view()); }
  TsCellText(const TsCellText& AOther) noexcept : FRep(AOther.FRep) { AddRef(); }
  TsCellText(TsCellText&& AOther) noexcept : FRep(AOther.FRep) { AOther.FRep = nullptr; }
  ~TsCellText() { Release(); }
  TsCellText& operator=(const TsCellText& AOther) noexcept {
    if (FRep != AOther.FRep) {
      Release();
      FRep = AOther.FRep;
      AddRef();
    }
    return *this;
  }
  TsCellText& operator=(TsCellText&& AOther) noexcept {
    if (this != &AOther) {
      Release();
      FRep = AOther.FRep;
      AOther.FRep = nullptr;
    }
    return *this;
  }
  TsCellText& operator=(std::string_view AText) { Assign(AText); return *this; }
  TsCellText& operator=(const std::string& AText) { Assign(AText); return *this; }
  TsCellText& operator=(const char* AText) { Assign(AText ? std::string_view(AText) : std::string_view()); return *this; }

  const std::string& str() const { return FRep ? FRep->Text : Empty(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  bool empty() const { return !FRep; }
  size_t size() const { return FRep ? FRep->Text.size() : 0; }
  const char* c_str() const { return str().c_str(); }
  void clear() { Release(); }
  // Two handles on the same string (not merely equal texts).
  bool SharesWith(const TsCellText& AOther) const { return FRep && FRep == AOther.FRep; }
  // A text with its runs of formatting as a file writes them (the children of its
  // "si" or "is" element): they go back into a file while a cell holds this text; any
  // other text written into the cell is plain. Empty runs make a plain text.
  static TsCellText WithRuns(std::string_view AText, std::string_view ARuns) {
    TsCellText t;
    if (ARuns.empty() || AText.empty()) {
      t.Assign(AText);
    } else {
      auto* rep = new TRichRep(AText);
      rep->Runs = ARuns;
      t.FRep = rep;
    }
    return t;
  }
  // The runs of a text made WithRuns, else empty.
  std::string_view Runs() const {
    return FRep && FRep->Rich ? std::string_view(static_cast<const TRichRep*>(FRep)->Runs) : std::string_view();
  }

  friend bool operator==(const TsCellText& A, std::string_view B) { return A.str() == B; }
  friend bool operator==(const TsCellText& A, const TsCellText& B) { return A.str() == B.str(); }
  friend bool operator==(const TsCellText& A, const std::string& B) { return A.str() == B; }
  friend bool operator==(const TsCellText& A, const char* B) { return A.str() == std::string_view(B); }

 private:
  friend class TsCellTextPool;
  struct TRep {
    explicit TRep(std::string_view AText, bool APooled = false) : Pooled(APooled), Text(AText) {}
    std::atomic<uint32_t> Refs{1};
    bool Pooled;  // made in a TsCellTextPool's chunk, given back there
    bool Rich = false;  // a TRichRep
    std::string Text;
  };
  struct TRichRep : TRep {
    explicit TRichRep(std::string_view AText) : TRep(AText) { Rich = true; }
    std::string Runs;
  };
  // Destroys a pooled string and gives its place back (CellTextCache.cpp).
  static void FreePooled(TRep* ARep) noexcept;
  void AddRef() const noexcept {
    if (FRep) FRep->Refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() noexcept {
    if (FRep && FRep->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      if (FRep->Pooled) FreePooled(FRep);
      else if (FRep->Rich) delete static_cast<TRichRep*>(FRep);
      else delete FRep;
    }
    FRep = nullptr;
  }
  void Assign(std::string_view AText) {
    TRep* rep = AText.empty() ? nullptr : new TRep(AText);
    Release();
    FRep = rep;
  }
  static const std::string& Empty() { static const std::string s; return s; }
  TRep* FRep = nullptr;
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

// Kept small: a report holds millions of them.
struct TCell {
  uint32_t Row = 0;
  uint32_t Col = 0;
  int32_t FormatIndex = 0;  // into the workbook's cell-format list; 0 is the default format
  TsCellFlags Flags;
  TCellContentType ContentType = cctEmpty;
  // A formula cell read from a file: the type of its cached result (cctEmpty: none),
  // so that the writer puts it out as what it is.
  TCellContentType FormulaResultType = cctEmpty;
  // Set when an error value stands for a rich value of the workbook (a picture in the
  // cell): its value-metadata index is kept beside the error (ValueMetaOf).
  bool HasValueMeta = false;
  // The value of number, date, boolean and error cells: the four share one place.
  union {
    double NumberValue = 0;
    double DateTimeValue;  // days from 30 December 1899, the time of day as fraction
    bool BoolValue;
    TsErrorValue ErrorValue;
  };
  TsCellText UTF8StringValue;
  TsFormulaText FormulaValue;  // without the leading "="; also an array formula's range
};
using PCell = TCell*;

// The value-metadata index ("vm" of the file, 1-based) of a cell whose error value
// stands for a rich value, or 0. An error needs one byte of the value's eight: the
// index takes the upper four, so the record stays as small as it is.
inline uint32_t ValueMetaOf(const TCell* ACell) {
  const bool error = ACell->ContentType == cctError ||
                     (ACell->ContentType == cctFormula && ACell->FormulaResultType == cctError);
  if (!ACell->HasValueMeta || !error) return 0;
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(&ACell->NumberValue) + 4, sizeof v);
  return v;
}
// Gives an error cell its value-metadata index (0: none).
inline void SetValueMeta(TCell* ACell, uint32_t AIndex) {
  ACell->HasValueMeta = AIndex != 0;
  std::memcpy(reinterpret_cast<char*>(&ACell->NumberValue) + 4, &AIndex, sizeof AIndex);
}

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
  // The file's own fill record ("<fill>" ... standing alone), written in place of one
  // made from the fields above, so that its colours keep their theme, tint, index or
  // "auto" as the file gives them. Empty for a fill made here; a change of the fill
  // empties it.
  std::string Xml;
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
  // The extensions of the file's record ("<extLst>" ... with the namespaces it uses
  // declared on it), kept as they are: a check box in the cell is one.
  std::string ExtLst;
  // The file's own border record and alignment element, standing alone, written in
  // place of ones made from the fields above: border colours keep their theme and
  // tint, and the alignment what the fields do not hold (any rotation, indent, vertical
  // text, justified or distributed text). Empty for a format made here.
  std::string BorderXml;
  std::string AlignmentXml;
  // The named cell style the format is based on: its position among the workbook's
  // style formats (TsWorkbook::StyleFormats), 0 for the first ("Normal").
  int32_t StyleIndex = 0;
};
using PsCellFormat = TsCellFormat*;

// The format record of a named cell style (a file's "cellStyleXfs" entry): what the
// style sets, and the attributes that say which of its parts apply (' applyFont="0"'
// ...), as the file writes them.
struct TsStyleFormat {
  TsCellFormat Format;
  std::string ApplyAttrs;
};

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
  // The file's own font record ("<font>" ... standing alone), written in place of one
  // made from the fields above: what the record leaves out (a name, a size) stays out,
  // and its colour keeps its theme and tint. Empty for a font made here.
  std::string Xml;
};

// ---- Row and column records; a record exists only where something was set.
struct TRow {
  uint32_t Row = 0;
  float Height = 0;  // lines of the workbook's default font
  bool Hidden = false;
};
using PRow = TRow*;

// A run of neighbouring columns Col..LastCol sharing one width and hidden flag: a
// file's column record spans many columns, and one record per column would make a
// span over the whole sheet cost 16,384 records.
struct TCol {
  uint32_t Col = 0;      // first column of the run
  uint32_t LastCol = 0;  // last column of the run (inclusive)
  float Width = 0;       // characters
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
