#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "BackupArchiveTestUtil.h"
#include "Base/FileUtils.h"
#include "Core/AesCrypt.h"

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::set<std::string> FilesIn(const std::string& ADir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(ADir, ec)) names.insert(e.path().filename().string());
  return names;
}

std::vector<TTransferGroupKind> Kinds(const std::vector<TTransferGroup>& AGroups) {
  std::vector<TTransferGroupKind> k;
  for (const TTransferGroup& g : AGroups) k.push_back(g.Kind);
  return k;
}

const TTransferGroup& GroupOf(const std::vector<TTransferGroup>& AGroups, TTransferGroupKind AKind) {
  for (const TTransferGroup& g : AGroups)
    if (g.Kind == AKind) return g;
  static const TTransferGroup none;
  return none;
}

std::string Entry(const std::string& AArchive, const std::string& AName) {
  TZipLimits limits;
  limits.CheckNames = false;
  TZipReader r = TZipReader::FromFile(AArchive, limits);
  return r.Read(AName).value_or("<missing>");
}

std::vector<std::string> EntryNames(const std::string& AArchive) {
  TZipLimits limits;
  limits.CheckNames = false;
  return TZipReader::FromFile(AArchive, limits).Names();
}

const char* const kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string Config(const std::string& ABody) { return std::string(kDecl) + "<CalvendrixConfig>" + ABody + "</CalvendrixConfig>"; }

std::string SourceXml(int AID, const std::string& AName, const std::string& AHost, const std::string& APasswordXml = "") {
  return "<DataSource><ID>" + std::to_string(AID) + "</ID><Name>" + AName + "</Name><DBType>sqlite</DBType><Host>" + AHost +
         "</Host><Port>0</Port>" + APasswordXml + "<FilePath>/x.db</FilePath></DataSource>";
}

std::string SetXml(const std::string& AName, int ASourceID, const std::string& AOwner, const std::string& ASql = "SELECT 1") {
  return "<DataSet><Name>" + AName + "</Name><DataSourceID>" + std::to_string(ASourceID) + "</DataSourceID><OwnerName>" +
         AOwner + "</OwnerName><QuerySQL>" + ASql + "</QuerySQL></DataSet>";
}

// Everything a test can see of a configuration, to show that a refused import
// changed nothing.
std::string State(const TProgram& AProgram) {
  std::map<int32_t, std::string> rows;
  for (const TDataSourceInfo& i : AProgram.DataSources->GetAll()) rows[i.ID] = i.Name + "|" + i.Host + "|" + i.Password;
  std::string s;
  for (const auto& [id, row] : rows) s += std::to_string(id) + ":" + row + "\n";
  std::map<int32_t, std::string> sets;
  for (const TDataSetInfo& i : AProgram.DataSets->GetAll()) sets[i.ID] = i.Name + "|" + i.QuerySQL;
  for (const auto& [id, row] : sets) s += std::to_string(id) + ":" + row + "\n";
  s += TMarkerAliasMgr::FormatFile(AProgram.Aliases->GetAll());
  for (const std::string& f : FilesIn(AProgram.TemplateDir())) s += f + ":" + FileUtils::ReadFile(AProgram.TemplateDir() + "/" + f) + "\n";
  return s;
}

}  // namespace

TEST(BackupArchive, RoundTripIntoAnEmptyConfiguration) {
  TTempDir out;
  const std::string archive = out.File("backup.cvx");
  const std::string crlfSql = "SELECT * FROM t WHERE y = ${year}\r\nAND m = ${month} AND s < 'a&b'";
  // Packages with the parts that make them a document and a workbook (binary bytes).
  const std::map<std::string, std::string> exported = {
      {"Alpha.docx", ZipOf({{"word/document.xml", "<w:document/>"}})},
      {"mid.xlsx", ZipOf({{"xl/workbook.xml", "<workbook/>"}})},
      {"zeta.txt", "{%daily%}\n"}};
  {
    TProgram src;
    src.DataSources->Remove(src.AddSource("gone"));  // the next ids are not those of the new configuration
    const int32_t sales = src.AddSource("Sales", "h1", "s3cret-ü");
    const int32_t local = src.AddSource("local");
    src.AddSet("monthly", sales, crlfSql);
    src.AddSet("daily", local, "SELECT 2");
    src.AddSet("loose", -1);
    ASSERT_TRUE(src.Aliases->Add("co", "{%monthly.FIRSTN(1)%}"));
    ASSERT_TRUE(src.Aliases->Add("Addr", "x & <y>"));
    // Names that sort otherwise than the folder lists them; one left unticked, one
    // file the library does not list.
    for (const auto& [name, data] : exported) src.Dir.Write("templates/" + name, data);
    src.Dir.Write("templates/beta.txt", "not ticked");
    src.Dir.Write("templates/notes.csv", "not listed");

    TScriptedUI ui;
    ui.Tick = [](std::vector<TTransferGroup>& g) { KeepOnly(g, gkTemplate, {"Alpha", "mid", "zeta"}); };
    ASSERT_TRUE(ExportBackup(archive, src.Mgrs(), ui));
    EXPECT_EQ(ui.Title, "transfer.title.export");
    EXPECT_THAT(Kinds(ui.Shown), ElementsAre(gkDS, gkDataSet, gkAlias, gkTemplate));
    EXPECT_THAT(GroupOf(ui.Shown, gkDS).Items, ElementsAre("local", "Sales"));
    EXPECT_THAT(GroupOf(ui.Shown, gkDS).RefIDs, ElementsAre(local, sales));
    EXPECT_THAT(GroupOf(ui.Shown, gkDataSet).Items, ElementsAre("daily (local)", "loose ()", "monthly (Sales)"));
    EXPECT_THAT(GroupOf(ui.Shown, gkAlias).Items, ElementsAre("&Addr& -> x & <y>", "&co& -> {%monthly.FIRSTN(1)%}"));
    EXPECT_THAT(GroupOf(ui.Shown, gkAlias).RefIDs, ElementsAre(0, 1));
    EXPECT_THAT(GroupOf(ui.Shown, gkTemplate).Items, ElementsAre("Alpha", "beta", "mid", "zeta"));
  }
  EXPECT_THAT(EntryNames(archive), ElementsAre("config.xml", "marker_aliases.json", "templates\\Alpha.docx",
                                               "templates\\mid.xlsx", "templates\\zeta.txt"));
  EXPECT_EQ(FileUtils::ReadFile(archive).find("s3cret"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it carries the logins

  TProgram dst;
  TScriptedUI ui;
  const TImportResult r = ImportBackup(archive, dst.Mgrs(), ui);
  EXPECT_TRUE(r.Applied);
  EXPECT_EQ(r.Message(), "");
  EXPECT_EQ(ui.Title, "transfer.title.import");
  EXPECT_EQ(ui.Questions, 0);
  EXPECT_THAT(GroupOf(ui.Shown, gkDataSet).Items, ElementsAre("daily (local)", "loose", "monthly (Sales)"));
  EXPECT_THAT(GroupOf(ui.Shown, gkTemplate).Items, ElementsAre("Alpha.docx", "mid.xlsx", "zeta.txt"));

  const TDataSourceInfo sales = dst.Source("Sales");
  EXPECT_EQ(sales.Host, "h1");
  EXPECT_EQ(sales.Password, "s3cret-ü");
  EXPECT_EQ(dst.Set("monthly").DataSourceID, sales.ID);
  EXPECT_EQ(dst.Set("monthly").QuerySQL, crlfSql);
  EXPECT_EQ(dst.Set("daily").DataSourceID, dst.Source("local").ID);
  EXPECT_EQ(dst.Set("loose").DataSourceID, 0);  // it had none
  EXPECT_EQ(dst.DataSources->GetAll().size(), 2u);
  EXPECT_EQ(dst.DataSets->GetAll().size(), 3u);
  EXPECT_EQ(TMarkerAliasMgr::FormatFile(dst.Aliases->GetAll()),
            "[{ \"alias\" : \"Addr\", \"target\" : \"x & <y>\" }, { \"alias\" : \"co\", \"target\" : \"{%monthly.FIRSTN(1)%}\" }]\n");
  EXPECT_EQ(FilesIn(dst.TemplateDir()), (std::set<std::string>{"Alpha.docx", "mid.xlsx", "zeta.txt"}));
  for (const auto& [name, data] : exported) EXPECT_EQ(FileUtils::ReadFile(dst.TemplateDir() + "/" + name), data) << name;
  // Stored encrypted and usable after a restart.
  TDataSourceMgr reloaded;
  TDataSourceInfo again;
  ASSERT_TRUE(reloaded.Get(sales.ID, again));
  EXPECT_EQ(again.Password, "s3cret-ü");
}

TEST(BackupArchive, ExportOffersAliasesAndTemplatesOnlyWhenThereAreAny) {
  TTempDir out;
  TProgram p;
  TScriptedUI ui;
  ASSERT_TRUE(ExportBackup(out.File("a.cvx"), p.Mgrs(), ui));
  EXPECT_THAT(Kinds(ui.Shown), ElementsAre(gkDS, gkDataSet));
  EXPECT_EQ(Entry(out.File("a.cvx"), "config.xml"), std::string(kDecl) + "<CalvendrixConfig>\n</CalvendrixConfig>\n");

  ui.Ok = false;  // cancelled: nothing is written
  EXPECT_FALSE(ExportBackup(out.File("b.cvx"), p.Mgrs(), ui));
  EXPECT_FALSE(fs::exists(out.File("b.cvx")));
}

TEST(BackupArchive, OnlyAliasesTickedWritesTheRootAloneAndTheAliasFile) {
  TTempDir out;
  TProgram p;
  p.AddSet("s", p.AddSource("src"));
  ASSERT_TRUE(p.Aliases->Add("a", "1"));
  ASSERT_TRUE(p.Aliases->Add("b", "2"));
  p.Dir.Write("templates/t.txt", "t");
  TScriptedUI ui;
  ui.Tick = [](std::vector<TTransferGroup>& g) {
    TickNone(g);
    for (TTransferGroup& x : g)
      if (x.Kind == gkAlias) x.Selected[1] = true;
  };
  const std::string archive = out.File("only-aliases.cvx");
  ASSERT_TRUE(ExportBackup(archive, p.Mgrs(), ui));
  EXPECT_THAT(EntryNames(archive), ElementsAre("config.xml", "marker_aliases.json"));
  EXPECT_EQ(Entry(archive, "config.xml"), std::string(kDecl) + "<CalvendrixConfig>\n</CalvendrixConfig>\n");
  EXPECT_EQ(Entry(archive, "marker_aliases.json"), "[{ \"alias\" : \"b\", \"target\" : \"2\" }]\n");
}

TEST(BackupArchive, ExactConfigXmlOfAFixedSelection) {
  TExportContent c;
  TDataSourceInfo local;
  local.ID = 7;
  local.Name = "local";
  local.DBType = "sqlite";
  local.FilePath = "data/local.db";
  TDataSourceInfo sales;
  sales.ID = 3;
  sales.Name = "Sales & <Ops>";
  sales.DBType = "mysql";
  sales.Host = "db.example.com";
  sales.Port = 3306;
  sales.User = "report";
  sales.Password = "pw";
  sales.Database = "sales";
  sales.Description = "line 1\r\nline \"2\"";
  c.DataSources = {local, sales};
  TDataSetInfo monthly;
  monthly.Name = "monthly";
  monthly.DataSourceID = 3;
  monthly.QuerySQL = "SELECT * FROM t WHERE y = ${year} AND a < 'x'";
  monthly.ReturnType = "table";
  monthly.Params = {{"year", "integer", "", "2024", true, false}, {"city", "multiselect", "a,b", "", false, true}};
  TDataSetInfo orphan;
  orphan.Name = "orphan";
  orphan.DataSourceID = 99;
  orphan.Description = "no source";
  TDataSetInfo unticked;
  unticked.Name = "unticked";
  c.DataSets = {monthly, orphan, unticked};
  std::vector<TTransferGroup> groups = BuildExportGroups(c);
  groups[1].Selected[2] = false;
  EXPECT_EQ(BuildConfigXml(c, groups, "0123456789abcdef"),
            FileUtils::ReadFile(SourceDir() + "/tests/Engine/fixtures/backup/config-fixed.xml"));
}

TEST(BackupArchive, PythonZipfileListsTheBackslashNames) {
  if (std::system("/usr/bin/python3 -c 'import zipfile' > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  TTempDir out;
  const std::string archive = out.File("names.cvx");
  {
    TProgram p;
    ASSERT_TRUE(p.Aliases->Add("a", "1"));
    p.Dir.Write("templates/r1.txt", "1");
    p.Dir.Write("templates/r2.docx", "2");
    TScriptedUI ui;
    ASSERT_TRUE(ExportBackup(archive, p.Mgrs(), ui));
  }
  const std::string listing = out.File("names.txt");
  ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import sys, zipfile; print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' '" +
                         archive + "' > '" + listing + "'")
                            .c_str()),
            0);
  EXPECT_EQ(FileUtils::ReadFile(listing), "config.xml\nmarker_aliases.json\ntemplates\\r1.txt\ntemplates\\r2.docx\n");
}

// ---- Import edge cases

namespace {

struct TImportCase {
  const char* Name;
  std::function<void(TProgram&)> Before;
  std::vector<std::pair<std::string, std::string>> Entries;
  bool Overwrite;
  int Questions;
  std::function<void(TProgram&, const TImportResult&, const TScriptedUI&)> Check;
  std::function<void(std::vector<TTransferGroup>&)> Tick = nullptr;
};

void ExistingConfiguration(TProgram& p) {
  const int32_t sales = p.AddSource("Sales", "h1", "old-pw");
  p.AddSet("monthly", sales, "SELECT old");
  ASSERT_TRUE(p.Aliases->Add("co", "old"));
  p.Dir.Write("templates/a.txt", "old");
}

const std::vector<std::pair<std::string, std::string>> kConflicting = {
    {"config.xml", Config(SourceXml(1, "sales", "h2", "<Password>new-pw</Password>") + SourceXml(2, "Other", "h3") +
                          SetXml("monthly", 1, "sales", "SELECT new") + SetXml("fresh", 2, "Other"))},
    {"marker_aliases.json", R"([{"alias": "CO", "target": "new"}, {"alias": "nw", "target": "x"}])"},
    {"templates\\a.txt", "new"},
    {"templates/b.txt", "b"},
};

const std::string kUnreadable = "<EncryptedPassword>" + AesCrypt::EncryptString("pw", "another key 1234") +
                                "</EncryptedPassword>";

const TImportCase kImportCases[] = {
    {"an older archive's plain Password is read", nullptr,
     {{"config.xml", Config(SourceXml(1, "old", "h", "<Password>plain-pw</Password>"))}}, false, 0,
     [](TProgram& p, const TImportResult&, const TScriptedUI&) { EXPECT_EQ(p.Source("old").Password, "plain-pw"); }},
    {"a password that does not decrypt leaves a new data source without one", nullptr,
     {{"config.xml", Config(SourceXml(1, "n1", "h", kUnreadable) +
                            SourceXml(2, "n2", "h", "<EncryptedPassword>!!not base64</EncryptedPassword>"))}},
     false, 0,
     [](TProgram& p, const TImportResult& r, const TScriptedUI&) {
       EXPECT_EQ(p.Source("n1").Password, "");
       EXPECT_EQ(p.Source("n2").Password, "");
       EXPECT_TRUE(r.KeptPasswords.empty());
     }},
    {"a password that does not decrypt keeps the overwritten data source's own",
     [](TProgram& p) { p.AddSource("keep", "h0", "mine"); },
     {{"config.xml", Config(SourceXml(1, "KEEP", "h9", kUnreadable))}}, true, 1,
     [](TProgram& p, const TImportResult& r, const TScriptedUI&) {
       EXPECT_EQ(p.Source("KEEP").Host, "h9");
       EXPECT_EQ(p.Source("KEEP").Password, "mine");
       EXPECT_THAT(r.KeptPasswords, ElementsAre("KEEP"));
       EXPECT_THAT(r.Message(), HasSubstr("Data source \"KEEP\" kept its current password"));
     }},
    {"conflicts answered no: the existing items stay, the others come in", ExistingConfiguration, kConflicting, false, 1,
     [](TProgram& p, const TImportResult& r, const TScriptedUI&) {
       EXPECT_EQ(p.Source("Sales").Host, "h1");
       EXPECT_EQ(p.Source("Sales").Password, "old-pw");
       EXPECT_EQ(p.Source("sales").ID, 0);
       EXPECT_EQ(p.Set("monthly").QuerySQL, "SELECT old");
       EXPECT_EQ(p.Set("fresh").DataSourceID, p.Source("Other").ID);
       EXPECT_EQ(p.Aliases->GetTarget("co"), "old");
       EXPECT_EQ(p.Aliases->GetTarget("nw"), "x");
       EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/a.txt"), "old");
       EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/b.txt"), "b");
       EXPECT_EQ(p.DataSources->GetAll().size(), 2u);
       EXPECT_EQ(r.Message(), "");
     }},
    {"conflicts answered yes: the archive's fields replace them", ExistingConfiguration, kConflicting, true, 1,
     [](TProgram& p, const TImportResult&, const TScriptedUI&) {
       const TDataSourceInfo s = p.Source("sales");
       EXPECT_EQ(s.Host, "h2");
       EXPECT_EQ(s.Password, "new-pw");
       EXPECT_EQ(p.Source("Sales").ID, 0);
       EXPECT_EQ(p.DataSources->GetAll().size(), 2u);
       EXPECT_EQ(p.Set("monthly").QuerySQL, "SELECT new");
       EXPECT_EQ(p.Set("monthly").DataSourceID, s.ID);
       EXPECT_EQ(p.DataSets->GetAll().size(), 2u);
       EXPECT_EQ(TMarkerAliasMgr::FormatFile(p.Aliases->GetAll()),
                 "[{ \"alias\" : \"co\", \"target\" : \"new\" }, { \"alias\" : \"nw\", \"target\" : \"x\" }]\n");
       EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/a.txt"), "new");
     }},
    {"an unknown OwnerName falls back to the archive's data source of that id",
     [](TProgram& p) { p.AddSource("pre"); },
     {{"config.xml", Config(SourceXml(5, "Warehouse", "h") + SetXml("stock", 5, "Nowhere") + SetXml("lost", 77, "Nowhere") +
                            SetXml("byOwner", 77, "PRE"))}},
     false, 0,
     [](TProgram& p, const TImportResult&, const TScriptedUI& ui) {
       EXPECT_THAT(GroupOf(ui.Shown, gkDataSet).Items, ElementsAre("byOwner", "lost", "stock (Warehouse)"));
       EXPECT_NE(p.Source("Warehouse").ID, 5);
       EXPECT_EQ(p.Set("stock").DataSourceID, p.Source("Warehouse").ID);
       EXPECT_EQ(p.Set("lost").DataSourceID, 0);
       EXPECT_EQ(p.Set("byOwner").DataSourceID, p.Source("pre").ID);
     }},
    {"an alias whose name is no valid alias name is left out", nullptr,
     {{"marker_aliases.json", R"([{"alias": "1bad", "target": "x"}, {"alias": "good", "target": "y"},
                                 {"alias": "has space", "target": "z"}, {"target": "no name"}])"}},
     false, 0,
     [](TProgram& p, const TImportResult& r, const TScriptedUI&) {
       EXPECT_EQ(TMarkerAliasMgr::FormatFile(p.Aliases->GetAll()), "[{ \"alias\" : \"good\", \"target\" : \"y\" }]\n");
       EXPECT_EQ(r.Message(), "");
     }},
    {"an archive without config.xml offers aliases and templates alone", nullptr,
     {{"marker_aliases.json", R"([{"alias": "a", "target": "1"}])"}, {"templates\\t.txt", "t"}}, false, 0,
     [](TProgram& p, const TImportResult&, const TScriptedUI& ui) {
       EXPECT_THAT(Kinds(ui.Shown), ElementsAre(gkAlias, gkTemplate));
       EXPECT_TRUE(p.DataSources->GetAll().empty());
       EXPECT_EQ(p.Aliases->Count(), 1);
       EXPECT_TRUE(fs::exists(p.TemplateDir() + "/t.txt"));
     }},
    {"a later item of the same name updates the one the import made", nullptr,
     {{"config.xml", Config(SourceXml(1, "dup", "first") + SourceXml(2, "DUP", "last") + SetXml("twice", 1, "", "SELECT a") +
                            SetXml("twice", 2, "", "SELECT b"))},
      {"marker_aliases.json", R"([{"alias": "x", "target": "1"}, {"alias": "X", "target": "2"}])"},
      {"templates\\t.txt", "first"},
      {"templates/t.txt", "last"}},
     false, 0,
     [](TProgram& p, const TImportResult&, const TScriptedUI&) {
       ASSERT_EQ(p.DataSources->GetAll().size(), 1u);
       EXPECT_EQ(p.DataSources->GetAll()[0].Name, "DUP");
       EXPECT_EQ(p.DataSources->GetAll()[0].Host, "last");
       ASSERT_EQ(p.DataSets->GetAll().size(), 1u);
       EXPECT_EQ(p.Set("twice").QuerySQL, "SELECT b");
       EXPECT_EQ(TMarkerAliasMgr::FormatFile(p.Aliases->GetAll()), "[{ \"alias\" : \"x\", \"target\" : \"2\" }]\n");
       EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/t.txt"), "last");
     }},
    {"nothing ticked changes nothing", ExistingConfiguration, kConflicting, true, 0,
     [](TProgram& p, const TImportResult& r, const TScriptedUI&) {
       EXPECT_TRUE(r.Applied);
       EXPECT_EQ(p.Source("Sales").Host, "h1");
       EXPECT_EQ(p.Source("Other").ID, 0);
       EXPECT_EQ(p.Aliases->Count(), 1);
     },
     TickNone},
};

}  // namespace

TEST(BackupArchive, ImportEdgeCases) {
  for (const TImportCase& c : kImportCases) {
    SCOPED_TRACE(c.Name);
    TTempDir out;
    const std::string archive = out.File("in.cvx");
    FileUtils::WriteFileAtomic(archive, ZipOf(c.Entries));
    TProgram p;
    if (c.Before) c.Before(p);
    TScriptedUI ui;
    ui.Overwrite = c.Overwrite;
    ui.Tick = c.Tick;
    const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
    EXPECT_EQ(ui.Selections, 1);
    EXPECT_EQ(ui.Questions, c.Questions);
    EXPECT_TRUE(r.Applied);
    c.Check(p, r, ui);
  }
}

TEST(BackupArchive, MissingOrEmptyArchive) {
  TTempDir out;
  TProgram p;
  TScriptedUI ui;
  EXPECT_FALSE(ImportBackup(out.File("none.cvx"), p.Mgrs(), ui).Applied);
  EXPECT_EQ(ui.Selections, 0);

  // An archive with nothing in it: no group, so the dialog is the empty window, which
  // the user can only close.
  FileUtils::WriteFileAtomic(out.File("empty.cvx"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  ui.Ok = false;
  EXPECT_FALSE(ImportBackup(out.File("empty.cvx"), p.Mgrs(), ui).Applied);
  EXPECT_EQ(ui.Selections, 1);
  EXPECT_TRUE(ui.Shown.empty());
}

// ---- Hostile and damaged archives

namespace {

// TMPDIR pointed at a folder of the test's own, so that what the import leaves in the
// temporary folder can be seen.
class TTempFolderScope {
 public:
  TTempFolderScope() : FOld(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "") {
    fs::create_directories(FDir.File("tmp"));
    ::setenv("TMPDIR", FDir.File("tmp").c_str(), 1);
  }
  ~TTempFolderScope() {
    if (FOld.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", FOld.c_str(), 1);
  }
  std::set<std::string> Left() const { return FilesIn(FDir.File("tmp")); }

 private:
  TTempDir FDir;
  std::string FOld;
};

// Bytes the zip library refuses to write in a name (NUL, control characters) are
// patched in afterwards, in the local header and the central directory alike.
std::string Patched(std::string AZip, const std::string& APlaceholder, const std::string& ABytes) {
  for (size_t at = AZip.find(APlaceholder); at != std::string::npos; at = AZip.find(APlaceholder, at + 1))
    AZip.replace(at, APlaceholder.size(), ABytes);
  return AZip;
}

}  // namespace

TEST(BackupArchive, HostileEntryNamesAreIgnored) {
  TTempDir out;
  TProgram p;
  const std::string outside = p.Dir.Path() + "..";
  const std::set<std::string> programBefore = FilesIn(p.Dir.Path());
  std::string zip = ZipOf({
      {"../x.txt", "x"},
      {"/abs-backup-test.txt", "x"},
      {"templates\\..\\x.txt", "x"},
      {"templates/../y.txt", "y"},
      {"templates/a/b.txt", "x"},
      {"templates\\a\\b.txt", "x"},
      {"templates\\", "x"},
      {"templates\\.", "x"},
      {"templates\\..", "x"},
      {"Templates\\upper.txt", "x"},
      {"templates\\cQQ.txt", "x"},
      {"templates\\nQQ/../../nul.txt", "x"},
      {"templates\\uQQ.txt", "x"},
      {"templates\\ok.txt", "ok"},
      {"templates/also.txt", "also"},
  });
  zip = Patched(zip, "cQQ", std::string("c\x01\x7f", 3));
  zip = Patched(zip, "nQQ", std::string("n\0\0", 3));
  zip = Patched(zip, "uQQ", "u\xc3\x28");  // no UTF-8
  FileUtils::WriteFileAtomic(out.File("hostile.cvx"), zip);
  TTempFolderScope tmp;
  TScriptedUI ui;
  const TImportResult r = ImportBackup(out.File("hostile.cvx"), p.Mgrs(), ui);
  EXPECT_TRUE(r.Applied);
  EXPECT_THAT(GroupOf(ui.Shown, gkTemplate).Items, ElementsAre("also.txt", "ok.txt"));
  EXPECT_EQ(FilesIn(p.TemplateDir()), (std::set<std::string>{"also.txt", "ok.txt"}));
  EXPECT_EQ(FilesIn(p.Dir.Path()), programBefore);
  for (const char* stray : {"x.txt", "y.txt", "nul.txt"}) EXPECT_FALSE(fs::exists(outside + "/" + stray)) << stray;
  EXPECT_FALSE(fs::exists("/abs-backup-test.txt"));
  EXPECT_TRUE(tmp.Left().empty());
}

TEST(BackupArchive, DamagedArchivesAreRefusedAndChangeNothing) {
  TTempDir out;
  const std::string good = ZipOf({{"config.xml", Config(SourceXml(1, "new", "h"))}, {"templates\\t.txt", "t"}});
  std::string bomb = std::string(kDecl) + "<CalvendrixConfig>" + std::string(size_t(64) << 20, ' ') + "</CalvendrixConfig>";
  std::string duplicate = ZipOf({{"config.xml", Config("")}, {"config.xmm", Config("")}});
  duplicate.replace(duplicate.rfind("config.xmm"), 10, "config.xml");
  duplicate.replace(duplicate.rfind("config.xmm"), 10, "config.xml");
  struct TCase {
    const char* Name;
    std::string Zip;
    const char* Says;
  } cases[] = {
      {"a DOCTYPE with entities",
       ZipOf({{"config.xml", std::string(kDecl) + "<!DOCTYPE c [<!ENTITY e \"xx\"><!ENTITY f \"&e;&e;&e;\">]>"
                                                  "<CalvendrixConfig>" + SourceXml(1, "&f;", "h") + "</CalvendrixConfig>"}}),
       "config.xml carries a DTD, which is not allowed."},
      {"malformed XML", ZipOf({{"config.xml", "<CalvendrixConfig><DataSource>"}}), "config.xml is not well-formed XML ("},
      {"alias JSON that is no array", ZipOf({{"config.xml", Config(SourceXml(1, "new", "h"))}, {"marker_aliases.json", "{}"}}),
       "marker_aliases.json is not a JSON array of aliases."},
      {"alias JSON cut short", ZipOf({{"marker_aliases.json", "[{\"alias\": \"a\""}}),
       "marker_aliases.json is not a JSON array of aliases."},
      {"a zip bomb", ZipOf({{"config.xml", bomb}}), "the entry config.xml is damaged or too large."},
      {"a truncated zip", good.substr(0, good.size() / 2), "not a zip archive, or damaged"},
      {"no zip at all", "just some text that is long enough to look at", "not a zip archive, or damaged"},
      {"two entries of one name", duplicate, "not a zip archive, or damaged"},
  };
  TProgram p;
  ExistingConfiguration(p);
  const std::string before = State(p);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = out.File("bad.cvx");
    FileUtils::WriteFileAtomic(file, c.Zip);
    TTempFolderScope tmp;
    TScriptedUI ui;
    EXPECT_THAT([&] { ImportBackup(file, p.Mgrs(), ui); },
                ::testing::ThrowsMessage<EPackageError>(
                    AllOf(StartsWith("Backup archive \"" + file + "\": "), HasSubstr(c.Says))));
    EXPECT_EQ(ui.Selections, 0);
    EXPECT_EQ(State(p), before);
    EXPECT_TRUE(tmp.Left().empty());
  }
}

TEST(BackupArchive, TemplateFailuresAreNamedAndTheRestIsImported) {
  TTempDir out;
  TProgram p;
  // The target is taken by a folder, which the copy cannot replace; the other entry
  // inflates past the reader's ratio cap.
  fs::create_directories(p.TemplateDir() + "/blocked.txt");
  const std::string archive = out.File("t.cvx");
  FileUtils::WriteFileAtomic(archive, ZipOf({{"config.xml", Config(SourceXml(1, "src", "h"))},
                                             {"templates\\blocked.txt", "b"},
                                             {"templates\\bomb.txt", std::string(size_t(64) << 20, '\0')},
                                             {"templates\\fine.txt", "f"},
                                             {"marker_aliases.json", R"([{"alias": "a", "target": "1"}])"}}));
  TTempFolderScope tmp;
  TScriptedUI ui;
  ui.Overwrite = true;
  const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
  EXPECT_TRUE(r.Applied);
  ASSERT_EQ(r.NotImported.size(), 2u);
  EXPECT_THAT(r.NotImported[0], StartsWith("Template \"blocked.txt\" was not imported: "));
  EXPECT_EQ(r.NotImported[1], "Template \"bomb.txt\" was not imported: Backup archive \"" + archive +
                                  "\": the entry \"templates\\bomb.txt\" is damaged or too large.");
  EXPECT_NE(p.Source("src").ID, 0);
  EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/fine.txt"), "f");
  EXPECT_EQ(p.Aliases->Count(), 1);
  EXPECT_TRUE(tmp.Left().empty());
}

TEST(BackupArchive, AFailedDatabaseWriteImportsNothingAndTheManagersMatchTheDatabase) {
  TTempDir out;
  TProgram p;
  p.AddSource("kept", "h");
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(GetConfigConnection(),
                         "CREATE TRIGGER refuse BEFORE INSERT ON data_sets WHEN NEW.name = 'boom' "
                         "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
                         nullptr, nullptr, &err),
            SQLITE_OK)
      << (err ? err : "");
  const std::string archive = out.File("r.cvx");
  FileUtils::WriteFileAtomic(archive, ZipOf({{"config.xml", Config(SourceXml(1, "KEPT", "new") + SourceXml(2, "added", "h") +
                                                                   SetXml("a-first", 2, "added") + SetXml("boom", 2, "added"))},
                                             {"marker_aliases.json", R"([{"alias": "a", "target": "1"}])"}}));
  TScriptedUI ui;
  ui.Overwrite = true;
  EXPECT_THAT([&] { ImportBackup(archive, p.Mgrs(), ui); },
              ::testing::ThrowsMessage<EConfigError>(HasSubstr("refused by the test")));
  EXPECT_EQ(p.Source("kept").Host, "h");
  EXPECT_EQ(p.Source("added").ID, 0);
  EXPECT_TRUE(p.DataSets->GetAll().empty());
  EXPECT_EQ(p.Aliases->Count(), 0);  // applied only after the commit
  TDataSourceMgr fresh;
  EXPECT_EQ(fresh.GetAll().size(), 1u);
}
