#include "Base/ZipPackage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "Base/BlockDeflate.h"
#include "Base/FileUtils.h"
#include "Base/ZipMisflagged.h"

#include "TestUtil.h"

namespace {

std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& AEntries) {
  TZipWriter w;
  for (const auto& [n, d] : AEntries) w.Add(n, d);
  return w.SaveToString();
}

}  // namespace

TEST(ZipPackage, RoundTripKeepsEntriesAndOrder) {
  std::string big(300000, 'x');
  std::string zip = MakeZip({{"[Content_Types].xml", "<Types/>"}, {"xl/a.xml", big}, {"xl/empty.xml", ""}});
  TZipReader r = TZipReader::FromBuffer(zip);
  EXPECT_EQ(r.Names(), (std::vector<std::string>{"[Content_Types].xml", "xl/a.xml", "xl/empty.xml"}));
  EXPECT_EQ(*r.Read("xl/a.xml"), big);
  EXPECT_EQ(*r.Read("xl/empty.xml"), "");
  EXPECT_FALSE(r.Read("xl/missing.xml").has_value());
  EXPECT_LT(zip.size(), 10000u);  // deflated, not stored
}

TEST(ZipPackage, SaveToFileAndReadBack) {
  TTempDir tmp;
  TZipWriter w;
  w.Add("a.txt", "hello");
  w.SaveToFile(tmp.File("p.zip"));
  TZipReader r = TZipReader::OpenFile(tmp.File("p.zip"));
  EXPECT_EQ(*r.Read("a.txt"), "hello");
}

// Straight into the file or into memory, a package has the same bytes: small parts
// deflated by libzip, large ones in parallel blocks, one deflated beforehand.
TEST(ZipPackage, SaveToFileWritesTheBytesOfSaveToString) {
  TTempDir tmp;
  std::string big;
  for (int i = 0; big.size() < 3 * KDeflateBlockSize; ++i) big += "<row r=\"" + std::to_string(i) + "\"/>";
  TDeflateStream stream(6, 2);
  stream.Add(big.substr(0, KDeflateBlockSize + 7));
  stream.Add(big.substr(KDeflateBlockSize + 7));
  TZipWriter w;
  w.Add("[Content_Types].xml", "<Types/>");
  w.Add("xl/big.xml", big);
  w.Add("xl/empty.xml", "");
  w.AddDeflated("xl/streamed.xml", stream.Finish());
  w.SaveToFile(tmp.File("p.zip"));
  const std::string file = FileUtils::ReadFile(tmp.File("p.zip"));
  EXPECT_TRUE(ZipWithoutTimes(file) == ZipWithoutTimes(w.SaveToString()));
  TZipReader r = TZipReader::FromBuffer(file);
  EXPECT_EQ(*r.Read("xl/big.xml"), big);
  EXPECT_EQ(*r.Read("xl/streamed.xml"), big);
  EXPECT_EQ(*r.Read("xl/empty.xml"), "");
}

// A package that cannot be written leaves the file there as it was and no
// temporary file beside it.
TEST(ZipPackage, FailedSaveToFileKeepsTheOldFile) {
  TTempDir tmp;
  tmp.Write("p.zip", "old");
  TZipWriter w;
  w.Add("a.xml", "one");
  w.Add("a.xml", "two");  // libzip refuses a second entry of one name
  EXPECT_THROW(w.SaveToFile(tmp.File("p.zip")), EPackageError);
  EXPECT_EQ(FileUtils::ReadFile(tmp.File("p.zip")), "old");
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.File(""))) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  EXPECT_THROW(TZipWriter().SaveToFile(tmp.File("no/such/folder/p.zip")), EFileError);
}

TEST(ZipPackage, EntryNameChecks) {
  struct Case {
    const char* Name;
    bool Safe;
  } cases[] = {
      {"xl/worksheets/sheet1.xml", true}, {"[Content_Types].xml", true}, {"xl/media/", true},
      {"../evil.xml", false},             {"xl/../../evil", false},      {"/etc/passwd", false},
      {"xl\\..\\evil", false},            {"C:/evil", false},            {"xl//a.xml", false},
      {"xl/./a.xml", false},              {"", false},                   {"a\x01.xml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeEntryName(c.Name), c.Safe) << c.Name;
}

TEST(ZipPackage, UnsafeNamesRefuseThePackage) {
  for (const char* bad : {"../evil.xml", "/abs.xml", "xl\\x.xml"}) {
    std::string zip = MakeZip({{"xl/workbook.xml", "<w/>"}, {bad, "x"}});
    EXPECT_THROW(TZipReader::FromBuffer(zip), EPackageError) << bad;
  }
}

TEST(ZipPackage, DuplicateNamesRefuseThePackage) {
  // Same name by ASCII case, and an exact duplicate made by patching the second name.
  try {
    TZipReader::FromBuffer(MakeZip({{"xl/a.xml", "1"}, {"XL/A.xml", "2"}}));
    ADD_FAILURE() << "a name twice, in another case, was accepted";
  } catch (const EPackageError& e) {
    EXPECT_STREQ(e.what(), "Workbook package holds an unsafe or duplicate entry name.");
  }
  std::string zip = MakeZip({{"xl/a.xml", "1"}, {"xl/b.xml", "2"}});
  for (size_t p = zip.find("xl/b.xml"); p != std::string::npos; p = zip.find("xl/b.xml", p))
    zip.replace(p, 8, "xl/a.xml");
  EXPECT_THROW(TZipReader::FromBuffer(zip), EPackageError);
}

TEST(ZipPackage, BombIsRefusedByRatioAndSize) {
  std::string zeros(40u << 20, '\0');
  std::string zip = MakeZip({{"xl/worksheets/sheet1.xml", zeros}});
  zeros.clear();
  TZipReader r = TZipReader::FromBuffer(zip);
  try {
    r.Read("xl/worksheets/sheet1.xml");
    FAIL() << "bomb was inflated";
  } catch (const EPackageError& e) {
    // Refused for its ratio, and named.
    EXPECT_EQ(e.Fault, EPackageError::pfTooCompressed);
    EXPECT_EQ(e.Part, "xl/worksheets/sheet1.xml");
    EXPECT_STREQ(e.what(),
                 "Workbook package holds a part compressed beyond the allowed ratio: xl/worksheets/sheet1.xml");
  }
  TZipLimits small;
  small.MaxTotalSize = 10;
  TZipReader r2 = TZipReader::FromBuffer(MakeZip({{"a", "123456"}, {"b", "123456"}}), small);
  EXPECT_EQ(*r2.Read("a"), "123456");
  EXPECT_THROW(r2.Read("b"), EPackageError);
}

TEST(ZipPackage, NotAZipGivesClearError) {
  for (std::string junk : {std::string(), std::string("PK\x03\x04garbage"), std::string(5000, 'a')}) {
    try {
      TZipReader::FromBuffer(junk);
      FAIL();
    } catch (const EPackageError& e) {
      EXPECT_STREQ(e.what(), "File is not a valid workbook package.");
    }
  }
}

TEST(ZipPackage, TruncatedPackageFailsCleanly) {
  std::string zip = MakeZip({{"xl/a.xml", std::string(100000, 'q') + "tail"}});
  std::string cut = zip.substr(0, zip.size() / 2);
  EXPECT_THROW(TZipReader::FromBuffer(cut), EPackageError);
}

TEST(ZipPackage, OpenFileReadsEntriesWhereTheyLie) {
  TTempDir tmp;
  std::string big;
  for (int i = 0; big.size() < 3 * KDeflateBlockSize + 11; ++i) big += "<row r=\"" + std::to_string(i) + "\"/>";
  FileUtils::WriteFileAtomic(tmp.File("p.zip"), MakeZip({{"a.txt", "hello"}, {"big.bin", big}}));
  TZipReader r = TZipReader::OpenFile(tmp.File("p.zip"));
  EXPECT_EQ(r.Names(), (std::vector<std::string>{"a.txt", "big.bin"}));
  EXPECT_EQ(*r.Read("a.txt"), "hello");
  std::unique_ptr<TZipEntryStream> s = r.OpenEntry("big.bin");
  std::string got, buf(100000, '\0');
  for (size_t n; (n = s->Read(buf.data(), buf.size())) > 0;) got.append(buf, 0, n);
  EXPECT_TRUE(got == big);

  EXPECT_THROW(TZipReader::OpenFile(tmp.File("missing.zip")), EFileError);
  FileUtils::WriteFileAtomic(tmp.File("short.zip"), "PK");
  EXPECT_THROW(TZipReader::OpenFile(tmp.File("short.zip")), EPackageError);
}

TEST(ZipPackage, NamesTellWhetherTheyAreFlaggedUtf8) {
  TZipLimits raw;
  raw.CheckNames = false;
  // Our writer flags a name that is not ASCII; a name patched in afterwards keeps the
  // flags of the ASCII name it replaced.
  std::string zip = MakeZip({{"ascii.txt", "a"}, {"月报.txt", "b"}, {"QQQQ.txt", "c"}});
  for (size_t at = zip.find("QQQQ"); at != std::string::npos; at = zip.find("QQQQ", at + 1)) zip.replace(at, 4, "\xD4\xC2\xB1\xA8");
  TZipReader r = TZipReader::FromBuffer(zip, raw);
  EXPECT_TRUE(r.NameFlaggedUtf8("ascii.txt"));
  EXPECT_TRUE(r.NameFlaggedUtf8("月报.txt"));
  EXPECT_FALSE(r.NameFlaggedUtf8("\xD4\xC2\xB1\xA8.txt"));
  EXPECT_FALSE(r.NameFlaggedUtf8("absent.txt"));
}

// A name flagged as UTF-8 that is none made the zip library refuse the package whole,
// and only the file opener repaired that: a file and a buffer open alike now, each
// bad name costing only its own entry.
TEST(ZipPackage, MisflaggedNamesOpenFromFilesAndBuffersAlike) {
  TTempDir tmp;
  std::string zip = MakeZip({{"good.txt", "g"}, {"月报.txt", "bad"}});
  for (size_t at = zip.find("月报"); at != std::string::npos; at = zip.find("月报", at + 1))
    zip.replace(at, 6, "\xD4\xC2\xB1\xA8\xB1\xED");
  FileUtils::WriteFileAtomic(tmp.File("m.zip"), zip);
  TZipLimits raw;
  raw.CheckNames = false;
  for (int file = 0; file < 2; ++file)
    for (bool checked : {true, false}) {
      SCOPED_TRACE(std::to_string(file) + (checked ? " checked" : " raw"));
      const TZipLimits limits = checked ? TZipLimits() : raw;
      TZipReader r = file ? TZipReader::OpenFile(tmp.File("m.zip"), limits) : TZipReader::FromBuffer(zip, limits);
      ASSERT_EQ(r.Names().size(), 2u);
      EXPECT_EQ(*r.Read("good.txt"), "g");
      if (!checked) {
        EXPECT_TRUE(r.NameFlaggedUtf8("\xD4\xC2\xB1\xA8\xB1\xED.txt"));
        EXPECT_EQ(*r.Read("\xD4\xC2\xB1\xA8\xB1\xED.txt"), "bad");
      }
    }
}

// Anything shorter than the zip end record is no package, worded as every other, from
// a file or from bytes; the repair's search of the end record never reads before the
// data's start.
TEST(ZipPackage, ShortDataIsNoPackage) {
  TTempDir tmp;
  const std::string end = std::string("PK\x05\x06", 4) + std::string(17, '\0');
  for (size_t n = 0; n < 22; ++n) {
    SCOPED_TRACE(n);
    const std::string data = end.substr(0, std::min(n, end.size())) + std::string(n > end.size() ? n - end.size() : 0, 'x');
    FileUtils::WriteFileAtomic(tmp.File("s.zip"), data);
    for (int file = 0; file < 2; ++file) {
      try {
        if (file) TZipReader::OpenFile(tmp.File("s.zip"));
        else TZipReader::FromBuffer(data);
        ADD_FAILURE();
      } catch (const EPackageError& e) {
        EXPECT_STREQ(e.what(), "File is not a valid workbook package.");
      }
    }
    const ZipMisflagged::TReadAt read = [&](uint64_t AAt, void* AOut, size_t ACount) {
      if (AAt > data.size() || ACount > data.size() - AAt) return false;
      std::memcpy(AOut, data.data() + AAt, ACount);
      return true;
    };
    EXPECT_TRUE(ZipMisflagged::Find(read, data.size()).empty());
  }
}

// Files added by path are read and deflated while the package is written.
TEST(ZipPackage, FilesAddedByPathAreReadWhenThePackageIsWritten) {
  TTempDir tmp;
  std::string big;
  for (int i = 0; big.size() < 2 * KDeflateBlockSize + 5; ++i) big += "<row r=\"" + std::to_string(i) + "\"/>";
  tmp.Write("big.xml", big);
  tmp.Write("small.txt", "small");
  tmp.Write("empty.txt", "");
  TZipWriter w;
  w.Add("first.txt", "1");
  w.AddFile("big.xml", tmp.File("big.xml"));
  w.AddFile("small.txt", tmp.File("small.txt"));
  w.AddFile("empty.txt", tmp.File("empty.txt"));
  w.SaveToFile(tmp.File("p.zip"), 0600);
  const std::string file = FileUtils::ReadFile(tmp.File("p.zip"));
  EXPECT_LT(file.size(), big.size() / 4);  // deflated
  EXPECT_EQ(std::filesystem::status(tmp.File("p.zip")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  TZipReader r = TZipReader::FromBuffer(file);
  EXPECT_EQ(r.Names(), (std::vector<std::string>{"first.txt", "big.xml", "small.txt", "empty.txt"}));
  EXPECT_TRUE(*r.Read("big.xml") == big);
  EXPECT_EQ(*r.Read("small.txt"), "small");
  EXPECT_EQ(*r.Read("empty.txt"), "");

  // A file that cannot be read fails the save with its own error; the old package stays.
  TZipWriter gone;
  gone.Add("a.txt", "a");
  gone.AddFile("gone.txt", tmp.File("gone.txt"));
  EXPECT_THROW(gone.SaveToFile(tmp.File("p.zip")), EFileError);
  EXPECT_TRUE(FileUtils::ReadFile(tmp.File("p.zip")) == file);
}

namespace {

void PutLe(std::string& AOut, uint64_t AValue, int ABytes) {
  for (int i = 0; i < ABytes; ++i) AOut += char((AValue >> (8 * i)) & 0xFF);
}

// A package of one entry kept as it is (not deflated), with the CRC-32 given: the zip
// library reads such entries itself.
std::string StoredZip(const std::string& AName, const std::string& AData, uint32_t ACrc) {
  auto fields = [&](std::string& h) {  // from "version needed" to the name's length
    PutLe(h, 20, 2);
    PutLe(h, 0, 4);  // flags, method: stored
    PutLe(h, 0x00210000, 4);  // time, date
    PutLe(h, ACrc, 4);
    PutLe(h, AData.size(), 4);
    PutLe(h, AData.size(), 4);
    PutLe(h, AName.size(), 2);
    PutLe(h, 0, 2);
  };
  std::string zip = "PK\x03\x04";
  fields(zip);
  zip += AName + AData;
  std::string central = "PK\x01\x02";
  PutLe(central, 20, 2);
  fields(central);
  PutLe(central, 0, 8);  // comment, disk, attributes
  PutLe(central, 0, 6);  // the rest of the attributes, the local header at 0
  central += AName;
  const size_t at = zip.size();
  zip += central;
  zip += "PK\x05\x06";
  PutLe(zip, 0, 4);
  PutLe(zip, 1, 2);
  PutLe(zip, 1, 2);
  PutLe(zip, central.size(), 4);
  PutLe(zip, at, 4);
  PutLe(zip, 0, 2);
  return zip;
}

// The package with a 32-bit field of its first entry replaced in both headers: the
// local one at the start and the central directory's record. AField is its offset in
// the local header (14 the CRC, 18 the stored size, 22 the inflated size).
std::string WithField(std::string AZip, size_t AField, uint32_t AValue) {
  const size_t eocd = AZip.rfind("PK\x05\x06");
  size_t central = 0;
  for (int i = 0; i < 4; ++i) central |= size_t(uint8_t(AZip[eocd + 16 + size_t(i)])) << (8 * i);
  for (size_t at : {AField, central + AField + 2})
    for (int i = 0; i < 4; ++i) AZip[at + size_t(i)] = char((AValue >> (8 * i)) & 0xFF);
  return AZip;
}

uint32_t FieldOf(const std::string& AZip, size_t AField) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(AZip[AField + size_t(i)])) << (8 * i);
  return v;
}

}  // namespace

// Deflated entries are inflated apart from the zip library: what they give, read in
// steps of any size, is what was written, and a header that lies about the size or
// the CRC, damaged or cut stored bytes, are refused as the zip library refuses them.
TEST(ZipPackage, InflatedEntriesMatchTheirHeaders) {
  // Digits deflate poorly: the stored bytes take several reads of the inflater.
  std::string data;
  uint32_t x = 1;
  while (data.size() < 3 * KDeflateBlockSize + 7) {
    x = x * 1103515245u + 12345u;
    data += char('0' + (x >> 16) % 10);
    if (x % 7 == 0) data += "<row r=\"1\"/>";
  }
  const std::string zip = MakeZip({{"a.xml", data}, {"small.xml", "<a/>"}, {"empty", ""}});
  {
    TZipReader r = TZipReader::FromBuffer(zip);
    std::unique_ptr<TZipEntryStream> s = r.OpenEntry("a.xml");
    const size_t steps[] = {1, 7, 4096, 65537, 3};
    std::string got, buf(65537, '\0');
    for (size_t i = 0, n; (n = s->Read(buf.data(), steps[i % 5])) > 0; ++i) got.append(buf, 0, n);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_EQ(s->Read(buf.data(), 1), 0u);
    EXPECT_EQ(*r.Read("small.xml"), "<a/>");
    EXPECT_EQ(*r.Read("empty"), "");
  }
  const uint32_t crc = FieldOf(zip, 14), stored = FieldOf(zip, 18), size = FieldOf(zip, 22);
  ASSERT_EQ(size, data.size());
  ASSERT_GT(stored, 2u << 18);  // more than two of its reads
  std::string damaged = zip;
  const size_t dataAt = 30 + size_t(uint8_t(zip[26])) + size_t(uint8_t(zip[28])) + 256 * size_t(uint8_t(zip[29]));
  damaged[dataAt + stored / 2] ^= 0x10;
  struct {
    const char* Name;
    std::string Zip;
  } cases[] = {
      {"one byte more than it holds", WithField(zip, 22, size + 1)},
      {"one byte less than it holds", WithField(zip, 22, size - 1)},
      {"another CRC", WithField(zip, 14, crc ^ 1)},
      {"a stored byte changed", damaged},
      {"stored bytes cut", WithField(zip, 18, stored - 1000)},
      {"a stored entry with another CRC", StoredZip("a.xml", data, ZipCrc32(data) ^ 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TZipReader r = TZipReader::FromBuffer(c.Zip);
    EXPECT_THROW(r.Read("a.xml"), EPackageError);
  }
  TZipReader r = TZipReader::FromBuffer(StoredZip("a.xml", data, ZipCrc32(data)));
  EXPECT_TRUE(*r.Read("a.xml") == data);
}
