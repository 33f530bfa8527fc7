// Inflate implementations on one entry of a package (a sheet part): zlib (as the zip
// library runs it), the zip library itself, ISA-L igzip, the whole-buffer libdeflate
// and the package reader's own entry stream (which reads the file where it lies; the
// others inflate the stored bytes from memory). Each streams the output through a
// 1 MiB buffer and checks its CRC-32, as a reader must; libdeflate cannot stream, so it
// inflates into a buffer of the whole entry made fresh each time (what a reader
// holding the part would pay, first touch of the memory included). Every output is
// checked against the entry's size and CRC. Prints the best of three passes, in
// seconds and seconds per 100 MB of output.
//
// Usage: bench_inflate PACKAGE.xlsx [ENTRY]   (ENTRY: default the largest entry)
#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include "Base/ZipPackage.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr size_t KOut = size_t(1) << 20;

struct TOutcome {
  uint64_t Size = 0;
  uint32_t Crc = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PACKAGE.xlsx [ENTRY]\n", argv[0]);
    return 2;
  }
  int err = 0;
  zip_t* za = zip_open(argv[1], ZIP_RDONLY, &err);
  if (!za) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  zip_int64_t index = -1;
  zip_stat_t st;
  if (argc > 2) {
    index = zip_name_locate(za, argv[2], 0);
  } else {
    uint64_t largest = 0;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
      if (zip_stat_index(za, zip_uint64_t(i), 0, &st) == 0 && st.size > largest) largest = st.size, index = i;
  }
  if (index < 0 || zip_stat_index(za, zip_uint64_t(index), 0, &st) != 0 || st.comp_method != ZIP_CM_DEFLATE) {
    std::fprintf(stderr, "no deflated entry to inflate\n");
    return 1;
  }
  const std::string name = st.name;
  std::string stored(size_t(st.comp_size), '\0');
  {
    zip_file_t* f = zip_fopen_index(za, zip_uint64_t(index), ZIP_FL_COMPRESSED);
    if (!f || zip_fread(f, stored.data(), stored.size()) != zip_int64_t(stored.size())) return 1;
    zip_fclose(f);
  }
  std::printf("%s: %.1f MB inflated from %.1f MB\n", name.c_str(), st.size / 1e6, st.comp_size / 1e6);
  std::vector<char> out(KOut);

  const std::vector<std::pair<const char*, std::function<TOutcome()>>> ways = {
      {"zlib inflate, zlib CRC", [&] {
         TOutcome r;
         z_stream z{};
         inflateInit2(&z, -15);
         z.next_in = reinterpret_cast<Bytef*>(stored.data());
         z.avail_in = uInt(stored.size());
         for (int rc = Z_OK; rc == Z_OK;) {
           z.next_out = reinterpret_cast<Bytef*>(out.data());
           z.avail_out = uInt(KOut);
           rc = inflate(&z, Z_NO_FLUSH);
           const size_t n = KOut - z.avail_out;
           r.Crc = uint32_t(crc32_z(r.Crc, reinterpret_cast<Bytef*>(out.data()), n));
           r.Size += n;
         }
         inflateEnd(&z);
         return r;
       }},
      {"the zip library (zlib inside)", [&] {
         TOutcome r;
         zip_file_t* f = zip_fopen_index(za, zip_uint64_t(index), 0);
         zip_int64_t n;
         while ((n = zip_fread(f, out.data(), KOut)) > 0) r.Size += uint64_t(n);
         zip_fclose(f);
         if (n == 0) r.Crc = st.crc;  // it checks the CRC itself at the end
         return r;
       }},
      {"ISA-L igzip, its own CRC", [&] {
         TOutcome r;
         auto state = std::make_unique<inflate_state>();
         isal_inflate_init(state.get());
         state->crc_flag = ISAL_GZIP_NO_HDR;
         state->next_in = reinterpret_cast<uint8_t*>(stored.data());
         state->avail_in = uint32_t(stored.size());
         while (state->block_state != ISAL_BLOCK_FINISH) {
           state->next_out = reinterpret_cast<uint8_t*>(out.data());
           state->avail_out = uint32_t(KOut);
           if (isal_inflate(state.get()) != ISAL_DECOMP_OK) break;
           r.Size += KOut - state->avail_out;
         }
         r.Crc = state->crc;
         return r;
       }},
      {"libdeflate, whole entry", [&] {
         TOutcome r;
         libdeflate_decompressor* d = libdeflate_alloc_decompressor();
         std::unique_ptr<char[]> whole(new char[size_t(st.size)]);
         size_t n = 0;
         if (libdeflate_deflate_decompress(d, stored.data(), stored.size(), whole.get(), size_t(st.size), &n) ==
             LIBDEFLATE_SUCCESS) {
           r.Size = n;
           r.Crc = uint32_t(libdeflate_crc32(0, whole.get(), n));
         }
         libdeflate_free_decompressor(d);
         return r;
       }},
      {"the package reader's entry stream", [&] {
         TOutcome r;
         TZipLimits limits;
         limits.MaxEntrySize = limits.MaxTotalSize = UINT64_MAX;
         limits.MaxRatio = UINT64_MAX;
         TZipReader zip = TZipReader::OpenFile(argv[1], limits);
         std::unique_ptr<TZipEntryStream> s = zip.OpenEntry(name);
         for (size_t n; (n = s->Read(out.data(), KOut)) > 0;) r.Size += n;
         r.Crc = st.crc;  // it checks the CRC itself at the end, raising on a mismatch
         return r;
       }},
  };
  for (const auto& [label, run] : ways) {
    double best = 0;
    bool sound = true;
    for (int pass = 0; pass < 3; ++pass) {
      const auto t0 = TClock::now();
      const TOutcome r = run();
      const double s = std::chrono::duration<double>(TClock::now() - t0).count();
      sound = sound && r.Size == st.size && r.Crc == st.crc;
      if (pass == 0 || s < best) best = s;
    }
    std::printf("  %-36s %6.3f s  %6.3f s per 100 MB%s\n", label, best, best * 1e8 / double(st.size),
                sound ? "" : "  (WRONG OUTPUT)");
  }
  zip_close(za);
  return 0;
}
