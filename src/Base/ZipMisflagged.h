#pragma once
// Zip archives whose central directory marks a name as UTF-8 (general purpose flag bit
// 11) that is no UTF-8 (a Windows tool writing code page bytes with the flag set). The
// zip library refuses such an archive whole; these helpers find the marked names and
// serve the archive with their marks cleared, so that one bad name costs only its
// entry. Used by TZipReader only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ZipMisflagged {

struct TMark {
  uint64_t Offset;   // of the flag field's high byte, in the file
  std::string Name;  // the entry's name bytes as stored
};

// Reads ACount bytes at AAt of the archive into AOut; false when it cannot.
using TReadAt = std::function<bool(uint64_t AAt, void* AOut, size_t ACount)>;

// ACount bytes at AAt of the file AFd; false when they cannot all be read.
bool PReadAll(int AFd, uint64_t AAt, void* AOut, size_t ACount);

// The central directory's marked names that are no UTF-8, read from an archive of
// ASize bytes; empty when there are none or the directory cannot be found.
std::vector<TMark> Find(const TReadAt& ARead, uint64_t ASize);

// The archive's bytes with every mark of AMarks cleared.
void Clear(std::string& AArchive, const std::vector<TMark>& AMarks);

// A zip source (zip_source_t*) reading the file AFd (owned from here on: closed when
// the source goes) with every mark of AMarks cleared; null when it cannot be made
// (AFd is closed then too).
void* PatchedSource(int AFd, uint64_t ASize, const std::vector<TMark>& AMarks);

}  // namespace ZipMisflagged
