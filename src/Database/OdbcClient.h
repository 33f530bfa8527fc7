#pragma once
// One ODBC connection and the statements run on it, shared by the SQL Server and DuckDB
// drivers. Text goes in and out as UTF-8 through the narrow ODBC calls; the connection
// runs in autocommit, and every statement handle is freed once its rows are copied.
#include <string>
#include <string_view>

#include "Database/DBBase.h"

class TOdbcClient {
 public:
  TOdbcClient() = default;
  ~TOdbcClient();
  TOdbcClient(const TOdbcClient&) = delete;
  TOdbcClient& operator=(const TOdbcClient&) = delete;

  // Connects without a prompt. Throws EDBError with the driver's diagnostics, in which
  // ASecret (the password) is masked.
  void Connect(const std::string& AConnText, std::string_view ASecret);
  void Disconnect() noexcept;
  bool IsConnected() const { return FConnected; }
  // One attempt at a row-returning statement (see RunWithRetry): EDBNotRun when nothing
  // reached the database, EDBError when it ran and failed.
  TDataSetPtr Query(const std::string& ASQL);
  // The SQLHDBC, for tests that cut the link under a driver.
  void* Handle() const { return FDbc; }

 private:
  void* FEnv = nullptr;
  void* FDbc = nullptr;
  bool FConnected = false;
  std::string FSecret;
};

// An ODBC attribute value: braced, with "}" doubled, when it holds ";", "{", "}" or "="
// or begins or ends with a blank; otherwise as it is.
std::string OdbcAttrValue(std::string_view AValue);
