// The MySQL and PostgreSQL drivers against real servers (started by
// scripts/test-servers.sh, which exports CALVENDRIX_TEST_PG_* and
// CALVENDRIX_TEST_MYSQL_*), and their library loading without one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "Base/AppPaths.h"
#include "Base/StrUtils.h"
#include "Database/ClientLib.h"
#include "Database/MySQL.h"
#include "Database/PostgreSQL.h"
#include "TestUtil.h"

namespace {

// Connection settings for one test server. Port stays 0 when the PORT variable does not parse as
// an integer.
struct TServerSettings {
  std::string Host, User, Password, Database;
  int32_t Port = 0;
};

// What differs between the two drivers in these tests.
struct TDriverKind {
  // Used in the expected error texts, as the type name given to TDBFactory and as the suffix of
  // each parameterized test's name.
  const char* Name;           // as in the drivers' messages
  const char* EnvPrefix;      // CALVENDRIX_TEST_<X>_
  // The file name under which the tests put a symlink or the fake library into a temporary program
  // folder.
  const char* LocalLibName;   // a name the driver looks for in the program's folder
  const char* SystemLibName;  // the library as the system loader finds it
  // A function of the library, looked up only so that dladdr can name the file the system loader
  // opened.
  const char* SymbolInLib;
  // Appended to the temporary folder's path to build the expected "Can not load" message when that
  // folder holds no library.
  const char* LocalLibsSearched;  // the first name searched in the program's folder
  std::function<IDBConnection(const TServerSettings&)> Make;
  // Unloads the driver's client library, so that the next connect loads it again under the current
  // search settings.
  std::function<void()> Release;
  // Gives the server's id for the session; comparing it before and after a statement shows whether
  // the driver reconnected.
  const char* SessionIdSql;
  std::function<std::string(const std::string&)> KillSql;
  // Yields "1" while the session with that id exists and "0" once it is gone.
  std::function<std::string(const std::string&)> SessionAliveSql;  // gives a count
  // A statement that bumps a counter on the server and then fails; the counter's query.
  std::function<std::vector<std::string>(const std::string&)> FailingSetup;
  // The statement that bumps the counter before it fails. It is sent once in
  // RejectedStatementIsSentOnce, so the count must read "1"; a resend would give "2".
  std::function<std::string(const std::string&)> FailingSql;
  std::function<std::string(const std::string&)> FailingCountSql;
  // A part of the server's own error text that the failure must contain.
  const char* FailingMessagePart;
};

// MySQL and MariaDB settings. The program-folder name and the system name are the same file, but
// the missing-library message names libmysqlclient.so.
const TDriverKind MySQLKind{
    "MySQL",
    "CALVENDRIX_TEST_MYSQL_",
    "libmariadb.so.3",
    "libmariadb.so.3",
    "mysql_init",
    "libmysqlclient.so",
    [](const TServerSettings& s) -> IDBConnection {
      // Each call makes a new, unconnected connection object.
      return std::make_shared<TMySQLConnection>(s.Host, s.Port, s.User, s.Password, s.Database);
    },
    [] { ReleaseMySQLLib(); },
    "SELECT CONNECTION_ID()",
    [](const std::string& id) { return "KILL " + id; },
    [](const std::string& id) { return "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id; },
    [](const std::string& t) {
      // MyISAM keeps the insert although the statement fails.
      return std::vector<std::string>{
          "CREATE TABLE " + t + " (n INT) ENGINE=MyISAM",
          "CREATE FUNCTION " + t + "_bump() RETURNS INT BEGIN INSERT INTO " + t +
              " VALUES (1); SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'bump failed'; RETURN 1; END"};
    },
    [](const std::string& t) { return "SELECT " + t + "_bump() AS b"; },
    [](const std::string& t) { return "SELECT COUNT(*) AS c FROM " + t; },
    "bump failed",
};

// PostgreSQL settings. pg_terminate_backend waits up to 10000 ms for the session to end and
// returns a row, unlike MySQL's KILL.
const TDriverKind PostgresKind{
    "PostgreSQL",
    "CALVENDRIX_TEST_PG_",
    "libpq.so.5",
    "libpq.so.5",
    "PQconnectdb",
    "libpq.so.5",
    [](const TServerSettings& s) -> IDBConnection {
      // Each call makes a new, unconnected connection object.
      return std::make_shared<TPostgreSQLConnection>(s.Host, s.Port, s.User, s.Password, s.Database);
    },
    [] { ReleasePostgresLib(); },
    "SELECT pg_backend_pid()",
    [](const std::string& id) { return "SELECT pg_terminate_backend(" + id + ", 10000)"; },
    [](const std::string& id) { return "SELECT count(*) FROM pg_stat_activity WHERE pid = " + id; },
    // A sequence step is not undone when the statement fails.
    [](const std::string& t) { return std::vector<std::string>{"CREATE SEQUENCE " + t}; },
    [](const std::string& t) { return "SELECT nextval('" + t + "') / 0 AS b"; },
    [](const std::string& t) { return "SELECT last_value FROM " + t + " WHERE is_called"; },
    "division by zero",
};

// Reads the five variables <prefix>HOST, PORT, USER, PASSWORD and DB. If any one is unset, the
// result is nullopt and the tests that need it skip.
std::optional<TServerSettings> SettingsFromEnv(const char* prefix) {
  // The lambda builds the full variable name on each call, e.g. "CALVENDRIX_TEST_PG_" + "HOST".
  auto get = [&](const char* key) -> const char* { return std::getenv((std::string(prefix) + key).c_str()); };
  const char *host = get("HOST"), *port = get("PORT"), *user = get("USER"), *pw = get("PASSWORD"), *db = get("DB");
  if (!host || !port || !user || !pw || !db) return std::nullopt;
  // The braced order follows the struct's fields: Host, User, Password, Database, then Port.
  TServerSettings s{host, user, pw, db, int32_t(StrUtils::ParseInt(port).value_or(0))};
  return s;
}

// A name no other test process uses at the same time.
std::string UniqueName(const std::string& stem) {
  // Seeded once per process; the process id keeps parallel test runs apart, e.g.
  // "calv_rows_4242_123456".
  static std::mt19937 rng(std::random_device{}());
  return "calv_" + stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(rng() % 1000000);
}

// The file the system loader opens for a library name.
std::string SystemLibraryPath(const char* name, const char* symbol) {
  // RTLD_LOCAL keeps the library's symbols out of the global namespace. The handle serves only
  // this lookup and is closed before returning.
  void* h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  // An empty result means the library is not installed; LibraryFromProgramFolderComesFirst then
  // skips.
  if (!h) return "";
  Dl_info info{};
  std::string path;
  // dladdr maps the symbol's address back to the file that holds it. The name is copied into path
  // before dlclose.
  if (void* sym = ::dlsym(h, symbol); sym && ::dladdr(sym, &info) && info.dli_fname) path = info.dli_fname;
  ::dlclose(h);
  return path;
}

// The first column of the first row. An empty result adds a failure naming the statement and gives
// "", so the caller's comparison fails too.
std::string FirstValue(const IDBConnection& c, const std::string& sql) {
  TDataSetPtr ds = c->ExecuteQuery(sql);
  EXPECT_FALSE(ds->Eof()) << sql;
  return ds->Eof() ? "" : ds->AsString(0);
}

// A statement without rows runs and then raises the fixed message.
void RunNoRows(const IDBConnection& c, const std::string& sql) {
  // The drivers run a statement that gives no result set and then raise NoRowsMessage. Only that
  // exact text counts as success here.
  try {
    c->ExecuteQuery(sql);
    ADD_FAILURE() << "no error for: " << sql;
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), NoRowsMessage) << sql;
  }
}

// Returns the exception's text, or "<no error>", so that comparing with an expected message
// reports what actually happened.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

// Each TEST_P below runs once per driver kind, with GetParam pointing to MySQLKind or
// PostgresKind.
class ClientDriverTest : public ::testing::TestWithParam<const TDriverKind*> {
 protected:
  // Tests change the program paths. SetUp saves them, and TearDown restores them, turns the system
  // search back on and unloads the library, so no test sees another's loaded library.
  void SetUp() override { FSavedPaths = GetAppPaths(); }
  void TearDown() override {
    SetAppPaths(FSavedPaths);
    SetClientLibSystemSearch(true);
    Kind().Release();
  }
  const TDriverKind& Kind() const { return *GetParam(); }
  // The test server's settings (empty when absent; tests check HaveServer first).
  TServerSettings Server() {
    auto s = SettingsFromEnv(Kind().EnvPrefix);
    if (!s) return {};
    return *s;
  }
  bool HaveServer() const { return SettingsFromEnv(Kind().EnvPrefix).has_value(); }
  IDBConnection Open() { return Kind().Make(Server()); }

  // Polls until the server no longer lists the session (bounded).
  void WaitSessionGone(const IDBConnection& observer, const std::string& id) {
    // Asks every 50 ms, for at most kWaitBound. A failed ASSERT_LT returns from this helper only.
    auto until = std::chrono::steady_clock::now() + kWaitBound;
    while (FirstValue(observer, Kind().SessionAliveSql(id)) != "0") {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "session " << id << " still there";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  TAppPaths FSavedPaths;
};

// Expands to a bare if statement, so it must stand alone as a statement at the start of a test
// body.
#define REQUIRE_SERVER()                                                                 \
  if (!HaveServer()) GTEST_SKIP() << Kind().EnvPrefix << "* not set (scripts/test.sh sets them)"

// The program folder is empty and the system search is off, so no library can load. Connect,
// ExecuteQuery and GetTables must all give the same message, and the connection stays closed.
TEST_P(ClientDriverTest, LibraryMissingFromProgramFolder) {
  TTempDir dir;
  SetAppPaths(dir.Paths());
  SetClientLibSystemSearch(false);
  Kind().Release();
  IDBConnection c = Kind().Make(TServerSettings{"127.0.0.1", "u", "p", "d", 1});
  std::string expected = std::string("Can not load ") + Kind().Name + " client library \"" + dir.Path() +
                         Kind().LocalLibsSearched + "\". Check your installation.";
  EXPECT_EQ(ErrorOf([&] { c->Connect(); }), expected);
  EXPECT_EQ(ErrorOf([&] { c->ExecuteQuery("SELECT 1"); }), expected);
  EXPECT_EQ(ErrorOf([&] { c->GetTables(); }), expected);
  EXPECT_FALSE(c->IsConnected());
}

// A symlink to the installed library, under the name the driver looks for, proves the program
// folder is searched with the system search off.
TEST_P(ClientDriverTest, LibraryFromProgramFolderComesFirst) {
  std::string real = SystemLibraryPath(Kind().SystemLibName, Kind().SymbolInLib);
  if (real.empty()) GTEST_SKIP() << Kind().SystemLibName << " not installed";
  TTempDir dir;
  std::filesystem::create_symlink(real, dir.File(Kind().LocalLibName));
  SetAppPaths(dir.Paths());
  SetClientLibSystemSearch(false);
  Kind().Release();
  // Nothing listens on port 1: the library loaded and the connection was refused.
  IDBConnection c = Kind().Make(TServerSettings{"127.0.0.1", "u", "p", "d", 1});
  // Nothing listens on port 1. A "connection failed" message therefore shows that the library
  // loaded, and the client's own text must follow the prefix.
  std::string prefix = std::string(Kind().Name) + " connection failed: ";
  std::string message = ErrorOf([&] { c->Connect(); });
  EXPECT_TRUE(StrUtils::StartsWith(message, prefix)) << message;
  EXPECT_GT(message.size(), prefix.size()) << "the client's text follows the prefix";
}

// The fake client library loads but lacks the driver's functions. A second Connect must refuse it
// in the same way without reloading it.
TEST_P(ClientDriverTest, LibraryMissingRequiredFunctions) {
  TTempDir dir;
  std::filesystem::copy_file(CALVENDRIX_FAKE_CLIENTLIB, dir.File(Kind().LocalLibName));
  SetAppPaths(dir.Paths());
  SetClientLibSystemSearch(false);
  Kind().Release();
  IDBConnection c = Kind().Make(TServerSettings{"127.0.0.1", "u", "p", "d", 1});
  std::string expected = std::string(Kind().Name) + " client library is missing required functions.";
  EXPECT_EQ(ErrorOf([&] { c->Connect(); }), expected);
  // The library stays loaded, and stays refused.
  EXPECT_EQ(ErrorOf([&] { c->Connect(); }), expected);
}

TEST_P(ClientDriverTest, WrongPasswordFailsWithPrefixAndNoPassword) {
  REQUIRE_SERVER();
  TServerSettings s = Server();
  // A unique password can be searched for in the message, which must not contain it.
  s.Password = "wrong-Secret-" + UniqueName("pw");
  IDBConnection c = Kind().Make(s);
  std::string message = ErrorOf([&] { c->Connect(); });
  std::string prefix = std::string(Kind().Name) + " connection failed: ";
  EXPECT_TRUE(StrUtils::StartsWith(message, prefix)) << message;
  EXPECT_GT(message.size(), prefix.size());
  EXPECT_EQ(message.find(s.Password), std::string::npos) << message;
  EXPECT_FALSE(c->IsConnected());
  // A query connects first and raises the same failure.
  EXPECT_TRUE(StrUtils::StartsWith(ErrorOf([&] { c->ExecuteQuery("SELECT 1"); }), prefix));
}

// Closing twice is harmless. A query after Close connects again by itself, so IsConnected turns
// true.
TEST_P(ClientDriverTest, ConnectCloseAndReconnect) {
  REQUIRE_SERVER();
  // The test password holds a blank, a single quote and a backslash.
  IDBConnection c = Open();
  EXPECT_TRUE(c->Connect());
  EXPECT_TRUE(c->IsConnected());
  c->Close();
  c->Close();
  EXPECT_FALSE(c->IsConnected());
  EXPECT_EQ(FirstValue(c, "SELECT 7 AS x"), "7");
  EXPECT_TRUE(c->IsConnected());
}

// Dropping the only reference must end the server session, which the observer watches through
// SessionAliveSql.
TEST_P(ClientDriverTest, DroppingTheLastReferenceCloses) {
  REQUIRE_SERVER();
  IDBConnection observer = Open();
  IDBConnection c = Open();
  std::string id = FirstValue(c, Kind().SessionIdSql);
  EXPECT_EQ(FirstValue(observer, Kind().SessionAliveSql(id)), "1");
  c.reset();
  WaitSessionGone(observer, id);
}

// Column t is 254 'a' plus 16 '中': 270 characters, 254 + 48 = 302 bytes in UTF-8. b300 and big
// (40000 bytes) check long values as well.
TEST_P(ClientDriverTest, ValuesArriveWholeAsText) {
  REQUIRE_SERVER();
  IDBConnection c = Open();
  TDataSetPtr ds = c->ExecuteQuery(
      "SELECT NULL AS n, '' AS e, '中文报表' AS zh, CONCAT(REPEAT('a', 254), REPEAT('中', 16)) AS t, "
      "REPEAT('b', 300) AS b300, 42 AS i, -12.5 AS d, DATE '2024-01-31' AS dt, REPEAT('c', 40000) AS big");
  ASSERT_EQ(ds->FieldCount(), 9);
  const char* names[] = {"n", "e", "zh", "t", "b300", "i", "d", "dt", "big"};
  // Each field carries the kind the server gives its column; every value is its text.
  const TFieldType kinds[] = {TFieldType::ftString,  TFieldType::ftString, TFieldType::ftString,
                              TFieldType::ftString,  TFieldType::ftString, TFieldType::ftInteger,
                              TFieldType::ftFloat,   TFieldType::ftDate,   TFieldType::ftString};
  ASSERT_EQ(ds->RecordCount(), 1u);
  ASSERT_FALSE(ds->Eof());
  for (int f = 0; f < 9; ++f) {
    SCOPED_TRACE(names[f]);
    EXPECT_EQ(ds->FieldDef(f).Name, names[f]);
    EXPECT_EQ(int(ds->FieldDef(f).DataType), int(kinds[f]));
    EXPECT_EQ(ds->FieldDef(f).Size, 0);  // no fixed width
    // Field 0 holds NULL, so only the other fields are checked for text values.
    if (f > 0) EXPECT_EQ(ds->KindOf(f), TValue::vkText);
  }
  EXPECT_TRUE(ds->IsNull("n"));
  EXPECT_FALSE(ds->IsNull("e"));
  EXPECT_EQ(ds->AsString("e"), "");
  EXPECT_EQ(ds->AsString("zh"), "中文报表");
  std::string t(254, 'a');
  for (int i = 0; i < 16; ++i) t += "中";
  EXPECT_EQ(ds->AsString("t"), t);
  EXPECT_EQ(ds->AsString("b300"), std::string(300, 'b'));
  EXPECT_EQ(ds->AsString("big"), std::string(40000, 'c'));
  EXPECT_EQ(ds->AsString("i"), "42");
  EXPECT_EQ(ds->AsString("d"), "-12.5");
  EXPECT_EQ(ds->AsString("dt"), "2024-01-31");
}

TEST_P(ClientDriverTest, RowsFromATableInOrder) {
  REQUIRE_SERVER();
  IDBConnection c = Open();
  std::string t = UniqueName("rows");
  RunNoRows(c, "CREATE TABLE " + t + " (id INT, name VARCHAR(20))");
  // Rows go in out of order. ORDER BY must give 1, 2, 3, with the NULL name shown as "NULL" by the
  // loop below.
  RunNoRows(c, "INSERT INTO " + t + " VALUES (2, '乙'), (1, '甲'), (3, NULL)");
  TDataSetPtr ds = c->ExecuteQuery("SELECT id, name FROM " + t + " ORDER BY id");
  std::vector<std::string> got;
  for (; !ds->Eof(); ds->Next()) got.push_back(ds->AsString(0) + ":" + (ds->IsNull(1) ? "NULL" : ds->AsString(1)));
  EXPECT_EQ(got, (std::vector<std::string>{"1:甲", "2:乙", "3:NULL"}));
  // An empty result still carries its one column and starts at Eof.
  TDataSetPtr empty = c->ExecuteQuery("SELECT id FROM " + t + " WHERE id > 10");
  EXPECT_EQ(empty->FieldCount(), 1);
  EXPECT_TRUE(empty->Eof());
  RunNoRows(c, "DROP TABLE " + t);
}

TEST_P(ClientDriverTest, UpdateRunsOnceAndRaises) {
  REQUIRE_SERVER();
  IDBConnection c = Open();
  std::string t = UniqueName("upd");
  RunNoRows(c, "CREATE TABLE " + t + " (n INT)");
  RunNoRows(c, "INSERT INTO " + t + " VALUES (1)");
  std::string session = FirstValue(c, Kind().SessionIdSql);
  // UPDATE raises NoRowsMessage after it ran. n going from 1 to 2 shows it ran exactly once; a
  // resend would leave 3.
  RunNoRows(c, "UPDATE " + t + " SET n = n + 1");
  EXPECT_EQ(FirstValue(c, "SELECT n FROM " + t), "2");
  EXPECT_EQ(FirstValue(c, Kind().SessionIdSql), session) << "no reconnect after a statement without rows";
  RunNoRows(c, "DROP TABLE " + t);
}

TEST_P(ClientDriverTest, RejectedStatementIsSentOnce) {
  REQUIRE_SERVER();
  IDBConnection c = Open();
  std::string t = UniqueName("fail");
  for (const std::string& sql : Kind().FailingSetup(t)) RunNoRows(c, sql);
  std::string session = FirstValue(c, Kind().SessionIdSql);
  std::string message = ErrorOf([&] { c->ExecuteQuery(Kind().FailingSql(t)); });
  EXPECT_NE(message.find(Kind().FailingMessagePart), std::string::npos) << message;
  EXPECT_FALSE(StrUtils::StartsWith(message, Kind().Name)) << "the server's text comes without a prefix";
  // For MySQL the MyISAM table keeps one row; for PostgreSQL the sequence's last_value is 1. Both
  // show that the failing statement reached the server exactly once.
  EXPECT_EQ(FirstValue(c, Kind().FailingCountSql(t)), "1");
  EXPECT_EQ(FirstValue(c, Kind().SessionIdSql), session);
  // Syntax errors too are raised at once, with the server's text.
  EXPECT_NE(ErrorOf([&] { c->ExecuteQuery("SELEKT 1"); }), "");
  EXPECT_EQ(FirstValue(c, Kind().SessionIdSql), session);
}

TEST_P(ClientDriverTest, KilledConnectionIsReopenedOnce) {
  REQUIRE_SERVER();
  IDBConnection killer = Open();
  IDBConnection c = Open();
  std::string before = FirstValue(c, Kind().SessionIdSql);
  // MySQL's KILL gives no rows and raises NoRowsMessage. PostgreSQL's pg_terminate_backend returns
  // a row, so nothing is raised.
  try {
    killer->ExecuteQuery(Kind().KillSql(before));
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), NoRowsMessage);  // KILL gives no rows
  }
  WaitSessionGone(killer, before);
  EXPECT_TRUE(c->IsConnected()) << "the driver does not ask the server";
  // The first statement after the kill must succeed by reopening the connection, and it gets a new
  // session id, which the killer sees alive.
  TDataSetPtr ds = c->ExecuteQuery("SELECT 5 AS x");
  ASSERT_FALSE(ds->Eof());
  EXPECT_EQ(ds->AsString("x"), "5");
  std::string after = FirstValue(c, Kind().SessionIdSql);
  EXPECT_NE(after, before);
  EXPECT_EQ(FirstValue(killer, Kind().SessionAliveSql(after)), "1");
}

TEST_P(ClientDriverTest, TablesAndColumns) {
  REQUIRE_SERVER();
  IDBConnection c = Open();
  std::string t = UniqueName("cols");
  RunNoRows(c, "CREATE TABLE " + t + " (zeta INT, alpha VARCHAR(5), mid DATE)");
  std::vector<std::string> tables = c->GetTables();
  EXPECT_NE(std::find(tables.begin(), tables.end(), t), tables.end());
  // Columns come in declaration order, not sorted. An unknown table gives an empty list.
  EXPECT_EQ(c->GetColumns(t), (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_TRUE(c->GetColumns(t + "_missing").empty());
  // A table name is a value in the catalogue query, never SQL.
  EXPECT_TRUE(c->GetColumns(t + "' OR '1'='1").empty());
  EXPECT_TRUE(c->GetColumns(t + "\\' OR 1=1 -- ").empty());
  RunNoRows(c, "DROP TABLE " + t);
  tables = c->GetTables();
  EXPECT_EQ(std::find(tables.begin(), tables.end(), t), tables.end());
}

TEST_P(ClientDriverTest, EscapedTextReadsBackUnchanged) {
  REQUIRE_SERVER();
  IDBConnection c = Open();
  // Each text, the empty one included, must come back unchanged once escaped and quoted as a
  // literal.
  for (std::string text : {"plain", "it's", "back\\slash", "\\' OR 1=1 -- ", "中文'\\\"", "a\nb\tc", ""}) {
    EXPECT_EQ(FirstValue(c, "SELECT '" + c->EscapeStringLiteral(text) + "' AS v"), text);
  }
}

TEST_P(ClientDriverTest, DuplicateColumnNamesFailTheCopyAndTheConnectionGoesOn) {
  REQUIRE_SERVER();
  IDBConnection c = Open();
  // "a" and "A" count as the same field name. The copy of the result fails, but the same
  // connection answers the next query.
  std::string message = ErrorOf([&] { c->ExecuteQuery("SELECT 1 AS a, 2 AS A"); });
  EXPECT_NE(message.find("Duplicate field name"), std::string::npos) << message;
  EXPECT_EQ(FirstValue(c, "SELECT 3 AS b"), "3");
}

TEST_P(ClientDriverTest, ThreadsConnectingAtOnceLoadTheLibraryOnce) {
  REQUIRE_SERVER();
  // With the library unloaded, six threads connect at once. Each must get its own index back,
  // never another thread's value or a load error.
  Kind().Release();
  TServerSettings s = Server();
  std::vector<std::string> results(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        IDBConnection c = Kind().Make(s);
        results[i] = c->ExecuteQuery("SELECT " + std::to_string(i) + " AS x")->AsString(0);
      } catch (const std::exception& e) {
        results[i] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], std::to_string(i));
}

// The lambda names each instance after the driver, e.g.
// Drivers/ClientDriverTest.TablesAndColumns/MySQL.
INSTANTIATE_TEST_SUITE_P(Drivers, ClientDriverTest, ::testing::Values(&MySQLKind, &PostgresKind),
                         [](const auto& info) { return std::string(info.param->Name); });

// Only "mysql" and "postgresql" are accepted, in any case. "postgres" and "mariadb" give nullptr,
// and a made connection starts closed.
TEST(ClientDriverFactory, MakesTheDriversWithoutRegardToCase) {
  for (const char* type : {"mysql", "MySQL", "MYSQL"}) {
    IDBConnection c = TDBFactory::CreateConnection(type, "h", 3306, "u", "p", "d", "");
    EXPECT_NE(dynamic_cast<TMySQLConnection*>(c.get()), nullptr) << type;
    EXPECT_FALSE(c->IsConnected());
  }
  for (const char* type : {"postgresql", "PostgreSQL", "POSTGRESQL"}) {
    IDBConnection c = TDBFactory::CreateConnection(type, "h", 5432, "u", "p", "d", "");
    EXPECT_NE(dynamic_cast<TPostgreSQLConnection*>(c.get()), nullptr) << type;
  }
  EXPECT_EQ(TDBFactory::CreateConnection("postgres", "h", 5432, "u", "p", "d", ""), nullptr);
  EXPECT_EQ(TDBFactory::CreateConnection("mariadb", "h", 3306, "u", "p", "d", ""), nullptr);
}

// The factory gets Kind().Name, "MySQL" or "PostgreSQL", as its type.
TEST_P(ClientDriverTest, FactoryConnectionReachesTheServer) {
  REQUIRE_SERVER();
  TServerSettings s = Server();
  IDBConnection c = TDBFactory::CreateConnection(Kind().Name, s.Host, s.Port, s.User, s.Password, s.Database, "");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(FirstValue(c, "SELECT 'ok' AS v"), "ok");
}

// ----- one driver only -----

std::optional<TServerSettings> MySQLServer() { return SettingsFromEnv("CALVENDRIX_TEST_MYSQL_"); }
// Read from the same variables as the parameterized tests.
std::optional<TServerSettings> PostgresServer() { return SettingsFromEnv("CALVENDRIX_TEST_PG_"); }

IDBConnection OpenMySQL(const TServerSettings& s) {
  return std::make_shared<TMySQLConnection>(s.Host, s.Port, s.User, s.Password, s.Database);
}

// A column with an empty name is named "F" plus its index, here "F0"; named columns keep their
// names.
TEST(MySQLConnection, UnnamedColumnBecomesFAndIndex) {
  auto s = MySQLServer();
  if (!s) GTEST_SKIP() << "CALVENDRIX_TEST_MYSQL_* not set";
  IDBConnection c = OpenMySQL(*s);
  TDataSetPtr ds = c->ExecuteQuery("SELECT 1 AS ``, 2 AS b");
  ASSERT_EQ(ds->FieldCount(), 2);
  EXPECT_EQ(ds->FieldDef(0).Name, "F0");
  EXPECT_EQ(ds->FieldDef(1).Name, "b");
}

TEST(MySQLConnection, MultiStatementTextGivesFirstResultAndLeavesTheConnectionReady) {
  auto s = MySQLServer();
  if (!s) GTEST_SKIP() << "CALVENDRIX_TEST_MYSQL_* not set";
  IDBConnection c = OpenMySQL(*s);
  // Only the first statement's result is kept, and the remaining results are consumed, so the next
  // query works.
  TDataSetPtr ds = c->ExecuteQuery("SELECT 1 AS a; SELECT 2 AS b; SELECT 3 AS c");
  EXPECT_EQ(ds->FieldDef(0).Name, "a");
  EXPECT_EQ(ds->AsString(0), "1");
  EXPECT_EQ(FirstValue(c, "SELECT 4 AS d"), "4");
  // Also after a text whose first statement gives no rows.
  EXPECT_STREQ(ErrorOf([&] { c->ExecuteQuery("SET @x = 1; SELECT 2 AS b"); }).c_str(), NoRowsMessage);
  EXPECT_EQ(FirstValue(c, "SELECT @x AS x"), "1");
}

// The session's client character set is utf8mb4, so the 4-byte emoji comes back intact.
TEST(MySQLConnection, TalksUtf8mb4) {
  auto s = MySQLServer();
  if (!s) GTEST_SKIP() << "CALVENDRIX_TEST_MYSQL_* not set";
  IDBConnection c = OpenMySQL(*s);
  EXPECT_EQ(FirstValue(c, "SELECT @@character_set_client"), "utf8mb4");
  // A character outside the basic plane survives the round trip.
  EXPECT_EQ(FirstValue(c, "SELECT '😀' AS v"), "😀");
}

// Values go to libpq as separate key/value pairs, so they need no quoting. A port of 0 or below
// leaves out the "port" pair.
TEST(PostgreSQLConnection, ConnectionParamsKeepValuesAsTheyAreAndLeaveOutAPortBelowOne) {
  using TParams = std::vector<std::pair<std::string, std::string>>;
  // libpq takes each value as it is: quotes, backslashes and blanks need no quoting.
  const TParams withPort = {{"host", "h"},          {"port", "5432"},   {"user", "u's"},
                            {"password", "p w\\x'"}, {"dbname", "d"}, {"client_encoding", "UTF8"}};
  TParams withoutPort = withPort;
  // Removes the second pair, ("port", "5432").
  withoutPort.erase(withoutPort.begin() + 1);
  EXPECT_EQ(TPostgreSQLConnection("h", 5432, "u's", "p w\\x'", "d").ConnectionParams(), withPort);
  for (int32_t port : {0, -5})
    EXPECT_EQ(TPostgreSQLConnection("h", port, "u's", "p w\\x'", "d").ConnectionParams(), withoutPort) << port;
}

// COPY FROM STDIN gives no rows and raises NoRowsMessage. The next query must still run on the
// same connection.
TEST(PostgreSQLConnection, CopyStatementLeavesTheConnectionUsable) {
  auto s = PostgresServer();
  if (!s) GTEST_SKIP() << "CALVENDRIX_TEST_PG_* not set";
  IDBConnection c = std::make_shared<TPostgreSQLConnection>(s->Host, s->Port, s->User, s->Password, s->Database);
  std::string t = UniqueName("copy");
  RunNoRows(c, "CREATE TEMP TABLE " + t + " (n INT)");
  EXPECT_STREQ(ErrorOf([&] { c->ExecuteQuery("COPY " + t + " FROM STDIN"); }).c_str(), NoRowsMessage);
  EXPECT_EQ(FirstValue(c, "SELECT 1 AS x"), "1");
}

}  // namespace
