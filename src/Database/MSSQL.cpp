#include "Database/MSSQL.h"

#include "Core/StrUtils.h"
#include "Database/OdbcClient.h"

TMSSQLConnection::TMSSQLConnection(std::string AHost, int32_t APort, std::string AUser, std::string APassword,
                                   std::string ADatabase)
    : FHost(std::move(AHost)),
      FUser(std::move(AUser)),
      FPassword(std::move(APassword)),
      FDatabase(std::move(ADatabase)),
      FPort(APort) {}

TMSSQLConnection::~TMSSQLConnection() { Close(); }

std::string TMSSQLConnection::ConnectionText() const {
  std::string server = FHost;
  if (FPort >= 1) server += "," + StrUtils::IntToStr(FPort);
  return "Driver=ODBC Driver 17 for SQL Server;Server=" + OdbcAttrValue(server) +
         ";Database=" + OdbcAttrValue(FDatabase) + ";UID=" + OdbcAttrValue(FUser) +
         ";PWD=" + OdbcAttrValue(FPassword);
}

bool TMSSQLConnection::Connect() {
  Close();
  auto conn = std::make_unique<TOdbcClient>();
  conn->Connect(ConnectionText(), FPassword);
  FConn = std::move(conn);
  return true;
}

void TMSSQLConnection::Close() { FConn.reset(); }

bool TMSSQLConnection::IsConnected() const { return FConn && FConn->IsConnected(); }

TDataSetPtr TMSSQLConnection::ExecuteQuery(const std::string& ASQL) {
  const std::string sql = PrepareSQLText(ASQL);
  TDataSetPtr result;
  RunWithRetry(*this, [&] { result = FConn->Query(sql); });
  return result;
}

std::vector<std::string> TMSSQLConnection::GetTables() {
  return RunListWithRetry(*this, [&] {
    return FConn->Query(
        "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE' ORDER BY TABLE_NAME");
  });
}

std::vector<std::string> TMSSQLConnection::GetColumns(const std::string& ATableName) {
  const std::string sql = "SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = N'" +
                          EscapeStringLiteral(ATableName) + "' ORDER BY ORDINAL_POSITION";
  return RunListWithRetry(*this, [&] { return FConn->Query(sql); });
}
