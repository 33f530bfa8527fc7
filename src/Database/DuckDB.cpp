/*
 * Describes a DuckDB database file to the shared ODBC base: the connection string names the
 * registered driver and the file, and the two catalogue calls list the main schema's base tables
 * and a table's columns in column order.
 */
#include "Database/DuckDB.h"

TDuckDBConnection::TDuckDBConnection(std::string AFilePath)
    : TOdbcConnectionBase({}, false, "DuckDB connection failed: "), FFilePath(std::move(AFilePath)) {}

TDuckDBConnection::~TDuckDBConnection() { Close(); }

std::string TDuckDBConnection::ConnectionText() const {
  // A path holding ';', '{', '}' or '=' is wrapped in braces by OdbcAttrValue.
  return "Driver={DuckDB ODBC Driver};Database=" + OdbcAttrValue(FFilePath);
}

std::vector<std::string> TDuckDBConnection::GetTables() {
  return CatalogueList(
      "SELECT table_name FROM information_schema.tables WHERE table_schema = 'main' AND table_type = 'BASE TABLE' "
      "ORDER BY table_name");
}

std::vector<std::string> TDuckDBConnection::GetColumns(const std::string& ATableName) {
  // The name is bound, never pasted into the SQL.
  return CatalogueList(
      "SELECT column_name FROM information_schema.columns WHERE table_name = ? AND table_schema = 'main' "
      "ORDER BY ordinal_position",
      {ATableName});
}
