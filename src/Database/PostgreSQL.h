#pragma once
// The PostgreSQL driver: talks to the server through libpq loaded at run time, and
// copies every result into a data set of text fields.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Database/DBBase.h"

class TPostgreSQLConnection : public TDBConnectionBase {
 public:
  // A port below 1 is left out of the connection text (libpq's default applies).
  TPostgreSQLConnection(std::string host, int32_t port, std::string user, std::string password, std::string database);
  ~TPostgreSQLConnection() override;
  TPostgreSQLConnection(const TPostgreSQLConnection&) = delete;
  TPostgreSQLConnection& operator=(const TPostgreSQLConnection&) = delete;

  // Raises "PostgreSQL connection failed: " and libpq's text when refused.
  bool Connect() override;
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

  // libpq's keyword/value connection text; values in its quoted form.
  std::string ConnectionText() const;

 private:
  TDataSetPtr QueryOnce(const std::string& sql, size_t maxRows);
  void* ExecUTF8(const std::string& sql);  // PGresult*

  std::string FHost;
  std::string FUser;
  std::string FPassword;
  std::string FDatabase;
  int32_t FPort;
  void* FConn = nullptr;  // PGconn*
};

void LoadPostgresLib();
void ReleasePostgresLib();
