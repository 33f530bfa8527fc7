// Deflate implementations on the sheet text of a real report: zlib, libdeflate and
// ISA-L igzip, at each of their levels, on one processor. The text is cut into the
// writer's blocks (KDeflateBlockSize); zlib and igzip deflate each block primed with
// the 32 KiB before it and end it with a sync flush, as blocks that join; the
// whole-buffer libdeflate deflates each block on its own (it can neither take a
// dictionary nor end a block without ending the stream), and "blocks" is the writer's
// own TBlockDeflate: libdeflate's block made one that joins (found by inflating it).
// Joined outputs are inflated again and checked. Prints per level the output size
// against zlib level 6 (the writer's level with zlib) and the processor seconds per
// 100 MB of input.
//
// Usage: bench_deflate REPORT.xlsx [ENTRY]   (ENTRY: default the largest entry)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include "Base/BlockDeflate.h"
#include "Base/ZipPackage.h"

namespace {

using TClock = std::chrono::steady_clock;

struct TResult {
  size_t Bytes = 0;
  double Seconds = 0;
};

size_t ZlibInflatedSize(const std::vector<std::string>& ABlocks);

// Best of three passes over all blocks (the machine is shared: the fastest pass is
// the one least disturbed).
template <class F>
TResult Measure(const std::string& AData, F ADeflate) {
  TResult best;
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<std::string> blocks;
    const auto t0 = TClock::now();
    for (size_t at = 0; at < AData.size(); at += KDeflateBlockSize) {
      const size_t n = std::min(KDeflateBlockSize, AData.size() - at);
      const size_t dict = std::min<size_t>(at, 32768);
      blocks.emplace_back();
      ADeflate(std::string_view(AData).substr(at, n), std::string_view(AData).substr(at - dict, dict),
               at + n == AData.size(), blocks.back());
    }
    const double s = std::chrono::duration<double>(TClock::now() - t0).count();
    size_t bytes = 0;
    for (auto& b : blocks) bytes += b.size();
    if (pass == 0) {
      best = {bytes, s};
      // Joined blocks must inflate to the input (independent streams are checked one by one).
      if (ZlibInflatedSize(blocks) != AData.size()) std::printf("    (output does not inflate to the input)\n");
    } else if (s < best.Seconds) {
      best.Seconds = s;
    }
  }
  return best;
}

// Inflates the blocks as one stream, or, when one ends its stream early, each block as
// a stream of its own; the bytes they give.
size_t ZlibInflatedSize(const std::vector<std::string>& ABlocks) {
  size_t total = 0;
  std::vector<unsigned char> out(1 << 20);
  z_stream z{};
  inflateInit2(&z, -15);
  for (const std::string& b : ABlocks) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data()));
    z.avail_in = uInt(b.size());
    int rc = Z_OK;
    while (z.avail_in > 0 && rc == Z_OK) {
      z.next_out = out.data();
      z.avail_out = uInt(out.size());
      rc = inflate(&z, Z_NO_FLUSH);
      total += out.size() - z.avail_out;
      if (rc == Z_STREAM_END && z.avail_in == 0) {
        inflateReset(&z);
        rc = Z_OK;
        break;
      }
      if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    if (rc != Z_OK) {
      inflateEnd(&z);
      return 0;
    }
  }
  inflateEnd(&z);
  return total;
}

void Zlib(int ALevel, std::string_view AIn, std::string_view ADict, bool ALast, std::string& AOut) {
  static z_stream z;
  static int level = -1;
  if (level != ALevel) {
    if (level >= 0) deflateEnd(&z);
    std::memset(&z, 0, sizeof z);
    deflateInit2(&z, ALevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    level = ALevel;
  }
  deflateReset(&z);
  if (!ADict.empty()) deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(ADict.data()), uInt(ADict.size()));
  AOut.resize(deflateBound(&z, uLong(AIn.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AIn.data()));
  z.avail_in = uInt(AIn.size());
  z.next_out = reinterpret_cast<Bytef*>(AOut.data());
  z.avail_out = uInt(AOut.size());
  deflate(&z, ALast ? Z_FINISH : Z_SYNC_FLUSH);
  AOut.resize(AOut.size() - z.avail_out);
  (void)crc32_z(0, reinterpret_cast<const Bytef*>(AIn.data()), AIn.size());
}

void Libdeflate(int ALevel, std::string_view AIn, std::string& AOut) {
  static libdeflate_compressor* c = nullptr;
  static int level = -1;
  if (level != ALevel) {
    if (c) libdeflate_free_compressor(c);
    c = libdeflate_alloc_compressor(ALevel);
    level = ALevel;
  }
  AOut.resize(libdeflate_deflate_compress_bound(c, AIn.size()));
  AOut.resize(libdeflate_deflate_compress(c, AIn.data(), AIn.size(), AOut.data(), AOut.size()));
  (void)libdeflate_crc32(0, AIn.data(), AIn.size());
}

void Igzip(int ALevel, std::string_view AIn, std::string_view ADict, bool ALast, std::string& AOut) {
  static const uint32_t sizes[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                   ISAL_DEF_LVL3_DEFAULT};
  static std::vector<uint8_t> levelBuf(ISAL_DEF_LVL3_DEFAULT);
  isal_zstream z;
  isal_deflate_init(&z);
  z.level = uint32_t(ALevel);
  z.level_buf = levelBuf.data();
  z.level_buf_size = sizes[ALevel];
  z.gzip_flag = IGZIP_DEFLATE;
  z.flush = SYNC_FLUSH;
  z.end_of_stream = ALast ? 1 : 0;
  if (!ADict.empty())
    isal_deflate_set_dict(&z, reinterpret_cast<uint8_t*>(const_cast<char*>(ADict.data())), uint32_t(ADict.size()));
  AOut.resize(AIn.size() + AIn.size() / 8 + 1024);
  z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(AIn.data()));
  z.avail_in = uint32_t(AIn.size());
  z.next_out = reinterpret_cast<uint8_t*>(AOut.data());
  z.avail_out = uint32_t(AOut.size());
  if (isal_deflate(&z) != COMP_OK || z.avail_in != 0) std::printf("    (igzip failed)\n");
  AOut.resize(AOut.size() - z.avail_out);
  (void)crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(AIn.data()), AIn.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s REPORT.xlsx [ENTRY]\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each level as it is measured
  TZipLimits limits;
  limits.MaxEntrySize = limits.MaxTotalSize = uint64_t(4) << 30;
  TZipReader zip = TZipReader::OpenFile(argv[1], limits);
  std::string entry = argc > 2 ? argv[2] : "";
  if (entry.empty()) {
    uint64_t largest = 0;
    for (const std::string& n : zip.Names())
      if (zip.EntrySize(n).value_or(0) > largest) largest = *zip.EntrySize(entry = n);
  }
  const std::string data = zip.Read(entry).value_or("");
  std::printf("%s: %.1f MB in blocks of %zu KiB\n", entry.c_str(), double(data.size()) / 1e6, KDeflateBlockSize >> 10);
  const std::string_view sample = std::string_view(data).substr(0, 64 << 20);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(sample.data());
  if (crc32_gzip_refl(0, p, sample.size()) != uint32_t(crc32_z(0, p, sample.size())))
    std::printf("igzip's CRC-32 differs from zlib's\n");

  const double per100 = 1e8 / double(data.size());
  TResult base = Measure(data, [](std::string_view i, std::string_view d, bool l, std::string& o) { Zlib(6, i, d, l, o); });
  auto show = [&](const char* AName, int ALevel, const TResult& R) {
    std::printf("  %-10s level %2d  %9.2f MB  %+6.1f %%  %6.3f s per 100 MB  %6.1f MB/s\n", AName, ALevel,
                double(R.Bytes) / 1e6, (double(R.Bytes) / double(base.Bytes) - 1) * 100, R.Seconds * per100,
                double(data.size()) / 1e6 / R.Seconds);
  };
  for (int level : {1, 2, 3, 4, 5, 6})
    show("zlib", level, level == 6 ? base : Measure(data, [level](std::string_view i, std::string_view d, bool l, std::string& o) {
      Zlib(level, i, d, l, o);
    }));
  for (int level : {1, 2, 3, 4, 5, 6, 7})
    show("libdeflate", level,
         Measure(data, [level](std::string_view i, std::string_view, bool, std::string& o) { Libdeflate(level, i, o); }));
  for (int level : {5, 6}) {
    TBlockDeflate blocks(level);
    show("blocks", level, Measure(data, [&](std::string_view i, std::string_view, bool l, std::string& o) {
      blocks.Run(i, l, o);
      (void)ZipCrc32(i);
    }));
  }
  for (int level : {0, 1, 2, 3})
    show("igzip", level, Measure(data, [level](std::string_view i, std::string_view d, bool l, std::string& o) {
      Igzip(level, i, d, l, o);
    }));
  return 0;
}
