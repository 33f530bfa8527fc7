#pragma once
// The SQL Server driver, through unixODBC and the driver registered as "ODBC Driver 17
// for SQL Server".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Database/DBBase.h"

class TOdbcClient;

class TMSSQLConnection : public TDBConnectionBase {
 public:
  TMSSQLConnection(std::string AHost, int32_t APort, std::string AUser, std::string APassword,
                   std::string ADatabase);
  ~TMSSQLConnection() override;
  TMSSQLConnection(const TMSSQLConnection&) = delete;
  TMSSQLConnection& operator=(const TMSSQLConnection&) = delete;

  // Throws EDBError with the driver's message on failure.
  bool Connect() override;
  void Close() override;
  bool IsConnected() const override;
  // The SQL is sent trimmed, without trailing ";".
  TDataSetPtr ExecuteQuery(const std::string& ASQL) override;
  std::vector<std::string> GetTables() override;
  std::vector<std::string> GetColumns(const std::string& ATableName) override;

  // The ODBC connection text (it holds the password: never show or log it).
  std::string ConnectionText() const;

 protected:
  std::string FHost, FUser, FPassword, FDatabase;
  int32_t FPort = 0;
  std::unique_ptr<TOdbcClient> FConn;
};
