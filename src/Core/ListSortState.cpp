/*
 * Sort state of a list page: clicks update the column and direction, captions mark the sorted
 * column, and the pair round-trips through an INI file with errors swallowed.
 */
#include "Core/ListSortState.h"

#include <exception>

#include "Base/IniFile.h"

void TListSortState::ColumnClick(int32_t ACol) {
  if (ACol == Col) {
    Asc = !Asc;
  } else {
    Col = ACol;
    Asc = true;
  }
}

std::string TListSortState::Caption(int32_t ACol, const std::string& AText) const {
  // Col -1 marks no column, whatever ACol is.
  if (Col < 0 || ACol != Col) return AText;
  return AText + (Asc ? " ▲" : " ▼");
}

void LoadSortState(const std::string& AIniFile, const std::string& AKeyPrefix, TListSortState& AState) {
  try {
    const TIniFile ini(AIniFile);
    const int32_t col = ini.ReadInteger("Sort", AKeyPrefix + "_Col", -1);
    const bool asc = ini.ReadString("Sort", AKeyPrefix + "_Asc", "1") == "1";
    // Both keys are read into locals first, so a throw between the reads leaves AState wholly
    // unchanged.
    AState.Col = col;
    AState.Asc = asc;
  } catch (const std::exception&) {
    // The sort state is a convenience: an unreadable file keeps the defaults.
  }
}

void SaveSortState(const std::string& AIniFile, const std::string& AKeyPrefix, const TListSortState& AState) {
  try {
    TIniFile ini(AIniFile);
    ini.WriteInteger("Sort", AKeyPrefix + "_Col", AState.Col);
    ini.WriteString("Sort", AKeyPrefix + "_Asc", AState.Asc ? "1" : "0");
    ini.UpdateFile();
  } catch (const std::exception&) {
    // Not saving the sort order never stops the page.
  }
}
