/*
 * Tests the Oracle connection against a fake client library under FAKE_ORACLE_HOME, which the
 * fixture exposes as ORACLE_HOME. The helpers read the fake's counters through FakeOciCall, which
 * opens the same library the driver loaded: sessions, logons, non-select statements run and the
 * SQL texts received. Tests cover a failed library load, how the database string splits into
 * connect text and schema, the row and text caps, a reopen after a failed execute, refusing
 * non-select statements, login errors without the password, logoff when the last reference goes,
 * and the catalogue statements. The fake answers these queries with the statement's own text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>


#include "Base/StrUtils.h"
#include "Database/FakeOciCall.h"
#include "Database/Oracle.h"
#include "TestUtil.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

int Sessions() { return FakeOciCall<int (*)()>("FakeOci_Sessions")(); }
int Logons() { return FakeOciCall<int (*)()>("FakeOci_Logons")(); }
int OtherRun() { return FakeOciCall<int (*)()>("FakeOci_OtherStatementsRun")(); }
// Returns the newest SQL text the fake received, at index n - 1, or an empty string when nothing
// has been sent.
std::string LastSql() {
  int n = FakeOciCall<int (*)()>("FakeOci_SqlCount")();
  return n ? FakeOciCall<const char* (*)(int)>("FakeOci_Sql")(n - 1) : "";
}

class OracleTest : public testing::Test {
 protected:
  // TearDown clears ORACLE_HOME again, so tests without this fixture start without it.
  void SetUp() override { setenv("ORACLE_HOME", FAKE_ORACLE_HOME, 1); }
  void TearDown() override { unsetenv("ORACLE_HOME"); }
};

}  // namespace

TEST(OracleConnection, MissingClientLibraryFailsToConnect) {
  TTempDir empty;
  // An empty directory holds no libclntsh.so, so the load fails and the query afterwards raises as
  // well.
  setenv("ORACLE_HOME", empty.Path().c_str(), 1);
  TOracleConnection conn("db", 1521, "scott", "tiger", "ORCL");
  EXPECT_THAT([&] { conn.Connect(); },
              testing::ThrowsMessage<EDBError>(
                  testing::StrEq("Can not load Oracle client library \"libclntsh.so\". Check your installation.")));
  EXPECT_FALSE(conn.IsConnected());
  EXPECT_THROW(conn.ExecuteQuery("SELECT 1 FROM dual"), EDBError);
  // Cleared here by hand because this test has no fixture TearDown.
  unsetenv("ORACLE_HOME");
}

TEST(OracleConnection, ServicePartAndSchemaPart) {
  // With a host, the part before the slash becomes //host/service, and the port does not appear
  // even when given; without a host the service is passed bare.
  EXPECT_EQ(TOracleConnection("db", 1521, "u", "p", "orclpdb/hr").ConnectText(), "//db/orclpdb");
  EXPECT_EQ(TOracleConnection("", 0, "u", "p", "orclpdb").ConnectText(), "orclpdb");
  // The part after the slash is the schema, uppercased (hr becomes HR), and empty when there is no
  // slash.
  EXPECT_EQ(TOracleConnection("db", 0, "u", "p", "orclpdb/hr").Schema(), "HR");
  EXPECT_EQ(TOracleConnection("db", 0, "u", "p", "orclpdb").Schema(), "");
}

TEST(OracleConnection, InitEnvironmentSetsNlsLang) {
  TOracleConnection::InitEnvironment();
  ASSERT_NE(std::getenv("NLS_LANG"), nullptr);
  EXPECT_STREQ(std::getenv("NLS_LANG"), "AMERICAN_AMERICA.AL32UTF8");
}

TEST_F(OracleTest, RowsAreCutToTenThousand) {
  TOracleConnection conn("db", 1521, "scott", "tiger", "orclpdb");
  ASSERT_TRUE(conn.Connect());
  EXPECT_EQ(FakeOciCall<int (*)()>("FakeOci_EnvCharset")(), 873);  // UTF-8 whatever NLS_LANG says
  EXPECT_STREQ(FakeOciCall<const char* (*)()>("FakeOci_LastDb")(), "//db/orclpdb");
  // The fake records the text it receives, so LastSql shows that the padding and semicolons were
  // removed before sending.
  TDataSetPtr ds = conn.ExecuteQuery("  SELECT * FROM many ;;");
  EXPECT_EQ(LastSql(), "SELECT * FROM many");
  ASSERT_EQ(ds->RecordCount(), 10000u);
  EXPECT_EQ(ds->FieldDef(0).Name, "ID");
  // Columns come back as strings, even ID.
  EXPECT_EQ(ds->FieldDef(1).DataType, TFieldType::ftString);
  EXPECT_EQ(ds->AsString("NAME"), "name1");
  EXPECT_EQ(ds->StringAt(9999, 0), "10000");
}

TEST_F(OracleTest, TextIsCutToFourThousandWholeCharacters) {
  TOracleConnection conn("", 0, "scott", "tiger", "orcl");
  TDataSetPtr ds = conn.ExecuteQuery("SELECT * FROM wide");
  ASSERT_EQ(ds->RecordCount(), 1u);
  // Text is cut to 4000 characters, not bytes, and never inside a multi-byte character, so the CJK
  // value stays valid UTF-8.
  EXPECT_EQ(StrUtils::Utf8Length(ds->AsString("CJK")), 4000u);
  EXPECT_TRUE(StrUtils::IsValidUtf8(ds->AsString("CJK")));
  EXPECT_EQ(ds->AsString("LONGX"), std::string(4000, 'x'));
  EXPECT_TRUE(ds->IsNull(2));
  EXPECT_EQ(ds->AsString("BAD"), "a\xEF\xBF\xBD" "b");  // the replacement character
  EXPECT_EQ(ds->AsString("PLAIN"), "plain");
}

TEST_F(OracleTest, ServerErrorIsRaisedAfterTheSecondAttempt) {
  TOracleConnection conn("", 0, "scott", "tiger", "orcl");
  // Logons counts across the process, so the test compares the counts before and after the call.
  int before = Logons();
  EXPECT_THAT([&] { conn.ExecuteQuery("SELECT * FROM missing"); },
              testing::ThrowsMessage<EDBError>(testing::StrEq("ORA-00942: table or view does not exist")));
  EXPECT_EQ(Logons() - before, 2);  // reopened once between the attempts
}

TEST_F(OracleTest, ALostConnectionIsReopenedOnce) {
  TOracleConnection conn("", 0, "scott", "tiger", "orcl");
  ASSERT_TRUE(conn.Connect());
  // The fake fails the next execute; the query reopens and retries, and exactly one session
  // remains afterwards.
  FakeOciCall<void (*)(int)>("FakeOci_FailExecutes")(1);
  TDataSetPtr ds = conn.ExecuteQuery("SELECT 1 FROM dual");
  // The fake returns the statement text as the value.
  EXPECT_EQ(ds->AsString(0), "SELECT 1 FROM dual");
  EXPECT_EQ(Sessions(), 1);
}

TEST_F(OracleTest, NonSelectStatementsNeverRun) {
  TOracleConnection conn("", 0, "scott", "tiger", "orcl");
  EXPECT_THAT([&] { conn.ExecuteQuery("UPDATE emp SET sal = 0"); },
              testing::ThrowsMessage<EDBError>(testing::StrEq("Cannot open a non-select statement")));
  // No non-select statement reached the fake, so the refusal happens before anything is executed.
  EXPECT_EQ(OtherRun(), 0);
}

TEST_F(OracleTest, RefusedLoginNamesTheCauseNotThePassword) {
  TOracleConnection conn("", 0, "scott", "wrong-pw", "orcl");
  EXPECT_THAT([&] { conn.Connect(); },
              testing::ThrowsMessage<EDBError>(testing::StrEq("ORA-01017: invalid username/password; logon denied")));
  EXPECT_FALSE(conn.IsConnected());
  // A refused logon leaves no session open.
  EXPECT_EQ(Sessions(), 0);
}

TEST_F(OracleTest, DroppingTheLastReferenceLogsOff) {
  {
    // Leaving the block drops the only shared reference, and the session count falls to zero.
    IDBConnection conn = std::make_shared<TOracleConnection>("", 0, "scott", "tiger", "orcl");
    ASSERT_TRUE(conn->Connect());
    EXPECT_EQ(Sessions(), 1);
  }
  EXPECT_EQ(Sessions(), 0);
}

TEST_F(OracleTest, CatalogueOfTheUserOrOfTheSchema) {
  TOracleConnection mine("", 0, "scott", "tiger", "orcl");
  // Without a schema, the user_ views are queried.
  EXPECT_THAT(mine.GetTables(), ElementsAre("SELECT table_name FROM user_tables ORDER BY table_name"));
  EXPECT_THAT(mine.GetColumns("emp"),
              ElementsAre("SELECT column_name FROM user_tab_columns WHERE table_name = 'EMP' ORDER BY column_id"));

  TOracleConnection hr("", 0, "scott", "tiger", "orclpdb/hr");
  EXPECT_THAT(hr.GetTables(),
              ElementsAre("SELECT table_name FROM all_tables WHERE owner = 'HR' ORDER BY table_name"));
  // With a schema, the all_ views are filtered by owner, and the table name is uppercased with its
  // quote doubled: o'neil becomes 'O''NEIL'.
  EXPECT_THAT(hr.GetColumns("o'neil"),
              ElementsAre("SELECT column_name FROM all_tab_columns WHERE owner = 'HR' AND table_name = 'O''NEIL' "
                          "ORDER BY column_id"));
  // GetTables connected on its own, with the bare service as the connect text.
  EXPECT_STREQ(FakeOciCall<const char* (*)()>("FakeOci_LastDb")(), "orclpdb");
}
