#include "Base/BlockDeflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Base/Errors.h"

namespace {

const char* const KDeflateFailed = "Could not write the workbook package.";

// Reads a deflate stream's bits, least significant first, as the format packs them;
// past the end it reads zeros (a walk checks where it ended).
class TBitReader {
 public:
  explicit TBitReader(std::string_view AData) : FData(reinterpret_cast<const uint8_t*>(AData.data())), FSize(AData.size()) {}
  uint64_t Pos() const { return FPos; }
  bool Past() const { return FPos > uint64_t(FSize) * 8; }
  // The next ACount (at most 57) bits, not taken.
  uint64_t Peek(unsigned ACount) {
    const size_t byte = size_t(FPos >> 3);
    uint64_t w = 0;
    if (byte + 8 <= FSize) {
      std::memcpy(&w, FData + byte, 8);
    } else {
      for (size_t k = 0; byte + k < FSize && k < 8; ++k) w |= uint64_t(FData[byte + k]) << (8 * k);
    }
    return (w >> (FPos & 7)) & ((uint64_t(1) << ACount) - 1);
  }
  void Skip(uint64_t ACount) { FPos += ACount; }
  uint32_t Take(unsigned ACount) {
    const uint32_t v = uint32_t(Peek(ACount));
    FPos += ACount;
    return v;
  }
  void ToByte() { FPos = (FPos + 7) & ~uint64_t(7); }

 private:
  const uint8_t* FData;
  size_t FSize;
  uint64_t FPos = 0;
};

// A canonical Huffman code looked up by its next bits, as many as its longest code:
// each entry is the symbol and its code length (0: no code starts with those bits).
class THuffman {
 public:
  void Build(const uint8_t* ALengths, unsigned ACount) {
    unsigned count[16] = {};
    for (unsigned k = 0; k < ACount; ++k) ++count[ALengths[k]];
    count[0] = 0;
    FBits = 1;
    for (unsigned len = 1; len < 16; ++len)
      if (count[len]) FBits = len;
    unsigned next[16] = {};
    for (unsigned len = 1, code = 0; len < 16; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    std::fill(FTable, FTable + (size_t(1) << FBits), uint32_t(0));
    for (unsigned sym = 0; sym < ACount; ++sym) {
      const unsigned len = ALengths[sym];
      if (len == 0) continue;
      const unsigned code = next[len]++;
      if (code >= (1u << len)) throw EPackageError(EPackageError::pfWriteFailed, KDeflateFailed);  // more codes than the lengths allow
      unsigned rev = 0;
      for (unsigned k = 0; k < len; ++k) rev |= ((code >> k) & 1u) << (len - 1 - k);
      for (unsigned fill = rev; fill < (1u << FBits); fill += 1u << len) FTable[fill] = (sym << 4) | len;
    }
  }
  unsigned Decode(TBitReader& AIn) const {
    const uint32_t e = FTable[AIn.Peek(FBits)];
    if ((e & 15) == 0) throw EPackageError(EPackageError::pfWriteFailed, KDeflateFailed);
    AIn.Skip(e & 15);
    return e >> 4;
  }

 private:
  unsigned FBits = 1;
  uint32_t FTable[1u << 15];
};

// Extra bits of the length symbols 257..285 and of the distance symbols 0..29.
constexpr uint8_t KLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t KDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

}  // namespace

struct TBlockDeflate::TState {
  libdeflate_compressor* Deflater = nullptr;
  std::vector<char> Scratch;  // the stream as made
  THuffman Lit, Dist, Lens;
  ~TState() {
    if (Deflater) libdeflate_free_compressor(Deflater);
  }

  // The bit where the stream's last block starts and the bit after its end, found by
  // walking its blocks: a block's end is known only once its codes are read, so they are
  // decoded, but nothing is written out.
  void FindLastBlock(std::string_view AStream, uint64_t& AStart, uint64_t& AEnd) {
    TBitReader in(AStream);
    for (;;) {
      const uint64_t start = in.Pos();
      const bool last = in.Take(1) != 0;
      const unsigned type = in.Take(2);
      if (type == 0) {
        in.ToByte();
        const uint32_t len = in.Take(16), nlen = in.Take(16);
        if ((len ^ 0xFFFF) != nlen) throw EPackageError(EPackageError::pfWriteFailed, KDeflateFailed);
        in.Skip(uint64_t(len) * 8);
      } else if (type == 1 || type == 2) {
        ReadCodes(in, type == 1);
        for (;;) {
          const unsigned sym = Lit.Decode(in);
          if (sym < 256) continue;
          if (sym == 256) break;
          if (sym > 285) throw EPackageError(EPackageError::pfWriteFailed, KDeflateFailed);
          in.Skip(KLengthExtra[sym - 257]);
          const unsigned d = Dist.Decode(in);
          if (d >= 30) throw EPackageError(EPackageError::pfWriteFailed, KDeflateFailed);
          in.Skip(KDistExtra[d]);
          if (in.Past()) throw EPackageError(EPackageError::pfWriteFailed, KDeflateFailed);
        }
      } else {
        throw EPackageError(EPackageError::pfWriteFailed, KDeflateFailed);
      }
      if (in.Past()) throw EPackageError(EPackageError::pfWriteFailed, KDeflateFailed);
      if (last) {
        AStart = start;
        AEnd = in.Pos();
        return;
      }
    }
  }

  // The codes of a block: the fixed ones, or those its header gives.
  void ReadCodes(TBitReader& AIn, bool AFixed) {
    uint8_t lengths[288 + 32];
    if (AFixed) {
      std::fill(lengths, lengths + 144, uint8_t(8));
      std::fill(lengths + 144, lengths + 256, uint8_t(9));
      std::fill(lengths + 256, lengths + 280, uint8_t(7));
      std::fill(lengths + 280, lengths + 288, uint8_t(8));
      Lit.Build(lengths, 288);
      std::fill(lengths, lengths + 30, uint8_t(5));
      Dist.Build(lengths, 30);
      return;
    }
    const unsigned nlit = AIn.Take(5) + 257, ndist = AIn.Take(5) + 1, nlen = AIn.Take(4) + 4;
    static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t lenLengths[19] = {};
    for (unsigned k = 0; k < nlen; ++k) lenLengths[order[k]] = uint8_t(AIn.Take(3));
    Lens.Build(lenLengths, 19);
    for (unsigned k = 0; k < nlit + ndist;) {
      const unsigned sym = Lens.Decode(AIn);
      unsigned repeat = 0;
      uint8_t value = 0;
      if (sym < 16) {
        lengths[k++] = uint8_t(sym);
        continue;
      }
      if (sym == 16) {
        if (k == 0) throw EPackageError(EPackageError::pfWriteFailed, KDeflateFailed);
        value = lengths[k - 1];
        repeat = 3 + AIn.Take(2);
      } else if (sym == 17) {
        repeat = 3 + AIn.Take(3);
      } else {
        repeat = 11 + AIn.Take(7);
      }
      if (k + repeat > nlit + ndist) throw EPackageError(EPackageError::pfWriteFailed, KDeflateFailed);
      std::fill(lengths + k, lengths + k + repeat, value);
      k += repeat;
    }
    Lit.Build(lengths, nlit);
    Dist.Build(lengths + nlit, ndist);
  }
};

TBlockDeflate::TBlockDeflate(int ALevel) : F(std::make_unique<TState>()) {
  F->Deflater = libdeflate_alloc_compressor(ALevel < 0 ? 0 : ALevel > 9 ? 9 : ALevel);
  if (!F->Deflater) throw EPackageError(EPackageError::pfWriteFailed, KDeflateFailed);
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
  if (n == 0) throw EPackageError(EPackageError::pfWriteFailed, KDeflateFailed);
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
