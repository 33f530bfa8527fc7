/*
 * Tests TDocTemplateProcessor on text templates and .docx packages built in a temporary folder,
 * filled from a small SQLite database whose query results are cached as data sets, plus one
 * parameter x = 2. Each test writes a template, calls Process with the fixture's set cache,
 * parameters and field aliases, and optionally a marker-alias manager or a data-set loader. It
 * then reads the report back: as text ending every line in CRLF, or as .docx parts parsed by
 * pugixml and split by the Paragraphs and TableRows helpers. Some tests call processor members
 * directly, and two hand the reports to Python and LibreOffice.
 */
#include "Engine/DocTemplate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "Core/DataSetOps.h"
#include "Base/FileUtils.h"
#include "Core/MarkerAliasMgr.h"
#include "Base/StrUtils.h"
#include "DocTestUtil.h"
#include "Engine/TemplateMgr.h"
#include "TestUtil.h"

using namespace DocTest;
namespace fs = std::filesystem;

namespace {

// Parses with pugixml's default options and reports only whether parsing succeeded.
bool WellFormed(const std::string& xml) {
  pugi::xml_document d;
  return static_cast<bool>(d.load_buffer(xml.data(), xml.size()));
}

// Every XML part of a package parses.
void ExpectWellFormedParts(const std::string& path) {
  // Only entries ending in .xml or .rels are checked; any other package part is skipped.
  TZipReader z = TZipReader::OpenFile(path);
  for (const std::string& n : z.Names())
    if (StrUtils::EndsWith(n, ".xml") || StrUtils::EndsWith(n, ".rels")) {
      EXPECT_TRUE(WellFormed(*z.Read(n))) << n;
    }
}

// Each test gets a fresh temporary folder, and the application paths point into it, so the debug
// log lands in its output folder.
class DocTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppPaths(FTmp.Paths());
    FDb = FTmp.File("data.db");
    // people has three rows, one column with a Chinese name and amounts that sum to 103.5. nobody
    // is empty. odd holds text that looks like markers, parameters and an alias, plus XML special
    // characters, to show that values are never read a second time.
    CreateDatabase(FDb,
                   "CREATE TABLE people(id INTEGER, name TEXT, amount REAL, city TEXT, kind INTEGER, 城市 TEXT);"
                   "INSERT INTO people VALUES (1,'Alice',1.5,'A',1,'北京'),(2,'Bob',2,'B',2,'上海'),"
                   "(3,'Carol',100,'A',2,'广州');"
                   "CREATE TABLE nobody(id INTEGER, name TEXT);"
                   "CREATE TABLE odd(id INTEGER, name TEXT);"
                   "INSERT INTO odd VALUES (1,'{%people.name%} ${x} &greet& {%=x%}'),(2,'A&B<c>\"');");
    CacheAll();
    FParams = {{"x", "2"}};
  }

  // The one-row sets serve the rounding and arithmetic cases. lb holds a value with a line feed
  // inside, and tenths holds 0.1 and 0.2 to check that their sum is exact.
  void CacheAll() {
    Cache("people", "SELECT * FROM people ORDER BY id");
    Cache("nobody", "SELECT * FROM nobody");
    Cache("odd", "SELECT * FROM odd ORDER BY id");
    Cache("tr120", "SELECT 120 AS v");
    Cache("tr25", "SELECT 2.5 AS v");
    Cache("pi", "SELECT 3.14159 AS v");
    Cache("totals", "SELECT 119.6 AS total");
    Cache("other", "SELECT 10 AS v");
    Cache("proj", "SELECT 'Smith' AS a, 'A, B' AS b, 3 AS c");
    Cache("lb", "SELECT 'a' || char(10) || 'b' AS v");
    Cache("tenths", "SELECT 0.1 AS v UNION ALL SELECT 0.2");
  }

  // Caches the query result under name, together with its field aliases, in the fixture's maps.
  void Cache(const std::string& name, const std::string& sql) { CacheQuery(FDb, name, sql, FSets, FAliases); }

  // Runs a text template and returns the report text.
  std::string RunText(const std::string& text, const std::string& ext = ".txt",
                      const TMarkerAliasMgr* aliases = nullptr) {
    // The old report is removed first, so a run that writes nothing yields "<no file>" rather than
    // the previous test's output.
    FTmp.Write("t" + ext, text);
    std::string out = FTmp.File("out" + ext);
    fs::remove(out);
    TDocTemplateProcessor p(FTmp.File("t" + ext), out);
    EXPECT_TRUE(p.Process(&FSets, &FParams, &FAliases, aliases)) << p.LastError();
    return FileUtils::FileExists(out) ? FTmp.Read("out" + ext) : std::string("<no file>");
  }

  // Runs a .docx made of the body and returns the report's main part.
  std::string RunDocx(const std::string& body, const TMarkerAliasMgr* aliases = nullptr) {
    // MakeDocx wraps the body into a full package. After the run, every XML part of the report
    // must parse before the main part is returned.
    MakeDocx(FTmp.File("t.docx"), body);
    std::string out = FTmp.File("out.docx");
    TDocTemplateProcessor p(FTmp.File("t.docx"), out);
    EXPECT_TRUE(p.Process(&FSets, &FParams, &FAliases, aliases)) << p.LastError();
    ExpectWellFormedParts(out);
    return ReadPart(out, "word/document.xml");
  }

  TTempDir FTmp;
  std::string FDb;
  TDataSetCache FSets;
  TFieldAliasCache FAliases;
  TParamDict FParams;
};

// ----------------------------------------------------------------- text templates

TEST_F(DocTemplateTest, EveryTextExtensionIsFilled) {
  // The extension is matched regardless of case (".TXT"), and the report's single line ends in
  // CRLF even though the template has no newline.
  for (const char* ext : {".txt", ".csv", ".log", ".ini", ".json", ".xml", ".html", ".htm", ".TXT"})
    EXPECT_EQ(RunText("Hi {%people.name%}", ext), "Hi Alice\r\n") << ext;
}

// An unknown extension, a missing file and an empty text template all make Process return false,
// and none of them writes a report.
TEST_F(DocTemplateTest, UnknownExtensionMissingFileAndEmptyTextWriteNothing) {
  FTmp.Write("t.doc", "{%people.name%}");
  TDocTemplateProcessor doc(FTmp.File("t.doc"), FTmp.File("o.doc"));
  EXPECT_FALSE(doc.Process(&FSets, &FParams, &FAliases, nullptr));
  TDocTemplateProcessor missing(FTmp.File("none.txt"), FTmp.File("o.txt"));
  EXPECT_FALSE(missing.Process(&FSets, &FParams, &FAliases, nullptr));
  FTmp.Write("e.txt", "");
  TDocTemplateProcessor empty(FTmp.File("e.txt"), FTmp.File("o.txt"));
  EXPECT_FALSE(empty.Process(&FSets, &FParams, &FAliases, nullptr));
  EXPECT_FALSE(FileUtils::FileExists(FTmp.File("o.doc")));
  EXPECT_FALSE(FileUtils::FileExists(FTmp.File("o.txt")));
}

// LF, CR and CRLF all become CRLF. A UTF-8 byte-order mark is dropped, and UTF-16 in either byte
// order is read and written out as UTF-8. A line feed inside a value also becomes CRLF, and XML
// special characters stay raw in a text report.
TEST_F(DocTemplateTest, LineEndsAndByteOrderMarks) {
  struct {
    std::string In, Out;
  } cases[] = {
      {"a\nb", "a\r\nb\r\n"},
      {"a\r\nb\rc\n", "a\r\nb\r\nc\r\n"},
      {"\xEF\xBB\xBFx{%people.id%}", "x1\r\n"},
      {std::string("\xFF\xFEh\0i\0\n\0", 8), "hi\r\n"},
      {std::string("\xFE\xFF\0h\x4e\x2d", 6), "h中\r\n"},
      {"{%lb.v%}", "a\r\nb\r\n"},
      {"{%odd.FILTER(id=2).COLUMN(name)%}|\n", "A&B<c>\"|\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunText(c.In), c.Out);
}

// ----------------------------------------------------------------- marker resolution

TEST_F(DocTemplateTest, MarkersValueReferencesAndParameters) {
  // Notable cases: spaces inside a marker are trimmed, and field names match regardless of case.
  // 0.1 + 0.2 gives exactly 0.3. An empty set gives 0 for ROWCOUNT and SUM and nothing for a
  // field. TRIMROUND with no count turns 2.5 into 2. A bare set name gives its first value. An
  // unknown parameter gives nothing, and "$x" without braces stays as written. odd's marker-like
  // value is copied, not resolved.
  struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"{%people.name%}", "Alice"},
      {"{% people.name %}", "Alice"},
      {"{%=people.name%}", "Alice"},
      {"{%=people.FILTER(id=2)%}", "2"},
      {"{%people.FILTER(city='A').FILTER(kind=2).ROWCOUNT%}", "1"},
      {"{%people.SUM(amount)%}", "103.5"},
      {"{%tenths.SUM(v)%}|{%tenths.VALUE(v).ADD(0.2)%}", "0.3|0.3"},
      {"{%people.SUM(AMOUNT)%}", "103.5"},
      {"{%people.FILTER(id=0).ROWCOUNT%}", "0"},
      {"{%people.SUM(1).ROWCOUNT%}", "3"},
      {"{%people.ROWCOUNT.TRIMROUND(2)%}", "3"},
      {"{%people.FILTER(id=0).EMPTY('none')%}", "none"},
      {"{%nobody.FILTER(id=0).EMPTY('none')%}", "none"},
      {"{%nobody.ROWCOUNT%}|{%nobody.SUM(amount)%}|{%nobody.name%}", "0|0|"},
      {"{%people.ADDNO(no).FILTER(city='A').LISTTEXT(no)%}", "1、2"},
      {"{%people.COLUMN(2)%}", "1.5\r\n2\r\n100"},  // a line of a COLUMN repeats per record
      {"{%people.COLUMN(x)%}", ""},
      {"{%people.COLUMN(city).COLUMN(name)%}", "A\r\nB\r\nA"},
      {"{%tr120.TRIMROUND%}", "120"},
      {"{%tr25.TRIMROUND%}", "2"},
      {"{%pi.TRIMROUND(2)%}|{%tr25.TRIMROUND(99)%}", "3.14|2.5"},  // digit counts above 20 count as 20
      {"{%totals.VALUE(total).ADD(1).TRIMROUND(0)%}", "121"},
      {"{%people.VALUE(amount).ADD(other.COLUMN(v))%}", "11.5"},
      {"{%people.城市%}", "北京"},
      {"{%people.FILTER(城市='上海').ROWCOUNT%}", "1"},
      {"{%people.LISTTEXT(城市)%}", "北京、上海、广州"},
      {"{%people.SORTBY(城市).LISTTEXT(name)%}", "Bob、Alice、Carol"},
      {"{%people.COLUMN(城市)%}|{%people.SUM(Amount)%}", "北京|103.5\r\n上海|103.5\r\n广州|103.5"},
      {"{%people.SORTBY(amount,d).FIRSTN(1).VALUE(id)%}|{%people%}|{%people.ROWCOUNT%}", "3|1|3"},
      {"{%=x+1%}", "3"},
      {"{%x%}|{%unknown%}", "2|"},
      {"${x}|${nope}|$x", "2||$x"},
      {"{%=odd.name%}", "{%people.name%} ${x} &greet& {%=x%}"},
  };
  CacheAll();  // chains only read the cached sets: one cache serves every case
  // Every line of a text report ends in CRLF, so each expected output gets one appended.
  for (const auto& c : cases) EXPECT_EQ(RunText(c.In), std::string(c.Out) + "\r\n") << c.In;
}

// A line of records mixes markers that follow its record, markers that do not and
// parameters; an empty value lets the text around it meet, and what it then forms is read.
TEST_F(DocTemplateTest, LinesOfRecordsMixEveryKindOfValue) {
  // A marker ending in " v" repeats the line once per record. Markers on the same set without a
  // chain follow the current record, while ROWCOUNT and the parameters give the same value on
  // every line. In the second case, the empty nobody.name lets "${x}" and "{%=people.name%}" form,
  // and these are then resolved. "$Alice{x}" forms nothing, so it stays. In .csv, "A, B" is
  // quoted.
  struct {
    const char* In;
    const char* Ext;
    const char* Out;
  } cases[] = {
      {"{%people.name v%}|{%people.id%}|{%people.SORTBY(amount,d).FIRSTN(2).name%}|{%people.ROWCOUNT%}|${x}|{%=x%}|"
       "{%x%}|{%people.name v%}",
       ".txt", "Alice|1|Carol|3|2|2|2|Alice\r\nBob|2|Bob|3|2|2|2|Bob\r\nCarol|3|Carol|3|2|2|2|Carol\r\n"},
      {"{%people.id v%} ${%nobody.name%}{x} ${%people.name%}{x} [{%people.FILTER(id=2).name%}] "
       "{{%nobody.name%}%=people.name%}",
       ".txt", "1 2 $Alice{x} [Bob] Alice\r\n2 2 $Bob{x} [Bob] Bob\r\n3 2 $Carol{x} [Bob] Carol\r\n"},
      {"{%people.name v%},{%proj.b%},{%people.city%}", ".csv", "Alice,\"A, B\",A\r\nBob,\"A, B\",B\r\nCarol,\"A, B\",A\r\n"},
      {"{%=odd.name%} {%odd.name v%}", ".txt",
       "{%people.name%} ${x} &greet& {%=x%} {%people.name%} ${x} &greet& {%=x%}\r\n"
       "A&B<c>\" A&B<c>\"\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunText(c.In, c.Ext), c.Out) << c.In;
}

TEST_F(DocTemplateTest, ChineseColumnFoundByItsFieldNameToo) {
  // FAliases maps a set's column name to its field name. For the Chinese column the two differ,
  // and both a marker and FILTER accept the field name.
  std::string field = FAliases["people"]["城市"];
  ASSERT_NE(field, "城市");
  EXPECT_EQ(RunText("{%people." + field + "%}|{%people.FILTER(" + field + "='广州').ROWCOUNT%}"), "北京|1\r\n");
}

TEST_F(DocTemplateTest, EmbeddedMarkerOfAnUncachedDataSetUsesTheLoader) {
  // The empty paths are enough here, because this processor is only used to call
  // EvaluateEmbeddedMarker directly.
  TDocTemplateProcessor p("", "");
  // The loader answers only for "extra", with values 1, 5 and 7; for any other name it returns
  // null.
  auto loader = [](const std::string& name, const TParamDict*) -> TDataSetPtr {
    if (name != "extra") return nullptr;
    auto ds = std::make_unique<TDataSet>();
    ds->AddField("v");
    for (const char* v : {"1", "5", "7"}) {
      ds->Append();
      ds->SetText(0, v);
    }
    return ds;
  };
  // extra.FILTER(v>1) keeps 5 and 7, and ADD takes 5: 1.5 + 5 = 6.5. The loader returns null for
  // gone, so nothing is added and 1.5 stays.
  FTmp.Write("t.txt", "{%people.VALUE(amount).ADD(extra.FILTER(v>1))%}|{%people.VALUE(amount).ADD(gone.COLUMN(v))%}");
  TDocTemplateProcessor with(FTmp.File("t.txt"), FTmp.File("o.txt"));
  ASSERT_TRUE(with.Process(&FSets, &FParams, &FAliases, nullptr, loader));
  EXPECT_EQ(FTmp.Read("o.txt"), "6.5|1.5\r\n");
  // An embedded marker whose set cannot be found comes back as its body, without the braces or the
  // "=".
  EXPECT_EQ(p.EvaluateEmbeddedMarker("{%=gone.FILTER(a=1)%}", &FSets, &FParams), "gone.FILTER(a=1)");
}

TEST_F(DocTemplateTest, ColumnProjectedValuesQuoteWhatNeedsIt) {
  TDocTemplateProcessor p("", "");
  // The three columns of the first record are joined with commas, and "A, B" is quoted because it
  // contains a comma. A chain without COLUMN yields an empty string.
  EXPECT_EQ(p.ResolveColumnProjectedValues("proj.COLUMN(a,b,c)", FSets["proj"].get(), &FParams, nullptr),
            "Smith,\"A, B\",3");
  EXPECT_EQ(p.ResolveColumnProjectedValues("proj.name", FSets["proj"].get(), &FParams, nullptr), "");
}

// 'abc' cannot be summed. The EMarkerError escapes Process as an exception, and no report file is
// written.
TEST_F(DocTemplateTest, DataLayerErrorsReachTheCaller) {
  Cache("bad", "SELECT 'abc' AS v");
  FTmp.Write("t.txt", "{%bad.SUM(v)%}");
  TDocTemplateProcessor p(FTmp.File("t.txt"), FTmp.File("o.txt"));
  EXPECT_THROW(p.Process(&FSets, &FParams, &FAliases, nullptr), EMarkerError);
  EXPECT_FALSE(FileUtils::FileExists(FTmp.File("o.txt")));
}

TEST_F(DocTemplateTest, TextAliasesExpandBeforeMarkers) {
  TMarkerAliasMgr aliases(FTmp.File("marker_aliases.json"));
  // The alias expands to a marker, which is then resolved. The alias text inside odd's value is
  // not expanded.
  ASSERT_TRUE(aliases.Add("greet", "{%people.name%}"));
  EXPECT_EQ(RunText("Hi &greet&, {%=odd.name%}", ".txt", &aliases),
            "Hi Alice, {%people.name%} ${x} &greet& {%=x%}\r\n");
}

// 10,000 unclosed "{%" stay as text, and the test's run time shows whether the scan stays linear.
// When a later line holds "%}", the first "{%" pairs with it across the newline. That marker gives
// nothing, so only the final CRLF is left.
TEST_F(DocTemplateTest, StrayOpenersStayAndScanStaysLinear) {
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "{%a ";
  EXPECT_EQ(RunText(many), many + "\r\n");
  EXPECT_EQ(RunText(many + "\n{%people.name%}"), "\r\n");
  std::string out = RunText("x {% y\n{%people.id%}");
  EXPECT_EQ(out, "x \r\n");  // a text template has no paragraphs: the first "{%" opens the marker
}

// The report and the evaluator's document reading give the same text, also where the
// readings differ (a chain that leaves the given set names no field).
TEST_F(DocTemplateTest, ReportAgreesWithTheDocumentReading) {
  Cache("ds", "SELECT 'West' AS region, 10 AS amount UNION ALL SELECT 'East', 30 UNION ALL SELECT 'North', 20");
  // The bodies cover sorting, dropping a column, taking the first rows, a field, a count and a
  // value that names no field.
  const char* bodies[] = {"ds.SORTBY(amount, desc).FIRSTN(1)", "ds.SKIPCOLUMN(1)", "ds.FIRSTN(2)", "ds.MAXN(1)",
                          "ds.region", "ds.ROWCOUNT", "ds.VALUE(East).XS_BFD(0)"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    // The set is cached anew before each reading, so the report and the evaluator both start from
    // the same three rows.
    Cache("ds", "SELECT 'West' AS region, 10 AS amount UNION ALL SELECT 'East', 30 UNION ALL SELECT 'North', 20");
    std::string report = RunText(std::string("[{% ") + body + " %}]");
    Cache("ds", "SELECT 'West' AS region, 10 AS amount UNION ALL SELECT 'East', 30 UNION ALL SELECT 'North', 20");
    // EvaluateChain in document mode is the reading that the report must reproduce for each body.
    std::string value = EvaluateChain(FSets["ds"].get(), body, TChainEvaluator::ceDocument).Value;
    EXPECT_EQ(report, "[" + value + "]\r\n");
  }
  // Sorted by amount, descending: East (30), North (20), West (10). FIRSTN(1) therefore leaves
  // East.
  EXPECT_EQ(RunText("[{% ds.SORTBY(amount, desc).FIRSTN(1) %}]"), "[East]\r\n");
  // A line of a COLUMN gives a line per record.
  EXPECT_EQ(RunText("[{% ds.SORTBY(amount, desc).COLUMN(region) %}]"), "[East]\r\n[North]\r\n[West]\r\n");
}

// ----------------------------------------------------------------- .docx

TEST_F(DocTemplateTest, DocxSplitMarkersEscapingAndAliases) {
  // The alias uses double quotes. Inside the .docx body the same quotes must be written as &quot;.
  TMarkerAliasMgr aliases(FTmp.File("marker_aliases.json"));
  ASSERT_TRUE(aliases.Add("greet", "{%people.FILTER(city=\"B\").name%}"));
  // The body holds a marker cut into four runs, a marker cut around proofErr tags and a bold run,
  // an escaped quote inside a marker, plain escaped text, and aliases written as &amp;name&amp;.
  // In "&nope&greet&" only "&greet&" matches an alias, which gives "&nopeBob".
  std::string body =
      Para(std::vector<std::string>{"{", "%people.na", "me%", "}"}) +
      "<w:p><w:r><w:t>{%peo</w:t></w:r><w:proofErr w:type=\"spellStart\"/><w:r><w:rPr><w:b/></w:rPr>"
      "<w:t>ple.city%}</w:t></w:r><w:proofErr w:type=\"spellEnd\"/></w:p>" +
      Para("{%people.FILTER(city=&quot;B&quot;).ROWCOUNT%}") + Para("Q&amp;A") + Para("{%odd.FILTER(id=2).COLUMN(name)%}") +
      Para("Hi &amp;greet&amp;!") + Para("&amp;nope&amp;greet&amp;") + Para("城市：{%people.城市%}") +
      Para("{%=odd.name%}");
  std::string xml = RunDocx(body, &aliases);
  auto paras = Paragraphs(xml);
  // The alias's chain ends on a field step: it reads that field of the filtered record.
  std::vector<std::string> want = {"Alice", "A", "1", "Q&A", "A&B<c>\"", "Hi Bob!", "&nopeBob", "城市：北京",
                                   "{%people.name%} ${x} &greet& {%=x%}"};
  EXPECT_EQ(paras, want);
  // The values are escaped again in the output XML, and the XML declaration stays at the start of
  // the part.
  EXPECT_NE(xml.find("Q&amp;A"), std::string::npos);
  EXPECT_NE(xml.find("A&amp;B&lt;c&gt;&quot;"), std::string::npos);
  EXPECT_EQ(xml.substr(0, 5), "<?xml");
}

// Word cuts markers wherever it likes, also in tables inside table cells and in text
// boxes (a drawing with its VML fallback, and an old VML-only box).
TEST_F(DocTemplateTest, DocxSplitMarkersInNestedTablesAndTextBoxes) {
  // Builds a paragraph with the text cut into three runs, split by proofErr tags and an italic
  // middle run, the way Word splits a word it marks.
  auto split = [](const std::string& AHead, const std::string& AMiddle, const std::string& ATail) {
    return "<w:p><w:r><w:t xml:space=\"preserve\">" + AHead + "</w:t></w:r><w:proofErr w:type=\"spellStart\"/>"
           "<w:r><w:rPr><w:i/></w:rPr><w:t>" + AMiddle + "</w:t></w:r><w:proofErr w:type=\"spellEnd\"/>"
           "<w:r><w:t>" + ATail + "</w:t></w:r></w:p>";
  };
  // Builds an outer row whose one cell holds an inner table followed by an empty paragraph, so the
  // cell still ends in a paragraph.
  auto nested = [](const std::string& AInnerRow) {
    return "<w:tr>" + Cell(Table({AInnerRow}) + "<w:p/>") + "</w:tr>";
  };
  // This nested table has no marker ending in " v", so its inner row stays a single row showing
  // the first record's city, A.
  const std::string plainNested =
      Table({"<w:tr>" + Cell(Para("x")) + Cell(Table({"<w:tr>" + Cell(split("{%peo", "ple.ci", "ty%}")) + "</w:tr>"}) +
                                               "<w:p/>") + "</w:tr>"});
  // The driving marker, cut before its keyword, sits in the inner table: its row repeats.
  const std::string rowsNested =
      Table({nested("<w:tr>" + Cell(Para("{%people.id%}")) + Cell(split("{%people.na", "me", " v%}")) + "</w:tr>")});
  // The same box content appears in both the drawing choice and the VML fallback, so it must be
  // filled twice.
  const std::string box = "<w:txbxContent>" + split("Box: {%peo", "ple.na", "me%}") + "</w:txbxContent>";
  const std::string drawing =
      "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor distT=\"0\" distB=\"0\" "
      "distL=\"0\" distR=\"0\" simplePos=\"0\" relativeHeight=\"1\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" "
      "allowOverlap=\"1\"><wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"column\"><wp:posOffset>0"
      "</wp:posOffset></wp:positionH><wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>0</wp:posOffset>"
      "</wp:positionV><wp:extent cx=\"1828800\" cy=\"457200\"/><wp:wrapNone/><wp:docPr id=\"1\" name=\"Text Box 1\"/>"
      "<a:graphic><a:graphicData uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp>"
      "<wps:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"1828800\" cy=\"457200\"/></a:xfrm><a:prstGeom "
      "prst=\"rect\"><a:avLst/></a:prstGeom></wps:spPr><wps:txbx>" + box + "</wps:txbx><wps:bodyPr/></wps:wsp>"
      "</a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape id=\"tb1\" "
      "style=\"width:144pt;height:36pt\"><v:textbox>" + box + "</v:textbox></v:shape></w:pict></mc:Fallback>"
      "</mc:AlternateContent></w:r></w:p>";
  // kind = 2 matches Bob and Carol, so the legacy box reads "Legacy: 2".
  const std::string legacy = "<w:p><w:r><w:pict><v:shape id=\"tb2\" style=\"width:144pt;height:36pt\"><v:textbox>"
                             "<w:txbxContent>" + split("Legacy: {%people.FILTER(kind=2).ROW", "CO", "UNT%}") +
                             "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>";
  std::string doc = DocumentXml(plainNested + rowsNested + drawing + legacy);
  // The drawing and VML prefixes need namespace declarations. They are added after the helper's
  // namespace string on the root element, so the part parses.
  doc.replace(doc.find(kNs), std::string(kNs).size(),
              std::string(kNs) +
                  " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
                  " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
                  " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
                  " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\""
                  " xmlns:v=\"urn:schemas-microsoft-com:vml\"");
  WriteDocx(FTmp.File("t.docx"), PackageParts(doc));
  TDocTemplateProcessor p(FTmp.File("t.docx"), FTmp.File("out.docx"));
  ASSERT_TRUE(p.Process(&FSets, &FParams, &FAliases, nullptr)) << p.LastError();
  ExpectWellFormedParts(FTmp.File("out.docx"));
  const std::string xml = ReadPart(FTmp.File("out.docx"), "word/document.xml");

  EXPECT_EQ(xml.find("{%"), std::string::npos) << xml;
  // TableRows joins each top-level row's text. The plain nested table gives "x|A", and the row
  // whose inner row repeated three times gives "1Alice2Bob3Carol".
  EXPECT_EQ(TableRows(xml), (std::vector<std::string>{"x|A", "1Alice2Bob3Carol"}));
  pugi::xml_document d;
  // parse_ws_pcdata keeps whitespace-only text nodes, so the spaces in "Box: " and "Legacy: "
  // survive the parse.
  ASSERT_TRUE(d.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata));
  std::vector<std::string> boxes;
  for (pugi::xpath_node b : d.select_nodes("//w:txbxContent")) {
    std::string t;
    for (pugi::xpath_node x : b.node().select_nodes(".//w:t")) t += x.node().text().get();
    boxes.push_back(t);
  }
  EXPECT_EQ(boxes, (std::vector<std::string>{"Box: Alice", "Box: Alice", "Legacy: 2"}));
  // The drawing around the boxes is left as it was.
  for (const char* kept : {"<wps:bodyPr/>", "<v:shape id=\"tb1\" style=\"width:144pt;height:36pt\">",
                           "<mc:Choice Requires=\"wps\">", "<wp:docPr id=\"1\" name=\"Text Box 1\"/>"})
    EXPECT_NE(xml.find(kept), std::string::npos) << kept;
}

// Only the main part and the header may change; every other part must read back identical.
TEST_F(DocTemplateTest, DocxOtherPartsAreCopiedUnchanged) {
  RunDocx(Para("{%people.name%}"));
  TZipReader a = TZipReader::OpenFile(FTmp.File("t.docx"));
  TZipReader b = TZipReader::OpenFile(FTmp.File("out.docx"));
  ASSERT_EQ(a.Names(), b.Names());
  for (const std::string& n : a.Names())
    if (n != "word/document.xml" && n != "word/header1.xml") {
      EXPECT_EQ(a.Read(n), b.Read(n)) << n;
    }
  // The header is filled like the body; "&x&" is no alias and stays.
  EXPECT_NE(b.Read("word/header1.xml")->find(">Header Alice &amp;x&amp;<"), std::string::npos);
  // No folders with the docx_extract_ or docx_src_ prefix may be left in the system temporary
  // folder after the run.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    std::string n = e.path().filename().string();
    EXPECT_FALSE(n.rfind("docx_extract_", 0) == 0 || n.rfind("docx_src_", 0) == 0) << n;
  }
}

// A package without word/document.xml fails with that exact message and leaves Content() empty. A
// file that is not a zip fails with its own message, and neither run writes a report.
TEST_F(DocTemplateTest, DocxWithoutMainPartOrNotAZipFails) {
  auto parts = PackageParts(DocumentXml(""));
  parts.erase("word/document.xml");
  WriteDocx(FTmp.File("t.docx"), parts);
  TDocTemplateProcessor p(FTmp.File("t.docx"), FTmp.File("o.docx"));
  EXPECT_FALSE(p.Process(&FSets, &FParams, &FAliases, nullptr));
  EXPECT_EQ(p.LastError(), "The package has no main document part \"word/document.xml\"");
  EXPECT_TRUE(p.Content().empty());
  FTmp.Write("z.docx", "not a zip");
  TDocTemplateProcessor z(FTmp.File("z.docx"), FTmp.File("o.docx"));
  EXPECT_FALSE(z.Process(&FSets, &FParams, &FAliases, nullptr));
  EXPECT_EQ(z.LastError(), "File is not a valid document package.");
  EXPECT_FALSE(FileUtils::FileExists(FTmp.File("o.docx")));
}

// Every false result says why, so the run never reports a failure without its reason.
TEST_F(DocTemplateTest, NothingToWriteNamesItsReason) {
  // The missing file, the empty text and the unknown extension each map to their own LastError
  // text, which includes the template path.
  FTmp.Write("empty.txt", "");
  FTmp.Write("t.doc", "{%people.name%}");
  const std::pair<std::string, std::string> cases[] = {
      {FTmp.File("gone.txt"), "Template file not found: " + FTmp.File("gone.txt")},
      {FTmp.File("empty.txt"), "The template holds no text: " + FTmp.File("empty.txt")},
      {FTmp.File("t.doc"), "Not a text or .docx template: " + FTmp.File("t.doc")},
  };
  for (const auto& [file, why] : cases) {
    TDocTemplateProcessor p(file, FTmp.File("o.txt"));
    EXPECT_FALSE(p.Process(&FSets, &FParams, &FAliases, nullptr)) << file;
    EXPECT_EQ(p.LastError(), why);
  }
  EXPECT_FALSE(FileUtils::FileExists(FTmp.File("o.txt")));
}

// A file named "output" stands where the log folder would be. The debug log cannot be written
// there, but the report is still produced.
TEST_F(DocTemplateTest, UnwritableDebugLogNeverFailsTheReport) {
  FTmp.Write("output", "a file where the folder should be");
  EXPECT_EQ(Paragraphs(RunDocx(Para("{%people.name%}"))), std::vector<std::string>{"Alice"});
}

// Eleven markers give log entries marker[0] through marker[9] only. A 200-character marker is
// logged as its first 120 characters. HasExpansionMarkers is FALSE because no marker ends in " v".
TEST_F(DocTemplateTest, DocxDebugLogListsTheFirstTenMarkers) {
  std::string body;
  for (int i = 0; i < 11; ++i) body += Para("{%people.m" + std::to_string(i) + "%}");
  body += Para("{%" + std::string(200, 'q') + "%}");
  RunDocx(body);
  std::string log = FTmp.Read("output/docx_debug.log");
  EXPECT_EQ(log.rfind("=== Process .docx ===\r\nHasExpansionMarkers: FALSE\r\nContent length: ", 0), 0u);
  EXPECT_NE(log.find("  marker[9]: people.m9\r\n"), std::string::npos);
  EXPECT_EQ(log.find("marker[10]"), std::string::npos);

  body = Para("{%" + std::string(200, 'q') + "%}");
  RunDocx(body);
  log = FTmp.Read("output/docx_debug.log");
  EXPECT_NE(log.find("  marker[0]: " + std::string(120, 'q') + "\r\n"), std::string::npos);
}

// In a .docx, each paragraph bounds the search for a closer. "{% y" and the 10,000 openers stay as
// text, and "{" "%z" are joined into one run, but they never pair with the "%}" in the next
// paragraph.
TEST_F(DocTemplateTest, DocxStrayOpenerNeverCrossesAParagraph) {
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "{%a ";
  std::string xml = RunDocx(Para("x {% y") + Para("{%people.name%}") + Para(std::vector<std::string>{"{", "%z"}) + Para("%}") +
                            Para(many) + Para("{%people.id%}"));
  auto paras = Paragraphs(xml);
  ASSERT_EQ(paras.size(), 6u);
  EXPECT_EQ(paras[0], "x {% y");
  EXPECT_EQ(paras[1], "Alice");
  EXPECT_EQ(paras[2], "{%z");
  EXPECT_EQ(paras[3], "%}");
  EXPECT_EQ(paras[4], many);
  EXPECT_EQ(paras[5], "1");
}

// Joining these runs would remove the hyperlink's start tag but not its end tag, so
// NormalizeDocxMarkers returns the input unchanged. Three w:t elements with nothing between them
// merge into one.
TEST_F(DocTemplateTest, RepairLeavesMatchesWhoseTagsDoNotPair) {
  // Removing these tags would leave a hyperlink open.
  std::string in = "<w:p><w:r><w:t>{%a</w:t></w:r><w:hyperlink><w:r><w:t>%}</w:t></w:r></w:hyperlink></w:p>";
  EXPECT_EQ(TDocTemplateProcessor::NormalizeDocxMarkers(in), in);
  EXPECT_EQ(TDocTemplateProcessor::NormalizeDocxMarkers("<w:t>{</w:t><w:t>%a%</w:t><w:t>}</w:t>"),
            "<w:t>{%a%}</w:t>");
  // Nor does the replacement take it: the report stays well-formed.
  std::string body = "<w:p><w:r><w:t>{%people.name</w:t></w:r><w:hyperlink><w:r><w:t>%}</w:t></w:r></w:hyperlink>"
                     "<w:r><w:t> {%people.id%}</w:t></w:r></w:p>";
  // The marker split across the hyperlink is not replaced either, while the whole marker after it
  // still gives 1.
  EXPECT_EQ(Paragraphs(RunDocx(body)), std::vector<std::string>{"{%people.name%} 1"});
}

// ----------------------------------------------------------------- table rows

TEST_F(DocTemplateTest, CloneRowsWithTotalRow) {
  // The " v" row repeats once per record, and the total row below it is kept once. In the second
  // table, the bare "{%people v%}" leaves its cell empty while the next cell follows each record.
  std::string xml = RunDocx(Table({Row({"{%people.name v%}", "{%people.amount%}", "{%people.城市%}"}),
                                   Row({"Total", "{%people.SUM(amount)%}", ""})}) +
                            Table({Row({"{%people v%}", "{%people.name%}"})}));
  std::vector<std::string> want = {"Alice|1.5|北京", "Bob|2|上海", "Carol|100|广州", "Total|103.5|",
                                   "|Alice",        "|Bob",       "|Carol"};
  EXPECT_EQ(TableRows(xml), want);
}

TEST_F(DocTemplateTest, FillRowsByRecordCount) {
  // Three existing rows with no " v" marker in the table are filled one record each. Five records
  // fill only three rows, and a single record fills all three with the same value.
  std::string rows3 = Table({Row({"{%s.name%}"}), Row({"{%s.name%}"}), Row({"{%s.name%}"})});
  struct {
    const char* Sql;
    std::vector<std::string> Want;
  } cases[] = {
      {"SELECT name FROM people ORDER BY id", {"Alice", "Bob", "Carol"}},
      {"SELECT name FROM people UNION ALL SELECT 'D' UNION ALL SELECT 'E'", {"Alice", "Bob", "Carol"}},
      {"SELECT 'Alice' AS name", {"Alice", "Alice", "Alice"}},
  };
  for (const auto& c : cases) {
    Cache("s", c.Sql);
    // A "v" marker anywhere opens the table pass; outside a table it names no field.
    EXPECT_EQ(TableRows(RunDocx(rows3 + Para("{%s.name v%}"))), c.Want) << c.Sql;
  }
  // The pre-scan for row 0 of set s is logged with the row's node name and its child count.
  std::string log = FTmp.Read("output/docx_debug.log");
  EXPECT_NE(log.find("=== FillExistingRow pre-scan ===\r\nADsName: s  ARowIdx: 0\r\nRow nodeName: w:tr  childCount: 1"),
            std::string::npos);
}

TEST_F(DocTemplateTest, RowEdgeCases) {
  // twoTexts has two markers in separate w:t elements of one run, with an empty w:t between them.
  // split cuts its second marker across two runs in the same cell. The empty nobody table keeps
  // one empty row.
  std::string twoTexts =
      "<w:tr>" + Cell("<w:p><w:r><w:t>{%people.name v%}</w:t><w:t/><w:t>{%people.id%}</w:t></w:r></w:p>") + "</w:tr>";
  std::string split = "<w:tr>" + Cell("<w:p><w:r><w:t>{%people.id v%}{%peo</w:t></w:r><w:r><w:t>ple.name%}</w:t></w:r></w:p>") +
                      "</w:tr>";
  std::string xml = RunDocx(Table({Row({"{%nobody.name%}"})}) + Table({twoTexts}) + Table({split}) +
                            Table({Row({"{%people.name v%}", "{%people.FILTER(kind=2).ROWCOUNT%}", "{%people.city%}"})}) +
                            Table({Row({"{%odd.name v%}"})}));
  std::vector<std::string> want = {"",
                                   "Alice1",    "Bob2",       "Carol3",
                                   "1Alice",    "2Bob",       "3Carol",
                                   "Alice|2|A", "Bob|2|B",    "Carol|2|A",
                                   "{%people.name%} ${x} &greet& {%=x%}", "A&B<c>\""};
  EXPECT_EQ(TableRows(xml), want);
}

TEST_F(DocTemplateTest, ColumnSpreadsOverCopiesOfTheCell) {
  // A COLUMN marker with three columns makes three copies of its cell, filled from the first
  // record: Alice, A and 1.
  std::string xml = RunDocx(Table({Row({"x", "{%people.COLUMN(name,city,kind)%}"})}));
  EXPECT_EQ(TableRows(xml), std::vector<std::string>{"x|Alice|A|1"});
}

TEST_F(DocTemplateTest, NestedTablesRepeatTheirOwnRowsAndPlainTablesStayByteForByte) {
  // The driving marker sits in the inner table's row, so only that row repeats.
  std::string nested = Table({"<w:tr>" + Cell(Table({Row({"{%people.name v%}"})}) + "<w:p/>") + "</w:tr>"});
  std::string xml = RunDocx(nested);
  // The inner table's row holds the driving marker and repeats; the outer row stays one.
  std::vector<std::string> want = {"AliceBobCarol"};
  EXPECT_EQ(TableRows(xml), want);
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(xml.c_str()));
  // Three inner rows and one outer row confirm which row was copied.
  EXPECT_EQ(d.select_nodes("//w:tc/w:tbl/w:tr").size(), 3u);
  EXPECT_EQ(d.select_nodes("/w:document/w:body/w:tbl/w:tr").size(), 1u);

  // The table holds no " v" marker, so the table pass must leave the whole part unchanged, even
  // with a driving marker in a paragraph outside the table.
  std::string plain = DocumentXml(Table({Row({"a", "{%people.SUM(amount)%}"})}) + Para("{%people.name v%}"));
  std::string content = plain;
  TDocTemplateProcessor p("", "");
  p.ProcessDocxTableExpansion(content, &FSets, &FParams, &FAliases);
  EXPECT_EQ(content, plain);
}

}  // namespace

namespace {

// Runs cmd with both output streams redirected into outFile and expects exit status 0. outFile is
// single-quoted, so it must not contain a quote.
std::string RunCommand(const std::string& cmd, const std::string& outFile) {
  int rc = std::system((cmd + " > '" + outFile + "' 2>&1").c_str());
  std::string out = FileUtils::FileExists(outFile) ? FileUtils::ReadFile(outFile) : "";
  EXPECT_EQ(rc, 0) << cmd << "\n" << out;
  return out;
}

// The reports open in python3-docx and in LibreOffice, with the texts expected.
TEST_F(DocTemplateTest, ReportsOpenInIndependentReaders) {
  // The alias makes &greet& read people's first name, as in the "paras" document.
  TMarkerAliasMgr aliases(FTmp.File("marker_aliases.json"));
  ASSERT_TRUE(aliases.Add("greet", "{%people.name%}"));
  struct {
    std::string Name, Body;
    std::vector<std::string> Lines;
  } docs[] = {
      {"paras",
       Para(std::vector<std::string>{"{", "%people.na", "me%", "}"}) + Para("Q&amp;A &amp;greet&amp;") +
           Para("城市：{%people.城市%} {%odd.FILTER(id=2).COLUMN(name)%}"),
       {"P:Alice", "P:Q&A Alice", "P:城市：北京 A&B<c>\""}},
      {"table",
       Para("Report") + Table({Row({"{%people.name v%}", "{%people.amount%}"}), Row({"Total", "{%people.SUM(amount)%}"})}),
       {"P:Report", "T:Alice|1.5", "T:Bob|2", "T:Carol|100", "T:Total|103.5"}},
  };
  std::vector<std::string> files;
  std::string args;
  for (auto& d : docs) {
    MakeDocx(FTmp.File(d.Name + "_t.docx"), d.Body);
    TDocTemplateProcessor p(FTmp.File(d.Name + "_t.docx"), FTmp.File(d.Name + ".docx"));
    ASSERT_TRUE(p.Process(&FSets, &FParams, &FAliases, &aliases)) << p.LastError();
    files.push_back(FTmp.File(d.Name + ".docx"));
    // ShellQuote protects each report path, since all of them go into one command line.
    args += " " + ShellQuote(files.back());
  }

  // The script prints a "FILE:" line followed by one P: or T: line per paragraph or table row.
  // Each document's block must appear in the output as one contiguous piece.
  std::string seen = RunCommand("/usr/bin/python3 '" + SourceDir() + "/tests/Engine/tools/docx_text.py'" + args,
                                FTmp.File("python.out"));
  for (auto& d : docs) {
    std::string want = "FILE:" + d.Name + ".docx\n";
    for (const auto& l : d.Lines) want += l + "\n";
    EXPECT_NE(seen.find(want), std::string::npos) << seen;
  }

  // One LibreOffice call converts every report to text.
  std::string converted;
  // One LibreOffice call converts every report into the txt folder.
  ASSERT_EQ(ConvertWithLibreOffice(files, "txt:Text", FTmp.Path() + "txt", &converted), 0) << converted;
  for (auto& d : docs) {
    // The carriage returns are dropped, so the expected text can be matched with "\n" alone.
    std::string text = StrUtils::ReplaceAll(FTmp.Read("txt/" + d.Name + ".txt"), "\r", "");
    for (const auto& l : d.Lines) {
      std::string t = l.substr(2);
      // In LibreOffice's text output each table cell sits on its own line, so "|" is replaced by a
      // newline before searching.
      if (l[0] == 'T') t = StrUtils::ReplaceAll(t, "|", "\n");  // one cell per line
      EXPECT_NE(text.find(t), std::string::npos) << d.Name << ": " << t << "\n" << text;
    }
  }
}

}  // namespace

namespace {

// ----------------------------------------------------------------- careless and hostile input

TEST_F(DocTemplateTest, CsvValuesHoldingDelimitersBecomeQuotedFields) {
  // The values hold a comma, double quotes and CRLF, and the parameter holds a comma. Python's csv
  // reader must still see exactly six fields on the data line, with every value intact.
  Cache("v", "SELECT '深圳餐饮,南山店' AS a, 'say \"hi\"' AS b, 'l1' || char(13, 10) || 'l2' AS c, '北京' AS d");
  FParams["p"] = "x,y";
  const std::string tpl = "a,b,c,d,p,e\n{%v.a%},{%v.b%},{%=v.c%},{%v.d%},${p},plain\n";
  std::string csv = RunText(tpl, ".csv");
  std::string got = RunCommand(std::string("/usr/bin/python3 -c \"import csv, json, sys; "
                                           "print(json.dumps(list(csv.reader(open(sys.argv[1], encoding='utf-8', "
                                           "newline=''))), ensure_ascii=False))\" '") +
                                   FTmp.File("out.csv") + "'",
                               FTmp.File("csv.out"));
  EXPECT_EQ(got, "[[\"a\", \"b\", \"c\", \"d\", \"p\", \"e\"], "
                 "[\"深圳餐饮,南山店\", \"say \\\"hi\\\"\", \"l1\\r\\nl2\", \"北京\", \"x,y\", \"plain\"]]\n")
      << csv;
  // Other text templates take the values as they are.
  EXPECT_EQ(RunText("{%v.a%}|{%v.b%}", ".txt"), "深圳餐饮,南山店|say \"hi\"\r\n");
}

// One paragraph of 20,000 runs that each look like half a marker: the repair is one
// pass (this input took half a minute when each opener re-read the paragraph).
TEST_F(DocTemplateTest, RepairOfManyHalfMarkersIsOnePass) {
  // Each "{" sits in its own hyperlink, so no "{" and "%" pair can be joined without breaking a
  // hyperlink. The repair therefore returns the paragraph unchanged.
  std::string para = "<w:p>";
  for (int i = 0; i < 20000; ++i)
    para += "<w:hyperlink><w:r><w:t>{</w:t></w:r></w:hyperlink><w:r><w:t>%</w:t></w:r>";
  para += "<w:r><w:t>x%}</w:t></w:r></w:p>";
  EXPECT_EQ(TDocTemplateProcessor::NormalizeDocxMarkers(para), para);
  // The run must still produce well-formed XML and resolve the plain marker in the last paragraph.
  std::string xml = RunDocx(para + Para("{%people.name%}"));
  EXPECT_TRUE(WellFormed(xml));
  EXPECT_EQ(Paragraphs(xml).back(), "Alice");
}

// Bytes that are no UTF-8, U+FFFE, U+FFFF and control characters in values: every part
// stays well-formed, bad bytes read as U+FFFD and the rest as U+2395, wherever the
// value lands (body, table row, header, attribute).
TEST_F(DocTemplateTest, ValuesXmlCannotHoldAreRepaired) {
  // The values mix invalid UTF-8, a lone lead byte, two noncharacters and control characters. By
  // the expectations below, each invalid byte becomes one U+FFFD, and each noncharacter or control
  // character becomes one U+2395.
  auto bad = std::make_unique<TDataSet>();
  bad->AddField("v");
  for (const char* v : {"a\xFF\xFE" "b", "c\xEF\xBF\xBE" "d\xEF\xBF\xBF", "e\x01\x02\x03" "f", "\xC3"}) {
    bad->Append();
    bad->SetText(0, v);
  }
  FSets["bad"] = std::move(bad);
  FParams["blob"] = "p\xF0\x28q";
  // The values land in a body paragraph (directly, via a parameter and via an embedded marker), in
  // a repeated table row, in a hyperlink attribute and in the header.
  auto parts = PackageParts(DocumentXml(
      Para("{%bad.v%}|${blob}|{%=bad.v%}") + Table({Row({"{%bad.v v%}"})}) +
      "<w:p><w:hyperlink w:tooltip=\"{%bad.v%}\"><w:r><w:t>t</w:t></w:r></w:hyperlink></w:p>"));
  parts["word/header1.xml"] = std::string("<?xml version=\"1.0\"?><w:hdr ") + kNs + ">" + Para("{%bad.v%}") + "</w:hdr>";
  WriteDocx(FTmp.File("t.docx"), parts);
  TDocTemplateProcessor p(FTmp.File("t.docx"), FTmp.File("out.docx"));
  ASSERT_TRUE(p.Process(&FSets, &FParams, &FAliases, nullptr)) << p.LastError();
  ExpectWellFormedParts(FTmp.File("out.docx"));
  std::string xml = ReadPart(FTmp.File("out.docx"), "word/document.xml");
  auto paras = Paragraphs(xml);
  // A marker without " v" outside a table gives only the first record's value.
  EXPECT_EQ(paras[0], "a\uFFFD\uFFFDb|p\uFFFD(q|a\uFFFD\uFFFDb");
  std::vector<std::string> rows = TableRows(xml);
  std::vector<std::string> want = {"a\uFFFD\uFFFDb", "c\u2395d\u2395", "e\u2395\u2395\u2395f", "\uFFFD"};
  EXPECT_EQ(rows, want);
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(xml.c_str()));
  EXPECT_STREQ(d.select_node("//w:hyperlink").node().attribute("w:tooltip").value(), "a\uFFFD\uFFFDb");
  EXPECT_EQ(Paragraphs(ReadPart(FTmp.File("out.docx"), "word/header1.xml")),
            std::vector<std::string>{"a\uFFFD\uFFFDb"});
}

// Markers and aliases inside attributes are resolved and escaped as attribute text: the
// single-quoted rsidR gets Bob through alias q. Markers cut across CDATA sections are joined, the
// CDATA wrappers go, and "<&>" comes out as escaped text.
TEST_F(DocTemplateTest, MarkersInAttributesAndCdataReadAsText) {
  TMarkerAliasMgr aliases(FTmp.File("marker_aliases.json"));
  ASSERT_TRUE(aliases.Add("q", "{%people.FILTER(city='B').COLUMN(name)%}"));
  std::string body =
      "<w:p w:rsidR='&amp;q&amp;'><w:hyperlink w:tooltip=\"{%odd.FILTER(id=2).COLUMN(name)%}\" "
      "w:docLocation='{%odd.FILTER(id=2).COLUMN(name)%}'>"
      "<w:r><w:t>{%odd.FILTER(id=2).COLUMN(name)%}</w:t></w:r></w:hyperlink></w:p>"
      "<w:p><w:r><w:t><![CDATA[{%people.na]]></w:t></w:r><w:r><w:t><![CDATA[me%} <&>]]></w:t></w:r></w:p>"
      "<w:p><w:r><w:t>{%peo<![CDATA[ple.city%}]]>!</w:t></w:r></w:p>";
  std::string xml = RunDocx(body, &aliases);
  pugi::xml_document d;
  ASSERT_TRUE(d.load_string(xml.c_str()));
  EXPECT_STREQ(d.select_node("//w:p").node().attribute("w:rsidR").value(), "Bob");
  pugi::xml_node link = d.select_node("//w:hyperlink").node();
  EXPECT_STREQ(link.attribute("w:tooltip").value(), "A&B<c>\"");
  EXPECT_STREQ(link.attribute("w:docLocation").value(), "A&B<c>\"");
  EXPECT_EQ(Paragraphs(xml), (std::vector<std::string>{"A&B<c>\"", "Alice <&>", "A!"}));
  EXPECT_EQ(xml.find("CDATA"), std::string::npos);
}

TEST_F(DocTemplateTest, DocxWithADtdIsRefusedAndErrorsSpeakOfTheDocument) {
  // The DTD defines an entity that would expand to a marker. The whole package is refused, the
  // error names the DTD, and no report is written.
  std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY e \"{%people.name%}\">]><w:document " +
                    std::string(kNs) + "><w:body>" + Table({Row({"{%people.name v%}"})}) + Para("&e;") +
                    "</w:body></w:document>";
  WriteDocx(FTmp.File("t.docx"), PackageParts(dtd));
  TDocTemplateProcessor p(FTmp.File("t.docx"), FTmp.File("o.docx"));
  EXPECT_FALSE(p.Process(&FSets, &FParams, &FAliases, nullptr));
  EXPECT_NE(p.LastError().find("DTD"), std::string::npos) << p.LastError();
  EXPECT_FALSE(FileUtils::FileExists(FTmp.File("o.docx")));
  // A DTD in a header is refused alike; so is the scan of such a template.
  auto parts = PackageParts(DocumentXml(Para("x")));
  parts["word/header1.xml"] = "<!DOCTYPE x><w:hdr " + std::string(kNs) + "/>";
  WriteDocx(FTmp.File("h.docx"), parts);
  TDocTemplateProcessor h(FTmp.File("h.docx"), FTmp.File("o.docx"));
  EXPECT_FALSE(h.Process(&FSets, &FParams, &FAliases, nullptr));
  EXPECT_NE(h.LastError().find("word/header1.xml carries a DTD"), std::string::npos) << h.LastError();
  // The template library's loader throws EPackageError on the same header DTD.
  EXPECT_THROW(TTemplateMgr::LoadDocxContent(FTmp.File("h.docx")), EPackageError);

  FTmp.Write("z.docx", "not a zip");
  FTmp.Write("big.docx", std::string(100, 'x'));
  // Neither a non-zip file nor a 100-byte file of plain letters may produce an error message that
  // speaks of a workbook; FindText does the search.
  for (const char* name : {"z.docx", "big.docx"}) {
    TDocTemplateProcessor z(FTmp.File(name), FTmp.File("o.docx"));
    EXPECT_FALSE(z.Process(&FSets, &FParams, &FAliases, nullptr));
    EXPECT_NE(z.LastError().find("document"), std::string::npos) << z.LastError();
    EXPECT_EQ(StrUtils::FindText(z.LastError(), "workbook"), std::string::npos) << z.LastError();
  }
  // The scan says the same.
  try {
    TTemplateMgr::LoadDocxContent(FTmp.File("z.docx"));
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("document"), std::string::npos) << e.what();
    EXPECT_EQ(StrUtils::FindText(e.what(), "workbook"), std::string::npos) << e.what();
  }
}

// The flag is already set before the first two runs, so both runs stop with LastError "aborted".
TEST_F(DocTemplateTest, AnAbortLeavesNoReportAndNoTemporaryFile) {
  std::atomic<bool> abort{true};
  auto noTemporaries = [&] {
    for (const auto& e : fs::directory_iterator(FTmp.Path()))
      EXPECT_EQ(e.path().filename().string().find("out."), std::string::npos) << e.path();
  };
  MakeDocx(FTmp.File("t.docx"), Table({Row({"{%people.name v%}"})}));
  FTmp.Write("t.txt", "{%people.name%}");
  for (const char* name : {"t.docx", "t.txt"}) {
    // name + 2 drops the "t.", so the reports are named out.docx and out.txt.
    TDocTemplateProcessor p(FTmp.File(name), FTmp.File(std::string("out.") + (name + 2)));
    p.AbortFlag = &abort;
    EXPECT_FALSE(p.Process(&FSets, &FParams, &FAliases, nullptr)) << name;
    EXPECT_EQ(p.LastError(), "aborted");
  }
  // Set while the markers are resolved (an embedded chain's data set is loaded).
  abort = false;
  // The loader is called while the embedded chain is resolved. It sets the flag and returns no
  // set, so the run stops partway through.
  auto loader = [&](const std::string&, const TParamDict*) -> TDataSetPtr {
    abort = true;
    return nullptr;
  };
  MakeDocx(FTmp.File("t.docx"), Para("{%people.VALUE(amount).ADD(extra.FILTER(v>1))%}"));
  TDocTemplateProcessor p(FTmp.File("t.docx"), FTmp.File("out.docx"));
  p.AbortFlag = &abort;
  EXPECT_FALSE(p.Process(&FSets, &FParams, &FAliases, nullptr, loader));
  // Only this last run is checked: no file whose name contains "out." may be left in the folder.
  noTemporaries();
}

}  // namespace
