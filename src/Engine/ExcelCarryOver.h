#pragma once
// What a workbook template holds that the workbook model does not read, carried into
// the report: conditional formats with their differential formats, data validations,
// the auto-filter, sheet protection and page breaks of each sheet, every defined name
// (print titles and print areas among them), the drawings (pictures, charts), tables,
// header and footer pictures, background pictures, form controls and printer settings
// of each sheet, chart sheets, and the workbook's theme, value metadata and rich values
// (pictures in cells), feature properties (checkboxes) and the document properties,
// with all the parts, relationships, content types and media they reach. Every other
// part is named in Unkept, and so is every extension of a sheet part (what newer
// versions keep in the sheet's extension list: sparklines and more). Everything is
// captured from the template's parts in memory when it is opened, moved with every
// insertion of rows or columns as formulas move, and handed to the writer as arguments
// of the save. Sheet parts are matched to sheets through
// the workbook's relationships, as the reader matches them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Engine/ExcelCondFmt.h"

struct TsXlsxSplice;
class TZipReader;

namespace ExcelCarryOver {

// How deep carried XML may nest. Real drawings, charts and blocks stay within a few
// dozen levels; readers of the report (and XML libraries by default) stop at 256.
constexpr size_t KMaxCarriedDepth = 256;

// A defined name of the workbook part: its attributes as the template has them (name,
// localSheetId, hidden, ...), its formula as plain text and the 0-based sheet it is
// local to (-1 for the workbook).
struct TDefinedName {
  std::vector<std::pair<std::string, std::string>> Attrs;
  std::string Text;
  int32_t LocalSheet = -1;
};

// A part carried whole. Drawings, charts, tables, legacy drawings of controls and
// control properties are moved by insertions: the anchors of a drawing or legacy
// drawing and a table's range on its own sheet's, the cell references of a chart or
// control on every sheet's (they may read any sheet); pictures and relationship parts
// stay as they are.
struct TPart {
  enum TKind { pkOther, pkDrawing, pkChart, pkTable, pkLegacyDrawing, pkControl };
  std::string Path;         // package path, "xl/drawings/drawing1.xml"
  std::string ContentType;  // empty for relationship parts
  bool ByExtension = false;  // typed by its extension's default in the template
  std::string Data;
  TKind Kind = pkOther;
  int32_t Sheet = -1;     // drawings, tables, legacy drawings, controls: the 0-based sheet that holds them
  std::string SheetName;  // that sheet's name (unqualified references read it)
};

// A relationship of a carried part: its id, its type and the package path of its target.
struct TRel {
  std::string Id, Type, Path;
};

// The blocks of one sheet part, as they stand in the template (with the namespace
// prefixes they use declared on them), and the parts it refers to.
struct TSheetBlocks {
  std::string SheetProtection, AutoFilter, DataValidations, RowBreaks, ColBreaks;
  std::string Drawing;              // package path of the sheet's drawing, or empty
  std::vector<std::string> Tables;  // package paths of its tables
  // The blocks that name parts by relationship ids of Rels: the header and footer
  // pictures' legacy drawing, the background picture, the form controls.
  std::string LegacyDrawingHF, Picture, Controls;
  std::string LegacyDrawingRel;  // a legacy drawing with controls (not notes alone), or empty
  std::string PageSetupRel;      // the printer settings, or empty
  std::vector<TRel> Rels;
  std::string ChartSheet;  // package path of the chart sheet at this position, or empty
};

// What of the template the report does not carry: a part, with its package path and
// the sheet that refers to it (empty for the workbook), or an extension of a sheet
// part (its sparklines, its newer conditional formats or data validations, any other
// one), with the extension's uri.
// A part or block that could not be taken says why: it is damaged (a bad checksum, a
// cut entry), larger than the package limits allow, compressed beyond the ratio they
// allow, nested deeper than KMaxCarriedDepth, or the capture failed as a whole (Detail
// says how); a part that uses a part the template lacks (Detail: that part), whose
// relationships could not be carried (Detail: their part), or that only a part left
// out used (Detail: that part).
// An element of a carried part (a picture of a drawing) left out alone, because a part
// it uses is not in the template, is ukElement: Part is the part that holds it, Detail
// the missing part, Element its name.
struct TUnkept {
  enum TKind { ukPart, ukSparklines, ukCondFmts, ukValidations, ukExtension, ukBlock, ukElement };
  enum TWhy { uwNone, uwDamaged, uwTooLarge, uwTooDeep, uwFailed, uwTooCompressed, uwNeedsMissing, uwRelsUnkept,
              uwUserUnkept };
  std::string Part, Sheet;  // Part: the package path, the extension's uri or the block's element
  TKind Kind = ukPart;
  TWhy Why = uwNone;
  std::string Detail = {};
  std::string Element = {};
};

struct TCarryOver {
  std::vector<TCondFmtInfo> CondFmts;  // in the order of the sheets and their blocks
  std::string DxfsXml;                 // the styles part's differential formats, or empty
  std::vector<TSheetBlocks> Sheets;    // by 0-based sheet position
  std::vector<TDefinedName> DefinedNames;
  std::vector<TPart> Parts;
  // Relationships of the workbook part and of the package to carried parts.
  std::vector<TRel> WorkbookRels, PackageRels;
  // What the report leaves out, for the run's warnings.
  std::vector<TUnkept> Unkept;
  // The template holds a VBA project: a report cannot carry it.
  bool MacroEnabled = false;
};

// Everything above from the open package AZip (the one the cells were read from),
// each sheet named by ASheetName (0-based position). What cannot be carried (a block
// whose namespace prefix is declared nowhere, pivot tables, external links and names
// that refer to them) is left out with a line to ATrace, and every part, block and
// sheet extension left out is in Unkept, with the reason when it could not be read.
// No relationship of a carried part is left pointing at a part that is not carried.
// Never raises: a capture that fails names every part it leaves out.
TCarryOver Capture(TZipReader& AZip, const std::function<std::string(int)>& ASheetName,
                   const std::function<void(const std::string&)>& ATrace);

// True when the insertion AIns on the sheet at position ASheet would push one of its
// carried areas (conditional formats, validations, the auto-filter) or the anchor of
// one of its drawings, controls or legacy drawing shapes off the sheet.
bool WouldLeaveSheet(const TCarryOver& ACarry, int32_t ASheet, const TRefInsertion& AIns);

// The carried blocks after the insertion AIns on the sheet at position ASheet.
void Shift(TCarryOver& ACarry, int32_t ASheet, const TRefInsertion& AIns);

// The reference text (a formula, a defined name, a chart series, a table's range)
// after such an insertion, unqualified references read as AOwnSheet's. Carried
// references move through the one rule of cell formulas (ShiftFormulaReferences, with
// its growth under an expanded row).
std::string MoveReferences(std::string_view AText, std::string_view AOwnSheet, const TRefInsertion& AIns);

// The writer's arguments for a workbook of ASheetNames (in sheet order).
TsXlsxSplice Splice(const TCarryOver& ACarry, const std::vector<std::string>& ASheetNames);

}  // namespace ExcelCarryOver
