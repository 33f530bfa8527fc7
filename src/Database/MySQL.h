#pragma once
// The MySQL driver: talks to MySQL and MariaDB servers through the client library
// loaded at run time, and copies every result into a data set of text fields.
//
// Cancel: a running statement is stopped by "KILL QUERY" over a second, short-lived
// connection (the client library has no cancel of its own); a connect waits through
// MariaDB's non-blocking calls and is dropped at once (a client library without them
// waits until its connect timeout).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Database/DBBase.h"

class TMySQLConnection : public TDBConnectionBase {
 public:
  TMySQLConnection(std::string host, int32_t port, std::string user, std::string password, std::string database);
  ~TMySQLConnection() override;
  TMySQLConnection(const TMySQLConnection&) = delete;
  TMySQLConnection& operator=(const TMySQLConnection&) = delete;

  // Raises "MySQL connection failed: " and the client's text when refused, or when the
  // server does not complete the connect within the connect timeout.
  bool Connect() override;
  // The connect timeout of later connects: ConnectTimeout unless set; at least a second.
  void SetConnectTimeout(std::chrono::seconds ATimeout);
  void Close() override;
  bool IsConnected() const override { return FConn != nullptr; }
  // A lost connection (client errors 2006, 2013) is reopened and the statement sent
  // once more; any other failure is raised at once. A statement without rows raises
  // after it ran.
  TDataSetPtr ExecuteQuery(const std::string& sql, size_t AMaxRows = 0) override;
  std::vector<std::string> GetTables() override;
  std::vector<std::string> GetColumns(const std::string& tableName) override;
  // The server's own escaping for the connection's character set (connects first when
  // closed).
  std::string EscapeStringLiteral(std::string_view text) override;

 private:
  TDataSetPtr QueryOnce(const std::string& sql, size_t maxRows);

  std::string FHost;
  std::string FUser;
  std::string FPassword;
  std::string FDatabase;
  int32_t FPort;
  unsigned FConnectTimeoutSeconds;
  void* FConn = nullptr;       // MYSQL*
  unsigned long FThreadId = 0;  // the server's id of FConn, which KILL QUERY names
  int FSocket = -1;             // FConn's socket
};

// Loads the client library once per process (ExeDir first, then the system loader);
// raises the driver's messages when it is missing or incomplete.
void LoadMySQLLib();
// Releases the library at shut-down, after every connection is gone.
void ReleaseMySQLLib();
