#pragma once
// The PostgreSQL driver: talks to the server through libpq loaded at run time, and
// copies every result into a data set of text fields.
//
// Connect and statements run through libpq's asynchronous calls (PQconnectPoll,
// PQsendQuery), so that their waits can look at the cancel: a cancelled connect is
// dropped at once; a cancelled statement gets a cancel request (PQcancel, over the
// cancel object made when the connection opened) and ends when the server answers it,
// or is dropped when the server does not answer within CancelGrace.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Database/DBBase.h"

class TPostgreSQLConnection : public TDBConnectionBase {
 public:
  // A port below 1 is left out of the connection text (libpq's default applies).
  TPostgreSQLConnection(std::string host, int32_t port, std::string user, std::string password, std::string database);
  ~TPostgreSQLConnection() override;
  TPostgreSQLConnection(const TPostgreSQLConnection&) = delete;
  TPostgreSQLConnection& operator=(const TPostgreSQLConnection&) = delete;

  // Raises "PostgreSQL connection failed: " and libpq's text when refused, or
  // "timeout expired" when the server does not complete the connect within the
  // connect timeout.
  bool Connect() override;
  // The connect timeout of later connects: ConnectTimeout unless set; at least a second.
  void SetConnectTimeout(std::chrono::seconds ATimeout);
  void Close() override;
  bool IsConnected() const override { return FConn != nullptr; }
  // When a statement fails and the connection is gone, it is reopened and the
  // statement sent once more; a statement the server rejected is raised at once. A
  // statement without rows raises after it ran.
  TDataSetPtr ExecuteQuery(const std::string& sql, size_t AMaxRows = 0) override;
  std::vector<std::string> GetTables() override;
  std::vector<std::string> GetColumns(const std::string& tableName) override;
  // libpq's escaping for the connection (connects first when closed).
  std::string EscapeStringLiteral(std::string_view text) override;

  // The keywords and values libpq is given, in order.
  std::vector<std::pair<std::string, std::string>> ConnectionParams() const;

 private:
  TDataSetPtr QueryOnce(const std::string& sql, size_t maxRows);
  // Sends the statement and waits for its results; the last one, as PQexec gives it
  // (nullptr when libpq gave none). EDBCancelled when cancelled meanwhile.
  void* ExecUTF8(const std::string& sql);  // PGresult*

  std::string FHost;
  std::string FUser;
  std::string FPassword;
  std::string FDatabase;
  int32_t FPort;
  std::chrono::seconds FConnectTimeout;
  void* FConn = nullptr;        // PGconn*
  void* FCancelObj = nullptr;   // PGcancel* of FConn, made when it opened
};

void LoadPostgresLib();
void ReleasePostgresLib();
