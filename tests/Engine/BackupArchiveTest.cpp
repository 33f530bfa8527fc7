/*
 * Exercises the backup archive from both ends: ExportBackup collects data sources, data sets,
 * marker aliases and templates, offers them as tick groups through a scripted UI and writes a zip,
 * and ImportBackup reads such a zip, offers its groups, asks at most once about clashes and
 * applies the ticked items to the managers of a TProgram. Most tests build archives with ZipOf,
 * some patch the bytes afterwards, then check the managers, the template folder, the result's
 * lists and counts and the UI's counters. Refused archives are shown to change nothing by
 * comparing State snapshots and by finding the redirected TMPDIR empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "BackupArchiveTestUtil.h"
#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Core/AesCrypt.h"
#include "Core/Translator.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

// Keeps the order the dialog received the groups in, so ElementsAre over the result checks both
// which kinds were offered and in what order.
std::vector<TTransferGroupKind> Kinds(const std::vector<TTransferGroup>& AGroups) {
  std::vector<TTransferGroupKind> k;
  for (const TTransferGroup& g : AGroups) k.push_back(g.Kind);
  return k;
}

// Returns the first group of the kind; when none was shown it returns a function-local static,
// default-constructed group, so a check of its Items sees an empty list instead of failing to find
// anything, and the returned reference stays valid after the call.
const TTransferGroup& GroupOf(const std::vector<TTransferGroup>& AGroups, TTransferGroupKind AKind) {
  for (const TTransferGroup& g : AGroups)
    if (g.Kind == AKind) return g;
  static const TTransferGroup none;
  return none;
}

// Name checks are turned off so that the backslash names the export writes are read back as they
// stand; an absent entry gives the text "<missing>", which makes a failed comparison print
// something readable instead of throwing.
std::string Entry(const std::string& AArchive, const std::string& AName) {
  TZipLimits limits;
  limits.CheckNames = false;
  TZipReader r = TZipReader::OpenFile(AArchive, limits);
  return r.Read(AName).value_or("<missing>");
}

// Returns the names in the order Names gives them, which the ElementsAre checks below compare
// against the order the export wrote.
std::vector<std::string> EntryNames(const std::string& AArchive) {
  TZipLimits limits;
  limits.CheckNames = false;
  return TZipReader::OpenFile(AArchive, limits).Names();
}

// Exact declaration the export puts in front of config.xml, newline included; the exact-text
// comparisons below depend on every byte of it.
const char* const kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Builds a one-line config.xml with no newlines between the elements, so the import is shown to
// accept the root and its children on a single line.
std::string Config(const std::string& ABody) { return std::string(kDecl) + "<CalvendrixConfig>" + ABody + "</CalvendrixConfig>"; }

// Values go in unescaped: AName may carry an entity reference, as the DOCTYPE case does, and
// APasswordXml is spliced in whole, so a caller passes a complete Password or EncryptedPassword
// element or nothing at all.
std::string SourceXml(int AID, const std::string& AName, const std::string& AHost, const std::string& APasswordXml = "") {
  return "<DataSource><ID>" + std::to_string(AID) + "</ID><Name>" + AName + "</Name><DBType>sqlite</DBType><Host>" + AHost +
         "</Host><Port>0</Port>" + APasswordXml + "<FilePath>/x.db</FilePath></DataSource>";
}

// A data set points at its data source two ways, by the archive's id in DataSourceID and by name
// in OwnerName; the fallback case gives the two disagreeing values to see which one the import
// follows.
std::string SetXml(const std::string& AName, int ASourceID, const std::string& AOwner, const std::string& ASql = "SELECT 1") {
  return "<DataSet><Name>" + AName + "</Name><DataSourceID>" + std::to_string(ASourceID) + "</DataSourceID><OwnerName>" +
         AOwner + "</OwnerName><QuerySQL>" + ASql + "</QuerySQL></DataSet>";
}

// Everything a test can see of a configuration, to show that a refused import
// changed nothing.
std::string State(const TProgram& AProgram) {
  // Rows are keyed by ID in a std::map, so the text does not depend on the order GetAll returns;
  // passwords are part of each row so that a replaced password also changes the snapshot.
  std::map<int32_t, std::string> rows;
  for (const TDataSourceInfo& i : AProgram.DataSources->GetAll()) rows[i.ID] = i.Name + "|" + i.Host + "|" + i.Password;
  std::string s;
  for (const auto& [id, row] : rows) s += std::to_string(id) + ":" + row + "\n";
  std::map<int32_t, std::string> sets;
  // Data sets are keyed by ID for the same reason; the query text is included so a replaced
  // QuerySQL shows.
  for (const TDataSetInfo& i : AProgram.DataSets->GetAll()) sets[i.ID] = i.Name + "|" + i.QuerySQL;
  for (const auto& [id, row] : sets) s += std::to_string(id) + ":" + row + "\n";
  // The alias part is taken in the alias file's own format, so a changed target or an added alias
  // alters the snapshot.
  s += TMarkerAliasMgr::FormatFile(AProgram.Aliases->GetAll());
  // Each template is written with its contents, so a file that was added, removed or rewritten
  // shows in the comparison.
  for (const std::string& f : FilesIn(AProgram.TemplateDir())) s += f + ":" + FileUtils::ReadFile(AProgram.TemplateDir() + "/" + f) + "\n";
  return s;
}

}  // namespace

TEST(BackupArchive, RoundTripIntoAnEmptyConfiguration) {
  TTempDir out;
  const std::string archive = out.File("backup.cvx");
  // The query carries a CRLF line break, an ampersand and a less-than sign, so the exact
  // comparison after the import shows that the XML writer escapes markup and keeps the carriage
  // return instead of turning it into a plain newline.
  const std::string crlfSql = "SELECT * FROM t WHERE y = ${year}\r\nAND m = ${month} AND s < 'a&b'";
  // Packages with the parts that make them a document and a workbook (binary bytes).
  const std::map<std::string, std::string> exported = {
      {"Alpha.docx", ZipOf({{"word/document.xml", "<w:document/>"}})},
      {"mid.xlsx", ZipOf({{"xl/workbook.xml", "<workbook/>"}})},
      {"zeta.txt", "{%daily%}\n"}};
  {
    TProgram src;
    src.DataSources->Remove(src.AddSource("gone"));  // the next ids are not those of the new configuration
    // A non-ASCII password checks that encryption and decryption keep UTF-8 bytes intact; the raw
    // archive is later searched for its ASCII part to show that it is not stored as plain text.
    const int32_t sales = src.AddSource("Sales", "h1", "s3cret-ü");
    const int32_t local = src.AddSource("local");
    src.AddSet("monthly", sales, crlfSql);
    src.AddSet("daily", local, "SELECT 2");
    // A data set with source id -1 has no data source; the export shows it as "loose ()" with an
    // empty owner, and after the import its DataSourceID reads 0.
    src.AddSet("loose", -1);
    ASSERT_TRUE(src.Aliases->Add("co", "{%monthly.FIRSTN(1)%}"));
    ASSERT_TRUE(src.Aliases->Add("Addr", "x & <y>"));
    // Names that sort otherwise than the folder lists them; one left unticked, one
    // file the library does not list.
    for (const auto& [name, data] : exported) src.Dir.Write("templates/" + name, data);
    src.Dir.Write("templates/beta.txt", "not ticked");
    src.Dir.Write("templates/notes.csv", "not listed");

    TScriptedUI ui;
    // KeepOnly unticks every template row but these three, so beta stays visible in the dialog yet
    // never reaches the archive, while notes.csv never appears as a row at all.
    ui.Tick = [](std::vector<TTransferGroup>& g) { KeepOnly(g, gkTemplate, {"Alpha", "mid", "zeta"}); };
    ASSERT_TRUE(ExportBackup(archive, src.Mgrs(), ui).Written);
    EXPECT_EQ(ui.Title, T("transfer.title.export"));
    EXPECT_THAT(Kinds(ui.Shown), ElementsAre(gkDS, gkDataSet, gkAlias, gkTemplate));
    // Rows are sorted without regard to letter case: a case-sensitive order would put "Sales"
    // before "local", since capitals sort first in ASCII; RefIDs follow the same order, so local's
    // id comes first.
    EXPECT_THAT(GroupOf(ui.Shown, gkDS).Items, ElementsAre("local", "Sales"));
    EXPECT_THAT(GroupOf(ui.Shown, gkDS).RefIDs, ElementsAre(local, sales));
    // On export each data set row names its data source in parentheses, and a set without a data
    // source shows empty parentheses.
    EXPECT_THAT(GroupOf(ui.Shown, gkDataSet).Items, ElementsAre("daily (local)", "loose ()", "monthly (Sales)"));
    EXPECT_THAT(GroupOf(ui.Shown, gkAlias).Items, ElementsAre("&Addr& -> x & <y>", "&co& -> {%monthly.FIRSTN(1)%}"));
    EXPECT_THAT(GroupOf(ui.Shown, gkAlias).RefIDs, ElementsAre(0, 1));
    // Export rows name templates without their extension; the import rows of the same archive keep
    // the extension, as the checks further down show.
    EXPECT_THAT(GroupOf(ui.Shown, gkTemplate).Items, ElementsAre("Alpha", "beta", "mid", "zeta"));
  }
  // Entries use a backslash as the folder separator: config.xml first, then the alias part, then
  // the ticked templates by name; beta.txt and notes.csv are absent.
  EXPECT_THAT(EntryNames(archive), ElementsAre("config.xml", "marker_aliases.json", "templates\\Alpha.docx",
                                               "templates\\mid.xlsx", "templates\\zeta.txt"));
  // The password's plain bytes must appear nowhere in the archive file, while the import below
  // must still bring back the whole password.
  EXPECT_EQ(FileUtils::ReadFile(archive).find("s3cret"), std::string::npos);
  struct stat st;
  // The archive's permission bits are read after the export to show it can be read and written
  // only by its owner.
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it carries the logins

  TProgram dst;
  TScriptedUI ui;
  // Importing into an empty program shows every item as new, so no overwrite question may be
  // asked.
  const TImportResult r = ImportBackup(archive, dst.Mgrs(), ui);
  EXPECT_TRUE(r.Applied);
  EXPECT_EQ(r.Message(), "");
  EXPECT_EQ(ui.Title, T("transfer.title.import"));
  EXPECT_EQ(ui.Questions, 0);
  // The import lists "loose" without parentheses, unlike the export's "loose ()", because the
  // archive names no owner for it.
  EXPECT_THAT(GroupOf(ui.Shown, gkDataSet).Items, ElementsAre("daily (local)", "loose", "monthly (Sales)"));
  EXPECT_THAT(GroupOf(ui.Shown, gkTemplate).Items, ElementsAre("Alpha.docx", "mid.xlsx", "zeta.txt"));

  const TDataSourceInfo sales = dst.Source("Sales");
  EXPECT_EQ(sales.Host, "h1");
  EXPECT_EQ(sales.Password, "s3cret-ü");
  // The new configuration hands out its own ids, and the source removed before the export makes
  // the archive's ids differ from them, so this equality holds only if the import relinks the set
  // to the new id of Sales.
  EXPECT_EQ(dst.Set("monthly").DataSourceID, sales.ID);
  EXPECT_EQ(dst.Set("monthly").QuerySQL, crlfSql);
  EXPECT_EQ(dst.Set("daily").DataSourceID, dst.Source("local").ID);
  // The archive's -1 comes back as 0, the value a data set without a data source holds here.
  EXPECT_EQ(dst.Set("loose").DataSourceID, 0);  // it had none
  EXPECT_EQ(dst.DataSources->GetAll().size(), 2u);
  EXPECT_EQ(dst.DataSets->GetAll().size(), 3u);
  // The alias file lists Addr before co, sorted by name, and keeps the ampersand and angle
  // brackets of the target unescaped.
  EXPECT_EQ(TMarkerAliasMgr::FormatFile(dst.Aliases->GetAll()),
            "[{ \"alias\" : \"Addr\", \"target\" : \"x & <y>\" }, { \"alias\" : \"co\", \"target\" : \"{%monthly.FIRSTN(1)%}\" }]\n");
  // Only the three ticked templates arrive; beta.txt and notes.csv were never written to the
  // archive.
  EXPECT_EQ(FilesIn(dst.TemplateDir()), (std::set<std::string>{"Alpha.docx", "mid.xlsx", "zeta.txt"}));
  for (const auto& [name, data] : exported) EXPECT_EQ(FileUtils::ReadFile(dst.TemplateDir() + "/" + name), data) << name;
  // Stored encrypted and usable after a restart.
  TDataSourceMgr reloaded;
  TDataSourceInfo again;
  // A fresh TDataSourceMgr reads the stored configuration again, so this checks the password as
  // stored and then decrypted, not the copy held in memory.
  ASSERT_TRUE(reloaded.Get(sales.ID, again));
  EXPECT_EQ(again.Password, "s3cret-ü");
}

TEST(BackupArchive, ExportOffersAliasesAndTemplatesOnlyWhenThereAreAny) {
  TTempDir out;
  TProgram p;
  TScriptedUI ui;
  ASSERT_TRUE(ExportBackup(out.File("a.cvx"), p.Mgrs(), ui).Written);
  // With no aliases and no templates only the data source and data set groups are offered.
  EXPECT_THAT(Kinds(ui.Shown), ElementsAre(gkDS, gkDataSet));
  // Even an empty selection writes a config.xml: the declaration, the root element and a newline
  // inside and after it.
  EXPECT_EQ(Entry(out.File("a.cvx"), "config.xml"), std::string(kDecl) + "<CalvendrixConfig>\n</CalvendrixConfig>\n");

  ui.Ok = false;  // cancelled: nothing is written
  EXPECT_FALSE(ExportBackup(out.File("b.cvx"), p.Mgrs(), ui).Written);
  // A cancelled dialog must also leave no file at the target path.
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
  // TickNone clears every row, then only alias row 1 is ticked; with the rows sorted "a", "b" that
  // is b, so the alias file holds b alone and the source, set and template stay out.
  ui.Tick = [](std::vector<TTransferGroup>& g) {
    TickNone(g);
    for (TTransferGroup& x : g)
      if (x.Kind == gkAlias) x.Selected[1] = true;
  };
  const std::string archive = out.File("only-aliases.cvx");
  ASSERT_TRUE(ExportBackup(archive, p.Mgrs(), ui).Written);
  EXPECT_THAT(EntryNames(archive), ElementsAre("config.xml", "marker_aliases.json"));
  // No data source or set is ticked, yet config.xml is still written, holding just the empty root.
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
  // The name carries an ampersand and angle brackets and the description a CRLF and double quotes,
  // so the fixture fixes how each of them is escaped.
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
  // Two parameters with different flags are written, so the fixture covers both the parameter
  // element and its attributes.
  monthly.Params = {{"year", "integer", "", "2024", true, false}, {"city", "multiselect", "a,b", "", false, true}};
  TDataSetInfo orphan;
  orphan.Name = "orphan";
  // Id 99 belongs to no exported data source, so the fixture shows how a set whose source is
  // missing is written.
  orphan.DataSourceID = 99;
  orphan.Description = "no source";
  TDataSetInfo unticked;
  unticked.Name = "unticked";
  c.DataSets = {monthly, orphan, unticked};
  std::vector<TTransferGroup> groups = BuildExportGroups(c);
  // Group 1 is the data set group, the export offering data sources first; its rows are sorted
  // "monthly", "orphan", "unticked", so Selected[2] unticks "unticked" and the fixture must not
  // contain it.
  groups[1].Selected[2] = false;
  // With every input fixed, the output must equal the stored fixture byte by byte, so any change
  // to layout, escaping or field order shows here.
  EXPECT_EQ(BuildConfigXml(c, groups, "0123456789abcdef"),
            FileUtils::ReadFile(SourceDir() + "/tests/Engine/fixtures/backup/config-fixed.xml"));
}

TEST(BackupArchive, PythonZipfileListsTheBackslashNames) {
  // The check needs a Python with its zipfile module; without one it is skipped instead of
  // failing.
  if (std::system("/usr/bin/python3 -c 'import zipfile' > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  TTempDir out;
  const std::string archive = out.File("names.cvx");
  {
    TProgram p;
    ASSERT_TRUE(p.Aliases->Add("a", "1"));
    p.Dir.Write("templates/r1.txt", "1");
    p.Dir.Write("templates/r2.docx", ZipOf({{"word/document.xml", "<w:document/>"}}));
    TScriptedUI ui;
    ASSERT_TRUE(ExportBackup(archive, p.Mgrs(), ui).Written);
  }
  const std::string listing = out.File("names.txt");
  // A second zip reader lists the names, one per line, into a file, showing that the backslash
  // names are stored as written and that a reader other than this program's sees them unchanged.
  ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import sys, zipfile; print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' '" +
                         archive + "' > '" + listing + "'")
                            .c_str()),
            0);
  // The order matches the export's: config.xml, the alias part, then the templates sorted by name.
  EXPECT_EQ(FileUtils::ReadFile(listing), "config.xml\nmarker_aliases.json\ntemplates\\r1.txt\ntemplates\\r2.docx\n");
}

// ---- Import edge cases

namespace {

// One row of the import table: Before sets up the program, Entries become the archive, Overwrite
// answers the overwrite question, Questions is how many questions are expected, Check holds the
// assertions, and Tick, when set, changes the default ticks before the import.
struct TImportCase {
  const char* Name;
  std::function<void(TProgram&)> Before;
  std::vector<std::pair<std::string, std::string>> Entries;
  bool Overwrite;
  int Questions;
  std::function<void(TProgram&, const TImportResult&, const TScriptedUI&)> Check;
  std::function<void(std::vector<TTransferGroup>&)> Tick = nullptr;
};

// One item of every kind, each holding the value "old" or "old-pw", so that an item replaced by
// kConflicting is told apart from one that stayed.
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

// Encrypted under a key other than the program's own, so the import cannot decrypt this password.
const std::string kUnreadable = "<EncryptedPassword>" + AesCrypt::EncryptString("pw", "another key 1234") +
                                "</EncryptedPassword>";

const TImportCase kImportCases[] = {
    {"an older archive's plain Password is read", nullptr,
     {{"config.xml", Config(SourceXml(1, "old", "h", "<Password>plain-pw</Password>"))}}, false, 0,
     [](TProgram& p, const TImportResult&, const TScriptedUI&) { EXPECT_EQ(p.Source("old").Password, "plain-pw"); }},
    {"a password that does not decrypt is named, and keeps its notice at the next start", nullptr,
     {{"config.xml", Config(SourceXml(1, "n1", "h", kUnreadable) +
                            SourceXml(2, "n2", "h", "<EncryptedPassword>!!not base64</EncryptedPassword>") +
                            SourceXml(3, "fine", "h", "<Password>pw</Password>"))}},
     false, 0,
     [](TProgram& p, const TImportResult& r, const TScriptedUI&) {
       // Both records come in, with an empty password in place of the one that could not be read.
       EXPECT_EQ(p.Source("n1").Password, "");
       EXPECT_EQ(p.Source("n2").Password, "");
       EXPECT_TRUE(r.KeptPasswords.empty());
       // n2's value is not even valid base64, yet it fails in the same way as n1's wrong key and
       // is named alongside it.
       EXPECT_THAT(r.UnreadablePasswords, ElementsAre("n1", "n2"));
       EXPECT_THAT(r.Message(), StartsWith("Password could not be read: n1, n2. Enter it again"));
       // The next start names both, and only them.
       TDataSourceMgr restarted;
       const std::vector<std::string> notices = restarted.TakeDecryptNotices();
       ASSERT_EQ(notices.size(), 2u);
       EXPECT_THAT(notices[0], HasSubstr("\"n1\""));
       EXPECT_THAT(notices[1], HasSubstr("\"n2\""));
       // Stored as the archive held it: the key it was written under reads it.
       p.Dir.Write("config.ini", "[Settings]\nPasswordKey=another key 1234\n");
       TDataSourceMgr oldKey;
       TDataSourceInfo n1;
       ASSERT_TRUE(oldKey.Get(p.Source("n1").ID, n1));
       EXPECT_EQ(n1.Password, "pw");
     }},
    {"a password that does not decrypt keeps the overwritten data source's own",
     [](TProgram& p) { p.AddSource("keep", "h0", "mine"); },
     {{"config.xml", Config(SourceXml(1, "KEEP", "h9", kUnreadable))}}, true, 1,
     [](TProgram& p, const TImportResult& r, const TScriptedUI&) {
       // Overwrite was answered yes, so the host comes from the archive, but the password that
       // cannot be decrypted does not replace the existing one.
       EXPECT_EQ(p.Source("KEEP").Host, "h9");
       EXPECT_EQ(p.Source("KEEP").Password, "mine");
       EXPECT_THAT(r.KeptPasswords, ElementsAre("KEEP"));
       EXPECT_THAT(r.Message(), HasSubstr("Data source \"KEEP\" kept its current password"));
     }},
    {"conflicts answered no: the existing items stay, the others come in", ExistingConfiguration, kConflicting, false, 1,
     [](TProgram& p, const TImportResult& r, const TScriptedUI&) {
       // Answered no, the existing "Sales" keeps its host and password, and no second source named
       // "sales" appears: data source names clash regardless of letter case.
       EXPECT_EQ(p.Source("Sales").Host, "h1");
       EXPECT_EQ(p.Source("Sales").Password, "old-pw");
       EXPECT_EQ(p.Source("sales").ID, 0);
       EXPECT_EQ(p.Set("monthly").QuerySQL, "SELECT old");
       // The new set "fresh" is linked to the newly created Other, while the clashing items stay
       // as they were.
       EXPECT_EQ(p.Set("fresh").DataSourceID, p.Source("Other").ID);
       // "CO" in the archive clashes with the existing "co", so the old target stays; "nw" is new
       // and comes in.
       EXPECT_EQ(p.Aliases->GetTarget("co"), "old");
       EXPECT_EQ(p.Aliases->GetTarget("nw"), "x");
       EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/a.txt"), "old");
       EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/b.txt"), "b");
       // Two sources: the existing Sales and the new Other.
       EXPECT_EQ(p.DataSources->GetAll().size(), 2u);
       EXPECT_EQ(r.Message(), "");
     }},
    {"conflicts answered yes: the archive's fields replace them", ExistingConfiguration, kConflicting, true, 1,
     [](TProgram& p, const TImportResult&, const TScriptedUI&) {
       // Answered yes, the archive's fields replace the existing record's, its name included: the
       // lookup for "Sales" now finds nothing, while "sales" has the archive's host and password.
       const TDataSourceInfo s = p.Source("sales");
       EXPECT_EQ(s.Host, "h2");
       EXPECT_EQ(s.Password, "new-pw");
       EXPECT_EQ(p.Source("Sales").ID, 0);
       EXPECT_EQ(p.DataSources->GetAll().size(), 2u);
       EXPECT_EQ(p.Set("monthly").QuerySQL, "SELECT new");
       // The replaced set points at the updated source's id, not the archive's 1, and no extra set
       // was created.
       EXPECT_EQ(p.Set("monthly").DataSourceID, s.ID);
       EXPECT_EQ(p.DataSets->GetAll().size(), 2u);
       // The alias keeps its existing spelling "co" and takes the archive's target, while "nw" is
       // added.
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
       // "stock" names an unknown owner, so the archive's source of id 5, Warehouse, is used;
       // "lost" has neither, so its row shows no parentheses; "byOwner" names PRE, which matches
       // the existing "pre" regardless of letter case, so its wrong id 77 does not matter.
       EXPECT_THAT(GroupOf(ui.Shown, gkDataSet).Items, ElementsAre("byOwner", "lost", "stock (Warehouse)"));
       // Warehouse gets a new id, so the link must go through the id mapping and not keep the
       // archive's 5.
       EXPECT_NE(p.Source("Warehouse").ID, 5);
       EXPECT_EQ(p.Set("stock").DataSourceID, p.Source("Warehouse").ID);
       EXPECT_EQ(p.Set("lost").DataSourceID, 0);
       EXPECT_EQ(p.Set("byOwner").DataSourceID, p.Source("pre").ID);
     }},
    {"an alias whose name is no valid alias name is left out and named", nullptr,
     {{"marker_aliases.json", R"([{"alias": "1bad", "target": "x"}, {"alias": "good", "target": "y"},
                                 {"alias": "has space", "target": "z"}, {"target": "no name"},
                                 {"alias": "../x"}, {"alias": ""}, {"alias": "a\u0000b"}, {"alias": 7}])"}},
     false, 0,
     [](TProgram& p, const TImportResult& r, const TScriptedUI& ui) {
       // Only "good" passes the name rule; the others are named in archive order, and entries
       // whose name is no string are named by their position in the file, counting from 1.
       EXPECT_THAT(GroupOf(ui.Shown, gkAlias).Items, ElementsAre("&good& -> y"));
       EXPECT_EQ(TMarkerAliasMgr::FormatFile(p.Aliases->GetAll()), "[{ \"alias\" : \"good\", \"target\" : \"y\" }]\n");
       const std::string rule =
           " was left out: an alias name holds only the letters A–Z and a–z, the digits 0–9 and \"_\", not starting "
           "with a digit.";
       // A NUL inside a name is shown escaped as \x00, and "../x" fails the character rule, not a
       // path rule.
       EXPECT_THAT(r.Skipped, ElementsAre("Alias \"1bad\"" + rule, "Alias \"has space\"" + rule,
                                          "Alias 4 of marker_aliases.json was left out: its name is no text ({\"target\":\"no name\"}).",
                                          "Alias \"../x\"" + rule, "Alias \"\"" + rule, "Alias \"a\\x00b\"" + rule,
                                          "Alias 8 of marker_aliases.json was left out: its name is no text ({\"alias\":7})."));
       // Each left-out alias counts once, which makes seven left out against one imported.
       EXPECT_EQ(r.Counts(), "Data sources: 0 imported, 0 left out.\nData sets: 0 imported, 0 left out.\n"
                             "Marker aliases: 1 imported, 7 left out.\nTemplates: 0 imported, 0 left out.");
       EXPECT_EQ(r.Aliases, 1);
     }},
    {"an archive without config.xml offers aliases and templates alone", nullptr,
     {{"marker_aliases.json", R"([{"alias": "a", "target": "1"}])"}, {"templates\\t.txt", "t"}}, false, 0,
     [](TProgram& p, const TImportResult&, const TScriptedUI& ui) {
       // Without config.xml there is nothing to offer for data sources or data sets, so only the
       // alias and template groups are shown, and the archive is still accepted.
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
     [](TProgram& p, const TImportResult& r, const TScriptedUI& ui) {
       // "dup" and "DUP" are one data source, since names compare regardless of case; the later
       // record wins, with its spelling and its host.
       ASSERT_EQ(p.DataSources->GetAll().size(), 1u);
       EXPECT_EQ(p.DataSources->GetAll()[0].Name, "DUP");
       EXPECT_EQ(p.DataSources->GetAll()[0].Host, "last");
       ASSERT_EQ(p.DataSets->GetAll().size(), 1u);
       // The second "twice" updates the one the import just created instead of adding a second
       // set.
       EXPECT_EQ(p.Set("twice").QuerySQL, "SELECT b");
       // Aliases of one name merge as the data sources do, and the clash is named.
       EXPECT_THAT(GroupOf(ui.Shown, gkAlias).Items, ElementsAre("&X& -> 2"));
       EXPECT_EQ(TMarkerAliasMgr::FormatFile(p.Aliases->GetAll()), "[{ \"alias\" : \"X\", \"target\" : \"2\" }]\n");
       EXPECT_THAT(r.Skipped, ::testing::Contains("Alias \"&x&\" was left out: a later alias \"&X&\" of the archive has "
                                                 "the same name (letter case does not count), and its target is the one "
                                                 "imported."));
       // The backslash and the forward slash forms name the same template, and the later entry's
       // content is written.
       EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/t.txt"), "last");
     }},
    {"nothing ticked changes nothing", ExistingConfiguration, kConflicting, true, 0,
     [](TProgram& p, const TImportResult& r, const TScriptedUI&) {
       // Nothing ticked still counts as applied, with no question asked and every existing item
       // left as it was.
       EXPECT_TRUE(r.Applied);
       EXPECT_EQ(p.Source("Sales").Host, "h1");
       EXPECT_EQ(p.Source("Other").ID, 0);
       EXPECT_EQ(p.Aliases->Count(), 1);
     },
     TickNone},
};

}  // namespace

TEST(BackupArchive, ImportEdgeCases) {
  // Each case runs in its own folder with a fresh program and UI, and SCOPED_TRACE puts the case's
  // name on any failure.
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
    // Every case reaches exactly one selection dialog, whatever else it checks.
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
  // A file that does not exist is not applied and shows no dialog.
  EXPECT_FALSE(ImportBackup(out.File("none.cvx"), p.Mgrs(), ui).Applied);
  EXPECT_EQ(ui.Selections, 0);

  // A zip with nothing in it is no backup: said so, naming the file and why.
  const std::string empty = out.File("empty.cvx");
  // Only the zip end-of-central-directory record, the four signature bytes followed by eighteen
  // zero bytes: a valid zip that holds no entries.
  FileUtils::WriteFileAtomic(empty, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_THAT([&] { ImportBackup(empty, p.Mgrs(), ui); },
              ThrowsMessage<EPackageError>(StrEq("The file \"" + empty +
                                                 "\" cannot be imported: it is no backup archive: it holds no "
                                                 "config.xml, the configuration part every backup has.")));
  EXPECT_EQ(ui.Selections, 0);
  // A backup with nothing to offer shows no selection, and says so.
  FileUtils::WriteFileAtomic(empty, ZipOf({{"config.xml", "<CalvendrixConfig/>"}, {"notes.md", "x"}}));
  const TImportResult r = ImportBackup(empty, p.Mgrs(), ui);
  EXPECT_FALSE(r.Applied);
  EXPECT_TRUE(r.NothingToImport);
  EXPECT_EQ(ui.Selections, 0);
  // The unknown entry is named in Skipped even though no selection was shown.
  EXPECT_THAT(r.Skipped, ElementsAre(HasSubstr("\"notes.md\" was left out: it is no part of a backup archive")));
}

// ---- Hostile and damaged archives

namespace {

// TMPDIR pointed at a folder of the test's own, so that what the import leaves in the
// temporary folder can be seen.
class TTempFolderScope {
 public:
  // An unset TMPDIR is saved as an empty string, so an empty value and an unset variable both end
  // up unset after the scope.
  TTempFolderScope() : FOld(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "") {
    // FDir is declared before FOld and is therefore built first, which lets the constructor body
    // create the tmp folder inside it.
    fs::create_directories(FDir.File("tmp"));
    ::setenv("TMPDIR", FDir.File("tmp").c_str(), 1);
  }
  ~TTempFolderScope() {
    if (FOld.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", FOld.c_str(), 1);
  }
  // The tests expect this set to be empty after an import, refused or not, showing that every
  // temporary file was removed.
  std::set<std::string> Left() const { return FilesIn(FDir.File("tmp")); }

 private:
  TTempDir FDir;
  std::string FOld;
};

// The last entry's data made wrong (one byte of its compressed data changed), so that
// it fails its checksum; the archive itself stays readable.
std::string Damaged(std::string AZip) {
  // The last central directory header follows all local headers, so searching back from it finds
  // the last entry's local header.
  const size_t central = AZip.rfind("PK\x01\x02");
  const size_t local = AZip.rfind("PK\x03\x04", central);
  // The local header's name and extra-field lengths are little-endian 16-bit values at offsets 26
  // and 28 of its fixed 30-byte part.
  const size_t nameLen = uint8_t(AZip[local + 26]) | uint8_t(AZip[local + 27]) << 8;
  const size_t extraLen = uint8_t(AZip[local + 28]) | uint8_t(AZip[local + 29]) << 8;
  // The data starts right after the 30 bytes, the name and the extra field; its third byte is
  // flipped. For "config.xml", name length 10 and no extra field, that is byte local+42. Callers
  // pad the entry so that the compressed data has that many bytes.
  AZip[local + 30 + nameLen + extraLen + 2] ^= 0x5A;
  return AZip;
}

// Bytes the zip library refuses to write in a name (NUL, control characters) are
// patched in afterwards, in the local header and the central directory alike.
std::string Patched(std::string AZip, const std::string& APlaceholder, const std::string& ABytes) {
  // Every occurrence is replaced, searching again one byte after the last hit; callers pass
  // replacements of the same length as the placeholder, so the name lengths and offsets stored in
  // the headers stay correct.
  for (size_t at = AZip.find(APlaceholder); at != std::string::npos; at = AZip.find(APlaceholder, at + 1))
    AZip.replace(at, APlaceholder.size(), ABytes);
  return AZip;
}

}  // namespace

TEST(BackupArchive, OnlyTemplatesAreWrittenAndEverySkipIsNamed) {
  TTempDir out;
  TProgram p;
  p.Dir.Write("templates/report.txt", "old report");
  // The program folder's parent, where an entry climbing out with ".." would land; checked at the
  // end.
  const std::string outside = p.Dir.Path() + "..";
  const std::set<std::string> programBefore = FilesIn(p.Dir.Path());
  // Data source names cover blank, a control character, invalid UTF-8, 256 and exactly 255
  // characters; entry names cover paths, absolute names, wrong case in the folder, bad bytes,
  // disallowed extensions and duplicates.
  std::string zip = ZipOf({
      {"config.xml", Config(SourceXml(1, "   ", "h") + SourceXml(2, "c\x01t", "h") + SourceXml(3, "bad\xc3(!", "h") +
                            SourceXml(4, std::string(256, 'n'), "h") + SourceXml(5, std::string(255, 'm'), "h") +
                            SourceXml(6, "ok source", "h") + SetXml("", 6, "ok source"))},
      {"../x.txt", "x"},
      {"/abs-backup-test.txt", "x"},
      {"templates\\..\\x.txt", "x"},
      {"templates/../y.txt", "y"},
      {"templates/a/b.txt", "x"},
      {"templates\\", ""},
      {"templates\\.", "x"},
      {"Templates\\upper.txt", "x"},
      {"templates\\cQQ.txt", "x"},
      {"templates\\uQQ.txt", "x"},
      {"templates\\evil.sh", "#!/bin/sh"},
      {"templates\\config.ini", "[Settings]"},
      {"templates\\sqlite.db", "db"},
      {"templates\\x.desktop", "[Desktop Entry]"},
      {"templates\\Report.TXT", "new report"},
      {"templates\\a.txt", "first a"},
      {"templates/a.txt", "second a"},
      {"templates/also.txt", "also"},
  });
  zip = Patched(zip, "cQQ", std::string("c\x01\x7f", 3));
  zip = Patched(zip, "uQQ", "u\xc3\x28");  // no UTF-8, and no code page 936 either
  FileUtils::WriteFileAtomic(out.File("hostile.cvx"), zip);
  TTempFolderScope tmp;
  TScriptedUI ui;
  // Overwrite is answered yes so that the clashing Report.TXT really is written, proving where it
  // ends up.
  ui.Overwrite = true;
  const TImportResult r = ImportBackup(out.File("hostile.cvx"), p.Mgrs(), ui);
  EXPECT_TRUE(r.Applied);
  EXPECT_EQ(ui.Questions, 1);  // Report.TXT is report.txt
  // Template rows sort regardless of case: "Report.TXT" follows "also.txt".
  EXPECT_THAT(GroupOf(ui.Shown, gkTemplate).Items, ElementsAre("a.txt", "also.txt", "Report.TXT"));
  // 255 characters is the longest name accepted; the 256-character one is left out.
  EXPECT_THAT(GroupOf(ui.Shown, gkDS).Items, ElementsAre(std::string(255, 'm'), "ok source"));
  // The existing file keeps its spelling report.txt but takes the archive's content.
  EXPECT_EQ(FilesIn(p.TemplateDir()), (std::set<std::string>{"a.txt", "also.txt", "report.txt"}));
  EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/report.txt"), "new report");
  EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/a.txt"), "second a");
  const std::string notArchive = " was left out: it is no part of a backup archive (config.xml, marker_aliases.json and templates\\...).";
  const std::string path = " was left out: its name is a path, not a plain file name.";
  const std::string noTemplate = " was left out: it is no template: only .xlsx, .docx and .txt files are imported.";
  // Data source notes come first, then the counts of nameless items, then the entries in archive
  // order. The empty folder entry "templates\\" gets no note, and the long name is quoted by its
  // first 60 characters and "...".
  EXPECT_THAT(r.Skipped,
              ElementsAre("Data source \"c\\x01t\" was left out: its name holds a control character.",
                          "Data source \"bad\\xC3(!\" was left out: its name is not UTF-8 text.",
                          "Data source \"" + std::string(60, 'n') + "...\" was left out: its name is longer than 255 characters.",
                          "1 data source(s) without a name were left out.", "1 data set(s) without a name were left out.",
                          "Entry \"../x.txt\"" + notArchive, "Entry \"/abs-backup-test.txt\"" + notArchive,
                          "Entry \"templates\\..\\x.txt\"" + path, "Entry \"templates/../y.txt\"" + path,
                          "Entry \"templates/a/b.txt\"" + path, "Entry \"templates\\.\"" + noTemplate,
                          "Entry \"Templates\\upper.txt\"" + notArchive,
                          "Entry \"templates\\c\\x01\\x7F.txt\" was left out: The name may not hold the character U+0001: no control "
                          "characters, line separators, text direction controls, folder separators or noncharacters.",
                          "Entry \"templates\\u\\xC3(.txt\" was left out: its name is neither UTF-8 nor code page 936 (GBK) text.",
                          "Entry \"templates\\evil.sh\"" + noTemplate, "Entry \"templates\\config.ini\"" + noTemplate,
                          "Entry \"templates\\sqlite.db\"" + noTemplate, "Entry \"templates\\x.desktop\"" + noTemplate,
                          "Entry \"templates\\a.txt\" was left out: a later entry \"templates/a.txt\" is the same template."));
  // Of the six data sources the two shown were imported; of the templates, a.txt, also.txt and
  // Report.TXT.
  EXPECT_EQ(r.DataSources, 2);
  EXPECT_EQ(r.Templates, 3);
  // Nothing but templates was written: the program folder lists what it did before, nothing landed
  // beside it or at the root, and no temporary file stayed.
  EXPECT_EQ(FilesIn(p.Dir.Path()), programBefore);
  for (const char* stray : {"x.txt", "y.txt"}) EXPECT_FALSE(fs::exists(outside + "/" + stray)) << stray;
  EXPECT_FALSE(fs::exists("/abs-backup-test.txt"));
  EXPECT_TRUE(tmp.Left().empty());
}

TEST(BackupArchive, ATemplateOfBlanksThatCompressesFarRoundTrips) {
  TTempDir out;
  const std::string archive = out.File("blank.cvx");
  // Four MiB of blanks plus a marker, 4,194,304 bytes and a line, which deflate shrinks to a few
  // kilobytes.
  const std::string blanks = std::string(size_t(4) << 20, ' ') + "{%sales.ROWCOUNT%}\n";
  {
    TProgram src;
    src.Dir.Write("templates/big.txt", blanks);
    TScriptedUI ui;
    ASSERT_TRUE(ExportBackup(archive, src.Mgrs(), ui).Written);
  }
  EXPECT_LT(fs::file_size(archive), 10000u);  // more than 500 times smaller than what it holds
  TProgram dst;
  TScriptedUI ui;
  const TImportResult r = ImportBackup(archive, dst.Mgrs(), ui);
  // A high compression ratio alone must not get the template refused: it comes back in full with
  // no note.
  EXPECT_EQ(r.Message(), "");
  EXPECT_EQ(r.Templates, 1);
  EXPECT_EQ(FileUtils::ReadFile(dst.TemplateDir() + "/big.txt"), blanks);
}

TEST(BackupArchive, ManySmallTemplatesComeInAsOneBatch) {
  constexpr int kCount = 2000;  // enough to be one batch; the benchmark takes 20,000
  TTempDir out;
  const std::string archive = out.File("many.cvx");
  {
    TProgram src;
    // Written plainly: a synced write per file would take longer than the import.
    for (int i = 0; i < kCount; ++i) std::ofstream(src.Dir.File("templates/t" + std::to_string(i) + ".txt")) << i;
    TScriptedUI ui;
    ASSERT_TRUE(ExportBackup(archive, src.Mgrs(), ui).Written);
  }
  TProgram dst;
  // An existing file whose name differs from the archive's t17.txt only in case.
  dst.Dir.Write("templates/T17.TXT", "replaced under its own spelling");
  TScriptedUI ui;
  // Overwrite yes: the clash with T17.TXT is answered once for the whole batch of 2000 templates.
  ui.Overwrite = true;
  TTempFolderScope tmp;
  const TImportResult r = ImportBackup(archive, dst.Mgrs(), ui);
  EXPECT_EQ(r.Message(), "");
  EXPECT_EQ(r.Templates, kCount);
  const std::set<std::string> files = FilesIn(dst.TemplateDir());
  // The count stays 2000: the archive's t17.txt went into the existing T17.TXT under that spelling
  // instead of becoming a second file.
  EXPECT_EQ(files.size(), size_t(kCount));
  EXPECT_EQ(FileUtils::ReadFile(dst.TemplateDir() + "/T17.TXT"), "17");
  EXPECT_EQ(FileUtils::ReadFile(dst.TemplateDir() + "/t1999.txt"), "1999");
  // The template manager lists the same 2000, so it was brought up to date after the batch.
  EXPECT_EQ(dst.Templates->GetAll().size(), size_t(kCount));
  EXPECT_TRUE(tmp.Left().empty());
}

// ---- Sizes

namespace {

// An archive of one template entry whose sizes in both headers are patched to
// AClaimed: a header that lies about what the entry inflates to.
std::string WithClaimedSize(std::string AZip, uint32_t AClaimed) {
  // Writes AClaimed as four little-endian bytes starting at the given offset.
  auto put = [&](size_t at) {
    for (int i = 0; i < 4; ++i) AZip[at + size_t(i)] = char((AClaimed >> (8 * i)) & 0xFF);
  };
  // In the zip format the local header's uncompressed size sits at offset 22, and this archive's
  // only local header starts the file.
  put(22);                          // the local header, at the start
  // The central directory header keeps its uncompressed size at offset 24 from its signature.
  put(AZip.rfind("PK\x01\x02") + 24);  // the central directory's
  return AZip;
}

// No file this process writes may grow past ABytes while it lives: a write beyond
// fails (EFBIG) instead of raising a signal.
class TFileSizeCap {
 public:
  explicit TFileSizeCap(rlim_t ABytes) {
    ::getrlimit(RLIMIT_FSIZE, &FOld);
    // With SIGXFSZ ignored a write past the limit fails with EFBIG instead of ending the process,
    // so the code under test sees a failed write.
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cap = FOld;
    // Only the soft limit is lowered; the hard limit stays as it was, which lets the destructor
    // raise it back.
    cap.rlim_cur = ABytes;
    ::setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~TFileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }

 private:
  rlimit FOld{};
  void (*FOldHandler)(int);
};

}  // namespace

TEST(BackupArchive, SizesAreCheckedBeforeAnythingIsWrittenAndCountedWhileInflating) {
  // 64 MiB, 67,108,864 bytes; the all-zero template below is 65 MiB, so by its header it lies one
  // MiB over.
  constexpr uint32_t kLimit = 64u << 20;
  TTempDir out;
  TBackupLimits limits;
  limits.MaxTemplateSize = kLimit;
  TBackupLimits small;
  // Two MiB per template and three MiB in all, so the two 2 MiB templates pass one by one but add
  // up to 4.0 MB, over the total.
  small.MaxTemplateSize = 2 << 20;
  small.MaxTotalSize = 3 << 20;
  const std::string zeros = ZipOf({{"templates\\zeros.txt", std::string(size_t(65) << 20, '\0')}});
  const std::string two = std::string(2 << 20, 't');
  struct TCase {
    const char* Name;
    std::string Zip;
    // A reference, bound to one of the two limit objects declared above, which outlive the cases.
    const TBackupLimits& Limits;
    std::string Says;
  } cases[] = {
      {"one template past its limit", zeros, limits,
       "the template \"zeros.txt\" is 65.0 MB, more than the 64.0 MB one template may have; untick it to import the rest."},
      {"templates past the total",
       ZipOf({{"config.xml", Config(SourceXml(1, "new", "h"))}, {"templates\\c.txt", two}, {"templates\\d.txt", two}}), small,
       "the ticked templates come to 4.0 MB, more than the 3.0 MB one import may read; tick fewer of them."},
  };
  TProgram p;
  ExistingConfiguration(p);
  // Snapshot of the configuration before any import; each refused case must leave it unchanged.
  const std::string before = State(p);
  const auto unchanged = [&] { return FilesIn(p.TemplateDir()) == std::set<std::string>{"a.txt"} && State(p) == before; };
  // Held across the whole test: no file may grow past 64 MiB, so had the 65 MiB template been
  // written before its size was checked, the write would have failed instead.
  TFileSizeCap cap(kLimit);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = out.File("big.cvx");
    // Each case rewrites the same archive file, which is possible because the archive itself is
    // small.
    FileUtils::WriteFileAtomic(file, c.Zip);
    TTempFolderScope tmp;
    TScriptedUI ui;
    EXPECT_THAT([&] { ImportBackup(file, p.Mgrs(), ui, c.Limits); },
                ::testing::ThrowsMessage<EPackageError>(::testing::StrEq("The file \"" + file + "\" cannot be imported: " + c.Says)));
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(tmp.Left().empty());
  }

  // A header that claims the limit while the entry holds more: the limit is written
  // (a byte more would fail against the file size cap), and then the entry is refused
  // as what it is.
  const std::string file = out.File("lying.cvx");
  // The header now claims exactly the limit, so the check before writing passes and only the
  // counting while inflating can catch the extra MiB.
  FileUtils::WriteFileAtomic(file, WithClaimedSize(zeros, kLimit));
  TTempFolderScope tmp;
  TScriptedUI ui;
  const TImportResult r = ImportBackup(file, p.Mgrs(), ui, limits);
  // The lie costs the one template, named in NotImported instead of thrown, and leaves the rest of
  // the configuration untouched.
  EXPECT_THAT(r.NotImported,
              ElementsAre("Template \"zeros.txt\" was not imported: the entry \"templates\\zeros.txt\" is damaged."));
  EXPECT_TRUE(unchanged());
  EXPECT_TRUE(tmp.Left().empty());
}

TEST(BackupArchive, ExtractionStopsAtItsLimit) {
  TProgram p;  // the language files
  TTempDir out;
  const std::string file = out.File("one.cvx");
  FileUtils::WriteFileAtomic(file, ZipOf({{"templates\\t.txt", std::string(3000000, 'x')}}));
  // The archive is read directly so that ExtractTemplate can be called with a limit of the test's
  // own choosing.
  TBackupArchive a = TBackupArchive::Read(file);
  ASSERT_EQ(a.Templates.size(), 1u);
  {
    TFileSizeCap cap(2u << 20);
    // 3,000,000 bytes exceed the 2,097,152-byte limit, so extraction stops and the partly written
    // target is removed.
    EXPECT_THAT([&] { a.ExtractTemplate(a.Templates[0], out.File("t.txt"), 2u << 20); },
                ::testing::ThrowsMessage<EPackageError>(HasSubstr("the entry \"templates\\t.txt\" holds more than 2.0 MB.")));
    EXPECT_FALSE(fs::exists(out.File("t.txt")));
  }
  // A limit equal to the entry's exact size is accepted: an entry of exactly the limit is no
  // error.
  a.ExtractTemplate(a.Templates[0], out.File("t.txt"), 3000000);
  EXPECT_EQ(fs::file_size(out.File("t.txt")), 3000000u);
}

TEST(BackupArchive, TheExportRefusesWhatTheImportWould) {
  TTempDir out;
  TProgram p;
  p.Dir.Write("templates/small.txt", std::string(600000, 's'));
  p.Dir.Write("templates/big.txt", std::string(1300000, 'b'));
  TBackupLimits limits;
  // One MiB: big.txt's 1,300,000 bytes come to 1.2 MB and are refused, while small.txt's 600,000
  // bytes pass.
  limits.MaxTemplateSize = 1 << 20;
  const std::string archive = out.File("x.cvx");
  FileUtils::WriteFileAtomic(archive, "an older archive");
  TScriptedUI ui;
  EXPECT_THAT([&] { ExportBackup(archive, p.Mgrs(), ui, limits); },
              ::testing::ThrowsMessage<EPackageError>(::testing::StrEq(
                  "The backup was not written: the template \"big.txt\" is 1.2 MB, more than the 1.0 MB one template may have "
                  "in an archive.")));
  limits.MaxTemplateSize = 2 << 20;
  // 3 << 19 is 1,572,864 bytes, 1.5 MB; big.txt, first by name, fits at 1.2 MB, and adding
  // small.txt brings the total to 1.8 MB, so small.txt is the one named.
  limits.MaxTotalSize = 3 << 19;
  EXPECT_THAT([&] { ExportBackup(archive, p.Mgrs(), ui, limits); },
              ::testing::ThrowsMessage<EPackageError>(::testing::StrEq(
                  "The backup was not written: with the template \"small.txt\" the archive would hold 1.8 MB, more than the "
                  "1.5 MB an archive may hold.")));
  // Both refused exports leave the older file at the target untouched.
  EXPECT_EQ(FileUtils::ReadFile(archive), "an older archive");
}

TEST(BackupArchive, TheExportLeavesOutAndNamesWhatItCannotName) {
  TTempDir out;
  const std::string archive = out.File("names.cvx");
  {
    TProgram p;
    p.Dir.Write("templates/caf\xe9.xlsx", "latin-1 name");
    p.Dir.Write("templates/back\\slash.txt", "a backslash");
    p.Dir.Write("templates/twin.txt", "first");
    p.Dir.Write("templates/Twin.txt", "second");
    p.Dir.Write("templates/fine.docx", ZipOf({{"word/document.xml", "<w:document/>"}}));
    // Only the package check catches this file, since its name and extension are fine.
    p.Dir.Write("templates/fake.xlsx", "no package");  // which the import would refuse
    TScriptedUI ui;
    const TExportResult r = ExportBackup(archive, p.Mgrs(), ui);
    ASSERT_TRUE(r.Written);
    // Notes come sorted by name; of the case twins, twin.txt is left out and Twin.txt is exported.
    EXPECT_THAT(r.Skipped,
                ElementsAre("Template \"back\\slash.txt\" was not exported: its name is a path, not a plain file name.",
                            "Template \"caf\\xE9.xlsx\" was not exported: its name is not UTF-8 text.",
                            "\"fake.xlsx\" is no workbook: it is not an .xlsx file as a spreadsheet program saves it. It "
                            "was not exported: an import would refuse it.",
                            "Template \"twin.txt\" was not exported: its name is the same as \"Twin.txt\" (letter case "
                            "and Unicode forms do not count), and an import takes the two as one template."));
  }
  // The archive holds config.xml and the two templates the import can take, and no alias part,
  // since there are no aliases.
  EXPECT_THAT(EntryNames(archive), ElementsAre("config.xml", "templates\\fine.docx", "templates\\Twin.txt"));
  TProgram dst;
  TScriptedUI ui;
  const TImportResult r = ImportBackup(archive, dst.Mgrs(), ui);
  EXPECT_EQ(r.Message(), "");
  EXPECT_EQ(FilesIn(dst.TemplateDir()), (std::set<std::string>{"fine.docx", "Twin.txt"}));
}

// ---- Archives of other systems

TEST(BackupArchive, AWindowsArchiveWithCodePage936NamesIsOfferedInChinese) {
  if (std::system("/usr/bin/python3 -c 'import zipfile' > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  TTempDir out;
  const std::string archive = out.File("windows.cvx");
  // Python's zipfile flags every name that is not ASCII as UTF-8; a Windows archiver
  // writes the system code page without the flag, as this subclass does.
  const std::string script = out.File("make.py");
  // The subclass writes each name as code page 936 bytes, or as the given raw bytes, and clears
  // bit 0x800, the zip flag marking a name as UTF-8; the last entry's raw name is valid in neither
  // encoding.
  FileUtils::WriteFileAtomic(script, R"(import sys, zipfile
class Cp936Info(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        raw = getattr(self, 'raw', None)
        return (raw if raw is not None else self.filename.encode('cp936')), self.flag_bits & ~0x800
def add(z, name, data, raw=None):
    info = Cp936Info(name)
    info.raw = raw
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, data)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    add(z, 'config.xml', '<?xml version="1.0" encoding="UTF-8"?><CalvendrixConfig/>')
    add(z, 'templates\\月报.txt', '{%sales.ROWCOUNT%}')
    add(z, 'templates\\bad.txt', 'x', raw=b'templates\\\xff\xfe.txt')
)");
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + archive + "'").c_str()), 0);
  {
    TZipLimits raw;
    raw.CheckNames = false;
    TZipReader zip = TZipReader::OpenFile(archive, raw);
    // The raw reader sees the template name as its code-page bytes, without the UTF-8 flag, so the
    // import has to decode it from code page 936.
    ASSERT_TRUE(zip.Has("templates\\\xd4\xc2\xb1\xa8.txt"));
    EXPECT_FALSE(zip.NameFlaggedUtf8("templates\\\xd4\xc2\xb1\xa8.txt"));
    EXPECT_TRUE(zip.NameFlaggedUtf8("config.xml"));
  }
  TProgram p;
  TScriptedUI ui;
  const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
  // The row and the file carry the decoded name, while the entry with bytes valid in neither
  // encoding is named with them escaped.
  EXPECT_THAT(GroupOf(ui.Shown, gkTemplate).Items, ElementsAre("月报.txt"));
  EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/月报.txt"), "{%sales.ROWCOUNT%}");
  EXPECT_THAT(r.Skipped, ElementsAre("Entry \"templates\\\\xFF\\xFE.txt\" was left out: its name is neither UTF-8 nor code page "
                                     "936 (GBK) text."));
}

// ---- A damaged alias part

TEST(BackupArchive, ADamagedAliasPartCostsOnlyTheAliases) {
  struct TCase {
    const char* Json;
    std::vector<std::string> Aliases;
    std::vector<std::string> Skipped;
  } cases[] = {
      {"{}", {}, {"No marker alias was imported: marker_aliases.json is no JSON array of aliases."}},
      {"\"text\"", {}, {"No marker alias was imported: marker_aliases.json is no JSON array of aliases."}},
      {"[{\"alias\": \"a\"", {}, {"No marker alias was imported: marker_aliases.json is no JSON array of aliases."}},
      {R"([{"alias":"a","target":"1"}, 5])", {"a"}, {"Alias 2 of marker_aliases.json was left out: it is no alias object (5)."}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Json);
    TTempDir out;
    const std::string archive = out.File("a.cvx");
    FileUtils::WriteFileAtomic(archive, ZipOf({{"config.xml", Config(SourceXml(1, "src", "h") + SetXml("set", 1, "src"))},
                                               {"marker_aliases.json", c.Json},
                                               {"templates\\t.txt", "t"}}));
    TProgram p;
    TScriptedUI ui;
    const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
    // Whatever the alias part holds, the data source, the data set linked to it and the template
    // still come in.
    EXPECT_NE(p.Source("src").ID, 0);
    EXPECT_EQ(p.Set("set").DataSourceID, p.Source("src").ID);
    EXPECT_TRUE(fs::exists(p.TemplateDir() + "/t.txt"));
    std::vector<std::string> names;
    for (const TMarkerAlias& a : p.Aliases->GetAll()) names.push_back(a.Alias);
    EXPECT_EQ(names, c.Aliases);
    EXPECT_EQ(r.Skipped, c.Skipped);
    EXPECT_TRUE(r.NotImported.empty());
  }
}

TEST(BackupArchive, DamagedArchivesAreRefusedAndChangeNothing) {
  TTempDir out;
  const std::string good = ZipOf({{"config.xml", Config(SourceXml(1, "new", "h"))}, {"templates\\t.txt", "t"}});
  TBackupLimits limits;
  // One MiB per part and four entries per archive, so the five-entry case and the 1,200,000-blank
  // config.xml exceed them without large test data.
  limits.MaxPartSize = 1 << 20;
  limits.MaxEntryCount = 4;
  // 1,200,000 blanks plus the tags come to about 1.1 MB, which is above the one MiB MaxPartSize.
  const std::string bomb = std::string(kDecl) + "<CalvendrixConfig>" + std::string(1200000, ' ') + "</CalvendrixConfig>";
  // Padded with 5000 blanks so that the compressed data has a byte to flip at the offset Damaged
  // uses.
  const std::string damaged = Damaged(ZipOf({{"config.xml", Config(SourceXml(1, "new", "h") + std::string(5000, ' '))}}));
  std::string duplicate = ZipOf({{"config.xml", Config("")}, {"config.xmm", Config("")}});
  // The two replacements rename the second entry in the central directory first, the later match,
  // then in its local header; the names have equal length, so no offset moves.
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
      {"config.xml past its limit", ZipOf({{"config.xml", bomb}}),
       "the entry config.xml is 1.1 MB, more than the 1.0 MB it may have."},
      {"config.xml damaged", damaged, "the entry config.xml is damaged."},
      {"more entries than an archive may hold", ZipOf({{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}}),
       "it holds 5 entries, more than the 4 an archive may hold."},
      {"a truncated zip", good.substr(0, good.size() / 2), "it is no zip archive, or it is damaged"},
      {"no zip at all", "just some text that is long enough to look at", "it is no zip archive, or it is damaged"},
      {"two entries of one name", duplicate, "it is no zip archive, or it is damaged"},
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
    // Every refusal starts with the file's path, so only the reason differs from case to case.
    EXPECT_THAT([&] { ImportBackup(file, p.Mgrs(), ui, limits); },
                ::testing::ThrowsMessage<EPackageError>(
                    AllOf(StartsWith("The file \"" + file + "\" cannot be imported: "), HasSubstr(c.Says))));
    // A damaged archive is refused before any selection is shown, nothing in the configuration
    // changes and no temporary file stays.
    EXPECT_EQ(ui.Selections, 0);
    EXPECT_EQ(State(p), before);
    EXPECT_TRUE(tmp.Left().empty());
  }
}

TEST(BackupArchive, TemplateFailuresAreNamedAndTheRestIsImported) {
  TTempDir out;
  TProgram p;
  // The target is taken by a folder, which the copy cannot replace; the other entry's
  // data does not match its checksum.
  fs::create_directories(p.TemplateDir() + "/blocked.txt");
  const std::string archive = out.File("t.cvx");
  FileUtils::WriteFileAtomic(archive, Damaged(ZipOf({{"config.xml", Config(SourceXml(1, "src", "h"))},
                                                     {"templates\\blocked.txt", "b"},
                                                     {"templates\\fine.txt", "f"},
                                                     {"marker_aliases.json", R"([{"alias": "a", "target": "1"}])"},
                                                     {"templates\\damaged.txt", std::string(5000, 'd')}})));
  TTempFolderScope tmp;
  TScriptedUI ui;
  ui.Overwrite = true;
  const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
  EXPECT_TRUE(r.Applied);
  // The damaged entry is named first; the blocked one's note continues with a system error whose
  // text is not fixed, so only its start is checked.
  ASSERT_EQ(r.NotImported.size(), 2u);
  EXPECT_EQ(r.NotImported[0], "Template \"damaged.txt\" was not imported: the entry \"templates\\damaged.txt\" is damaged.");
  EXPECT_THAT(r.NotImported[1], StartsWith("Template \"blocked.txt\" was not imported: \""));
  EXPECT_NE(p.Source("src").ID, 0);
  EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/fine.txt"), "f");
  EXPECT_FALSE(fs::exists(p.TemplateDir() + "/damaged.txt"));
  EXPECT_EQ(p.Aliases->Count(), 1);
  // What came in and what was left out, kind by kind, then why.
  EXPECT_EQ(r.Summary(), "Data sources: 1 imported, 0 left out.\nData sets: 0 imported, 0 left out.\n"
                         "Marker aliases: 1 imported, 0 left out.\nTemplates: 1 imported, 2 left out.\n" + r.Message());
  EXPECT_TRUE(tmp.Left().empty());
}

TEST(BackupArchive, AFailedDatabaseWriteImportsNothingAndTheManagersMatchTheDatabase) {
  TTempDir out;
  TProgram p;
  p.AddSource("kept", "h");
  char* err = nullptr;
  // The trigger aborts inserting the second data set, after the import has already begun writing
  // sources and the first set.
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
  // The database error reaches the caller as EConfigError carrying the trigger's message.
  EXPECT_THAT([&] { ImportBackup(archive, p.Mgrs(), ui); },
              ::testing::ThrowsMessage<EConfigError>(HasSubstr("refused by the test")));
  // The overwrite of "kept", the new source and "a-first" were all rolled back, so the managers
  // show the state before the import.
  EXPECT_EQ(p.Source("kept").Host, "h");
  EXPECT_EQ(p.Source("added").ID, 0);
  EXPECT_TRUE(p.DataSets->GetAll().empty());
  EXPECT_EQ(p.Aliases->Count(), 0);  // applied only after the commit
  // A fresh manager reads the database itself; one source shows the rollback reached the stored
  // data, not just the managers' memory.
  TDataSourceMgr fresh;
  EXPECT_EQ(fresh.GetAll().size(), 1u);
}

// ---- What a backup carries comes back

namespace {

std::string SalesWorkbook() {
  TsWorkbook wb;
  wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% sales v %}");
  TTempDir dir;
  // The workbook is written by the spreadsheet library, so the import's check for a real .xlsx
  // accepts it.
  wb.WriteToFile(dir.File("w.xlsx"), sfOOXML, true);
  return FileUtils::ReadFile(dir.File("w.xlsx"));
}

std::string SalesDocument() {
  // The smallest package that passes as a document here: a content types part and a body holding
  // one marker.
  return ZipOf({{"[Content_Types].xml", "<Types/>"},
                {"word/document.xml", "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
                                      "main\"><w:body><w:p><w:r><w:t>{%sales.n%}</w:t></w:r></w:p></w:body></w:document>"}});
}

}  // namespace

// A library holding sales.txt, sales.docx and sales.xlsx (put in by hand, or from an
// earlier release) exports all three, and an import into an empty program folder
// brings all three back.
TEST(BackupArchive, TemplatesOfOneNameAndOtherKindsAllComeBack) {
  TTempDir out;
  const std::string archive = out.File("three.cvx");
  const std::map<std::string, std::string> files = {
      {"sales.txt", "{%sales.n%}"}, {"sales.docx", SalesDocument()}, {"sales.xlsx", SalesWorkbook()}, {"empty.txt", ""}};
  {
    TProgram src;
    for (const auto& [name, data] : files) src.Dir.Write("templates/" + name, data);
    TScriptedUI ui;
    const TExportResult r = ExportBackup(archive, src.Mgrs(), ui);
    ASSERT_TRUE(r.Written);
    EXPECT_TRUE(r.Skipped.empty()) << r.Message();
    // All four templates are exported, including the empty one, with no notes.
    EXPECT_EQ(r.Templates, 4);
    // Rows of one name are told apart by their file names.
    EXPECT_THAT(GroupOf(ui.Shown, gkTemplate).Items, ElementsAre("empty", "sales.docx", "sales.txt", "sales.xlsx"));
  }
  TProgram dst;
  TScriptedUI ui;
  const TImportResult r = ImportBackup(archive, dst.Mgrs(), ui);
  EXPECT_EQ(r.Message(), "");
  EXPECT_EQ(ui.Questions, 0);
  // Import rows always carry the extension, so the three sales files and empty.txt stay distinct.
  EXPECT_THAT(GroupOf(ui.Shown, gkTemplate).Items, ElementsAre("empty.txt", "sales.docx", "sales.txt", "sales.xlsx"));
  for (const auto& [name, data] : files) EXPECT_EQ(FileUtils::ReadFile(dst.TemplateDir() + "/" + name), data) << name;
  EXPECT_EQ(r.Templates, 4);
  // Imported again over them: each clashes with its own file only, named in the question.
  TScriptedUI again;
  again.Overwrite = true;
  // Importing the same archive again, each template clashes only with the file of its own name and
  // extension, not with its namesakes of other kinds.
  EXPECT_EQ(ConflictingNames(TBackupArchive::Read(archive), BuildImportGroups(TBackupArchive::Read(archive)), dst.Mgrs()),
            (std::vector<std::string>{"[Templates] empty.txt", "[Templates] sales.docx", "[Templates] sales.txt",
                                      "[Templates] sales.xlsx"}));
}

// The name rule of rename and import holds for the templates of an archive: the same
// names are refused, blanks and invisible characters around a name are trimmed, and
// names that are one after NFC and case folding are one template (the later entry).
TEST(BackupArchive, TheImportAppliesTheTemplateNameRule) {
  TTempDir out;
  TProgram p;
  // One byte over the longest name allowed, so its note must give the limit in bytes.
  const std::string longName(TTemplateMgr::MaxNameBytes + 1, 'n');
  const std::string archive = out.File("names.cvx");
  FileUtils::WriteFileAtomic(
      archive, ZipOf({{"config.xml", "<CalvendrixConfig/>"},
                      {"templates\\.txt", "1"},
                      {"templates\\   .txt", "2"},
                      {"templates\\..txt", "3"},
                      {"templates\\\u3000.txt", "4"},
                      {"templates\\\u200B\uFEFF.txt", "5"},
                      {"templates\\x\uFFFE.txt", "6"},
                      {"templates\\" + longName + ".txt", "7"},
                      {"templates\\a\u200B.txt", "trimmed"},
                      {"templates\\caf\u00E9.txt", "nfc"},
                      {"templates\\CAFE\u0301.txt", "nfd, later"}}));
  TTempFolderScope tmp;
  TScriptedUI ui;
  const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
  EXPECT_THAT(GroupOf(ui.Shown, gkTemplate).Items, ElementsAre("a.txt", "CAFE\u0301.txt"));
  // Seven names break the rule and one is the earlier of the café pair, eight in all.
  EXPECT_EQ(r.Skipped.size(), 8u) << r.Message();
  EXPECT_THAT(r.Message(), HasSubstr("\".txt\" has no name"));
  EXPECT_THAT(r.Message(), HasSubstr("U+FFFE"));
  EXPECT_THAT(r.Message(), HasSubstr("at most 200 bytes"));
  EXPECT_THAT(r.Message(), HasSubstr("Entry \"templates\\caf\u00E9.txt\" was left out: a later entry \"templates\\CAFE\u0301.txt\" "
                                     "is the same template."));
  EXPECT_TRUE(FilesIn(p.TemplateDir()) == (std::set<std::string>{"a.txt", "CAFE\u0301.txt"}));
  EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/a.txt"), "trimmed");
  EXPECT_EQ(r.Counts(), "Data sources: 0 imported, 0 left out.\nData sets: 0 imported, 0 left out.\n"
                        "Marker aliases: 0 imported, 0 left out.\nTemplates: 2 imported, 8 left out.");
}

// One entry whose name is code page bytes marked as UTF-8 made the whole archive
// unreadable; it costs only itself now.
TEST(BackupArchive, AMisflaggedEntryNameCostsOnlyItself) {
  TTempDir out;
  TProgram p;
  std::vector<std::pair<std::string, std::string>> entries = {{"config.xml", Config(SourceXml(1, "src", "h"))}};
  for (int i = 0; i < 19; ++i) entries.push_back({"templates\\good" + std::to_string(i) + ".txt", "g"});
  // Written with the UTF-8 flag because the name is not ASCII; the patch below keeps that flag and
  // changes only the bytes.
  entries.push_back({"templates\\月报.txt", "bad"});  // non-ASCII: stored with the UTF-8 flag
  // The six UTF-8 bytes of the name become the six GBK bytes of "月报表", flag kept.
  const std::string gbk = "\xD4\xC2\xB1\xA8\xB1\xED";
  const std::string archive = out.File("misflagged.cvx");
  FileUtils::WriteFileAtomic(archive, Patched(ZipOf(entries), "月报", gbk));
  TTempFolderScope tmp;
  TScriptedUI ui;
  const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
  ASSERT_TRUE(r.Applied);
  // The twenty-entry archive still offers the nineteen good templates; only the misflagged one is
  // dropped.
  EXPECT_EQ(GroupOf(ui.Shown, gkTemplate).Items.size(), 19u);
  // Shown byte by byte where it is no UTF-8 ("\xC2\xB1" happens to be a character).
  EXPECT_THAT(r.Skipped, ElementsAre("Entry \"templates\\\\xD4\xC2\xB1\\xA8\\xB1\\xED.txt\" was left out: its name is "
                                     "marked as UTF-8 text but is none."));
  EXPECT_EQ(r.Templates, 19);
  EXPECT_NE(p.Source("src").ID, 0);
}

// An alias part nesting 100,000 arrays (a few hundred bytes packed) crashed the import;
// now its aliases are refused with a message and the rest comes in.
TEST(BackupArchive, ADeepAliasPartIsRefusedAndTheRestImported) {
  TTempDir out;
  TProgram p;
  const std::string archive = out.File("deep.cvx");
  // A hundred thousand brackets each way form one deeply nested array, valid JSON that packs to
  // only a few hundred bytes.
  FileUtils::WriteFileAtomic(archive, ZipOf({{"config.xml", Config(SourceXml(1, "src", "h"))},
                                             {"marker_aliases.json", std::string(100000, '[') + std::string(100000, ']')},
                                             {"templates\\t.txt", "t"}}));
  EXPECT_LT(fs::file_size(archive), 2000u);
  TTempFolderScope tmp;
  TScriptedUI ui;
  const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
  // The depth limit in the note is 16 levels; the whole alias part is refused, not a part of it.
  EXPECT_THAT(r.Skipped, ElementsAre("No marker alias was imported: marker_aliases.json nests arrays or objects deeper "
                                     "than 16 levels, which no alias file does."));
  EXPECT_EQ(p.Aliases->Count(), 0);
  // The data source and the template come in as usual.
  EXPECT_NE(p.Source("src").ID, 0);
  EXPECT_TRUE(fs::exists(p.TemplateDir() + "/t.txt"));
}

// The summary and every refusal follow the window's language.
TEST(BackupArchive, SummariesAreInTheWindowsLanguage) {
  TTempDir out, lang;
  lang.Write("config.ini", "[Settings]\nLanguage=ZH\n");
  // The language file is switched to Chinese before the program is made, so every message below
  // comes out in it.
  SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", lang.File("config.ini")));
  {
    TProgram p;
    const std::string archive = out.File("zh.cvx");
    FileUtils::WriteFileAtomic(archive, ZipOf({{"config.xml", "<CalvendrixConfig/>"}, {"templates\\x.sh", "x"},
                                               {"templates\\t.txt", "t"}}));
    TScriptedUI ui;
    const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
    // The counts and the reason for the .sh entry are both translated, punctuation included.
    EXPECT_EQ(r.Summary(), "数据源：导入 0 个，未导入 0 个。\n数据集：导入 0 个，未导入 0 个。\n标记别名：导入 0 个，未导入 0 个。\n"
                           "模板：导入 1 个，未导入 1 个。\n条目“templates\\x.sh”未导入：它不是模板：只导入 .xlsx、.docx 和 .txt 文件。");
    FileUtils::WriteFileAtomic(archive, "no zip at all, only text");
    EXPECT_THAT([&] { ImportBackup(archive, p.Mgrs(), ui); },
                ThrowsMessage<EPackageError>(HasSubstr("无法导入：它不是 zip 压缩文件")));
  }
  // Switched back to English afterwards so later tests see English messages; the checks inside use
  // EXPECT and not ASSERT, so a failure still reaches this reset.
  lang.Write("config.ini", "[Settings]\nLanguage=EN\n");
  SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", lang.File("config.ini")));
}

// Cancel in the overwrite question stops the import before anything is written: no
// data source, data set, alias or template of the archive comes in, clashing or not.
TEST(BackupArchive, ACancelledQuestionImportsNothing) {
  TTempDir out;
  const std::string archive = out.File("in.cvx");
  FileUtils::WriteFileAtomic(archive, ZipOf(kConflicting));
  TProgram p;
  ExistingConfiguration(p);
  const std::string aliasFile = TMarkerAliasMgr::FormatFile(p.Aliases->GetAll());
  TScriptedUI ui;
  // The scripted UI cancels the overwrite question instead of answering it.
  ui.CancelQuestion = true;
  const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
  EXPECT_EQ(ui.Questions, 1);
  // Cancelling stops the whole import: even the non-clashing Other, fresh, nw and b.txt do not
  // come in.
  EXPECT_FALSE(r.Applied);
  ASSERT_EQ(p.DataSources->GetAll().size(), 1u);
  EXPECT_EQ(p.Source("Sales").Host, "h1");
  EXPECT_EQ(p.Source("Sales").Password, "old-pw");
  ASSERT_EQ(p.DataSets->GetAll().size(), 1u);
  EXPECT_EQ(p.Set("monthly").QuerySQL, "SELECT old");
  EXPECT_EQ(TMarkerAliasMgr::FormatFile(p.Aliases->GetAll()), aliasFile);
  std::vector<std::string> files;
  // The folder is listed directly so that a leftover temporary file of any name would show up.
  for (const auto& e : fs::directory_iterator(p.TemplateDir())) files.push_back(e.path().filename().string());
  EXPECT_THAT(files, ElementsAre("a.txt"));  // no b.txt, and no temporary file left
  EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/a.txt"), "old");
}

// A field far larger than any real one (a 10 MB password) costs only its record, which
// is named with the field; a large but real one (a long SQL) comes in.
TEST(BackupArchive, ARecordWithAFieldFarLargerThanAnyRealOneIsLeftOutAndNamed) {
  TTempDir out;
  TProgram p;
  // Ten MiB, far above the one MiB a real field may hold; the 900 KiB query stays under that and
  // must be accepted.
  const std::string huge(10 * 1024 * 1024, 'x');
  const std::string longSql = "SELECT '" + std::string(900 * 1024, 'y') + "'";
  const std::string archive = out.File("huge.cvx");
  FileUtils::WriteFileAtomic(
      archive, ZipOf({{"config.xml",
                       Config(SourceXml(1, "big password", "h", "<Password>" + huge + "</Password>") +
                              SourceXml(2, "plain", "h") + SetXml("long sql", 2, "plain", longSql) +
                              SetXml("huge sql", 2, "plain", huge) +
                              "<DataSet><Name>huge default</Name><Params><Param><Name>p</Name><DefaultValue>" + huge +
                              "</DefaultValue></Param></Params></DataSet>")}}));
  TTempFolderScope tmp;
  TScriptedUI ui;
  const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
  // Only the oversized records are dropped: the big password costs its data source, the huge query
  // and the huge default cost their data sets.
  EXPECT_THAT(GroupOf(ui.Shown, gkDS).Items, ElementsAre("plain"));
  EXPECT_THAT(GroupOf(ui.Shown, gkDataSet).Items, ElementsAre("long sql (plain)"));
  EXPECT_THAT(r.Skipped, ElementsAre("Data source \"big password\" was left out: its field Password holds 10.0 MB, far "
                                     "more than the 1.0 MB a field of a real backup ever holds.",
                                     "Data set \"huge sql\" was left out: its field QuerySQL holds 10.0 MB, far more "
                                     "than the 1.0 MB a field of a real backup ever holds.",
                                     "Data set \"huge default\" was left out: its field DefaultValue holds 10.0 MB, "
                                     "far more than the 1.0 MB a field of a real backup ever holds."));
  // The record with the huge default has no data source, so it counts only among data sets: one
  // imported, two left out.
  EXPECT_EQ(r.Counts(), "Data sources: 1 imported, 1 left out.\nData sets: 1 imported, 2 left out.\n"
                        "Marker aliases: 0 imported, 0 left out.\nTemplates: 0 imported, 0 left out.");
  EXPECT_EQ(p.Set("long sql").QuerySQL, longSql);
}

// A name that reads as one the configuration holds, or as an earlier one of the archive,
// without being it is left out and named with its characters before anything is offered;
// names the question asks about are offered.
TEST(BackupArchive, NamesThatReadAsOthersAreLeftOutNamingTheCharacters) {
  TTempDir out;
  TProgram p;
  // The configuration already holds the source "ab", the set "orders" and the template "sales
  // report.txt", the names the archive's look-alikes read as.
  p.AddSet("orders", p.AddSource("ab"));
  p.Dir.Write("templates/sales report.txt", "mine");
  const std::string archive = out.File("alike.cvx");
  FileUtils::WriteFileAtomic(
      archive, ZipOf({{"config.xml",
                       "<CalvendrixConfig>"
                       "<DataSource><ID>1</ID><Name>a\u200Bb</Name></DataSource>"  // reads as the configuration's "ab"
                       "<DataSource><ID>2</ID><Name>AB</Name></DataSource>"  // "ab" by the data sources' rule: asked about
                       "<DataSource><ID>3</ID><Name>x y</Name></DataSource>"
                       "<DataSource><ID>4</ID><Name>x\u00A0y</Name></DataSource>"  // reads as the archive's "x y"
                       "<DataSource><ID>5</ID><Name>\u2800</Name></DataSource>"     // shows as blank
                       "<DataSet><Name>orders\u200B</Name></DataSet>"    // reads as "orders"
                       "<DataSet><Name>Orders</Name></DataSet>"          // a data set of its own
                       "<DataSet><Name>sum</Name></DataSet>"
                       "<DataSet><Name>s\u200Bum</Name></DataSet>"
                       "</CalvendrixConfig>"},
                      {"templates\\sales\u00A0report.txt", "alike"},
                      {"templates\\q1.txt", "1"},
                      {"templates\\q\u200B1.txt", "2"}}));
  TTempFolderScope tmp;
  TScriptedUI ui;
  const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
  // "AB" clashes with "ab" by the data sources' case rule, so it is offered and asked about; "x y"
  // is new.
  EXPECT_THAT(GroupOf(ui.Shown, gkDS).Items, ElementsAre("AB", "x y"));
  EXPECT_THAT(GroupOf(ui.Shown, gkDataSet).Items, ElementsAre("Orders", "sum"));
  EXPECT_THAT(GroupOf(ui.Shown, gkTemplate).Items, ElementsAre("q1.txt"));
  EXPECT_EQ(ui.Questions, 1);  // for "AB", kept as mine
  // A name reading as another is named with the code points that differ; the template's note lists
  // U+00A0 and U+0020, the characters of both sides.
  EXPECT_THAT(r.Skipped, testing::UnorderedElementsAre(
                             "Data source \"a\u200Bb\" was left out: The name \"a\u200Bb\" reads the same as \"ab\", which "
                             "exists already: they differ only in characters that do not show (U+200B).",
                             HasSubstr("Data source \"x\u00A0y\" was left out: The name \"x\u00A0y\" reads the same as \"x y\""),
                             "Data source \"\u2800\" was left out: The name holds only invisible characters (U+2800): it "
                             "would show as blank.",
                             HasSubstr("Data set \"orders\u200B\" was left out: The name \"orders\u200B\" reads the same as "
                                       "\"orders\""),
                             HasSubstr("(U+200B)"),  // s\u200Bum
                             "Template \"sales\u00A0report.txt\" was left out: The name \"sales\u00A0report.txt\" reads "
                             "the same as \"sales report.txt\", which exists already: they differ only in characters "
                             "that do not show (U+00A0, U+0020).",
                             HasSubstr("Template \"q\u200B1.txt\" was left out")));
  // Data sets keep case, so "Orders" is a set of its own and comes in beside the two left out.
  EXPECT_EQ(r.Counts(), "Data sources: 1 imported, 4 left out.\nData sets: 2 imported, 2 left out.\n"
                        "Marker aliases: 0 imported, 0 left out.\nTemplates: 1 imported, 2 left out.");
  EXPECT_EQ(p.DataSources->GetAll().size(), 2u);
  EXPECT_EQ(p.Set("orders\u200B").ID, 0);
  EXPECT_NE(p.Set("Orders").ID, 0);
  EXPECT_TRUE(FilesIn(p.TemplateDir()) == (std::set<std::string>{"sales report.txt", "q1.txt"}));
  // The existing template keeps its content, while the look-alike from the archive was never
  // written.
  EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/sales report.txt"), "mine");
}

// Where a kind folds letter case (data-source names, template file names), names that
// read the same with case aside are left out too: against the configuration and the
// folder, and of two in one archive the later one.
TEST(BackupArchive, LookAlikesOfAnotherCaseAreLeftOutWhereTheKindFoldsCase) {
  TTempDir out;
  TProgram p;
  p.AddSource("shop");
  // A set with source id 0, that is, with no data source.
  p.AddSet("orders", 0);
  p.Dir.Write("templates/ab.xlsx", "mine");
  const std::string archive = out.File("case.cvx");
  FileUtils::WriteFileAtomic(
      archive, ZipOf({{"config.xml",
                       "<CalvendrixConfig>"
                       "<DataSource><ID>1</ID><Name>S\u200BHOP</Name></DataSource>"  // reads as "shop"
                       "<DataSource><ID>2</ID><Name>Pq</Name></DataSource>"
                       "<DataSource><ID>3</ID><Name>p\u00ADQ</Name></DataSource>"  // reads as the archive's "Pq"
                       "<DataSet><Name>O\u200Brders</Name></DataSet>"  // data sets keep case: a name of its own
                       "</CalvendrixConfig>"},
                      {"templates\\A\u200BB.xlsx", "alike"},  // reads as the folder's ab.xlsx
                      {"templates\\AB.TXT", "1"},
                      {"templates\\a\u200Bb.txt", "2"}}));  // reads as the archive's AB.TXT
  TTempFolderScope tmp;
  TScriptedUI ui;
  const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
  EXPECT_THAT(GroupOf(ui.Shown, gkDS).Items, ElementsAre("Pq"));
  EXPECT_THAT(GroupOf(ui.Shown, gkDataSet).Items, ElementsAre("O\u200Brders"));
  EXPECT_THAT(GroupOf(ui.Shown, gkTemplate).Items, ElementsAre("AB.TXT"));
  EXPECT_THAT(r.Skipped, testing::UnorderedElementsAre(
                             "Data source \"S\u200BHOP\" was left out: The name \"S\u200BHOP\" reads as \"shop\", which "
                             "exists already: letter case aside, they differ only in characters that do not show "
                             "(U+200B).",
                             HasSubstr("Data source \"p\u00ADQ\" was left out: The name \"p\u00ADQ\" reads as \"Pq\""),
                             "Template \"A\u200BB.xlsx\" was left out: The name \"A\u200BB.xlsx\" reads as \"ab.xlsx\", "
                             "which exists already: letter case aside, they differ only in characters that do not show "
                             "(U+200B).",
                             HasSubstr("Template \"a\u200Bb.txt\" was left out: The name \"a\u200Bb.txt\" reads as "
                                       "\"AB.TXT\"")));
  EXPECT_TRUE(FilesIn(p.TemplateDir()) == (std::set<std::string>{"ab.xlsx", "AB.TXT"}));
  EXPECT_EQ(FileUtils::ReadFile(p.TemplateDir() + "/ab.xlsx"), "mine");
  EXPECT_NE(p.Set("O\u200Brders").ID, 0);
}

// The export's last report comes once the archive is whole on the disk and before it
// replaces the file: a stop there leaves an old archive as it was and nothing beside it.
TEST(BackupArchive, AStopAtTheLastReportReplacesNothing) {
  TTempDir out;
  TProgram p;
  p.AddSource("sales");
  // A few deflate blocks that do not compress far, so that a reader takes the archive.
  std::string text;
  // Numbers that grow by 7919 each line, up to three MiB, do not compress far, so the archive
  // needs several deflate blocks and the writer reports progress several times.
  for (int i = 0; text.size() < (3 << 20); ++i) text += std::to_string(i * 7919) + " line\n";
  p.Dir.Write("templates/a.txt", text);
  const TExportContent content = CollectExport(p.Mgrs());
  const std::vector<TTransferGroup> groups = BuildExportGroups(content);
  // Each report: what it said, and whether the archive beside the target is whole yet.
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  std::vector<bool> whole;
  // At each report the callback looks for a temporary file beside the target and records whether
  // it already opens as a zip holding the whole template.
  WriteArchive(out.File("counted.cvx"), content, groups, {}, [&](uint64_t ADone, uint64_t ATotal) {
    reports.emplace_back(ADone, ATotal);
    bool complete = false;
    for (const std::string& f : FilesIn(out.Path())) {
      if (!StrUtils::StartsWith(f, "counted.cvx.tmp")) continue;
      // A partly written archive may not open yet; EPackageError then counts as not whole.
      try {
        TZipLimits limits;
        limits.CheckNames = false;
        complete = TZipReader::OpenFile(out.File(f), limits).Read("templates\\a.txt") == text;
      } catch (const EPackageError&) {
      }
    }
    whole.push_back(complete);
  });
  ASSERT_GE(reports.size(), 3u);
  // The last report gives done equal to total, the template's byte count.
  EXPECT_EQ(reports.back(), std::make_pair(uint64_t(text.size()), uint64_t(text.size())));
  EXPECT_TRUE(whole.back());
  // The first report comes before the archive is complete and the last once it is, so the last
  // report falls between finishing and replacing.
  EXPECT_FALSE(whole.front());
  const std::string archive = out.File("backup.cvx");
  FileUtils::WriteFileAtomic(archive, "the old backup");
  struct TStop {};
  size_t seen = 0;
  // The same content gives the same number of reports, so the throw comes at the last report,
  // after the archive is complete but before it replaces the target.
  EXPECT_THROW(WriteArchive(archive, content, groups, {},
                            [&](uint64_t, uint64_t) {
                              if (++seen == reports.size()) throw TStop();
                            }),
               TStop);
  EXPECT_EQ(FileUtils::ReadFile(archive), "the old backup");
  // The old backup is unchanged and no temporary file stays beside it; only the two archives
  // remain.
  EXPECT_TRUE(FilesIn(out.Path()) == (std::set<std::string>{"counted.cvx", "backup.cvx"}));
}

// A data set whose data source stays out (not ticked, or left out for its name) comes
// in without one and is named with it; one whose data source came in, or that had
// none, is not.
TEST(BackupArchive, DataSetsThatCameInWithoutTheirDataSourceAreNamed) {
  TTempDir out;
  TProgram p;
  const std::string archive = out.File("owners.cvx");
  FileUtils::WriteFileAtomic(
      archive, ZipOf({{"config.xml", "<CalvendrixConfig>"
                                     "<DataSource><ID>1</ID><Name>kept</Name></DataSource>"
                                     "<DataSource><ID>2</ID><Name>unticked</Name></DataSource>"
                                     "<DataSet><Name>a</Name><DataSourceID>1</DataSourceID><OwnerName>kept</OwnerName></DataSet>"
                                     "<DataSet><Name>b</Name><DataSourceID>2</DataSourceID><OwnerName>unticked</OwnerName></DataSet>"
                                     "<DataSet><Name>c</Name><DataSourceID>2</DataSourceID></DataSet>"
                                     "<DataSet><Name>d</Name><DataSourceID>-1</DataSourceID></DataSet>"
                                     "</CalvendrixConfig>"}}));
  TTempFolderScope tmp;
  TScriptedUI ui;
  // Only "kept" is ticked, so the source "unticked" stays out while the sets pointing at it can
  // still come in.
  ui.Tick = [](std::vector<TTransferGroup>& AGroups) { KeepOnly(AGroups, gkDS, {"kept"}); };
  const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
  // b names its owner by OwnerName and c only by id, yet both are named with the source's name; d
  // had no source to begin with and is not named.
  EXPECT_THAT(r.WithoutSource,
              ElementsAre("Data set \"b\" came in without its data source \"unticked\", which was not imported: it has no "
                          "data source now (choose one in its editor).",
                          HasSubstr("Data set \"c\" came in without its data source \"unticked\"")));
  EXPECT_THAT(r.Message(), HasSubstr("Data set \"b\" came in without"));
  EXPECT_NE(p.Set("a").DataSourceID, 0);
  EXPECT_EQ(p.Set("b").DataSourceID, 0);
}
