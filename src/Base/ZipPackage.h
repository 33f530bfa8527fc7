#pragma once
// Zip packages (.xlsx) read into memory and written from memory. Nothing is ever
// unpacked to disk. Reading checks every entry name and caps what it inflates, so a
// hostile package gives a clear error instead of a huge allocation or a stray path.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>
#include "Base/Errors.h"

struct TZipLimits {
  uint64_t MaxEntryCount = 100000;
  uint64_t MaxTotalSize = uint64_t(1) << 30;      // sum of inflated sizes read
  uint64_t MaxEntrySize = uint64_t(512) << 20;    // one inflated entry
  // Inflated / stored size, checked for entries above RatioFloor bytes: real
  // spreadsheet parts stay well below this, deflate bombs go far above it.
  uint64_t MaxRatio = 500;
  uint64_t RatioFloor = uint64_t(1) << 20;
};

// True when a package entry name is safe: relative, no "..", no backslash, no drive
// letter, no empty segment, no control characters.
bool IsSafeEntryName(const std::string& AName);

class TZipReader {
 public:
  // Opens a package from a file or from bytes held by the caller (copied). Every
  // entry name is checked at once; duplicates (also by ASCII case) are refused.
  static TZipReader FromFile(const std::string& AFileName, const TZipLimits& ALimits = {});
  static TZipReader FromBuffer(std::string AData, const TZipLimits& ALimits = {});
  ~TZipReader();
  TZipReader(TZipReader&&) noexcept;
  TZipReader& operator=(TZipReader&&) = delete;
  TZipReader(const TZipReader&) = delete;
  TZipReader& operator=(const TZipReader&) = delete;

  bool Has(const std::string& AName) const;
  // The inflated entry, or nothing when the package has no entry of that name.
  std::optional<std::string> Read(const std::string& AName);
  const std::vector<std::string>& Names() const { return FNames; }

 private:
  TZipReader() = default;
  void Open(void* ASource);
  struct zip* FArchive = nullptr;
  std::unique_ptr<std::string> FBuffer;  // on the heap: the archive points into it
  TZipLimits FLimits;
  std::vector<std::string> FNames;
  std::map<std::string, uint64_t> FIndex;
  uint64_t FTotalRead = 0;
};

// A raw deflate stream (no zlib or gzip wrapper) with the CRC-32 and the size of the
// data it holds.
struct TDeflated {
  std::string Data;
  uint32_t Crc = 0;
  uint64_t Size = 0;
};

// Parallel deflate: the data is cut into blocks of KDeflateBlockSize bytes, each block
// is deflated on its own worker, primed with the 32 KiB before it as dictionary and
// ended on a byte boundary (sync flush), and the pieces are joined into one ordinary
// deflate stream. The output is the same whatever the number of workers; AWorkers 0
// means one per processor this process may run on.
constexpr size_t KDeflateBlockSize = size_t(1) << 20;
TDeflated DeflateParallel(std::string_view AData, int ALevel = 6, unsigned AWorkers = 0);

// The number of processors this process may run on (its affinity mask), at least 1.
unsigned UsableProcessors();

// Collects entries in the order they are added and writes one deflated package
// (level 6) into memory. Entries larger than one deflate block are compressed by
// DeflateParallel; smaller ones by the zip library itself.
class TZipWriter {
 public:
  void Add(const std::string& AName, std::string AData);
  std::string SaveToString() const;
  // Written to a temporary file beside AFileName and renamed over it.
  void SaveToFile(const std::string& AFileName) const;

 private:
  std::vector<std::pair<std::string, std::string>> FEntries;
};
