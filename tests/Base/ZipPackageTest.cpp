#include "Base/ZipPackage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>

#include "TestUtil.h"

namespace {

// Sheet-like text: repetitive markup around numbers that do not repeat, so that
// matches reach across block borders and the data is not trivially compressible.
std::string SheetLikeText(size_t ABytes) {
  std::string s;
  uint32_t x = 12345;
  for (uint32_t r = 1; s.size() < ABytes; ++r) {
    s += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 6; ++c) {
      x = x * 1103515245u + 12345u;
      s += "<c r=\"" + std::string(1, char('A' + c)) + std::to_string(r) + "\"><v>" + std::to_string(x >> 12) + "</v></c>";
    }
    s += "</row>";
  }
  s.resize(ABytes);
  return s;
}

std::string InflateRaw(const std::string& AData, size_t AExpected) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out(AExpected + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  z.avail_in = uInt(AData.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  int rc = inflate(&z, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END) << "not one complete deflate stream";
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

// One deflate stream over the whole data, as a single-threaded zip writer makes it.
size_t OneStreamSize(const std::string& AData) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(AData.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  z.avail_in = uInt(AData.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  size_t n = out.size() - z.avail_out;
  deflateEnd(&z);
  return n;
}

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
  TZipReader r = TZipReader::FromFile(tmp.File("p.zip"));
  EXPECT_EQ(*r.Read("a.txt"), "hello");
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
    EXPECT_THROW(TZipReader::FromBuffer(zip), EZipPackageError) << bad;
  }
}

TEST(ZipPackage, DuplicateNamesRefuseThePackage) {
  // Same name by ASCII case, and an exact duplicate made by patching the second name.
  EXPECT_THROW(TZipReader::FromBuffer(MakeZip({{"xl/a.xml", "1"}, {"XL/A.xml", "2"}})), EZipPackageError);
  std::string zip = MakeZip({{"xl/a.xml", "1"}, {"xl/b.xml", "2"}});
  for (size_t p = zip.find("xl/b.xml"); p != std::string::npos; p = zip.find("xl/b.xml", p))
    zip.replace(p, 8, "xl/a.xml");
  EXPECT_THROW(TZipReader::FromBuffer(zip), EZipPackageError);
}

TEST(ZipPackage, BombIsRefusedByRatioAndSize) {
  std::string zeros(40u << 20, '\0');
  std::string zip = MakeZip({{"xl/worksheets/sheet1.xml", zeros}});
  zeros.clear();
  TZipReader r = TZipReader::FromBuffer(zip);
  try {
    r.Read("xl/worksheets/sheet1.xml");
    FAIL() << "bomb was inflated";
  } catch (const EZipPackageError& e) {
    EXPECT_STREQ(e.what(), "File is too large or not a valid workbook.");
  }
  TZipLimits small;
  small.MaxTotalSize = 10;
  TZipReader r2 = TZipReader::FromBuffer(MakeZip({{"a", "123456"}, {"b", "123456"}}), small);
  EXPECT_EQ(*r2.Read("a"), "123456");
  EXPECT_THROW(r2.Read("b"), EZipPackageError);
}

TEST(ZipPackage, NotAZipGivesClearError) {
  for (std::string junk : {std::string(), std::string("PK\x03\x04garbage"), std::string(5000, 'a')}) {
    try {
      TZipReader::FromBuffer(junk);
      FAIL();
    } catch (const EZipPackageError& e) {
      EXPECT_STREQ(e.what(), "File is not a valid workbook package.");
    }
  }
}

TEST(ZipPackage, TruncatedPackageFailsCleanly) {
  std::string zip = MakeZip({{"xl/a.xml", std::string(100000, 'q') + "tail"}});
  std::string cut = zip.substr(0, zip.size() / 2);
  EXPECT_THROW(TZipReader::FromBuffer(cut), EZipPackageError);
}

TEST(ZipPackage, ParallelDeflateIsOneOrdinaryStream) {
  const size_t B = KDeflateBlockSize;
  for (size_t size : {size_t(0), size_t(1), B - 1, B, B + 1, 3 * B + 12345}) {
    std::string data = SheetLikeText(size);
    TDeflated d = DeflateParallel(data, 6, 4);
    EXPECT_EQ(d.Size, size);
    EXPECT_EQ(d.Crc, uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()))) << size;
    EXPECT_EQ(InflateRaw(d.Data, size), data) << size;
  }
  // Runs of one byte: the matches of every block start in the block before it.
  std::string zeros(2 * B + 5, '\0');
  EXPECT_EQ(InflateRaw(DeflateParallel(zeros, 6, 3).Data, zeros.size()), zeros);
}

TEST(ZipPackage, ParallelDeflateDoesNotDependOnWorkersAndStaysSmall) {
  std::string data = SheetLikeText(5 * KDeflateBlockSize + 777);
  TDeflated one = DeflateParallel(data, 6, 1);
  for (unsigned w : {2u, 3u, 16u, 0u}) EXPECT_EQ(DeflateParallel(data, 6, w).Data, one.Data) << w;
  // The dictionary carries matches across the borders: the pieces cost next to nothing.
  size_t single = OneStreamSize(data);
  EXPECT_LE(double(one.Data.size()), double(single) * 1.02) << one.Data.size() << " vs " << single;
}

TEST(ZipPackage, LargeEntriesReadBackHereAndInPython) {
  std::string big = SheetLikeText(2 * KDeflateBlockSize + 99);
  std::string edge = SheetLikeText(KDeflateBlockSize + 1);
  std::string zip = MakeZip({{"a.xml", "small"}, {"xl/big.xml", big}, {"xl/edge.xml", edge}, {"z.xml", "end"}});
  TZipReader r = TZipReader::FromBuffer(zip);
  EXPECT_EQ(r.Names(), (std::vector<std::string>{"a.xml", "xl/big.xml", "xl/edge.xml", "z.xml"}));
  EXPECT_EQ(*r.Read("xl/big.xml"), big);
  EXPECT_EQ(*r.Read("xl/edge.xml"), edge);
  EXPECT_EQ(*r.Read("z.xml"), "end");
  // An independent reader checks every entry's CRC and sizes.
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  TTempDir tmp;
  tmp.Write("p.zip", zip);
  std::string cmd = "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                    "bad = z.testzip(); print(bad or 'ok'); "
                    "sys.exit(bad is not None or [i.compress_type for i in z.infolist()] != [8] * 4)\" " +
                    tmp.File("p.zip") + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  int rc = ::pclose(p);
  EXPECT_EQ(rc, 0) << std::string(buf, n);
}
