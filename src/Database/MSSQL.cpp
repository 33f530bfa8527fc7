/*
 * Describes a SQL Server database to the shared ODBC base, which handles the connect, queries and
 * retries. The password goes to the base as the secret to redact from error texts, and text
 * parameters are bound wide. The connection string is built from host, port, database, user and
 * password.
 */
#include "Database/MSSQL.h"

#include "Base/StrUtils.h"

// Text parameters go wide, so a Chinese table name is compared without a code page.
TMSSQLConnection::TMSSQLConnection(std::string AHost, int32_t APort, std::string AUser, std::string APassword,
                                   std::string ADatabase)
    : TOdbcConnectionBase(APassword, true, "SQL Server connection failed: "),
      FHost(std::move(AHost)),
      FUser(std::move(AUser)),
      FPassword(std::move(APassword)),
      FDatabase(std::move(ADatabase)),
      FPort(APort) {}

TMSSQLConnection::~TMSSQLConnection() { Close(); }

std::string TMSSQLConnection::ConnectionText() const {
  std::string server = FHost;
  // A port of 1 or more follows a comma: host "db" and port 1433 give "db,1433". Zero or less
  // leaves the host alone.
  if (FPort >= 1) server += "," + StrUtils::IntToStr(FPort);
  // Each value goes through OdbcAttrValue, so a password holding ';' is braced instead of ending
  // its attribute.
  return "Driver=ODBC Driver 17 for SQL Server;Server=" + OdbcAttrValue(server) +
         ";Database=" + OdbcAttrValue(FDatabase) + ";UID=" + OdbcAttrValue(FUser) +
         ";PWD=" + OdbcAttrValue(FPassword);
}

std::vector<std::string> TMSSQLConnection::GetTables() {
  return CatalogueList(
      "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE' ORDER BY TABLE_NAME");
}

std::vector<std::string> TMSSQLConnection::GetColumns(const std::string& ATableName) {
  // The name is bound, never pasted into the SQL.
  return CatalogueList(
      "SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
      {ATableName});
}
