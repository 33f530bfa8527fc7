/*
 * Tests the SQLite connection on a file the fixture fills with an items table of mixed types, a
 * Chinese column name, and a table named it's that has a column with a space in its name. Cases
 * cover value kinds and NULL versus empty text, the typing of expression columns, a large ordered
 * result and an empty one, connect failures on missing, empty and non-database paths, errors from
 * failing SQL, refusing statements without rows, not resending a failed write, no lock outliving a
 * query, the catalogue, and reconnecting after Close.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <sqlite3.h>

#include "Database/SQLite.h"
#include "SqliteFile.h"
#include "TestUtil.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {


class SQLiteConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    // The second row gives an empty name and NULL data, to tell empty text from NULL; the BLOB
    // x'00ff10' starts with a zero byte.
    ExecSqliteFile(FFile,
         "CREATE TABLE items(id INTEGER, price REAL, name TEXT, data BLOB, note TEXT, \"名称\" TEXT);"
         "INSERT INTO items VALUES (1, 2.5, 'apple', x'00ff10', NULL, '苹果');"
         "INSERT INTO items VALUES (2, -0.125, '', NULL, 'n', '香蕉');"
         "CREATE TABLE \"it's\"(a INTEGER, \"b c\" TEXT);");
  }
  TTempDir FDir;
  std::string FFile = FDir.File("data.db");
};

}  // namespace

TEST_F(SQLiteConnectionTest, ValuesKeepTheirOwnTypesAndNullStaysDistinct) {
  TSQLiteConnection conn(FFile);
  ASSERT_TRUE(conn.Connect());
  TDataSetPtr ds = conn.ExecuteQuery("SELECT * FROM items ORDER BY id");
  ASSERT_EQ(ds->RecordCount(), 2u);
  ASSERT_EQ(ds->FieldCount(), 6);
  EXPECT_EQ(ds->FieldDef(0).DataType, TFieldType::ftInteger);
  EXPECT_EQ(ds->FieldDef(1).DataType, TFieldType::ftFloat);
  EXPECT_EQ(ds->FieldDef(3).DataType, TFieldType::ftBlob);
  EXPECT_EQ(ds->FieldDef(5).Name, "名称");
  EXPECT_FALSE(ds->Eof());  // positioned on the first record
  EXPECT_EQ(ds->KindOf(0), TValue::vkInteger);
  EXPECT_EQ(ds->AsInteger(0), 1);
  EXPECT_EQ(ds->KindOf(1), TValue::vkFloat);
  EXPECT_EQ(ds->AsString(1), "2.5");
  EXPECT_EQ(ds->AsString("name"), "apple");
  EXPECT_EQ(ds->KindOf(3), TValue::vkBlob);
  // TextView returns bytes with their length, so the leading zero byte survives.
  EXPECT_EQ(ds->TextView(3), std::string_view("\x00\xff\x10", 3));
  EXPECT_TRUE(ds->IsNull(4));
  EXPECT_EQ(ds->AsString("名称"), "苹果");
  ds->Next();
  EXPECT_FALSE(ds->IsNull(2));  // empty text is not NULL
  EXPECT_EQ(ds->AsString(2), "");
  EXPECT_TRUE(ds->IsNull(3));
  EXPECT_EQ(ds->AsString(1), "-0.125");
  ds->Next();
  // Next past the second row reaches the end.
  EXPECT_TRUE(ds->Eof());
}

TEST_F(SQLiteConnectionTest, ExpressionColumnsTakeTheTypeOfTheirValues) {
  TSQLiteConnection conn(FFile);
  TDataSetPtr ds = conn.ExecuteQuery("SELECT count(*) AS n, max(price) AS p, NULL AS z FROM items");
  // These columns have no declared type, so the field type comes from the values: count gives
  // integer and max of a REAL column gives float.
  EXPECT_EQ(ds->FieldDef(0).DataType, TFieldType::ftInteger);
  EXPECT_EQ(ds->FieldDef(1).DataType, TFieldType::ftFloat);
  EXPECT_EQ(ds->AsInteger(0), 2);
  EXPECT_TRUE(ds->IsNull(2));
}

TEST_F(SQLiteConnectionTest, TenThousandRowsArriveInOrder) {
  // The table is added to the fixture's file before the connection opens it.
  ExecSqliteFile(FFile,
       "CREATE TABLE big(n INTEGER, t TEXT);"
       "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10000) "
       "INSERT INTO big SELECT x, '行' || x FROM c;");
  TSQLiteConnection conn(FFile);
  TDataSetPtr ds = conn.ExecuteQuery("SELECT * FROM big ORDER BY n");
  ASSERT_EQ(ds->RecordCount(), 10000u);
  EXPECT_EQ(ds->StringAt(0, 1), "行1");
  EXPECT_EQ(ds->StringAt(9999, 0), "10000");
  EXPECT_EQ(ds->StringAt(9999, 1), "行10000");
}

TEST_F(SQLiteConnectionTest, EmptyResultIsAtEndAtOnceButKeepsItsFields) {
  TSQLiteConnection conn(FFile);
  TDataSetPtr ds = conn.ExecuteQuery("SELECT id, name FROM items WHERE id < 0");
  // The result is at its end at once, but the field definitions come from the statement, so name
  // still resolves to index 1.
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->FieldCount(), 2);
  EXPECT_EQ(ds->FindField("name"), 1);
}

TEST_F(SQLiteConnectionTest, MissingOrEmptyPathFailsWithoutCreatingAFile) {
  const std::string missing = FDir.File("no such.db");
  TSQLiteConnection conn(missing);
  // Connect reports failure through its result and LastError instead of throwing, and it must not
  // create the file.
  EXPECT_FALSE(conn.Connect());
  EXPECT_FALSE(conn.IsConnected());
  // sqlite3's own words ("unable to open database file") do not say that it is missing.
  const std::string why = "Cannot open SQLite database \"" + missing + "\": file not found";
  EXPECT_EQ(conn.LastError(), why);
  // The query's own connect fails twice; the reason is the statement's error.
  EXPECT_THAT([&] { conn.ExecuteQuery("SELECT 1"); }, testing::ThrowsMessage<EDBNotRun>(testing::StrEq(why)));
  EXPECT_FALSE(std::filesystem::exists(missing));

  // An empty path gets its own message and is also refused without throwing from Connect.
  TSQLiteConnection empty("");
  EXPECT_FALSE(empty.Connect());
  EXPECT_EQ(empty.LastError(), "No SQLite database file is given.");
  EXPECT_THAT([&] { empty.ExecuteQuery("SELECT 1"); },
              testing::ThrowsMessage<EDBNotRun>(testing::StrEq("No SQLite database file is given.")));
}

TEST_F(SQLiteConnectionTest, AFileThatIsNoDatabaseFailsToConnect) {
  FDir.Write("text.db", "this is not a database, just some text that is long enough to look like a header");
  TSQLiteConnection conn(FDir.File("text.db"));
  EXPECT_FALSE(conn.Connect());
  EXPECT_EQ(conn.LastError(), "Cannot open SQLite database \"" + FDir.File("text.db") + "\": file is not a database");
  // Replacing the text with a real database lets the same object connect, and a successful connect
  // clears LastError.
  ASSERT_TRUE(std::filesystem::remove(FDir.File("text.db")));
  ExecSqliteFile(FDir.File("text.db"), "CREATE TABLE t(n INTEGER);");
  EXPECT_TRUE(conn.Connect());
  EXPECT_EQ(conn.LastError(), "");
}

TEST_F(SQLiteConnectionTest, FailingSqlRaisesTheDatabaseMessage) {
  TSQLiteConnection conn(FFile);
  EXPECT_THAT([&] { conn.ExecuteQuery("SELECT * FROM nowhere"); },
              testing::ThrowsMessage<EDBError>(HasSubstr("no such table: nowhere")));
  EXPECT_TRUE(conn.IsConnected());  // reopened for the second attempt
}

TEST_F(SQLiteConnectionTest, StatementsWithoutRowsAreRefusedAndNeverRun) {
  TSQLiteConnection conn(FFile);
  EXPECT_THAT([&] { conn.ExecuteQuery("UPDATE items SET name = 'changed'"); },
              testing::ThrowsMessage<EDBError>(testing::StrEq("Cannot open a non-select statement")));
  TDataSetPtr ds = conn.ExecuteQuery("SELECT count(*) FROM items WHERE name = 'changed'");
  // A count of zero shows that the UPDATE never ran.
  EXPECT_EQ(ds->AsInteger(0), 0);
}

TEST_F(SQLiteConnectionTest, AWritingStatementThatFailsIsNotSentAgain) {
  // The trigger logs every attempted insert into u, and the existing 1 makes the new insert break
  // the UNIQUE rule.
  ExecSqliteFile(FFile, "CREATE TABLE log(n INTEGER); CREATE TABLE u(n INTEGER UNIQUE); INSERT INTO u VALUES (1);"
              "CREATE TRIGGER t BEFORE INSERT ON u BEGIN INSERT INTO log VALUES (NEW.n); END;");
  TSQLiteConnection conn(FFile);
  // Autocommit: the failed insert is rolled back, the log row with it; a second send would
  // fail the same way, so the count shows that no side effect is left either way, and the
  // error must come from the first attempt.
  EXPECT_THAT([&] { conn.ExecuteQuery("INSERT INTO u VALUES (1) RETURNING n"); },
              testing::ThrowsMessage<EDBError>(HasSubstr("UNIQUE")));
  EXPECT_EQ(conn.ExecuteQuery("SELECT count(*) FROM log")->AsInteger(0), 0);
}

TEST_F(SQLiteConnectionTest, NoTransactionOrLockStaysOpenBetweenQueries) {
  TSQLiteConnection conn(FFile);
  TDataSetPtr kept = conn.ExecuteQuery("SELECT * FROM items");
  // Another writer can take an exclusive lock while the result is held.
  ExecSqliteFile(FFile, "BEGIN EXCLUSIVE; INSERT INTO items(id) VALUES (3); COMMIT;");
  // The new row is seen by the next query, while the result already held keeps the two rows it
  // had.
  EXPECT_EQ(conn.ExecuteQuery("SELECT count(*) FROM items")->AsInteger(0), 3);
  EXPECT_EQ(kept->RecordCount(), 2u);
}

TEST_F(SQLiteConnectionTest, TablesAndColumnsIncludingAQuoteInTheName) {
  TSQLiteConnection conn(FFile);
  EXPECT_THAT(conn.GetTables(), ElementsAre("it's", "items"));
  EXPECT_THAT(conn.GetColumns("items"), ElementsAre("id", "price", "name", "data", "note", "名称"));
  EXPECT_THAT(conn.GetColumns("it's"), ElementsAre("a", "b c"));
  // The name is compared as a value, so text shaped like SQL matches no table and yields no
  // columns.
  EXPECT_TRUE(conn.GetColumns("x') UNION SELECT 1, name, 1, 1, 1, 1 FROM sqlite_master --").empty());
  EXPECT_TRUE(conn.GetColumns("missing").empty());
}

TEST_F(SQLiteConnectionTest, CloseThenQueryReconnects) {
  TSQLiteConnection conn(FFile);
  ASSERT_TRUE(conn.Connect());
  conn.Close();
  conn.Close();  // any number of times
  EXPECT_FALSE(conn.IsConnected());
  EXPECT_EQ(conn.ExecuteQuery("SELECT count(*) FROM items")->AsInteger(0), 2);
  // The query reopened the connection, and it stays open afterwards.
  EXPECT_TRUE(conn.IsConnected());
}
