/*
 * Copes with archives whose central directory flags non-UTF-8 names as UTF-8. Find locates the
 * directory through the end record, following the zip64 locator when a 32-bit field is all ones,
 * then walks its records and marks each flagged name that fails UTF-8 validation. Clear drops
 * those flags in an archive held in memory. PatchedSource does the same for a file: it hands
 * libzip a function source whose reads mask the marked bytes as they pass, so the file on disk is
 * never changed.
 */
#include "Base/ZipMisflagged.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Base/StrUtils.h"

namespace ZipMisflagged {

namespace {

// Bit 11 of the little-endian flag field sits in its high byte as 0x08, the bit that Clear and the
// read callback remove.
constexpr uint16_t kUtf8Flag = 0x0800;

uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint64_t Le64(const unsigned char* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

// Where the central directory lies and how large it is, from the end records.
bool FindCentralDirectory(const TReadAt& ARead, uint64_t ASize, uint64_t& AOffset, uint64_t& ALength) {
  // The end record (22 bytes) plus a comment of at most 65,535 bytes; a file shorter
  // than the record holds none.
  if (ASize < 22) return false;
  // At most 65,557 bytes from the end are read; a 100-byte file is read whole.
  const uint64_t tail = std::min<uint64_t>(ASize, 22 + 65535);
  std::string buf(size_t(tail), '\0');
  if (!ARead(ASize - tail, buf.data(), buf.size())) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(buf.data());
  // Scans from the last offset where a 22-byte record fits down to 0, so the signature nearest the
  // end wins; with 100 bytes read, the first try is at 78.
  for (size_t i = buf.size() - 22 + 1; i-- > 0;) {
    if (std::memcmp(b + i, "PK\x05\x06", 4) != 0) continue;
    AOffset = Le32(b + i + 16);
    ALength = Le32(b + i + 12);
    if (AOffset != 0xFFFFFFFFu && ALength != 0xFFFFFFFFu) return AOffset + ALength <= ASize;
    // Zip64: the locator sits just before the end record and names the zip64 end record.
    const uint64_t at = ASize - tail + i;
    unsigned char loc[20], rec[56];
    if (at < 20 || !ARead(at - 20, loc, sizeof loc) || std::memcmp(loc, "PK\x06\x07", 4) != 0) return false;
    if (!ARead(Le64(loc + 8), rec, sizeof rec) || std::memcmp(rec, "PK\x06\x06", 4) != 0) return false;
    ALength = Le64(rec + 40);
    AOffset = Le64(rec + 48);
    // Compared as a difference so that a huge length cannot wrap past ASize.
    return AOffset <= ASize && ALength <= ASize - AOffset;
  }
  return false;
}

struct TPatchedSource {
  int Fd = -1;
  uint64_t Size = 0;
  std::vector<TMark> Marks;  // by offset
  uint64_t Pos = 0;
  zip_error_t Error;
};

zip_int64_t PatchedSourceCallback(void* AState, void* AData, zip_uint64_t ALen, zip_source_cmd_t ACmd) {
  auto* s = static_cast<TPatchedSource*>(AState);
  switch (ACmd) {
    case ZIP_SOURCE_OPEN:
      s->Pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Clamps to the bytes left; at or past the end this gives 0, which ends the data for libzip.
      const uint64_t n = std::min<uint64_t>(ALen, s->Size - std::min(s->Pos, s->Size));
      if (n && !PReadAll(s->Fd, s->Pos, AData, size_t(n))) {
        zip_error_set(&s->Error, ZIP_ER_READ, errno);
        return -1;
      }
      auto* out = static_cast<unsigned char*>(AData);
      // Each mark inside this chunk has its byte masked in the output: with Pos 1000 and a mark at
      // 1009, out[9] loses 0x08.
      for (const TMark& m : s->Marks)
        if (m.Offset >= s->Pos && m.Offset < s->Pos + n) out[m.Offset - s->Pos] &= uint8_t(~(kUtf8Flag >> 8));
      s->Pos += n;
      return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(AData);
      zip_stat_init(st);
      st->size = s->Size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->Error, AData, ALen);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t at = zip_source_seek_compute_offset(s->Pos, s->Size, AData, ALen, &s->Error);
      if (at < 0) return -1;
      s->Pos = uint64_t(at);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return zip_int64_t(s->Pos);
    // FREE is the source's last call, so the state and the descriptor live exactly as long as the
    // source.
    case ZIP_SOURCE_FREE:
      ::close(s->Fd);
      zip_error_fini(&s->Error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&s->Error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

bool PReadAll(int AFd, uint64_t AAt, void* AOut, size_t ACount) {
  auto* out = static_cast<char*>(AOut);
  while (ACount > 0) {
    // A short read goes on from where it stopped; EINTR retries, and end of file before ACount
    // bytes gives false.
    const ssize_t n = ::pread(AFd, out, ACount, off_t(AAt));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    AAt += uint64_t(n);
    ACount -= size_t(n);
  }
  return true;
}

std::vector<TMark> Find(const TReadAt& ARead, uint64_t ASize) {
  std::vector<TMark> marks;
  uint64_t offset = 0, length = 0;
  if (!FindCentralDirectory(ARead, ASize, offset, length)) return marks;
  // Read record by record: the directory of a large archive is never held whole.
  uint64_t at = offset;
  const uint64_t end = offset + length;
  unsigned char rec[46];
  // The walk stops at the first record that would pass the directory's end, cannot be read or
  // lacks the header signature; the marks found so far are still returned.
  while (at + sizeof rec <= end && ARead(at, rec, sizeof rec) && std::memcmp(rec, "PK\x01\x02", 4) == 0) {
    const uint16_t flags = Le16(rec + 8), nameLen = Le16(rec + 28), extraLen = Le16(rec + 30), commentLen = Le16(rec + 32);
    if (flags & kUtf8Flag) {
      std::string name(nameLen, '\0');
      if (!ARead(at + sizeof rec, name.data(), name.size())) break;
      // The flag field starts 8 bytes into the record, so its high byte is at +9.
      if (!StrUtils::IsValidUtf8(name)) marks.push_back({at + 9, std::move(name)});
    }
    // Each record is the fixed 46 bytes plus its name, extra field and comment lengths.
    at += sizeof rec + nameLen + extraLen + commentLen;
  }
  return marks;
}

void Clear(std::string& AArchive, const std::vector<TMark>& AMarks) {
  for (const TMark& m : AMarks)
    if (m.Offset < AArchive.size()) AArchive[size_t(m.Offset)] = char(uint8_t(AArchive[size_t(m.Offset)]) & uint8_t(~(kUtf8Flag >> 8)));
}

void* PatchedSource(int AFd, uint64_t ASize, const std::vector<TMark>& AMarks) {
  auto state = std::make_unique<TPatchedSource>();
  state->Fd = AFd;
  state->Size = ASize;
  state->Marks = AMarks;
  zip_error_init(&state->Error);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(PatchedSourceCallback, state.get(), &err);
  zip_error_fini(&err);
  // Here the descriptor is closed and the unique_ptr frees the state, as the header promises on
  // failure.
  if (!src) {
    zip_error_fini(&state->Error);
    ::close(AFd);
    return nullptr;
  }
  state.release();  // the source's FREE deletes it
  return src;
}

}  // namespace ZipMisflagged
