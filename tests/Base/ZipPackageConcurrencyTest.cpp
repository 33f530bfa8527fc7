// The parallel deflate of the zip writer: its workers share the pieces and the output.
#include "Base/ZipPackage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "Base/BlockDeflate.h"
#include "TestUtil.h"

namespace {

// Sheet-like text: repetitive markup around numbers that do not repeat, so that the
// data is not trivially compressible and the same markup runs through every block.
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

}  // namespace

TEST(ZipDeflate, ParallelDeflateIsOneOrdinaryStream) {
  const size_t B = KDeflateBlockSize;
  for (size_t size : {size_t(0), size_t(1), B - 1, B, B + 1, 3 * B + 12345}) {
    std::string data = SheetLikeText(size);
    TDeflated d = DeflateParallel(data, 6, 4);
    EXPECT_EQ(d.Size, size);
    EXPECT_EQ(d.Crc, uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()))) << size;
    EXPECT_EQ(InflateRaw(d.Joined(), size), data) << size;
  }
  // Runs of one byte: each block goes on with the bytes the block before ended with.
  std::string zeros(2 * B + 5, '\0');
  EXPECT_EQ(InflateRaw(DeflateParallel(zeros, 6, 3).Joined(), zeros.size()), zeros);
}

TEST(ZipDeflate, ParallelDeflateDoesNotDependOnWorkersAndStaysSmall) {
  std::string data = SheetLikeText(5 * KDeflateBlockSize + 777);
  TDeflated one = DeflateParallel(data, 6, 1);
  for (unsigned w : {2u, 3u, 16u, 0u}) EXPECT_EQ(DeflateParallel(data, 6, w).Joined(), one.Joined()) << w;
  // Each block starts afresh (its matches stay within it), which costs next to nothing
  // against one stream of the same deflater, and the faster deflater stays within a
  // tenth of zlib's size.
  std::string whole;
  TBlockDeflate(6).Run(data, true, whole);
  EXPECT_LE(double(one.Joined().size()), double(whole.size()) * 1.02) << one.Joined().size() << " vs " << whole.size();
  const size_t zlib = OneStreamSize(data);
  EXPECT_LE(double(one.Joined().size()), double(zlib) * 1.10) << one.Joined().size() << " vs zlib " << zlib;
}

// Blocks deflated apart join into one stream at every level: blocks of markup, of
// random bytes (stored), tiny and empty ones, whatever bit the block before ended on.
TEST(ZipDeflate, BlocksDeflatedApartJoinAtEveryLevel) {
  std::string data = SheetLikeText(KDeflateBlockSize + 4321);
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 300000; ++i) x ^= x << 13, x ^= x >> 7, x ^= x << 17, data += char(x);
  data += SheetLikeText(100000);
  std::vector<size_t> cuts = {0, 1, 33000, KDeflateBlockSize, 0, 250000, 5, 2, 3};
  for (size_t n = 1; n <= 40; ++n) cuts.push_back(n * 7);  // short blocks end on every bit
  cuts.push_back(std::string::npos);
  for (int level : {0, 1, 3, 6, 9}) {
    TBlockDeflate deflate(level);
    std::string joined, out;
    size_t at = 0;
    for (size_t k = 0; k < cuts.size(); ++k) {
      const size_t n = std::min(cuts[k], data.size() - at);
      deflate.Run(std::string_view(data).substr(at, n), k + 1 == cuts.size(), out);
      joined += out;
      at += n;
    }
    ASSERT_EQ(at, data.size());
    EXPECT_EQ(InflateRaw(joined, data.size()), data) << "level " << level;
  }
  // One empty block that ends the stream is a stream too.
  std::string empty;
  TBlockDeflate(6).Run({}, true, empty);
  EXPECT_EQ(InflateRaw(empty, 0), "");
}

TEST(ZipDeflate, TheChecksumIsZlibsCrc32) {
  const std::string data = SheetLikeText(300000) + std::string("\0\xff\x80", 3);
  auto zlibCrc = [](std::string_view s) { return uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size())); };
  for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(4096), data.size()})
    EXPECT_EQ(ZipCrc32(std::string_view(data).substr(0, n)), zlibCrc(std::string_view(data).substr(0, n))) << n;
  // Continued over a second part: the CRC of both.
  EXPECT_EQ(ZipCrc32(std::string_view(data).substr(1000), ZipCrc32(std::string_view(data).substr(0, 1000))),
            zlibCrc(data));
}

TEST(ZipDeflate, DeflateStreamJoinsPiecesOfAnySize) {
  // Pieces as a writer hands them over: uneven, some far smaller than a block, empty.
  std::string all = SheetLikeText(3 * KDeflateBlockSize);
  std::vector<size_t> cuts = {0, 1, 10, 20000, 20000, KDeflateBlockSize, 5, KDeflateBlockSize + 3};
  std::string one;
  for (unsigned workers : {0u, 1u, 3u}) {
    TDeflateStream st(6, workers);
    size_t pos = 0;
    for (size_t n : cuts) {
      std::string piece = st.TakeBuffer(n);  // memory of pieces already deflated
      piece.append(all, pos, n);
      st.Add(std::move(piece));
      pos += n;
    }
    st.Add(all.substr(pos));
    TDeflated d = st.Finish();
    EXPECT_EQ(d.Size, all.size());
    EXPECT_EQ(d.Crc, uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(all.data()), all.size())));
    EXPECT_EQ(InflateRaw(d.Joined(), all.size()), all) << workers;
    if (one.empty()) one = d.Joined();
    EXPECT_EQ(d.Joined(), one) << "output depends on the workers: " << workers;
  }
  // Nothing added: an empty stream. Dropped unfinished: the workers stop.
  EXPECT_EQ(InflateRaw(TDeflateStream(6, 2).Finish().Joined(), 0), "");
  {
    TDeflateStream dropped(6, 4);
    for (int i = 0; i < 6; ++i) dropped.Add(all.substr(0, KDeflateBlockSize));
  }
}

TEST(ZipDeflate, LargeEntriesReadBackHereAndInPython) {
  std::string big = SheetLikeText(2 * KDeflateBlockSize + 99);
  std::string edge = SheetLikeText(KDeflateBlockSize + 1);
  TZipWriter w;
  w.Add("a.xml", "small");
  w.Add("xl/big.xml", big);
  w.Add("xl/edge.xml", edge);
  TDeflateStream st;
  st.Add("e");
  st.Add("nd");
  w.AddDeflated("z.xml", st.Finish());
  std::string zip = w.SaveToString();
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

// Pieces made on the workers (AddMade), between pieces added whole and many more than
// the workers keep up with (the caller then deflates some itself), give the stream of
// the same pieces added one by one on the caller alone, with its size and checksum.
TEST(ZipDeflate, PiecesMadeOnWorkersGiveTheStreamOfAddedPieces) {
  const std::string text = SheetLikeText(40 * 70000);
  auto pieceOf = [&](size_t k) { return text.substr(k * 70000, 70000); };
  auto write = [&](unsigned AWorkers, bool AMade) {
    TDeflateStream stream(4, AWorkers);
    for (size_t k = 0; k < 40; ++k) {
      if (AMade && k % 4 != 3) stream.AddMade([&, k](std::string& S) { S += pieceOf(k); });
      else stream.Add(pieceOf(k));
    }
    return stream.Finish();
  };
  const TDeflated serial = write(0, false);
  EXPECT_EQ(serial.Size, text.size());
  EXPECT_EQ(serial.Crc, uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size())));
  EXPECT_EQ(InflateRaw(serial.Joined(), text.size()), text);
  for (unsigned workers : {0u, 1u, 3u}) {
    const TDeflated made = write(workers, true);
    EXPECT_EQ(made.Joined(), serial.Joined()) << workers << " workers";
    EXPECT_EQ(made.Size, serial.Size);
    EXPECT_EQ(made.Crc, serial.Crc);
  }
}

// A stream of more deflated output than a workbook of usual size makes goes on in a
// temporary file; the package holds the same bytes as when all of it stays in memory,
// which it does when no temporary file can be made.
TEST(ZipDeflate, LargeStreamsGoOnInATemporaryFile) {
  std::string noise(12 << 20, '\0');  // does not deflate: 12 MB of output
  uint64_t x = 88172645463325252ull;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = char(x);
  }
  auto write = [&](unsigned AWorkers) {
    TDeflateStream stream(4, AWorkers);
    for (size_t at = 0; at < noise.size(); at += KDeflateBlockSize) stream.Add(noise.substr(at, KDeflateBlockSize));
    return stream.Finish();
  };
  TTempDir tmp;
  std::string inMemory;
  {
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", tmp.File("missing").c_str(), 1);
    const TDeflated d = write(3);
    old ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
    EXPECT_EQ(d.Spilled, nullptr);
    inMemory = d.Joined();
  }
  for (unsigned workers : {0u, 3u}) {
    const TDeflated d = write(workers);
    ASSERT_NE(d.Spilled, nullptr) << workers;
    EXPECT_GT(d.Spilled->Size(), uint64_t(8) << 20);
    EXPECT_EQ(d.StoredSize(), inMemory.size());
    EXPECT_EQ(d.Joined(), inMemory) << workers << " workers";
    TZipWriter w;
    w.Add("a.xml", "small");
    w.AddDeflated("xl/noise.bin", d);
    w.SaveToFile(tmp.File("n.zip"));
    TZipReader r = TZipReader::OpenFile(tmp.File("n.zip"));
    EXPECT_EQ(*r.Read("xl/noise.bin"), noise) << workers;
    EXPECT_EQ(*r.Read("a.xml"), "small");
  }
}
