#pragma once
// The SQLite ODBC driver registered under the names the SQL Server and DuckDB drivers
// ask for, in a private odbcinst.ini.
#include <cstdlib>

#include "TestUtil.h"

// The driver manager reads its configuration path once per process, so one private
// odbcinst.ini serves every test of the process.
inline void RegisterStandInDrivers() {
  static TTempDir dir;
  static bool done = [] {
    dir.Write("odbcinst.ini",
              "[ODBC Driver 17 for SQL Server]\nDescription=stand-in\nDriver=" SQLITE_ODBC_DRIVER
              "\n\n[DuckDB ODBC Driver]\nDescription=stand-in\nDriver=" SQLITE_ODBC_DRIVER "\n");
    dir.Write("odbc.ini", "");
    setenv("ODBCSYSINI", dir.Path().c_str(), 1);
    setenv("ODBCINI", dir.File("odbc.ini").c_str(), 1);
    return true;
  }();
  (void)done;
}
