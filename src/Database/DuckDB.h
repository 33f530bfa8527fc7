#pragma once
// The DuckDB driver, through unixODBC and the driver registered as "DuckDB ODBC Driver".
#include <string>
#include <vector>

#include "Database/OdbcClient.h"

class TDuckDBConnection : public TOdbcConnectionBase {
 public:
  explicit TDuckDBConnection(std::string AFilePath);
  ~TDuckDBConnection() override;
  TDuckDBConnection(const TDuckDBConnection&) = delete;
  TDuckDBConnection& operator=(const TDuckDBConnection&) = delete;

  std::vector<std::string> GetTables() override;
  std::vector<std::string> GetColumns(const std::string& ATableName) override;
  std::string ConnectionText() const override;

 protected:
  std::string FFilePath;
};
