#pragma once
// The sort column and direction of a list page, its header captions, and their place
// in the view settings file: section "Sort", keys <prefix>"_Col" (integer, -1 =
// unsorted) and <prefix>"_Asc" ("1" ascending; any other value descending).
#include <cstdint>
#include <string>

struct TListSortState {
  int32_t Col = -1;
  bool Asc = true;

  // A click on the sorted column reverses the direction; on another column it sorts
  // by that one ascending.
  void ColumnClick(int32_t ACol);
  // The column's caption: AText, with " ▲" or " ▼" on the sorted column.
  std::string Caption(int32_t ACol, const std::string& AText) const;
};

// Errors while reading or writing the file are ignored: reading then leaves AState as it
// was, and a failed write changes nothing on disk.
void LoadSortState(const std::string& AIniFile, const std::string& AKeyPrefix, TListSortState& AState);
void SaveSortState(const std::string& AIniFile, const std::string& AKeyPrefix, const TListSortState& AState);
