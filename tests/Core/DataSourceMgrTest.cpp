#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <sqlite3.h>

#include "Core/AesCrypt.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/Translator.h"
#include "ManagerTestUtil.h"

namespace {

TDataSourceInfo Source(const std::string& name, const std::string& type = "fake", const std::string& host = "h1") {
  TDataSourceInfo i;
  i.Name = name;
  i.DBType = type;
  i.Host = host;
  i.Port = 5432;
  i.User = "u";
  i.Password = "密码 secret";
  i.Database = "db";
  return i;
}

struct TMgrFixture : ::testing::Test, TConfigDbFixture {
  std::vector<std::shared_ptr<TFakeConnection>> Made;
  TDataSourceMgr::TConnectionFactory Factory() {
    return [this](const TDataSourceInfo& i) -> IDBConnection {
      if (i.DBType != "fake" && i.DBType != "refuses") return nullptr;
      auto c = std::make_shared<TFakeConnection>(i.Host, i.DBType == "fake");
      Made.push_back(c);
      return c;
    };
  }
};

std::string StoredPassword(int32_t id) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(GetConfigConnection(), "SELECT password FROM data_sources WHERE id = ?", -1, &st, nullptr);
  sqlite3_bind_int(st, 1, id);
  std::string r;
  if (sqlite3_step(st) == SQLITE_ROW) r = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  return r;
}

}  // namespace

TEST_F(TMgrFixture, RecordsAreWrittenThroughWithEncryptedPasswords) {
  TDataSourceMgr m(Factory());
  int32_t a = m.Add(Source("A"));
  int32_t b = m.Add(Source("B"));
  EXPECT_EQ(b, a + 1);
  std::string stored = StoredPassword(a);
  EXPECT_NE(stored, "密码 secret");
  EXPECT_EQ(AesCrypt::DecryptString(stored, AesCrypt::GetPasswordKey()), "密码 secret");

  TDataSourceInfo info;
  ASSERT_TRUE(m.Get(a, info));
  info.Name = "A2";
  EXPECT_TRUE(m.Update(info));
  info.ID = 999;
  EXPECT_FALSE(m.Update(info));
  EXPECT_FALSE(m.Get(999, info));
  EXPECT_EQ(info.ID, 0);

  TDataSourceMgr reloaded(Factory());
  ASSERT_TRUE(reloaded.Get(a, info));
  EXPECT_EQ(info.Name, "A2");
  EXPECT_EQ(info.Password, "密码 secret");
  EXPECT_TRUE(reloaded.Remove(b));
  EXPECT_FALSE(reloaded.Remove(b));
  EXPECT_EQ(TDataSourceMgr(Factory()).GetAll().size(), 1u);
}

TEST_F(TMgrFixture, RelativeSqlitePathIsMadeAbsoluteOnLoadOnly) {
  TDataSourceMgr m(Factory());
  TDataSourceInfo rel = Source("S", "SQLite");
  rel.FilePath = "data/sales.db";
  int32_t id = m.Add(rel);
  TDataSourceInfo abs = Source("Abs", "sqlite");
  abs.FilePath = "/srv/x.db";
  int32_t absId = m.Add(abs);
  TDataSourceInfo duck = Source("D", "duckdb");
  duck.FilePath = "rel.duckdb";
  int32_t duckId = m.Add(duck);
  TDataSourceInfo info;
  m.Get(id, info);
  EXPECT_EQ(info.FilePath, "data/sales.db");  // unchanged right after add
  TDataSourceMgr reloaded(Factory());
  reloaded.Get(id, info);
  EXPECT_EQ(info.FilePath, Dir.Path() + "data/sales.db");
  reloaded.Get(absId, info);
  EXPECT_EQ(info.FilePath, "/srv/x.db");
  reloaded.Get(duckId, info);
  EXPECT_EQ(info.FilePath, "rel.duckdb");
}

TEST_F(TMgrFixture, ConnectionCache) {
  TDataSourceMgr m(Factory());
  int32_t id = m.Add(Source("A"));
  IDBConnection c1 = m.Connect(id);
  ASSERT_TRUE(c1);
  TDBConnectionBase* first = c1.get();
  // While c1 is held, a second caller gets a connection of its own.
  IDBConnection other = m.Connect(id);
  ASSERT_TRUE(other);
  EXPECT_NE(other.get(), first);
  other.reset();
  c1.reset();
  // Once let go, the cached one is handed out again.
  IDBConnection c2 = m.Connect(id);
  EXPECT_EQ(c2.get(), first);
  c2.reset();
  EXPECT_EQ(m.CachedConnectionCount(), 1u);

  // Invalidation empties the cache without closing what a caller holds.
  IDBConnection held = m.Connect(id);
  m.InvalidateConnections();
  EXPECT_EQ(m.CachedConnectionCount(), 0u);
  EXPECT_TRUE(held->IsConnected());
  IDBConnection fresh = m.Connect(id);
  EXPECT_NE(fresh.get(), held.get());
}

TEST_F(TMgrFixture, UpdateDropsTheCachedConnection) {
  TDataSourceMgr m(Factory());
  int32_t id = m.Add(Source("A", "fake", "old-host"));
  m.Connect(id).reset();
  TDataSourceInfo info;
  m.Get(id, info);
  info.Host = "new-host";
  ASSERT_TRUE(m.Update(info));
  EXPECT_EQ(Made.back()->Closes, 1);  // nobody held it: closed
  IDBConnection c = m.Connect(id);
  EXPECT_EQ(static_cast<TFakeConnection*>(c.get())->Host, "new-host");
}

TEST_F(TMgrFixture, RemoveOfUnknownIdStillDropsItsConnection) {
  TDataSourceMgr m(Factory());
  int32_t id = m.Add(Source("A"));
  m.Connect(id).reset();
  {
    // Delete the record behind the manager's back, then reload: the id is unknown now.
    TDataSourceMgr other(Factory());
    other.Remove(id);
  }
  m.LoadFromDB();
  EXPECT_FALSE(m.Remove(id));
  EXPECT_EQ(m.CachedConnectionCount(), 0u);
  EXPECT_EQ(Made[0]->Closes, 1);
}

TEST_F(TMgrFixture, UnknownTypeOrRefusedConnect) {
  TDataSourceMgr m(Factory());
  int32_t bad = m.Add(Source("P", "postgres"));
  int32_t refused = m.Add(Source("R", "refuses"));
  EXPECT_EQ(m.Connect(bad), nullptr);
  EXPECT_EQ(m.Connect(refused), nullptr);
  EXPECT_EQ(m.Connect(12345), nullptr);
  EXPECT_EQ(m.CachedConnectionCount(), 0u);
  EXPECT_EQ(m.TestConnection(Source("P", "postgres")), -1);
  EXPECT_EQ(m.TestConnection(Source("R", "refuses")), -1);
  EXPECT_EQ(m.TestConnection(Source("F", "fake")), 3);
  EXPECT_EQ(Made.back()->Closes, 1);  // the test connection is closed
  // The real factory knows no "postgres" either: -1 without any network.
  TDataSourceMgr real;
  EXPECT_EQ(real.TestConnection(Source("P", "postgres")), -1);
  // An SQLite file that cannot be opened is no connection for a run; the test says why.
  TDataSourceInfo gone = Source("S", "sqlite");
  gone.FilePath = "/nonexistent/folder/gone.db";
  EXPECT_THAT([&] { real.TestConnection(gone); },
              ::testing::ThrowsMessage<EDBError>(
                  ::testing::StrEq("Cannot open SQLite database \"/nonexistent/folder/gone.db\": file not found")));
  EXPECT_EQ(real.Connect(real.Add(gone)), nullptr);
  EXPECT_EQ(real.CachedConnectionCount(), 0u);
}

TEST_F(TMgrFixture, DataSetsByExactName) {
  TDataSourceMgr sources(Factory());
  TDataSetMgr m(&sources);
  TDataSetInfo s;
  s.Name = "Sales";
  s.DataSourceID = 7;
  s.QuerySQL = "SELECT 1";
  s.Params.push_back(TParamDef{"x", "", "", "", false, false});
  int32_t id = m.Add(s);
  TDataSetInfo got = m.GetByName("Sales");
  EXPECT_EQ(got.ID, id);
  EXPECT_TRUE(got.Params.empty());
  TDataSetInfo none = m.GetByName("sales");
  EXPECT_EQ(none.ID, 0);
  EXPECT_EQ(none.DataSourceID, 0);
  s.ID = id;
  s.QuerySQL = "SELECT 2";
  EXPECT_TRUE(m.Update(s));
  TDataSetMgr reloaded(&sources);
  ASSERT_TRUE(reloaded.Get(id, got));
  EXPECT_EQ(got.QuerySQL, "SELECT 2");
  EXPECT_TRUE(reloaded.Remove(id));
  EXPECT_FALSE(reloaded.Remove(id));
  EXPECT_TRUE(TDataSetMgr(&sources).GetAll().empty());
}

// A sqlite.db written under another PasswordKey: every stored password reads as empty,
// and the manager says so once per data source, naming it and the setting, with no
// secret in the text.
TEST_F(TMgrFixture, PasswordsStoredUnderAnotherKeyAreReportedOnce) {
  const std::string oldKey = "Old-Site-Key-001", newKey = "New-Site-Key-002";
  Dir.Write("config.ini", "[Settings]\nPasswordKey=" + oldKey + "\nLanguage=EN\n");
  SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", Dir.File("config.ini")));
  // A password whose cipher text happens to pass the padding check under the new key
  // too: only the text check tells that it did not decrypt.
  std::string lucky;
  for (int k = 0; lucky.empty() && k < 100000; ++k) {
    const std::string p = "pw-" + std::to_string(k);
    if (AesCrypt::TryDecryptString(AesCrypt::EncryptString(p, oldKey), newKey)) lucky = p;
  }
  ASSERT_FALSE(lucky.empty());
  std::vector<int32_t> ids;
  {
    TDataSourceMgr m(Factory());
    for (const std::string& pw : {std::string("s3cret-pw"), lucky, std::string()}) {
      TDataSourceInfo info = Source("Sales " + std::to_string(ids.size()));
      info.Password = pw;
      ids.push_back(m.Add(info));
    }
    EXPECT_TRUE(m.TakeDecryptNotices().empty());
  }
  Dir.Write("config.ini", "[Settings]\nPasswordKey=" + newKey + "\n");
  TDataSourceMgr m(Factory());
  TDataSourceInfo info;
  for (int32_t id : ids) {
    ASSERT_TRUE(m.Get(id, info));
    EXPECT_EQ(info.Password, "");
  }
  const std::vector<std::string> notices = m.TakeDecryptNotices();
  ASSERT_EQ(notices.size(), 2u);  // the empty password decrypts under any key
  for (size_t k = 0; k < notices.size(); ++k) {
    SCOPED_TRACE(notices[k]);
    EXPECT_NE(notices[k].find("\"Sales " + std::to_string(k) + "\""), std::string::npos);
    EXPECT_NE(notices[k].find("config.ini"), std::string::npos);
    EXPECT_NE(notices[k].find("\"PasswordKey\""), std::string::npos);
    for (const std::string& secret : {std::string("s3cret-pw"), lucky, oldKey, newKey})
      EXPECT_EQ(notices[k].find(secret), std::string::npos) << secret;
  }
  EXPECT_TRUE(m.TakeDecryptNotices().empty());  // said once

  // A password entered again is stored under the new key; after a reload it reads back
  // and nothing is reported for it.
  ASSERT_TRUE(m.Get(ids[0], info));
  info.Password = "s3cret-pw";
  ASSERT_TRUE(m.Update(info));
  m.LoadFromDB();
  ASSERT_TRUE(m.Get(ids[0], info));
  EXPECT_EQ(info.Password, "s3cret-pw");
  EXPECT_EQ(m.TakeDecryptNotices().size(), 1u);
}

// A stored password that does not decrypt is kept as it is through every save that
// leaves the password field empty (the description edited, say), and its notice comes
// back at every start, until a password is entered.
TEST_F(TMgrFixture, AKeptPasswordSurvivesTheNextSave) {
  Dir.Write("config.ini", "[Settings]\nPasswordKey=Old-Site-Key-001\nLanguage=EN\n");
  SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", Dir.File("config.ini")));
  int32_t id = 0, sqlite = 0;
  {
    TDataSourceMgr m(Factory());
    id = m.Add(Source("Sales"));
    TDataSourceInfo file = Source("Local", "sqlite");
    sqlite = m.Add(file);
  }
  const std::string stored = StoredPassword(id), storedFile = StoredPassword(sqlite);
  Dir.Write("config.ini", "[Settings]\nPasswordKey=New-Site-Key-002\nLanguage=EN\n");
  {
    TDataSourceMgr m(Factory());
    EXPECT_EQ(m.TakeDecryptNotices().size(), 2u);
    EXPECT_TRUE(m.PasswordUnreadable(id));
    TDataSourceInfo info;
    ASSERT_TRUE(m.Get(id, info));
    EXPECT_EQ(info.Password, "");
    info.Description = "only the description changed";
    ASSERT_TRUE(m.Update(info));
    EXPECT_EQ(StoredPassword(id), stored);
    EXPECT_TRUE(m.PasswordUnreadable(id));
    // A data source that became a file database has no password to keep.
    ASSERT_TRUE(m.Get(sqlite, info));
    info.DBType = "sqlite";
    ASSERT_TRUE(m.Update(info));
    EXPECT_NE(StoredPassword(sqlite), storedFile);
    EXPECT_FALSE(m.PasswordUnreadable(sqlite));
  }
  {
    // The next start names it again, with the description saved.
    TDataSourceMgr m(Factory());
    const std::vector<std::string> notices = m.TakeDecryptNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], ::testing::HasSubstr("\"Sales\""));
    TDataSourceInfo info;
    ASSERT_TRUE(m.Get(id, info));
    EXPECT_EQ(info.Description, "only the description changed");
    info.Password = "entered again";
    ASSERT_TRUE(m.Update(info));
    EXPECT_FALSE(m.PasswordUnreadable(id));
  }
  TDataSourceMgr m(Factory());
  EXPECT_TRUE(m.TakeDecryptNotices().empty());
  TDataSourceInfo info;
  ASSERT_TRUE(m.Get(id, info));
  EXPECT_EQ(info.Password, "entered again");
}

TEST_F(TMgrFixture, GetAllGivesIdOrderForBothManagers) {
  TDataSourceMgr sources;
  TDataSetMgr sets(&sources);
  for (int i = 0; i < 40; ++i) {
    TDataSourceInfo ds;
    ds.Name = "s" + std::to_string(i);
    ds.DBType = "sqlite";
    sources.Add(ds);
    TDataSetInfo set;
    set.Name = "d" + std::to_string(i);
    sets.Add(set);
  }
  auto ids = [](const auto& AItems) {
    std::vector<int32_t> r;
    for (const auto& i : AItems) r.push_back(i.ID);
    return r;
  };
  for (const std::vector<int32_t>& got : {ids(sources.GetAll()), ids(TDataSourceMgr().GetAll()), ids(sets.GetAll())}) {
    ASSERT_EQ(got.size(), 40u);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  }
}
