/*
 * Tests the one-time import of the legacy JSON data-source and data-set files into the SQLite
 * configuration tables through MigrateIfNeeded. Each test gets a fresh temporary directory and
 * database from the fixture, writes the legacy files there, runs the import and then reads the
 * results back through DS_GetAll, DSet_GetAll and the raw password column. The cases cover
 * renumbering and relinking, the backup files and their mode, a second start, tables that already
 * hold rows, malformed files, empty or missing files, loosely typed members and a backup that
 * already exists.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include "Core/AesCrypt.h"
#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Core/Migration.h"
#include "Core/SqliteDb.h"
#include "TestUtil.h"

namespace {

// Two sources with legacy ids 5 and 9, where the second has no host, port or user. The import
// numbers them 1 and 2 in file order, so anything that pointed at 9 must end up pointing at 2.
const char* const kSources =
    R"([{"id":5,"name":"Sales","dbtype":"mysql","host":"db1","port":3306,"user":"u1","password":"pw-5",)"
    R"("database":"sales","filepath":"","description":"main"},)"
    R"({"id":9,"name":"Local","dbtype":"sqlite","filepath":"data\\local.db","password":""}])";
// The data-set links cover every case: legacy 9 becomes 2 and legacy 5 becomes 1, while 42 matches
// no source and stays as written. The last set has no datasourceid at all and gets 0.
const char* const kSets =
    R"([{"id":1,"datasourceid":9,"name":"Orders","querysql":"SELECT 1","returntype":"table","description":"d"},)"
    R"({"id":2,"datasourceid":5,"name":"Totals","querysql":"SELECT 2"},)"
    R"({"id":3,"datasourceid":42,"name":"Orphan"},)"
    R"({"id":4,"name":"NoSource"}])";

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Closing first makes InitDatabase open a database in the new directory rather than reuse a
    // connection left by an earlier test; the paths must be set before the database is opened.
    CloseDatabase();
    SetAppPaths(FDir.Paths());
    InitDatabase();
  }
  void TearDown() override { CloseDatabase(); }

  bool Exists(const std::string& name) const { return FileUtils::FileExists(FDir.File(name)); }
  // Reads the stored column straight through sqlite, bypassing DS_GetAll, so the test sees what is
  // on disk rather than the decrypted value; returns empty text when no row has that id.
  std::string RawPassword(int id) const {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(GetConfigConnection(), "SELECT password FROM data_sources WHERE id=?", -1, &st, nullptr);
    sqlite3_bind_int(st, 1, id);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  }

  // Temporary directory holding both the legacy files and the database for one test.
  TTempDir FDir;
};

}  // namespace

TEST_F(MigrationTest, ImportsBothFilesAndKeepsTheLinks) {
  FDir.Write("config_datasources.json", kSources);
  FDir.Write("config_datasets.json", kSets);
  MigrateIfNeeded();

  auto sources = DS_GetAll();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].ID, 1);  // numbered in file order
  EXPECT_EQ(sources[0].Name, "Sales");
  EXPECT_EQ(sources[0].Host, "db1");
  EXPECT_EQ(sources[0].Port, 3306);
  EXPECT_EQ(sources[0].User, "u1");
  EXPECT_EQ(sources[0].Password, "pw-5");
  EXPECT_EQ(sources[0].Database, "sales");
  EXPECT_EQ(sources[0].Description, "main");
  EXPECT_EQ(sources[1].ID, 2);
  EXPECT_EQ(sources[1].FilePath, "data\\local.db");
  EXPECT_EQ(sources[1].Port, 0);  // missing member
  EXPECT_EQ(sources[1].Host, "");
  // Equal plain text and key give equal stored text, so the encrypted form can be compared
  // directly; an empty password is stored empty, not encrypted.
  EXPECT_EQ(RawPassword(1), AesCrypt::EncryptString("pw-5", AesCrypt::kDefaultPasswordKey));
  EXPECT_EQ(RawPassword(2), "");

  auto sets = DSet_GetAll();
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(sets[0].Name, "Orders");
  EXPECT_EQ(sets[0].DataSourceID, 2);   // legacy 9
  EXPECT_EQ(sets[0].QuerySQL, "SELECT 1");
  EXPECT_EQ(sets[0].ReturnType, "table");
  EXPECT_EQ(sets[0].Description, "d");
  EXPECT_EQ(sets[1].DataSourceID, 1);   // legacy 5
  EXPECT_EQ(sets[2].DataSourceID, 42);  // not in the file: as it stands
  EXPECT_EQ(sets[3].DataSourceID, 0);   // missing member

  // After a finished import each file is renamed to .bak with owner-only read and write
  // permissions, and the backup keeps the original bytes.
  for (const char* name : {"config_datasources.json", "config_datasets.json"}) {
    EXPECT_FALSE(Exists(name)) << name;
    ASSERT_TRUE(Exists(std::string(name) + ".bak")) << name;
    struct stat sb{};
    ::stat(FDir.File(std::string(name) + ".bak").c_str(), &sb);
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(FDir.Read("config_datasources.json.bak"), kSources);

  // A second start finds nothing to do.
  MigrateIfNeeded();
  // The second call finds the tables filled and the files gone, so no rows are added.
  EXPECT_EQ(DS_GetAll().size(), 2u);
  EXPECT_EQ(DSet_GetAll().size(), 4u);
}

// A filled data-source table blocks only that file. The empty data-set table still takes its file,
// but with no mapping its links stay at their legacy values, such as 9.
TEST_F(MigrationTest, NonEmptyTablesLeaveTheFilesAlone) {
  TDataSourceInfo d;
  d.Name = "existing";
  d.DBType = "mysql";
  DS_Add(d);
  FDir.Write("config_datasources.json", kSources);
  FDir.Write("config_datasets.json", kSets);
  MigrateIfNeeded();
  EXPECT_EQ(DS_GetAll().size(), 1u);
  EXPECT_TRUE(Exists("config_datasources.json"));
  EXPECT_FALSE(Exists("config_datasources.json.bak"));
  // The data sets still go in (their table was empty), their ids unmapped.
  auto sets = DSet_GetAll();
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(sets[0].DataSourceID, 9);
  EXPECT_TRUE(Exists("config_datasets.json.bak"));

  // The data-set table now has rows, so a freshly written file is left in place, byte for byte.
  FDir.Write("config_datasets.json", kSets);
  MigrateIfNeeded();
  EXPECT_EQ(DSet_GetAll().size(), 4u);
  EXPECT_EQ(FDir.Read("config_datasets.json"), kSets);
}

// Each case gets its own directory and database so a partial import from one case cannot reach the
// next one.
TEST_F(MigrationTest, BadFileImportsNothingAndStays) {
  struct TCase {
    const char* File;
    const char* Text;
    const char* Message;  // the error after "Legacy configuration file <path>"; the
                          // parser's own text follows "(" in the first case
  };
  const TCase cases[] = {
      {"config_datasources.json", "[{\"name\":\"a\"},", " is not valid JSON ("},
      {"config_datasources.json", "{\"name\":\"a\"}", " does not hold a JSON array"},
      {"config_datasources.json", "[{\"name\":\"a\",\"dbtype\":\"mysql\"}, 7]", ", element 2: is not an object"},
      {"config_datasources.json", "[{\"name\":\"a\"},{\"name\":\"b\",\"port\":{}}]",
       ", element 2: member \"port\" is not a whole number"},
      {"config_datasets.json", "[{\"name\":\"a\"},{\"name\":[1]}]", ", element 2: member \"name\" is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TTempDir dir;
    CloseDatabase();
    SetAppPaths(dir.Paths());
    InitDatabase();
    dir.Write("config_datasources.json", kSources);
    dir.Write("config_datasets.json", kSets);
    dir.Write(c.File, c.Text);
    try {
      MigrateIfNeeded();
      ADD_FAILURE() << "no error";
    } catch (const EConfigError& e) {
      // The message is the fixed prefix, the file path and the case's text; for the parse error
      // only that beginning is compared, because the parser's own wording follows.
      const std::string expected = "Legacy configuration file " + dir.File(c.File) + c.Message;
      if (StrUtils::EndsWith(expected, "("))
        EXPECT_TRUE(StrUtils::StartsWith(e.what(), expected)) << e.what();
      else
        EXPECT_EQ(e.what(), expected);
    }
    // Neither file went in: the data sources wait for their data sets so the links hold.
    EXPECT_FALSE(DataSourceExists());
    EXPECT_FALSE(DataSetExists());
    // The file that failed is untouched and neither file was renamed, so a corrected file can be
    // imported on the next start.
    EXPECT_EQ(dir.Read(c.File), c.Text);
    EXPECT_TRUE(FileUtils::FileExists(dir.File("config_datasources.json")));
    EXPECT_TRUE(FileUtils::FileExists(dir.File("config_datasets.json")));
  }
}

TEST_F(MigrationTest, EmptyOrMissingFiles) {
  // With neither file present the call returns without error and imports nothing.
  MigrateIfNeeded();  // neither file
  EXPECT_FALSE(DataSourceExists());
  FDir.Write("config_datasources.json", "");
  FDir.Write("config_datasets.json", "[]");
  MigrateIfNeeded();
  EXPECT_FALSE(DataSourceExists());
  // Opposite outcomes: the empty sources file is skipped and stays, while the "[]" sets file
  // counts as a finished import and is renamed.
  EXPECT_TRUE(Exists("config_datasources.json"));  // zero length: left as it is
  EXPECT_TRUE(Exists("config_datasets.json.bak"));  // an empty array is a finished import
}

// Text is accepted where numbers are expected and the reverse: "3307" becomes port 3307, a null
// host becomes empty text and the number 12345 becomes the password "12345".
TEST_F(MigrationTest, TextAndNumberMembersAreLenient) {
  FDir.Write("config_datasources.json",
             "\xEF\xBB\xBF[{\"id\":\"7\",\"name\":\"caf\xE9\",\"dbtype\":\"mysql\",\"port\":\"3307\",\"host\":null,"
             "\"password\":12345}]");
  FDir.Write("config_datasets.json", R"([{"datasourceid":"7","name":"s"}])");
  MigrateIfNeeded();
  auto sources = DS_GetAll();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].Name, "caf\xEF\xBF\xBD");  // invalid byte replaced, not fatal
  EXPECT_EQ(sources[0].Port, 3307);
  EXPECT_EQ(sources[0].Host, "");
  EXPECT_EQ(sources[0].Password, "12345");
  // The text id "7" still links: the set pointing at "7" gets the source's new id 1.
  EXPECT_EQ(DSet_GetAll()[0].DataSourceID, 1);
}

// An existing backup is never overwritten, so after a successful import the original file stays
// where it is.
TEST_F(MigrationTest, OlderBackupIsNotReplaced) {
  FDir.Write("config_datasources.json.bak", "older");
  FDir.Write("config_datasources.json", kSources);
  MigrateIfNeeded();
  EXPECT_EQ(DS_GetAll().size(), 2u);
  EXPECT_EQ(FDir.Read("config_datasources.json.bak"), "older");
  EXPECT_TRUE(Exists("config_datasources.json"));
}
