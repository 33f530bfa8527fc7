// The failures of the drivers and of the file readers, as they reach the window: their
// fixed English framing worded in the window's language, what the library or the system
// said kept. The texts come from the real drivers and readers, so that a framing that
// changes at its source fails here.
#include <gtest/gtest.h>

#include <filesystem>

#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Core/DBErrorText.h"
#include "Core/FileErrorText.h"
#include "Core/Translator.h"
#include "Database/SQLite.h"
#include "TestUtil.h"

namespace {

struct TWindowLanguageErrors : ::testing::Test {
  TTempDir Dir;
  void Use(const char* ALang) {
    Dir.Write("config.ini", std::string("[Settings]\nLanguage=") + ALang + "\n");
    SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", Dir.File("config.ini")));
  }
  ~TWindowLanguageErrors() override { SetTranslator(nullptr); }  // the other tests run without one

  // What the SQLite driver raises for APath.
  static std::string SqliteFailure(const std::string& APath) {
    TSQLiteConnection c(APath);
    try {
      c.ExecuteQuery("SELECT 1");
    } catch (const EDBError& e) {
      return e.what();
    }
    return "(no failure)";
  }
  // What the file reader raises for APath, as the window words it.
  static std::string ReadFailure(const std::string& APath) {
    try {
      FileUtils::ReadFile(APath);
    } catch (const EFileError& e) {
      return FileErrorText(e);
    }
    return "(no failure)";
  }
};

}  // namespace

TEST_F(TWindowLanguageErrors, DriverAndReaderFailuresAreInTheWindowsLanguage) {
  const std::string missing = Dir.File("gone.db");
  Dir.Write("junk.db", std::string(4096, 'x'));
  std::filesystem::create_directories(Dir.File("folder"));
  struct TCase {
    const char* Lang;
    std::string MissingDb, JunkDb, MySql, MissingFile, Folder, SqlServer;
  } cases[] = {
      {"EN", "Cannot open the SQLite database \"" + missing + "\": the file does not exist.",
       "Cannot open the SQLite database \"" + Dir.File("junk.db") + "\": file is not a database",
       "MySQL connection failed: Can't connect to server on '127.0.0.1' (111)",
       "\"" + Dir.File("nothing.txt") + "\" could not be opened: the file does not exist.",
       "\"" + Dir.File("folder") + "\" could not be read: it is a folder, not a file.",
       "SQL Server connection failed: [unixODBC]Login timeout expired"},
      {"ZH", "无法打开 SQLite 数据库“" + missing + "”：文件不存在。",
       "无法打开 SQLite 数据库“" + Dir.File("junk.db") + "”：file is not a database",
       "MySQL 连接失败：Can't connect to server on '127.0.0.1' (111)",
       "无法打开“" + Dir.File("nothing.txt") + "”：文件不存在。",
       "无法读取“" + Dir.File("folder") + "”：它是文件夹，不是文件。",
       "SQL Server 连接失败：[unixODBC]Login timeout expired"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Lang);
    Use(c.Lang);
    EXPECT_EQ(DBErrorText(SqliteFailure(missing)), c.MissingDb);
    EXPECT_EQ(DBErrorText(SqliteFailure(Dir.File("junk.db"))), c.JunkDb);
    EXPECT_EQ(DBErrorText("MySQL connection failed: Can't connect to server on '127.0.0.1' (111)"), c.MySql);
    EXPECT_EQ(DBErrorText("SQL Server connection failed: [unixODBC]Login timeout expired"), c.SqlServer);
    EXPECT_EQ(ReadFailure(Dir.File("nothing.txt")), c.MissingFile);
    EXPECT_EQ(ReadFailure(Dir.File("folder")), c.Folder);
    // Anything else is shown as it came.
    EXPECT_EQ(DBErrorText("ERROR: relation \"x\" does not exist"), "ERROR: relation \"x\" does not exist");
  }
}
