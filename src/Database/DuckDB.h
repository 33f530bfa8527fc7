#pragma once
// The DuckDB driver, through unixODBC and the driver registered as "DuckDB ODBC Driver".
#include <memory>
#include <string>
#include <vector>

#include "Database/DBBase.h"

class TOdbcClient;

class TDuckDBConnection : public TDBConnectionBase {
 public:
  explicit TDuckDBConnection(std::string AFilePath);
  ~TDuckDBConnection() override;
  TDuckDBConnection(const TDuckDBConnection&) = delete;
  TDuckDBConnection& operator=(const TDuckDBConnection&) = delete;

  // Throws EDBError with the driver's message on failure.
  bool Connect() override;
  void Close() override;
  bool IsConnected() const override;
  // The SQL is sent trimmed, without trailing ";".
  TDataSetPtr ExecuteQuery(const std::string& ASQL) override;
  std::vector<std::string> GetTables() override;
  std::vector<std::string> GetColumns(const std::string& ATableName) override;

  std::string ConnectionText() const;

 protected:
  std::string FFilePath;
  std::unique_ptr<TOdbcClient> FConn;
};
