#pragma once
// The Oracle driver, over the OCI layer (OciLib.h). Results are detached copies: one
// text field per column, at most 10000 rows and 4000 characters per value.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Database/DBBase.h"

namespace Oci {
struct TOciApi;
}

class TOracleConnection : public TDBConnectionBase {
 public:
  static constexpr size_t MaxRows = 10000;
  static constexpr size_t MaxChars = 4000;

  // ADatabase: a service name, optionally followed by "/" and a schema whose tables the
  // catalogue lists. APort is kept but not used (the service text can carry one).
  TOracleConnection(std::string AHost, int32_t APort, std::string AUser, std::string APassword,
                    std::string ADatabase);
  ~TOracleConnection() override;
  TOracleConnection(const TOracleConnection&) = delete;
  TOracleConnection& operator=(const TOracleConnection&) = delete;

  // Sets NLS_LANG for the whole process. Called once at start-up, before any connection
  // and before worker threads run (the environment is not thread-safe to change).
  static void InitEnvironment();

  // Throws EDBError with the client's message (or the missing-library message).
  bool Connect() override;
  void Close() override;
  bool IsConnected() const override;
  TDataSetPtr ExecuteQuery(const std::string& ASQL, size_t AMaxRows = 0) override;
  std::vector<std::string> GetTables() override;
  std::vector<std::string> GetColumns(const std::string& ATableName) override;

  // The text the client is given: the service part, prefixed with "//host/" when a host
  // is set.
  std::string ConnectText() const;
  // The schema part, upper-cased; empty when there is none.
  std::string Schema() const;

 private:
  TDataSetPtr Query(const std::string& ASQL, size_t AMaxRows = 0);
  std::string ErrorText() const;

  std::string FHost, FUser, FPassword, FDatabase;
  [[maybe_unused]] int32_t FPort = 0;
  const Oci::TOciApi* FApi = nullptr;  // the library this connection was opened with
  void* FEnv = nullptr;
  void* FErr = nullptr;
  void* FBreakErr = nullptr;  // the error handle of OCIBreak, which runs on another thread
  void* FSvc = nullptr;
};

// A fetched value as UTF-8 text: invalid byte sequences become U+FFFD.
std::string OracleFieldToString(std::string_view AText);
