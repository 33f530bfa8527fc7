#pragma once
// The temporary copy through which a workbook whose path is not plain ASCII is opened:
// the spreadsheet reader is only ever handed plain paths.
#include <string>

// Copies ASource byte for byte to a new "xlsx_" + GUID + ".xlsx" file of the system
// temporary folder, created exclusively and readable by the owner alone. Empty text
// when no copy could be made (nothing is left behind then).
std::string MakeTempWorkbookCopy(const std::string& ASource);
// Deletes the copy; nothing for an empty path.
void DeleteTempWorkbookCopy(const std::string& APath);
