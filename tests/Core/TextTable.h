#pragma once
// Builds small text tables for the marker-language tests.
#include <string>
#include <vector>

#include "Database/DataSet.h"

// One text field per name; a cell "\x01" stays NULL. Positioned on the first record.
inline TDataSet TextTable(const std::vector<std::string>& fields,
                          const std::vector<std::vector<std::string>>& rows) {
  TDataSet ds;
  for (const auto& f : fields) ds.AddField(f, TFieldType::ftString, 255);
  for (const auto& r : rows) {
    ds.Append();
    for (size_t i = 0; i < r.size(); ++i)
      if (r[i] != "\x01") ds.SetText(int(i), r[i]);
  }
  ds.First();
  return ds;
}
