#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BackupArchiveTestUtil.h"
#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/ZipPackage.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/Translator.h"
#include "EngineTestUtil.h"
#include "Engine/ReportRun.h"
#include "Engine/TemplateMgr.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

const char* kWNs = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::string Runs(const std::vector<std::string>& texts) {
  std::string r = "<w:p>";
  for (const auto& t : texts) r += "<w:r><w:rPr><w:b/></w:rPr><w:t>" + t + "</w:t></w:r>";
  return r + "</w:p>";
}

// A .docx with the given body, and a header part named by the main part's
// relationships when AHeaderBody is given.
// A zip package of one entry.
std::string ZipOfEntry(const std::string& AName, const std::string& AData) {
  TZipWriter zip;
  zip.Add(AName, AData);
  return zip.SaveToString();
}

std::string DocxBytes(const std::string& ABody, const std::string& AHeaderBody = "") {
  TZipWriter zip;
  zip.Add("[Content_Types].xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  zip.Add("word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<w:document " + std::string(kWNs) +
                                   "><w:body>" + ABody + "</w:body></w:document>");
  if (!AHeaderBody.empty()) {
    zip.Add("word/_rels/document.xml.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
            "Target=\"styles.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
            "Target=\"header1.xml\"/>"
            "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
            "Target=\"http://example.com/{%nope%}\" TargetMode=\"External\"/>"
            "</Relationships>");
    zip.Add("word/styles.xml", "<w:styles " + std::string(kWNs) + ">" + Runs({"{%style.marker%}"}) + "</w:styles>");
    zip.Add("word/header1.xml", "<w:hdr " + std::string(kWNs) + ">" + AHeaderBody + "</w:hdr>");
  }
  return zip.SaveToString();
}

struct TCellText {
  int Sheet;
  uint32_t Row, Col;
  std::string Text;
};

std::vector<std::string> Names(const std::vector<TMarkerInfo>& AMarkers) {
  std::vector<std::string> r;
  for (const auto& m : AMarkers) r.push_back(m.DataSetName);
  return r;
}

class TemplateMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineTest::EnsureSpreadFormats();
    // Refusals are worded through the language files.
    FTmp.Write("config.ini", "[Settings]\nLanguage=EN\n");
    SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", FTmp.File("config.ini")));
  }
  std::string Dir() const { return FTmp.File("templates"); }
  std::string InDir(const std::string& AName) const { return Dir() + "/" + AName; }
  void Put(const std::string& AName, const std::string& AData) const { FTmp.Write("templates/" + AName, AData); }
  void PutWorkbook(const std::string& AName, const std::vector<TCellText>& ACells, int ASheets = 1) const {
    TsWorkbook wb;
    for (int i = 0; i < ASheets; ++i) wb.AddWorksheet("Sheet" + std::to_string(i + 1));
    for (const TCellText& c : ACells) wb.GetWorksheetByIndex(c.Sheet)->WriteUTF8Text(c.Row, c.Col, c.Text);
    fs::create_directories(Dir());
    wb.WriteToFile(InDir(AName), sfOOXML, true);
  }
  // The listed record of a file name.
  TTemplateInfo Find(TTemplateMgr& AMgr, const std::string& AFileName) {
    for (const TTemplateInfo& t : AMgr.GetAll())
      if (t.FileName == AFileName) return t;
    return TTemplateInfo{};
  }

  TTempDir FTmp;
};

}  // namespace

TEST_F(TemplateMgrTest, FolderIsMadeAndOnlyListedRegularFilesCount) {
  TTemplateMgr mgr(Dir());
  EXPECT_TRUE(fs::is_directory(Dir()));
  EXPECT_EQ(mgr.GetTemplateDir(), Dir());
  EXPECT_TRUE(mgr.GetAll().empty());
  EXPECT_EQ(mgr.NextID(), 1);

  Put("Book.XLSX", "x");
  Put("letter.docx", "x");
  Put("notes.txt", "x");
  Put("data.csv", "x");
  // What office programs leave beside an open document.
  Put("~$Book.XLSX", "x");
  Put("~$tter.docx", "x");
  Put(".~lock.letter.docx#", "x");
  Put(".~lock.notes.txt", "x");
  fs::create_directories(InDir("folder.txt"));
  std::vector<TTemplateInfo> all = mgr.GetAll();
  ASSERT_EQ(all.size(), 3u);
  std::map<std::string, TTemplateInfo> byName;
  std::vector<int32_t> ids;
  for (const auto& t : all) {
    byName[t.FileName] = t;
    ids.push_back(t.ID);
  }
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre(1, 2, 3));
  ASSERT_TRUE(byName.count("Book.XLSX"));
  EXPECT_EQ(byName["Book.XLSX"].Name, "Book");
  EXPECT_EQ(byName["Book.XLSX"].FilePath, InDir("Book.XLSX"));
  EXPECT_TRUE(byName.count("letter.docx") && byName.count("notes.txt"));
  EXPECT_EQ(mgr.NextID(), 4);

  TTemplateInfo info;
  EXPECT_TRUE(mgr.Get(byName["notes.txt"].ID, info));
  EXPECT_EQ(info.FileName, "notes.txt");
  EXPECT_FALSE(mgr.Get(99, info));
  EXPECT_EQ(info.ID, 0);
}

TEST_F(TemplateMgrTest, RenameTrimsKeepsTheExtensionAndRefusesBadNames) {
  Put("old.xlsx", "old");
  Put("taken.xlsx", "taken");
  TTemplateMgr mgr(Dir());
  const int32_t id = Find(mgr, "old.xlsx").ID;

  const char* refused[] = {"taken", "   ", "", ".", ".."};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(mgr.Rename(id, name));
  }
  EXPECT_EQ(FTmp.Read("templates/old.xlsx"), "old");
  EXPECT_EQ(FTmp.Read("templates/taken.xlsx"), "taken");
  EXPECT_FALSE(fs::exists(FTmp.File("x.xlsx")));
  EXPECT_FALSE(mgr.Rename(99, "fine"));

  ASSERT_TRUE(mgr.Rename(id, " New "));
  EXPECT_FALSE(fs::exists(InDir("old.xlsx")));
  EXPECT_EQ(FTmp.Read("templates/New.xlsx"), "old");
  // The record changed in place, without a listing.
  TTemplateInfo info = Find(mgr, "New.xlsx");
  EXPECT_EQ(info.Name, "New");
  EXPECT_EQ(info.FilePath, InDir("New.xlsx"));
}

// A name that is no UTF-8 text, or holds a character that would make a list show it as
// another name, is refused by rename and import alike, with a message saying which.
TEST_F(TemplateMgrTest, NamesAreUtf8WithoutControlOrDirectionCharacters) {
  constexpr auto kNotText = ETemplateRefused::trNameNotText;
  constexpr auto kChar = ETemplateRefused::trNameCharacter;
  const struct {
    std::string Name;
    ETemplateRefused::TReason Reason;
    std::string Refused;  // the byte or character the message names
  } refused[] = {
      {"bad\xff\xfe", kNotText, "0xFF"},
      {"over\xC0\xAFlong", kNotText, "0xC0"},  // an overlong "/"
      {"gpj.\u202Eexe", kChar, "U+202E"},
      {"a\u2066b\u2069", kChar, "U+2066"},
      {"mark\u200Fx", kChar, "U+200F"},
      {"new\nline", kChar, "U+000A"},
      {std::string("nul\0x", 5), kChar, "U+0000"},
      {"c1\u0085x", kChar, "U+0085"},
      {"a\u2028b", kChar, "U+2028"},
      {"a/b", kChar, "\"/\""},
      {"a\\b", kChar, "\"\\\""},
  };
  Put("old.xlsx", "old");
  TTemplateMgr mgr(Dir());
  const int32_t id = Find(mgr, "old.xlsx").ID;
  auto expectRefused = [](const auto& ACase, const std::function<void()>& ACall) {
    try {
      ACall();
      ADD_FAILURE() << "not refused";
    } catch (const ETemplateRefused& e) {
      EXPECT_EQ(e.Reason, ACase.Reason);
      EXPECT_EQ(e.Holder, ACase.Refused);
      // The message names the character, never the name it may distort.
      EXPECT_NE(std::string(e.what()).find(ACase.Refused), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(ACase.Name), std::string::npos) << e.what();
    }
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Name);
    expectRefused(c, [&] { mgr.Rename(id, c.Name); });
    if (c.Name.find_first_of(std::string("/\0", 2)) != std::string::npos) continue;  // no file can have that name
    FTmp.Write("src/" + c.Name + ".txt", "x");
    expectRefused(c, [&] { mgr.ImportTemplate(FTmp.File("src/" + c.Name + ".txt")); });
  }
  EXPECT_THAT([&] { mgr.Rename(id, "gpj.\u202Eexe"); },
              ::testing::ThrowsMessage<ETemplateRefused>(::testing::StrEq(
                  "The template name holds U+202E, which is not allowed: no control, line separator, text direction, "
                  "folder separator or noncharacters.")));
  ASSERT_EQ(mgr.GetAll().size(), 1u);  // nothing was imported
  EXPECT_EQ(FTmp.Read("templates/old.xlsx"), "old");

  // Names of any script, with blanks and punctuation, are fine.
  ASSERT_TRUE(mgr.Rename(id, "月报 2024-03 (v2) émoji \U0001F600"));
  FTmp.Write("src/داده‌ها.txt", "x");  // Arabic letters with a zero-width non-joiner
  EXPECT_GE(mgr.ImportTemplate(FTmp.File("src/داده‌ها.txt")).ID, 1);
  EXPECT_EQ(mgr.GetAll().size(), 2u);
}

TEST_F(TemplateMgrTest, ImportCopiesReplacesAndNeverTruncatesItsOwnFile) {
  TTemplateMgr mgr(Dir());
  Put("a.txt", "first");
  const std::string docx = DocxBytes(Runs({"{%sales.n%}"}));
  FTmp.Write("src/b.docx", docx);
  FTmp.Write("src/a.txt", "replacement");
  FTmp.Write("src/other.bin", "binary");

  // New file: copied, and the id is the one the listing gave it.
  TTemplateInfo imported = mgr.ImportTemplate(FTmp.File("src/b.docx"));
  EXPECT_EQ(FTmp.Read("templates/b.docx"), docx);
  EXPECT_EQ(imported.Name, "b");
  EXPECT_EQ(imported.FileName, "b.docx");
  EXPECT_EQ(imported.FilePath, InDir("b.docx"));
  TTemplateInfo listed;
  ASSERT_TRUE(mgr.Get(imported.ID, listed));
  EXPECT_EQ(listed.FileName, "b.docx");

  // Over a name: replaced; the id still names that file.
  imported = mgr.ImportTemplate(FTmp.File("src/a.txt"));
  EXPECT_EQ(FTmp.Read("templates/a.txt"), "replacement");
  ASSERT_TRUE(mgr.Get(imported.ID, listed));
  EXPECT_EQ(listed.FileName, "a.txt");

  // The folder's own file: nothing copied, nothing truncated.
  imported = mgr.ImportTemplate(InDir("a.txt"));
  EXPECT_EQ(FTmp.Read("templates/a.txt"), "replacement");
  ASSERT_TRUE(mgr.Get(imported.ID, listed));
  EXPECT_EQ(listed.FileName, "a.txt");

  // An extension that is not listed: copied, id past the listing.
  imported = mgr.ImportTemplate(FTmp.File("src/other.bin"));
  EXPECT_EQ(FTmp.Read("templates/other.bin"), "binary");
  EXPECT_EQ(imported.ID, 3);
  EXPECT_EQ(mgr.GetAll().size(), 2u);

  // Missing source: id 0 and nothing else.
  imported = mgr.ImportTemplate(FTmp.File("src/missing.xlsx"));
  EXPECT_EQ(imported.ID, 0);
  EXPECT_TRUE(imported.FileName.empty());

  // A source that cannot be read: the error names it and the old file stays.
  fs::create_directories(FTmp.File("src/dir/b.docx"));
  EXPECT_THAT([&] { mgr.ImportTemplate(FTmp.File("src/dir/b.docx")); },
              ::testing::ThrowsMessage<EFileError>(::testing::StrEq("Cannot read file: " + FTmp.File("src/dir/b.docx") + " (Is a directory)")));
  EXPECT_EQ(FTmp.Read("templates/b.docx"), docx);
}

TEST_F(TemplateMgrTest, ImportRefusesFilesThatAreNoTemplateOfTheirKind) {
  TsWorkbook wb;
  wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% sales v %}");
  const std::string xlsx = FTmp.File("real.xlsx");
  wb.WriteToFile(xlsx, sfOOXML, true);
  const std::string workbook = FTmp.Read("real.xlsx");
  const std::string document = DocxBytes(Runs({"{%sales.n%}"}));
  struct TCase {
    const char* FileName;
    std::string Data;
    std::optional<ETemplateRefused::TReason> Refused;  // none: imported
  };
  const TCase cases[] = {
      {"fake.xlsx", "this is only some text.", ETemplateRefused::trNotWorkbook},  // 23 bytes, no package
      {"empty.xlsx", "", ETemplateRefused::trEmpty},
      {"empty.docx", "", ETemplateRefused::trEmpty},
      {"empty.txt", "", std::nullopt},  // a text template may be empty
      {"old.xls", "\xD0\xCF\x11\xE0 a compound file", ETemplateRefused::trLegacyWorkbook},
      {"doc.xlsx", document, ETemplateRefused::trNotWorkbook},     // a package, but a document
      {"book.docx", workbook, ETemplateRefused::trNotDocument},    // a package, but a workbook
      {"zip.docx", ZipOfEntry("word/other.xml", "<x/>"), ETemplateRefused::trNotDocument},
      {"Sales.XLSX", workbook, std::nullopt},
      {"letter.docx", document, std::nullopt},
      {"notes.txt", "{%sales.n%}", std::nullopt},
      {"lines.csv", "a,b", std::nullopt},  // text, not listed
  };
  TTemplateMgr mgr(Dir());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FileName);
    FTmp.Write(std::string("src/") + c.FileName, c.Data);
    const std::string src = FTmp.File(std::string("src/") + c.FileName);
    if (!c.Refused) {
      EXPECT_EQ(mgr.ImportTemplate(src).FileName, c.FileName);
      EXPECT_EQ(FTmp.Read(std::string("templates/") + c.FileName), c.Data);
      continue;
    }
    try {
      mgr.ImportTemplate(src);
      ADD_FAILURE() << "imported";
    } catch (const ETemplateRefused& e) {
      EXPECT_EQ(e.Reason, *c.Refused);
      EXPECT_EQ(e.FileName, c.FileName);
      EXPECT_THAT(e.what(), HasSubstr(std::string("\"") + c.FileName + "\""));
    }
    EXPECT_FALSE(fs::exists(InDir(c.FileName)));
    // The library's check says the same of the bytes alone.
    EXPECT_THROW(TTemplateMgr::CheckTemplateFile(c.FileName, c.Data), ETemplateRefused);
  }
}

namespace {

// A workbook of one sheet "Sheet1" holding a marker, its sheet part's text put through
// ASheet (given the part as it would be).
std::string WorkbookWithSheet(const std::function<std::string(const std::string&)>& ASheet = nullptr) {
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string sheet = "<worksheet " + ns + "><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>"
                            "{% sales v %}</t></is></c></row></sheetData></worksheet>";
  TZipWriter zip;
  zip.Add("[Content_Types].xml",
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
          "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
          "ContentType=\"application/xml\"/></Types>");
  zip.Add("_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Id=\"rId1\" Type=\"" + rel + "officeDocument\" Target=\"xl/workbook.xml\"/>"
                         "</Relationships>");
  zip.Add("xl/workbook.xml", "<workbook " + ns + "><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>"
                             "</sheets></workbook>");
  zip.Add("xl/_rels/workbook.xml.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
          "Id=\"rId1\" Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  zip.Add("xl/worksheets/sheet1.xml", ASheet ? ASheet(sheet) : sheet);
  return zip.SaveToString();
}

// The package with the entry AName flagged as encrypted, in its local and its central
// header.
std::string FlaggedEncrypted(std::string AZip, const std::string& AName) {
  for (size_t p = AZip.find(AName); p != std::string::npos; p = AZip.find(AName, p + 1)) {
    if (p >= 46 && AZip.compare(p - 46, 4, "PK\x01\x02") == 0) AZip[p - 46 + 8] = char(AZip[p - 46 + 8] | 1);
    if (p >= 30 && AZip.compare(p - 30, 4, "PK\x03\x04") == 0) AZip[p - 30 + 6] = char(AZip[p - 30 + 6] | 1);
  }
  return AZip;
}

}  // namespace

// A workbook whose sheet cannot be read was imported, and ran as "no markers" (the
// window then opened it without a word). Import, the marker scan and a run refuse it
// now, with the reader's own reason.
TEST_F(TemplateMgrTest, UnreadableWorkbooksAreRefusedWithTheReadersReason) {
  struct TCase {
    const char* What;
    std::function<std::string()> Package;
    const char* Reason;
  };
  const std::vector<TCase> cases = {
      {"a wrong checksum",
       [] {
         std::string zip = WorkbookWithSheet();
         // A byte of the stored sheet data flipped, the header's checksum kept.
         const std::string name = "xl/worksheets/sheet1.xml";
         const size_t data = zip.find(name) + name.size() + 20;
         zip[data] = char(zip[data] ^ 0x5A);
         return zip;
       },
       "the sheet \"Sheet1\" is damaged"},
      {"the encryption flag", [] { return FlaggedEncrypted(WorkbookWithSheet(), "xl/worksheets/sheet1.xml"); },
       "the sheet \"Sheet1\" is damaged"},
      {"150 MB of blanks before the cells",
       [] {
         return WorkbookWithSheet([](const std::string& ASheet) {
           std::string s = ASheet;
           s.insert(s.find("<sheetData>"), std::string(150u << 20, ' '));
           return s;
         });
       },
       "the sheet \"Sheet1\" is compressed beyond the ratio"},
  };
  TTemplateMgr mgr(Dir());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string package = c.Package();
    EXPECT_LT(package.size(), 400000u);
    FTmp.Write("src/bad.xlsx", package);
    try {
      mgr.ImportTemplate(FTmp.File("src/bad.xlsx"));
      ADD_FAILURE() << "imported";
    } catch (const ETemplateRefused& e) {
      EXPECT_THAT(TTemplateMgr::FaultText(e), HasSubstr(c.Reason));
      EXPECT_THAT(TTemplateMgr::FaultText(e), HasSubstr("\"bad.xlsx\""));
    }
    EXPECT_FALSE(fs::exists(InDir("bad.xlsx")));
    // Put in the folder by other means: the scan refuses it the same way, and says no
    // "no markers".
    Put("bad.xlsx", package);
    TTemplateInfo info = Find(mgr, "bad.xlsx");
    try {
      RescanTemplate(info, mgr, nullptr, nullptr);
      ADD_FAILURE() << "scanned";
    } catch (const EReportStepFailed& e) {
      EXPECT_THAT(e.Detail, HasSubstr(c.Reason));
    }
    fs::remove(InDir("bad.xlsx"));
  }
  {
    // A part name of 60,000 characters.
    TZipReader in = TZipReader::FromBuffer(WorkbookWithSheet());
    TZipWriter out;
    for (const std::string& name : in.Names()) out.Add(name, *in.Read(name));
    out.Add("xl/" + std::string(60000, 'n') + ".xml", "<x/>");
    FTmp.Write("src/longname.xlsx", out.SaveToString());
    try {
      mgr.ImportTemplate(FTmp.File("src/longname.xlsx"));
      ADD_FAILURE() << "imported";
    } catch (const ETemplateRefused& e) {
      EXPECT_EQ(e.Reason, ETemplateRefused::trUnreadable);
      EXPECT_THAT(TTemplateMgr::FaultText(e), HasSubstr("a part with an unsafe name"));
    }
  }
  // A package the reader refuses for its names is refused for that, not as no workbook.
  for (const char* other : {"xl/worksheets/sheet1.xml", "XL/worksheets/sheet1.xml"}) {
    SCOPED_TRACE(other);
    std::string zip = WorkbookWithSheet([](const std::string& ASheet) { return ASheet; });
    TZipReader in = TZipReader::FromBuffer(zip);
    TZipWriter out;
    for (const std::string& name : in.Names()) out.Add(name, *in.Read(name));
    out.Add("xl/worksheets/sheetX.xml", "<x/>");
    zip = out.SaveToString();
    for (size_t p = zip.find("xl/worksheets/sheetX.xml"); p != std::string::npos;
         p = zip.find("xl/worksheets/sheetX.xml", p))
      zip.replace(p, 24, other);
    FTmp.Write("src/twice.xlsx", zip);
    try {
      mgr.ImportTemplate(FTmp.File("src/twice.xlsx"));
      ADD_FAILURE() << "imported";
    } catch (const ETemplateRefused& e) {
      EXPECT_EQ(e.Reason, ETemplateRefused::trUnreadable);
      EXPECT_THAT(TTemplateMgr::FaultText(e), HasSubstr("two parts of one name"));
    }
  }
}

// A template's name is its file name without the extension: "sales.txt", "sales.docx"
// and "sales.xlsx" are three templates. Only file names clash, compared as the library
// compares them.
TEST_F(TemplateMgrTest, TemplatesOfOneNameAndOtherKindsLiveSideBySide) {
  TsWorkbook wb;
  wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% sales v %}");
  FTmp.Write("src/sales.txt", "{%sales.n%}");
  wb.WriteToFile(FTmp.File("src/sales.xlsx"), sfOOXML, true);
  FTmp.Write("src/sales.docx", DocxBytes(Runs({"{%sales.n%}"})));
  const std::vector<std::string> sources = {FTmp.File("src/sales.txt"), FTmp.File("src/sales.docx"),
                                            FTmp.File("src/sales.xlsx")};
  {
    TTemplateMgr mgr(FTmp.File("one"));
    for (const std::string& src : sources) EXPECT_GE(mgr.ImportTemplate(src).ID, 1) << src;
    EXPECT_TRUE(FilesIn(FTmp.File("one")) == (std::set<std::string>{"sales.docx", "sales.txt", "sales.xlsx"}));
  }
  TTemplateMgr mgr(Dir());
  for (const TTemplateImport& r : mgr.ImportTemplates(sources)) EXPECT_FALSE(r.Failure) << r.SourcePath;
  std::vector<std::string> names;
  for (const TTemplateInfo& t : mgr.GetAll()) names.push_back(t.Name + " " + t.FileName);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("sales sales.docx", "sales sales.txt", "sales sales.xlsx"));

  EXPECT_EQ(mgr.NameTakenBy("SALES", "sales.txt"), "");  // its own file in another case
  EXPECT_EQ(mgr.NameTakenBy("sales", "letter.txt"), "sales.txt");
  EXPECT_EQ(mgr.NameTakenBy(" Sales ", "letter.docx"), "sales.docx");
  EXPECT_EQ(mgr.NameTakenBy("sales", "letter.csv"), "");

  // Renamed among each other: only a true file-name clash is refused.
  Put("report.txt", "r");
  Put("other.docx", DocxBytes(Runs({"x"})));
  EXPECT_FALSE(mgr.Rename(Find(mgr, "report.txt").ID, "Sales"));  // sales.txt is there
  EXPECT_TRUE(mgr.Rename(Find(mgr, "sales.txt").ID, "report2"));
  EXPECT_TRUE(mgr.Rename(Find(mgr, "report.txt").ID, "sales"));  // free again
  EXPECT_TRUE(mgr.Rename(Find(mgr, "other.docx").ID, "report2"));  // report2.txt is another kind
  EXPECT_FALSE(mgr.Rename(Find(mgr, "report2.txt").ID, "SALES"));
  EXPECT_TRUE(FilesIn(Dir()) ==
              (std::set<std::string>{"report2.docx", "report2.txt", "sales.docx", "sales.txt", "sales.xlsx"}));
  EXPECT_EQ(FTmp.Read("templates/sales.txt"), "r");

  // An import of a file of the same name by the library's comparison replaces that
  // file under its spelling; one of another kind comes in beside it.
  FTmp.Write("src/SALES.TXT", "new");
  EXPECT_EQ(mgr.ImportTemplate(FTmp.File("src/SALES.TXT")).FileName, "sales.txt");
  EXPECT_EQ(FTmp.Read("templates/sales.txt"), "new");
  FTmp.Write("src/sales.csv", "a,b");
  EXPECT_EQ(mgr.ImportTemplate(FTmp.File("src/sales.csv")).FileName, "sales.csv");
}

// One rule for rename, import and backup import: blanks and invisible characters trimmed, nothing
// blank after that, no noncharacters, duplicates compared after NFC and case folding,
// and a name too long for a report's file name refused with the limit.
TEST_F(TemplateMgrTest, RenameImportAndBackupImportApplyOneNameRule) {
  const std::string longest(TTemplateMgr::MaxNameBytes, 'n'), tooLong(TTemplateMgr::MaxNameBytes + 1, 'n');
  std::string moon;  // 39 characters of 3 bytes each
  for (int i = 0; i < 39; ++i) moon += "月";
  const struct {
    std::string Name;  // without the extension
    std::optional<ETemplateRefused::TReason> Reason;  // none: accepted (or false from Rename for a blank one)
    std::string Stored;  // the name it is stored under when accepted
  } cases[] = {
      {"", ETemplateRefused::trNameBlank, ""},
      {"   ", ETemplateRefused::trNameBlank, ""},
      {".", ETemplateRefused::trNameBlank, ""},
      {"\u3000\u3000", ETemplateRefused::trNameBlank, ""},
      {"\u00A0", ETemplateRefused::trNameBlank, ""},
      {"\u200B", ETemplateRefused::trNameBlank, ""},
      {"\uFEFF\u200B ", ETemplateRefused::trNameBlank, ""},
      {"x\uFFFE", ETemplateRefused::trNameCharacter, ""},
      {"x\uFDD0y", ETemplateRefused::trNameCharacter, ""},
      {tooLong, ETemplateRefused::trNameTooLong, ""},
      {std::string(84, 'a') + moon, ETemplateRefused::trNameTooLong, ""},  // 84 + 39 * 3 = 201 bytes
      {"\u3000quarter\u200B", std::nullopt, "quarter"},
      {longest, std::nullopt, longest},
      {"caf\u00E9", std::nullopt, "caf\u00E9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name.substr(0, 40));
    for (bool rename : {true, false}) {
      SCOPED_TRACE(rename ? "rename" : "import");
      const std::string dir = FTmp.File(rename ? "r" : "i");
      fs::remove_all(dir);
      fs::create_directories(dir);
      FTmp.Write(std::string(rename ? "r" : "i") + "/old.txt", "old");
      TTemplateMgr mgr(dir);
      try {
        bool accepted;
        if (rename) {
          accepted = mgr.Rename(mgr.GetAll().at(0).ID, c.Name);
        } else {
          FTmp.Write("src/" + c.Name + ".txt", "x");
          accepted = mgr.ImportTemplate(FTmp.File("src/" + c.Name + ".txt")).ID >= 1;
          fs::remove(FTmp.File("src/" + c.Name + ".txt"));
        }
        EXPECT_EQ(accepted, !c.Reason);
        // Rename answers a blank name with false, as it always did.
        if (c.Reason) {
          EXPECT_TRUE(rename && *c.Reason == ETemplateRefused::trNameBlank);
        }
      } catch (const ETemplateRefused& e) {
        ASSERT_TRUE(c.Reason) << e.what();
        EXPECT_EQ(e.Reason, *c.Reason);
        if (e.Reason == ETemplateRefused::trNameTooLong) {
          EXPECT_THAT(TTemplateMgr::FaultText(e), HasSubstr(std::to_string(TTemplateMgr::MaxNameBytes)));
          EXPECT_THAT(TTemplateMgr::FaultText(e), HasSubstr(std::to_string(c.Name.size())));
        }
      }
      if (c.Reason)
        EXPECT_TRUE(FilesIn(dir) == std::set<std::string>{"old.txt"});
      else
        EXPECT_TRUE(FilesIn(dir).count(c.Stored + ".txt")) << "stored as " << c.Stored;
    }
    // The backup import takes and refuses the same names, naming each refusal.
    SCOPED_TRACE("backup import");
    TProgram p;
    const std::string archive = FTmp.File("names.cvx");
    FileUtils::WriteFileAtomic(archive, ZipOf({{"config.xml", "<CalvendrixConfig/>"}, {"templates\\" + c.Name + ".txt", "x"}}));
    TScriptedUI ui;
    const TImportResult r = ImportBackup(archive, p.Mgrs(), ui);
    EXPECT_EQ(r.Templates, c.Reason ? 0 : 1);
    if (c.Reason) {
      ASSERT_EQ(r.Skipped.size(), 1u);
      EXPECT_THAT(r.Skipped[0], HasSubstr(" was left out: "));
    } else {
      EXPECT_TRUE(FilesIn(p.TemplateDir()) == std::set<std::string>{c.Stored + ".txt"});
    }
  }

  // Names that are one by NFC and case folding are one file: an import replaces it,
  // a rename to it is refused.
  Put("Caf\u00E9.txt", "nfc");
  Put("other.txt", "other");
  TTemplateMgr mgr(Dir());
  FTmp.Write("src/cafe\u0301.txt", "nfd");  // "e" and a combining acute
  EXPECT_EQ(mgr.ImportTemplate(FTmp.File("src/cafe\u0301.txt")).FileName, "Caf\u00E9.txt");
  EXPECT_EQ(FTmp.Read("templates/Caf\u00E9.txt"), "nfd");
  EXPECT_FALSE(mgr.Rename(Find(mgr, "other.txt").ID, "CAFE\u0301"));
  EXPECT_FALSE(mgr.Rename(Find(mgr, "other.txt").ID, "caf\u00C9"));
  EXPECT_EQ(mgr.GetAll().size(), 2u);
  EXPECT_EQ(TTemplateMgr::FileNameKey("STRASSE.txt"), TTemplateMgr::FileNameKey("stra\u00DFe.txt"));
}

// A file name that reads as one of the folder without being it (an invisible character
// inside, another blank) is refused by import, batch import and rename alike, naming the
// characters; a file of that very name is still replaced.
TEST_F(TemplateMgrTest, ANameThatReadsAsAnotherFilesIsRefusedNamingTheCharacters) {
  Put("ab.txt", "ab");
  Put("sales report.txt", "sales");
  Put("own.txt", "own");
  const std::set<std::string> before = FilesIn(Dir());
  TTemplateMgr mgr(Dir());
  const struct {
    std::string Name;  // with the extension
    std::string Holder;
    std::string Chars;
  } cases[] = {
      {"a\u200Bb.txt", "ab.txt", "U+200B"},
      {"a\u2800b.txt", "ab.txt", "U+2800"},
      {"sales\u00A0report.txt", "sales report.txt", "U+00A0, U+0020"},
      {"sales  report.txt", "sales report.txt", "U+0020"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string why = "The name \"" + c.Name + "\" reads the same as \"" + c.Holder +
                            "\", which exists already: they differ only in characters that do not show (" + c.Chars + ").";
    FTmp.Write("src/" + c.Name, "look-alike");
    try {
      mgr.ImportTemplate(FTmp.File("src/" + c.Name));
      ADD_FAILURE() << "imported";
    } catch (const ETemplateRefused& e) {
      EXPECT_EQ(e.Reason, ETemplateRefused::trNameReadsAs);
      EXPECT_EQ(TTemplateMgr::FaultText(e), why);
    }
    const std::vector<TTemplateImport> batch = mgr.ImportTemplates({FTmp.File("src/" + c.Name)});
    EXPECT_TRUE(batch.at(0).Failure);
    try {
      mgr.Rename(Find(mgr, "own.txt").ID, c.Name.substr(0, c.Name.size() - 4));
      ADD_FAILURE() << "renamed";
    } catch (const ETemplateRefused& e) {
      EXPECT_EQ(TTemplateMgr::FaultText(e), why);
    }
    EXPECT_EQ(FilesIn(Dir()), before);
  }
  // Of two look-alikes in one batch the later is refused.
  FTmp.Write("src/x y.txt", "1");
  FTmp.Write("src/x\u3000y.txt", "2");
  const std::vector<TTemplateImport> two = mgr.ImportTemplates({FTmp.File("src/x y.txt"), FTmp.File("src/x\u3000y.txt")});
  EXPECT_FALSE(two[0].Failure);
  EXPECT_TRUE(two[1].Failure);
  EXPECT_FALSE(FilesIn(Dir()).count("x\u3000y.txt"));
  // The file's own name, and one that is the same file, replace it; a rename that
  // keeps the name's look is no look-alike of itself.
  FTmp.Write("src/ab.txt", "new");
  EXPECT_EQ(mgr.ImportTemplate(FTmp.File("src/ab.txt")).FileName, "ab.txt");
  EXPECT_EQ(FTmp.Read("templates/ab.txt"), "new");
  EXPECT_TRUE(mgr.Rename(Find(mgr, "own.txt").ID, "Own"));
}

// The library treats case twins as one file, so a name that reads as another file's
// with letter case aside is a name in use: import, batch import and rename refuse it,
// naming the characters; a case twin itself still replaces that file.
TEST_F(TemplateMgrTest, ALookAlikeOfAnotherCaseIsRefusedAsANameInUse) {
  Put("ab.xlsx", "mine");
  Put("own.txt", "own");
  const std::set<std::string> before = FilesIn(Dir());
  TTemplateMgr mgr(Dir());
  const struct {
    const char* Name;
    const char* Chars;
  } cases[] = {{"A\u200BB.xlsx", "U+200B"}, {"a\u00ADB.xlsx", "U+00AD"}, {"A\u2800b.xlsx", "U+2800"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string why = std::string("The name \"") + c.Name +
                            "\" reads as \"ab.xlsx\", which exists already: letter case aside, they differ only in "
                            "characters that do not show (" + c.Chars + ").";
    FTmp.Write(std::string("src/") + c.Name, "look-alike");
    try {
      mgr.ImportTemplate(FTmp.File(std::string("src/") + c.Name));
      ADD_FAILURE() << "imported";
    } catch (const ETemplateRefused& e) {
      EXPECT_EQ(e.Reason, ETemplateRefused::trNameReadsAs);
      EXPECT_EQ(TTemplateMgr::FaultText(e), why);
    }
    EXPECT_TRUE(mgr.ImportTemplates({FTmp.File(std::string("src/") + c.Name)}).at(0).Failure);
    EXPECT_EQ(FilesIn(Dir()), before);
  }
  // A rename to a look-alike of another kind's file is free; of the same kind, refused.
  Put("pq.txt", "pq");
  try {
    mgr.Rename(Find(mgr, "own.txt").ID, "P\u200BQ");
    ADD_FAILURE() << "renamed";
  } catch (const ETemplateRefused& e) {
    EXPECT_EQ(e.Reason, ETemplateRefused::trNameReadsAs);
  }
  EXPECT_TRUE(mgr.Rename(Find(mgr, "own.txt").ID, "A\u200BB"));
  // The case twin is the same file: it replaces it under the folder's spelling.
  FTmp.Write("src/pq.TXT", "new");
  EXPECT_EQ(mgr.ImportTemplate(FTmp.File("src/pq.TXT")).FileName, "pq.txt");
  EXPECT_EQ(FTmp.Read("templates/pq.txt"), "new");
}

// Files put into the folder by hand with names the library would refuse are listed,
// each with the reason, and a report made from one never gets that name.
TEST_F(TemplateMgrTest, OddNamesPutInByHandAreListedWithAWarning) {
  Put("bad\xff.txt", "x");
  Put("ctl\x01.txt", "x");
  Put("gpj\u202Exslx.txt", "x");
  Put(".txt", "x");
  Put("fine.txt", "x");
  TTemplateMgr mgr(Dir());
  std::map<std::string, std::string> warnings;
  for (const TTemplateInfo& t : mgr.GetAll()) warnings[t.FileName] = t.NameWarning;
  ASSERT_EQ(warnings.size(), 5u);
  EXPECT_EQ(warnings["fine.txt"], "");
  EXPECT_THAT(warnings["bad\xff.txt"], HasSubstr("0xFF"));
  EXPECT_THAT(warnings["ctl\x01.txt"], HasSubstr("U+0001"));
  EXPECT_THAT(warnings["gpj\u202Exslx.txt"], HasSubstr("U+202E"));
  EXPECT_FALSE(warnings[".txt"].empty());
  EXPECT_EQ(TTemplateMgr::ReportName("bad\xff"), "bad_");
  EXPECT_EQ(TTemplateMgr::ReportName("ctl\x01"), "ctl_");
  EXPECT_EQ(TTemplateMgr::ReportName("gpj\u202Exslx"), "gpj_xslx");
  EXPECT_EQ(TTemplateMgr::ReportName(""), "template");
  EXPECT_EQ(TTemplateMgr::ReportName("月报"), "月报");
  EXPECT_EQ(TTemplateMgr::ReportName(std::string(300, 'n')).size(), TTemplateMgr::MaxNameBytes);
  // A rename gives it a good name, and the warning goes.
  ASSERT_TRUE(mgr.Rename(Find(mgr, "ctl\x01.txt").ID, "control"));
  EXPECT_EQ(Find(mgr, "control.txt").NameWarning, "");
}

TEST_F(TemplateMgrTest, TheListingIsNumberedByName) {
  // Made in an order of their own; the folder yields them in yet another.
  for (const char* name : {"zeta.txt", "Beta.docx", "alpha.xlsx", "gamma.txt", "beta.txt"}) Put(name, "x");
  TTemplateMgr mgr(Dir());
  std::vector<std::string> order;
  for (const TTemplateInfo& t : mgr.GetAll()) order.push_back(std::to_string(t.ID) + " " + t.FileName);
  EXPECT_THAT(order, ::testing::ElementsAre("1 alpha.xlsx", "2 Beta.docx", "3 beta.txt", "4 gamma.txt", "5 zeta.txt"));
}

TEST_F(TemplateMgrTest, ABatchImportTakesEachFileAsOneImportWouldAndListsOnce) {
  TTemplateMgr mgr(Dir());
  Put("report.txt", "old report");
  Put("own.txt", "own");
  FTmp.Write("src/Report.TXT", "new report");
  const std::string first = DocxBytes(Runs({"first"})), second = DocxBytes(Runs({"second"}));
  FTmp.Write("src/a.docx", first);
  FTmp.Write("src2/A.docx", second);
  fs::create_directories(FTmp.File("src/dir.txt"));
  FTmp.Write("mine/moved.txt", "moved");
  const std::vector<std::string> sources = {FTmp.File("src/Report.TXT"), FTmp.File("src/a.docx"), FTmp.File("src2/A.docx"),
                                            FTmp.File("src/dir.txt"),    InDir("own.txt"),          FTmp.File("src/missing.txt")};
  const std::vector<TTemplateImport> r = mgr.ImportTemplates(sources);
  ASSERT_EQ(r.size(), sources.size());
  // One name as the library compares them: replaced under the folder's spelling, and
  // a later file of the batch replaces an earlier one.
  EXPECT_EQ(r[0].Info.FileName, "report.txt");
  EXPECT_EQ(FTmp.Read("templates/report.txt"), "new report");
  EXPECT_EQ(r[1].Info.FileName, "a.docx");
  EXPECT_EQ(r[2].Info.FileName, "a.docx");
  EXPECT_EQ(FTmp.Read("templates/a.docx"), second);
  EXPECT_THAT([&] { std::rethrow_exception(r[3].Failure); },
              ::testing::ThrowsMessage<EFileError>(::testing::StrEq("Cannot read file: " + sources[3] + " (Is a directory)")));
  EXPECT_FALSE(r[4].Failure);
  EXPECT_EQ(FTmp.Read("templates/own.txt"), "own");
  EXPECT_THAT([&] { std::rethrow_exception(r[5].Failure); }, ::testing::Throws<EFileError>());
  // The ids are those of the one listing after the batch.
  for (size_t i : {0, 1, 2, 4}) {
    SCOPED_TRACE(i);
    TTemplateInfo listed;
    ASSERT_TRUE(mgr.GetListed(r[i].Info.ID, listed));
    EXPECT_EQ(listed.FileName, r[i].Info.FileName);
  }
  EXPECT_EQ(mgr.GetAll().size(), 3u);
  EXPECT_TRUE(fs::exists(sources[0]));  // copied, not moved

  // The caller's own copy is moved in where it can be, with the library's mode.
  const std::vector<TTemplateImport> moved = mgr.ImportTemplates({FTmp.File("mine/moved.txt")}, true);
  EXPECT_FALSE(moved[0].Failure);
  EXPECT_FALSE(fs::exists(FTmp.File("mine/moved.txt")));
  EXPECT_EQ(FTmp.Read("templates/moved.txt"), "moved");
  EXPECT_EQ(fs::status(InDir("moved.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(FilesIn(Dir()) == (std::set<std::string>{"a.docx", "moved.txt", "own.txt", "report.txt"}));
}

TEST_F(TemplateMgrTest, RemoveDeletesTheFileOrKeepsTheRecord) {
  Put("gone.txt", "x");
  Put("stays.txt", "x");
  TTemplateMgr mgr(Dir());
  const int32_t gone = Find(mgr, "gone.txt").ID;
  const int32_t stays = Find(mgr, "stays.txt").ID;

  EXPECT_TRUE(mgr.Remove(gone));
  EXPECT_FALSE(fs::exists(InDir("gone.txt")));
  EXPECT_FALSE(mgr.Remove(gone));
  EXPECT_FALSE(mgr.Remove(99));

  // The file became a non-empty folder after the listing.
  fs::remove(InDir("stays.txt"));
  fs::create_directories(InDir("stays.txt/inner"));
  EXPECT_FALSE(mgr.Remove(stays));
  EXPECT_TRUE(fs::is_directory(InDir("stays.txt/inner")));
  EXPECT_EQ(mgr.NextID(), stays + 1);  // the record is kept
}

TEST_F(TemplateMgrTest, TextContentJoinsLinesWithCrLf) {
  FTmp.Write("lf.txt", "a\nb");
  FTmp.Write("bom.txt", "\xEF\xBB\xBF" "x\r\ny\r\n");
  FTmp.Write("empty.txt", "");
  EXPECT_EQ(TTemplateMgr::LoadTextContent(FTmp.File("lf.txt")), "a\r\nb\r\n");
  EXPECT_EQ(TTemplateMgr::LoadTextContent(FTmp.File("bom.txt")), "x\r\ny\r\n");
  EXPECT_EQ(TTemplateMgr::LoadTextContent(FTmp.File("empty.txt")), "");
  EXPECT_THAT([&] { TTemplateMgr::LoadTextContent(FTmp.File("missing.txt")); },
              ::testing::ThrowsMessage<EFileError>(
                  ::testing::StrEq("Cannot open file: " + FTmp.File("missing.txt") + " (No such file or directory)")));
}

TEST_F(TemplateMgrTest, TextScanGivesEachNameOnceAndExpandsAliases) {
  TMarkerAliasMgr aliases(FTmp.File("marker_aliases.json"));
  ASSERT_TRUE(aliases.Add("tot", "{%sales.SUM(amount)%}"));
  Put("report.txt",
      "A {%orders.name%} B {%orders.name%}\n{% orders.name %} {%orders.amount v dash%}\n"
      "{%= ${year} + 1 %} <b>${名称}</b> ${名称} &tot& &unknown&\n");
  TTemplateMgr mgr(Dir());
  TTemplateInfo info = Find(mgr, "report.txt");
  mgr.ScanMarkers(info, &aliases);

  // "${year}" inside the value reference is a parameter reference of its own.
  EXPECT_THAT(Names(info.Markers), ::testing::ElementsAre("orders.name", "orders.amount", "sales.SUM(amount)",
                                                          "${year} + 1", "year", "名称"));
  for (const TMarkerInfo& m : info.Markers) {
    SCOPED_TRACE(m.DataSetName);
    EXPECT_EQ(m.IsValueRef, m.DataSetName == "${year} + 1");
    EXPECT_TRUE(m.ExpandType.empty() && m.EmptyType.empty() && m.CellRef.empty());
    EXPECT_EQ(m.Params, (TStringDict{{m.DataSetName, ""}}));
  }
  // The record is stored with its markers until the next listing.
  TTemplateInfo stored;
  ASSERT_TRUE(mgr.GetListed(info.ID, stored));
  EXPECT_EQ(stored.Markers.size(), 6u);
  ASSERT_TRUE(mgr.Get(info.ID, stored));
  EXPECT_TRUE(stored.Markers.empty());
}

TEST_F(TemplateMgrTest, CsvIsScannedAsTextThoughNotListed) {
  FTmp.Write("templates/data.csv", "id,{%ds.name%}\n");
  TTemplateMgr mgr(Dir());
  TTemplateInfo info;
  info.FilePath = InDir("data.csv");
  mgr.ScanMarkers(info, nullptr);
  EXPECT_THAT(Names(info.Markers), ::testing::ElementsAre("ds.name"));
}

TEST_F(TemplateMgrTest, DocxMarkersAreJoinedEntitiesKeptAndHeadersRead) {
  TMarkerAliasMgr aliases(FTmp.File("marker_aliases.json"));
  ASSERT_TRUE(aliases.Add("tot", "{%sales.SUM(amount)%}"));
  Put("letter.docx", DocxBytes(Runs({"{%", "ds.FILTER(a = &amp;b&amp;)", "%}"}) + Runs({"Q&amp;A &amp;tot&amp;"}),
                               Runs({"{", "%=", " ${year} ", "%", "}"})));
  TTemplateMgr mgr(Dir());
  TTemplateInfo info = Find(mgr, "letter.docx");
  mgr.ScanMarkers(info, &aliases);
  // The styles part and an external target are not read; the header is.
  EXPECT_THAT(Names(info.Markers), ::testing::ElementsAre("ds.FILTER(a = &amp;b&amp;)", "sales.SUM(amount)",
                                                          "${year}", "year"));
  ASSERT_EQ(info.Markers.size(), 4u);
  EXPECT_TRUE(info.Markers[2].IsValueRef);

  // Without the header part the main part alone is read.
  Put("plain.docx", DocxBytes(Runs({"{%x%}"})));
  EXPECT_THAT(TTemplateMgr::LoadDocxContent(InDir("plain.docx")), HasSubstr("<w:t>{%x%}</w:t>"));
  Put("broken.docx", "not a zip");
  EXPECT_THAT([&] { TTemplateMgr::LoadDocxContent(InDir("broken.docx")); },
              ::testing::ThrowsMessage<EPackageError>(::testing::StrEq("File is not a valid document package.")));
}

TEST_F(TemplateMgrTest, WorkbookMarkersCarryTheirCells) {
  TMarkerAliasMgr aliases(FTmp.File("marker_aliases.json"));
  ASSERT_TRUE(aliases.Add("tot", "{%sales.SUM(amount)%}"));
  PutWorkbook("book.xlsx",
              {{0, 0, 0, "{%ds.name v%}"},
               {0, 0, 26, "{%ds.name v%}"},
               {0, 4, 1, "{%= ${year} %} and {%ds.total dash%}"},
               {0, 5, 0, "plain text"},
               {0, 6, 0, "&tot&"},
               {1, 2, 2, "{%ds.name v%}"}},
              2);
  TTemplateMgr mgr(Dir());
  TTemplateInfo info = Find(mgr, "book.xlsx");
  mgr.ScanMarkers(info, &aliases);

  struct TExpect {
    std::string Name, Ref, Expand, Empty;
    int32_t Row, Col, Sheet;
    bool ValueRef;
  };
  const std::vector<TExpect> expected = {
      {"ds.name", "A1", "v", "", 0, 0, 0, false},
      {"ds.name", "AA1", "v", "", 0, 26, 0, false},
      {"ds.total", "B5", "", "dash", 4, 1, 0, false},  // markers before value references
      {"${year}", "B5", "", "", 4, 1, 0, true},
      {"sales.SUM(amount)", "A7", "", "", 6, 0, 0, false},
      {"ds.name", "C3", "v", "", 2, 2, 1, false},
  };
  ASSERT_EQ(info.Markers.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const TMarkerInfo& m = info.Markers[i];
    EXPECT_EQ(m.DataSetName, expected[i].Name);
    EXPECT_EQ(m.CellRef, expected[i].Ref);
    EXPECT_EQ(m.ExpandType, expected[i].Expand);
    EXPECT_EQ(m.EmptyType, expected[i].Empty);
    EXPECT_EQ(m.Row, expected[i].Row);
    EXPECT_EQ(m.Col, expected[i].Col);
    EXPECT_EQ(m.SheetIndex, expected[i].Sheet);
    EXPECT_EQ(m.IsValueRef, expected[i].ValueRef);
    EXPECT_TRUE(m.Params.empty());
  }
}

TEST_F(TemplateMgrTest, NothingIsFoundOrStoredForMissingBrokenOrRelistedFiles) {
  Put("deleted.txt", "{%ds.a%}");
  Put("nozip.xlsx", "this is no zip package");
  Put("relisted.txt", "{%ds.b%}");
  TTemplateMgr mgr(Dir());

  TTemplateInfo deleted = Find(mgr, "deleted.txt");
  fs::remove(deleted.FilePath);
  deleted.Markers.push_back(TMarkerInfo{});
  mgr.ScanMarkers(deleted, nullptr);
  EXPECT_TRUE(deleted.Markers.empty());

  // A workbook the reader refuses is refused by the scan too, never "no markers".
  TTemplateInfo nozip = Find(mgr, "nozip.xlsx");
  EXPECT_THROW(mgr.ScanMarkers(nozip, nullptr), EPackageError);
  EXPECT_TRUE(nozip.Markers.empty());

  TTemplateInfo stored;
  ASSERT_TRUE(mgr.GetListed(nozip.ID, stored));
  EXPECT_TRUE(stored.Markers.empty());

  // The id names another file by the time the scan stores: the entry stays as listed,
  // the caller keeps what it found.
  fs::remove(InDir("deleted.txt"));
  fs::remove(InDir("nozip.xlsx"));
  TTemplateInfo relisted = Find(mgr, "relisted.txt");  // the only file: id 1
  ASSERT_EQ(relisted.ID, 1);
  fs::rename(InDir("relisted.txt"), InDir("other.txt"));
  mgr.ScanDirectory();
  Put("relisted.txt", "{%ds.b%}");
  mgr.ScanMarkers(relisted, nullptr);
  EXPECT_EQ(relisted.Markers.size(), 1u);
  ASSERT_TRUE(mgr.GetListed(1, stored));
  EXPECT_EQ(stored.FileName, "other.txt");
  EXPECT_TRUE(stored.Markers.empty());
}
