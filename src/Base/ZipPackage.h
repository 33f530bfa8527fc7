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

// One entry of a package inflated piece by piece, so that a large part never has
// to sit in memory whole. Lives no longer than the TZipReader that opened it.
class TZipEntryStream {
 public:
  ~TZipEntryStream();
  TZipEntryStream(const TZipEntryStream&) = delete;
  TZipEntryStream& operator=(const TZipEntryStream&) = delete;
  // Up to ASize inflated bytes into AData; 0 at the end. Raises when the entry
  // cannot be inflated or holds more or fewer bytes than its header promised.
  size_t Read(char* AData, size_t ASize);
  uint64_t Size() const { return FSize; }

 private:
  friend class TZipReader;
  TZipEntryStream() = default;
  struct zip_file* FFile = nullptr;
  uint64_t FSize = 0;
  uint64_t FGot = 0;
};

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
  // The same entry as a stream (null when absent); the caps are checked at once.
  std::unique_ptr<TZipEntryStream> OpenEntry(const std::string& AName);
  // The inflated size the entry's header gives, or nothing when absent.
  std::optional<uint64_t> EntrySize(const std::string& AName) const;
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

// Collects entries in the order they are added and writes one deflated package
// (level 6) into memory.
class TZipWriter {
 public:
  void Add(const std::string& AName, std::string AData);
  std::string SaveToString() const;
  // Written to a temporary file beside AFileName and renamed over it.
  void SaveToFile(const std::string& AFileName) const;

 private:
  std::vector<std::pair<std::string, std::string>> FEntries;
};
