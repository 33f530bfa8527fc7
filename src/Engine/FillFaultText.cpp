/*
 * Turns a fill error into the text the user sees. Marker errors and a fill past a sheet's last row
 * or column are worded through translation keys chosen by their reason; every other reason and
 * exception type falls through to its own what() text.
 */
#include "Engine/FillFaultText.h"

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Core/Translator.h"
#include "Spreadsheet/FormulaRefShifter.h"
#include "Spreadsheet/SpreadUtils.h"

namespace {

// A value is quoted at most this long: a whole text column's cell can be kilobytes.
constexpr size_t kQuotedBytes = 80;

// The text first goes through ShowableText; when that is longer than 80 bytes, Utf8TruncateBytes
// cuts it to 80 and "..." is appended.
std::string Quoted(const std::string& AText) {
  std::string shown = StrUtils::ShowableText(AText);
  if (shown.size() <= kQuotedBytes) return shown;
  return std::string(StrUtils::Utf8TruncateBytes(shown, kQuotedBytes)) + "...";
}

}  // namespace

std::string FillFaultText(const std::exception& AError) {
  if (const auto* marker = dynamic_cast<const EMarkerError*>(&AError)) {
    switch (marker->Reason) {
      case EMarkerError::mrNotNumber: return TF("fill.why.notNumber", {Quoted(marker->Holder)});
      case EMarkerError::mrBinaryNotNumber: return T("fill.why.binaryNotNumber");
      case EMarkerError::mrDuplicateField: return TF("fill.why.duplicateField", {Quoted(marker->Holder)});
      case EMarkerError::mrBadPattern: return TF("fill.why.badPattern", {Quoted(marker->Holder)});
      case EMarkerError::mrFieldNotFound: return TF("fill.why.fieldNotFound", {Quoted(marker->Holder)});
      case EMarkerError::mrOther: break;
    }
  } else if (const auto* sheet = dynamic_cast<const ESpreadsheetError*>(&AError)) {
    switch (sheet->Reason) {
      case ESpreadsheetError::srPastLastRow:
        // Arguments are the sheet, its Count and SheetRowCount.
        return TF("fill.why.pastLastRow", {sheet->Sheet, int64_t(sheet->Count), int64_t(SheetRowCount)});
      case ESpreadsheetError::srPastLastColumn:
        return TF("fill.why.pastLastColumn", {sheet->Sheet, int64_t(sheet->Count), GetColString(SheetColCount - 1)});
      case ESpreadsheetError::srTooLarge:
      case ESpreadsheetError::srOther: break;
    }
  }
  return AError.what();
}
