#include "Database/DuckDB.h"

#include "Database/OdbcClient.h"

TDuckDBConnection::TDuckDBConnection(std::string AFilePath) : FFilePath(std::move(AFilePath)) {}

TDuckDBConnection::~TDuckDBConnection() { Close(); }

std::string TDuckDBConnection::ConnectionText() const {
  return "Driver={DuckDB ODBC Driver};Database=" + OdbcAttrValue(FFilePath);
}

bool TDuckDBConnection::Connect() {
  Close();
  auto conn = std::make_unique<TOdbcClient>();
  conn->Connect(ConnectionText(), {});
  FConn = std::move(conn);
  return true;
}

void TDuckDBConnection::Close() { FConn.reset(); }

bool TDuckDBConnection::IsConnected() const { return FConn && FConn->IsConnected(); }

TDataSetPtr TDuckDBConnection::ExecuteQuery(const std::string& ASQL) {
  const std::string sql = PrepareSQLText(ASQL);
  TDataSetPtr result;
  RunWithRetry(*this, [&] { result = FConn->Query(sql); });
  return result;
}

std::vector<std::string> TDuckDBConnection::GetTables() {
  return RunListWithRetry(*this, [&] {
    return FConn->Query(
        "SELECT table_name FROM information_schema.tables WHERE table_schema = 'main' AND table_type = 'BASE TABLE' "
        "ORDER BY table_name");
  });
}

std::vector<std::string> TDuckDBConnection::GetColumns(const std::string& ATableName) {
  const std::string sql = "SELECT column_name FROM information_schema.columns WHERE table_name = '" +
                          EscapeStringLiteral(ATableName) + "' AND table_schema = 'main' ORDER BY ordinal_position";
  return RunListWithRetry(*this, [&] { return FConn->Query(sql); });
}
