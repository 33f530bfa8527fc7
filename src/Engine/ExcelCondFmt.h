#pragma once
// The conditional formatting of a workbook template, which the workbook model does not
// read, and the other blocks of a sheet part carried over the same way: raw blocks
// found in the template's parts, made to stand alone, and moved with every row or
// column insertion (ExcelCarryOver captures them and hands them to the writer).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Spreadsheet/FormulaRefShifter.h"

struct TCondFmtInfo {
  std::string SheetName;
  std::string XML;  // one "<conditionalFormatting" ... "</conditionalFormatting>" element
};

namespace ExcelCondFmt {
// Every element of the qualified name AQName ("conditionalFormatting",
// "x:autoFilter") of a part, start to end tag (or the self-closing tag), in order; the
// search stops at an opening without a closing tag.
std::vector<std::string> FindElements(std::string_view APart, std::string_view AQName);
// Every "<conditionalFormatting" ... first "</conditionalFormatting>" block of a sheet
// part, in order; the search stops at an opening without a closing tag.
std::vector<std::string> FindBlocks(std::string_view APart);
// The prefixes under which a sheet part's root holds the main namespace's elements:
// the root's own prefix ("" for none) and every other prefix the root binds to it.
std::vector<std::string> MainPrefixes(std::string_view APart);
// The "<dxfs" ... "</dxfs>" element of a styles part, or empty.
std::string FindDxfs(std::string_view AStyles);
// The block with every namespace prefix it uses declared on its own first element,
// the declarations taken from the sheet part's root element. Empty (and AMissing set
// to the prefix) when a prefix is declared nowhere.
std::string DeclareRootPrefixes(std::string_view ABlock, std::string_view APart, std::string& AMissing);
// The block of sheet AOwnSheet after an insertion: its areas ("sqref" and "ref"
// attributes) move (and grow) as ranges, and the references in its rules' and
// validations' formulas ("formula", "formula1", "formula2" and "cfvo" values) as cell
// formulas' references do (ShiftAreaReferences, ShiftFormulaReferences). Conditional
// formats, data validations and auto-filters go through it. AOffSheet is set when an
// area would leave the sheet.
std::string ShiftBlock(std::string_view ABlock, std::string_view AOwnSheet, const TRefInsertion& AIns,
                       bool* AOffSheet = nullptr);
}  // namespace ExcelCondFmt
