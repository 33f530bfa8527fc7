#pragma once
// One ODBC connection and the statements run on it, shared by the SQL Server and DuckDB
// drivers. Text goes in and out as UTF-8 through the narrow ODBC calls; the connection
// runs in autocommit, and every statement handle is freed once its rows are copied.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Database/DBBase.h"

class TOdbcClient {
 public:
  // AWideParams: text parameters are bound as wide (national) text, so the server
  // compares them without a code-page conversion.
  explicit TOdbcClient(bool AWideParams = false) : FWideParams(AWideParams) {}
  ~TOdbcClient();
  TOdbcClient(const TOdbcClient&) = delete;
  TOdbcClient& operator=(const TOdbcClient&) = delete;

  // Connects without a prompt. Throws EDBError with the driver's diagnostics, in which
  // ASecret (the password) is masked.
  void Connect(const std::string& AConnText, std::string_view ASecret);
  void Disconnect() noexcept;
  bool IsConnected() const { return FConnected; }
  // One attempt at a row-returning statement (see RunWithRetry): EDBNotRun when nothing
  // reached the database, EDBError when it ran and failed. AParams are bound, in order,
  // to the statement's "?" markers as text.
  // AMaxRows above 0: fetching stops after that many rows. ACancel, when given, stops
  // the statement with SQLCancel and makes it end with EDBCancelled.
  TDataSetPtr Query(const std::string& ASQL, const std::vector<std::string>& AParams = {}, size_t AMaxRows = 0,
                    TDBCancel* ACancel = nullptr);
  // The SQLHDBC, for tests that cut the link under a driver.
  void* Handle() const { return FDbc; }

 private:
  void* FEnv = nullptr;
  void* FDbc = nullptr;
  bool FConnected = false;
  bool FWideParams = false;
  std::string FSecret;
};

// What the ODBC drivers share: a connection made from a connection text, statements
// sent trimmed and without trailing ";", the retry rule.
class TOdbcConnectionBase : public TDBConnectionBase {
 public:
  ~TOdbcConnectionBase() override;
  // Throws EDBError on failure: the driver's own prefix, then the ODBC message.
  bool Connect() override;
  void Close() override;
  bool IsConnected() const override;
  TDataSetPtr ExecuteQuery(const std::string& ASQL, size_t AMaxRows = 0) override;

  // The ODBC connection text (it may hold the password: never show or log it).
  virtual std::string ConnectionText() const = 0;

 protected:
  // ASecret is masked in every message; AWideParams as for TOdbcClient; AConnectFailed
  // is put before the message of a failed connect ("SQL Server connection failed: "),
  // as the other drivers frame theirs.
  TOdbcConnectionBase(std::string ASecret, bool AWideParams, std::string AConnectFailed);
  // A catalogue query under the retry rule: the first column of every row.
  std::vector<std::string> CatalogueList(const std::string& ASQL, const std::vector<std::string>& AParams = {});

  std::unique_ptr<TOdbcClient> FConn;

 private:
  std::string FSecret;
  bool FWideParams;
  std::string FConnectFailed;
};

// An ODBC attribute value: braced, with "}" doubled, when it holds ";", "{", "}" or "="
// or begins or ends with a blank; otherwise as it is.
std::string OdbcAttrValue(std::string_view AValue);
