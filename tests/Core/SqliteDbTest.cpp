/*
 * Tests the configuration database stored in SQLite: the file it creates and that file's mode, the
 * exact schema of the data_sources and data_sets tables, and the DS_ and DSet_ row functions. Each
 * test starts with the database closed and the app paths pointing at a fresh temporary folder, and
 * closes the database again at the end, so InitDatabase must run before any row function. Scalar
 * and TableInfo read the connection directly, which lets the tests compare what is stored
 * (encrypted passwords, empty params) with what the functions return.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <tuple>

#include "Base/Errors.h"
#include "Core/AesCrypt.h"
#include "Core/SqliteDb.h"
#include "TestUtil.h"

using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

class SqliteDbTest : public ::testing::Test {
 protected:
  // Closing first means a connection still open from before cannot carry into this test's folder.
  void SetUp() override {
    CloseDatabase();
    SetAppPaths(FDir.Paths());
  }
  void TearDown() override { CloseDatabase(); }

  // Column text of the first row of a query run directly on the connection.
  static std::string Scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    // If prepare fails, st stays null; sqlite3_step then cannot return SQLITE_ROW and finalizing a
    // null statement does nothing, so the result is an empty string.
    EXPECT_EQ(sqlite3_prepare_v2(GetConfigConnection(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    std::string out;
    // An absent row and a NULL value both give an empty string, so callers cannot tell NULL apart
    // from ''.
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  }

  // Builds a mysql row with every field set, so a round trip checks each column; FilePath contains
  // a backslash to show it is stored unchanged.
  static TDataSourceInfo Source(const std::string& name, const std::string& password = "") {
    TDataSourceInfo d;
    d.Name = name;
    d.DBType = "mysql";
    d.Host = "db.example";
    d.Port = 3306;
    d.User = "report";
    d.Password = password;
    d.Database = "sales";
    d.FilePath = "data\\x.db";
    d.Description = "desc " + name;
    return d;
  }

  TTempDir FDir;
};

using TColumn = std::tuple<std::string, std::string, int, std::string, int>;  // name, type, notnull, default, pk

std::vector<TColumn> TableInfo(const std::string& table) {
  std::vector<TColumn> cols;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(GetConfigConnection(), ("PRAGMA table_info(" + table + ")").c_str(), -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    auto text = [&](int i) {
      const unsigned char* p = sqlite3_column_text(st, i);
      return p ? std::string(reinterpret_cast<const char*>(p)) : std::string("<null>");
    };
    cols.emplace_back(text(1), text(2), sqlite3_column_int(st, 3), text(4), sqlite3_column_int(st, 5));
  }
  sqlite3_finalize(st);
  return cols;
}

}  // namespace

TEST_F(SqliteDbTest, FreshDatabaseHasExactlyTheTables) {
  InitDatabase();
  struct stat sb{};
  ASSERT_EQ(::stat(FDir.File("sqlite.db").c_str(), &sb), 0);
  // The created file must be readable and writable by its owner only.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  // SQLite's internal sqlite_ tables are excluded, so exactly these two user tables may exist.
  EXPECT_EQ(Scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type='table' "
                   "AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "data_sets,data_sources");
  const std::vector<TColumn> sources = {
      {"id", "INTEGER", 0, "<null>", 1},      {"name", "TEXT", 1, "<null>", 0},
      {"db_type", "TEXT", 1, "<null>", 0},    {"host", "TEXT", 0, "''", 0},
      {"port", "INTEGER", 0, "0", 0},         {"user_name", "TEXT", 0, "''", 0},
      {"password", "TEXT", 0, "''", 0},       {"database_name", "TEXT", 0, "''", 0},
      {"file_path", "TEXT", 0, "''", 0},      {"description", "TEXT", 0, "''", 0},
  };
  EXPECT_EQ(TableInfo("data_sources"), sources);
  const std::vector<TColumn> sets = {
      {"id", "INTEGER", 0, "<null>", 1},          {"data_source_id", "INTEGER", 0, "0", 0},
      {"name", "TEXT", 1, "<null>", 0},           {"query_sql", "TEXT", 0, "''", 0},
      {"return_type", "TEXT", 0, "''", 0},        {"params", "TEXT", 0, "'[]'", 0},
      {"description", "TEXT", 0, "''", 0},
  };
  EXPECT_EQ(TableInfo("data_sets"), sets);
  EXPECT_FALSE(DataSourceExists());
  EXPECT_FALSE(DataSetExists());
  EXPECT_TRUE(DS_GetAll().empty());
  EXPECT_TRUE(DSet_GetAll().empty());
}

TEST_F(SqliteDbTest, ReopeningKeepsRows) {
  InitDatabase();
  DS_Add(Source("one", "pw"));
  InitDatabase();  // already open: nothing happens
  // InitDatabase reopens the file only after it has been closed; the row and its decrypted
  // password must still be there.
  CloseDatabase();
  InitDatabase();
  auto all = DS_GetAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Password, "pw");
  EXPECT_TRUE(DataSourceExists());
}

TEST_F(SqliteDbTest, DataSourceRowsRoundTripWithEncryptedPasswords) {
  InitDatabase();
  TDataSourceInfo a = Source("A", "s3cr\xC3\xA9t");
  a.ID = 77;  // ignored: the table allocates
  EXPECT_EQ(DS_Add(a), 1);
  EXPECT_EQ(DS_Add(Source("B")), 2);
  // The password is stored as its encryption under the default key, not as plain text, while an
  // empty password is stored empty rather than encrypted.
  EXPECT_EQ(Scalar("SELECT password FROM data_sources WHERE id=1"),
            AesCrypt::EncryptString("s3cr\xC3\xA9t", AesCrypt::kDefaultPasswordKey));
  EXPECT_EQ(Scalar("SELECT password FROM data_sources WHERE id=2"), "");
  EXPECT_EQ(Scalar("SELECT file_path FROM data_sources WHERE id=1"), "data\\x.db");

  auto all = DS_GetAll();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].ID, 1);
  EXPECT_EQ(all[0].Name, "A");
  EXPECT_EQ(all[0].DBType, "mysql");
  EXPECT_EQ(all[0].Host, "db.example");
  EXPECT_EQ(all[0].Port, 3306);
  EXPECT_EQ(all[0].User, "report");
  EXPECT_EQ(all[0].Password, "s3cr\xC3\xA9t");
  EXPECT_EQ(all[0].Database, "sales");
  EXPECT_EQ(all[0].FilePath, "data\\x.db");
  EXPECT_EQ(all[0].Description, "desc A");

  TDataSourceInfo upd = all[1];
  upd.Name = "B2";
  upd.Password = "new";
  upd.Port = 5432;
  EXPECT_TRUE(DS_Update(upd));
  all = DS_GetAll();
  EXPECT_EQ(all[1].Name, "B2");
  EXPECT_EQ(all[1].Password, "new");
  EXPECT_EQ(all[1].Port, 5432);
  // Unknown ids still answer True; nothing changes.
  upd.ID = 99;
  EXPECT_TRUE(DS_Update(upd));
  EXPECT_TRUE(DS_Remove(99));
  EXPECT_EQ(DS_GetAll().size(), 2u);
}

TEST_F(SqliteDbTest, PasswordKeySettingIsUsed) {
  // A PasswordKey in config.ini replaces the default key for both writing and reading.
  FDir.Write("config.ini", "[Settings]\nPasswordKey=Other-Key-16byte\n");
  InitDatabase();
  DS_Add(Source("A", "pw"));
  EXPECT_EQ(Scalar("SELECT password FROM data_sources"), AesCrypt::EncryptString("pw", "Other-Key-16byte"));
  EXPECT_EQ(DS_GetAll()[0].Password, "pw");
}

TEST_F(SqliteDbTest, IdsAreMaxPlusOne) {
  InitDatabase();
  // An id is one more than the largest id present, not a running counter: after 1..3, removing 3
  // makes the next id 3 again, and removing 2 leaves max 3, so the next id is 4.
  for (int i = 0; i < 3; ++i) DS_Add(Source("s"));
  DS_Remove(3);
  EXPECT_EQ(DS_Add(Source("s")), 3);
  DS_Remove(2);
  EXPECT_EQ(DS_Add(Source("s")), 4);
  EXPECT_EQ(DS_GetNextID(), 5);

  TDataSetInfo s;
  s.Name = "set";
  for (int i = 0; i < 3; ++i) DSet_Add(s);
  DSet_Remove(3);
  EXPECT_EQ(DSet_Add(s), 3);
  DSet_Remove(2);
  EXPECT_EQ(DSet_Add(s), 4);
}

TEST_F(SqliteDbTest, DataSetRowsDropParams) {
  InitDatabase();
  TDataSetInfo s;
  s.DataSourceID = -1;
  s.Name = "Sales";
  s.QuerySQL = "SELECT * FROM t WHERE d = '${day}'";
  s.ReturnType = "table";
  s.Description = "monthly";
  // Params given on add are not stored: the column keeps its '[]' default and the params read back
  // empty.
  s.Params.push_back(TParamDef{"day", "date", "", "", true, false});
  EXPECT_EQ(DSet_Add(s), 1);
  EXPECT_EQ(Scalar("SELECT params FROM data_sets"), "[]");
  auto all = DSet_GetAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].ID, 1);
  EXPECT_EQ(all[0].DataSourceID, -1);
  EXPECT_EQ(all[0].Name, "Sales");
  EXPECT_EQ(all[0].QuerySQL, s.QuerySQL);
  EXPECT_EQ(all[0].ReturnType, "table");
  EXPECT_EQ(all[0].Description, "monthly");
  EXPECT_TRUE(all[0].Params.empty());

  all[0].DataSourceID = 4;
  all[0].Name = "Sales 2";
  EXPECT_TRUE(DSet_Update(all[0]));
  EXPECT_EQ(DSet_GetAll()[0].DataSourceID, 4);
  EXPECT_EQ(DSet_GetAll()[0].Name, "Sales 2");
  EXPECT_TRUE(DSet_Remove(1));
  EXPECT_FALSE(DataSetExists());
}

TEST_F(SqliteDbTest, NullColumnsReadAsEmptyAndZero) {
  InitDatabase();
  // These rows are written straight into the tables with NULL in every nullable column, without
  // going through DS_Add or DSet_Add.
  ASSERT_EQ(sqlite3_exec(GetConfigConnection(),
                         "INSERT INTO data_sources (id, name, db_type, host, port, user_name, password, "
                         "database_name, file_path, description) VALUES (1, 'n', 'sqlite', NULL, NULL, NULL, NULL, "
                         "NULL, NULL, NULL);"
                         "INSERT INTO data_sets (id, data_source_id, name, query_sql, return_type, params, "
                         "description) VALUES (1, NULL, 'x', NULL, NULL, NULL, NULL)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto ds = DS_GetAll();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].Host, "");
  EXPECT_EQ(ds[0].Port, 0);
  EXPECT_EQ(ds[0].Password, "");
  auto sets = DSet_GetAll();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].DataSourceID, 0);
  EXPECT_EQ(sets[0].QuerySQL, "");
}

TEST_F(SqliteDbTest, FailuresRaise) {
  // Before InitDatabase, every access raises the same not-opened error.
  EXPECT_THAT([] { DS_GetAll(); }, ThrowsMessage<EConfigError>(StrEq("Configuration database: not opened")));
  EXPECT_THAT([] { GetConfigConnection(); }, ThrowsMessage<EConfigError>(StrEq("Configuration database: not opened")));
  // A folder that does not exist means the database file cannot be created; the message names the
  // path returned by GetDBPath.
  SetAppPaths(TAppPaths{FDir.File("missing/folder/")});
  EXPECT_THAT([] { InitDatabase(); },
              ThrowsMessage<EConfigError>(StrEq("Configuration database: cannot create " + GetDBPath())));
  SetAppPaths(FDir.Paths());
  InitDatabase();
  TDataSourceInfo noName = Source("x");
  // With data_sets dropped, reading it fails with an EConfigError that carries the database
  // prefix.
  ASSERT_EQ(sqlite3_exec(GetConfigConnection(), "DROP TABLE data_sets", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_THAT([] { DSet_GetAll(); }, ThrowsMessage<EConfigError>(StartsWith("Configuration database: ")));
  // A failed write inside a transaction leaves nothing behind.
  {
    TConfigTransaction t;
    DS_Add(noName);
    // DSet_Add fails because data_sets is gone; the check after the scope shows that the data
    // source added earlier in the same transaction is not kept either.
    EXPECT_THROW(DSet_Add(TDataSetInfo{}), EConfigError);
  }
  EXPECT_FALSE(DataSourceExists());
}
