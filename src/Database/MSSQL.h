#pragma once
// The SQL Server driver, through unixODBC and the driver registered as "ODBC Driver 17
// for SQL Server".
#include <cstdint>
#include <string>
#include <vector>

#include "Database/OdbcClient.h"

class TMSSQLConnection : public TOdbcConnectionBase {
 public:
  TMSSQLConnection(std::string AHost, int32_t APort, std::string AUser, std::string APassword,
                   std::string ADatabase);
  ~TMSSQLConnection() override;
  TMSSQLConnection(const TMSSQLConnection&) = delete;
  TMSSQLConnection& operator=(const TMSSQLConnection&) = delete;

  std::vector<std::string> GetTables() override;
  std::vector<std::string> GetColumns(const std::string& ATableName) override;
  std::string ConnectionText() const override;

 protected:
  std::string FHost, FUser, FPassword, FDatabase;
  int32_t FPort = 0;
};
