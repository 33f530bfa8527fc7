#pragma once
// Writing what an editor previewed: a grid of texts as an .xlsx workbook, or a text as
// a plain UTF-8 file. Any thread; nothing process-wide is changed.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Database/DataSet.h"

// Column headers and rows of texts (a NULL reads as empty text).
struct TTextGrid {
  std::vector<std::string> Header;
  std::vector<std::vector<std::string>> Rows;
  bool MoreRows = false;  // the result it was read from had rows beyond these
  // The result the texts were read from (its record r is row r), whose fields' kinds
  // type the exported cells; none for a grid made of texts alone.
  std::shared_ptr<const TDataSet> Source;
};

// A new workbook with one sheet "Data": row 0 the headers as text, then one row per
// grid row. Each cell is typed as a report cell of its value: by its field's kind in
// Source first (TypedFieldValue: a number field's "5E-5" is a number, a date field's
// value a date), else a number where the text reads as one (ReadCellNumber: a code
// such as "007" or "+5" and an 18-digit id stay text), else text. Overwrites the file;
// throws what the spreadsheet writer throws.
void ExportGridToExcel(const std::string& APath, const TTextGrid& AGrid);

// The text's lines, each ended by "\n", as UTF-8 without a byte-order mark (CR LF,
// CR and LF all end a line). Replaces the file at once; throws std::runtime_error
// naming the file when it cannot be written.
void ExportTextFile(const std::string& APath, std::string_view AText);
