#include "Base/BlockDeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Base/Errors.h"

namespace {

const char* const KDeflateFailed = "Could not write the workbook package.";

}  // namespace

struct TBlockDeflate::TState {
  libdeflate_compressor* Deflater = nullptr;
  z_stream Inflater;
  bool InflaterReady = false;
  std::vector<Bytef> Discard = std::vector<Bytef>(256 * 1024);  // what the walk inflates
  std::vector<char> Scratch;                                      // the stream as made
  ~TState() {
    if (Deflater) libdeflate_free_compressor(Deflater);
    if (InflaterReady) inflateEnd(&Inflater);
  }

  // The bit where the stream's last block starts and the bit after its end, found by
  // inflating it block by block (a block's end is known only once it is decoded).
  void FindLastBlock(std::string_view AStream, uint64_t& AStart, uint64_t& AEnd) {
    if (!InflaterReady) {
      std::memset(&Inflater, 0, sizeof Inflater);
      if (inflateInit2(&Inflater, -15) != Z_OK) throw EPackageError(KDeflateFailed);
      InflaterReady = true;
    } else if (inflateReset(&Inflater) != Z_OK) {
      throw EPackageError(KDeflateFailed);
    }
    z_stream& z = Inflater;
    // zlib counts input in 32 bits: a larger stream is fed in parts.
    size_t fed = 0;
    z.avail_in = 0;
    AStart = 0;
    for (;;) {
      if (z.avail_in == 0 && fed < AStream.size()) {
        const size_t take = std::min<size_t>(AStream.size() - fed, size_t(1) << 30);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AStream.data() + fed));
        z.avail_in = uInt(take);
        fed += take;
      }
      z.next_out = Discard.data();
      z.avail_out = uInt(Discard.size());
      const int rc = inflate(&z, Z_BLOCK);
      if (rc != Z_OK && rc != Z_STREAM_END) throw EPackageError(KDeflateFailed);
      // Just after a block's end-of-block code the unused bits of the last byte taken
      // are fewer than eight; the last block's end is the end of the stream.
      if (z.data_type & 128) {
        const uint64_t bit = uint64_t(fed - z.avail_in) * 8 - uint64_t(z.data_type & 7);
        if (z.data_type & 64) {
          AEnd = bit;
          return;
        }
        AStart = bit;
      }
      if (rc == Z_STREAM_END) throw EPackageError(KDeflateFailed);  // ended unseen
    }
  }
};

TBlockDeflate::TBlockDeflate(int ALevel) : F(std::make_unique<TState>()) {
  F->Deflater = libdeflate_alloc_compressor(ALevel < 0 ? 0 : ALevel > 9 ? 9 : ALevel);
  if (!F->Deflater) throw EPackageError(KDeflateFailed);
}

TBlockDeflate::~TBlockDeflate() = default;

void TBlockDeflate::Run(std::string_view AIn, bool ALast, std::string& AOut) {
  AOut.clear();
  if (AIn.empty() && !ALast) return;  // nothing to add to the stream
  // Into the scratch buffer, so that the block's own string is allocated at its real
  // size (blocks of a large sheet are held until the package is written).
  std::vector<char>& buf = F->Scratch;
  buf.resize(std::max(buf.size(), libdeflate_deflate_compress_bound(F->Deflater, AIn.size())));
  const size_t n = libdeflate_deflate_compress(F->Deflater, AIn.data(), AIn.size(), buf.data(), buf.size());
  if (n == 0) throw EPackageError(KDeflateFailed);
  // Room for the empty stored block that may follow.
  AOut.reserve(n + 6);
  AOut.assign(buf.data(), n);
  if (ALast) return;
  // The stream made a block of one that goes on: its last block's "final" bit
  // cleared, then an empty stored block (three zero bits, zeros to the byte's end,
  // its length 0 and the complement) to end on a byte boundary.
  uint64_t start = 0, end = 0;
  F->FindLastBlock(AOut, start, end);
  AOut.resize(size_t((end + 7) / 8));
  AOut[size_t(start / 8)] = char(uint8_t(AOut[size_t(start / 8)]) & ~(1u << (start % 8)));
  const unsigned used = unsigned(end % 8);
  if (used != 0) AOut.back() = char(uint8_t(AOut.back()) & ((1u << used) - 1));
  // The three header bits fit into the last byte when it has three unused bits.
  if (used == 0 || used > 5) AOut += '\0';
  AOut.append("\0\0\xff\xff", 4);
}

uint32_t ZipCrc32(std::string_view AData, uint32_t ACrc) {
  return uint32_t(libdeflate_crc32(ACrc, AData.data(), AData.size()));
}
