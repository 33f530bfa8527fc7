#include "Base/ZipPackage.h"

#include <zip.h>

#include <algorithm>

#include "Base/FileUtils.h"
#include "Base/StrUtils.h"

namespace {

const char* const KNotAPackage = "File is not a valid workbook package.";
const char* const KTooLarge = "File is too large or not a valid workbook.";
const char* const KBadName = "Workbook package holds an unsafe or duplicate entry name.";

}  // namespace

bool IsSafeEntryName(const std::string& AName) {
  if (AName.empty() || AName.size() > 1024) return false;
  if (AName[0] == '/') return false;
  if (AName.size() >= 2 && AName[1] == ':') return false;  // drive letter
  for (unsigned char c : AName)
    if (c < 32 || c == '\\' || c == 127) return false;
  size_t start = 0;
  while (start <= AName.size()) {
    size_t end = AName.find('/', start);
    if (end == std::string::npos) end = AName.size();
    std::string_view seg(AName.data() + start, end - start);
    // A trailing "/" marks a folder entry; empty inner segments are refused.
    if (seg.empty() && end != AName.size()) return false;
    if (seg == "." || seg == "..") return false;
    start = end + 1;
  }
  return true;
}

TZipReader::~TZipReader() {
  if (FArchive) zip_discard(FArchive);
}

TZipReader::TZipReader(TZipReader&& AOther) noexcept
    : FArchive(AOther.FArchive),
      FBuffer(std::move(AOther.FBuffer)),
      FLimits(AOther.FLimits),
      FNames(std::move(AOther.FNames)),
      FIndex(std::move(AOther.FIndex)),
      FTotalRead(AOther.FTotalRead) {
  AOther.FArchive = nullptr;
}

TZipReader TZipReader::FromFile(const std::string& AFileName, const TZipLimits& ALimits) {
  // The whole file is read first: packages are small next to what they inflate to,
  // and one code path serves files and buffers alike.
  return FromBuffer(FileUtils::ReadFile(AFileName), ALimits);
}

TZipReader TZipReader::FromBuffer(std::string AData, const TZipLimits& ALimits) {
  // libzip takes an empty buffer for an empty archive; a package is never empty.
  if (AData.size() < 22) throw EZipPackageError(KNotAPackage);
  TZipReader r;
  r.FLimits = ALimits;
  r.FBuffer = std::make_unique<std::string>(std::move(AData));
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(r.FBuffer->data(), r.FBuffer->size(), 0, &err);
  zip_error_fini(&err);
  if (!src) throw EZipPackageError(KNotAPackage);
  r.Open(src);
  return r;
}

void TZipReader::Open(void* ASource) {
  auto* src = static_cast<zip_source_t*>(ASource);
  zip_error_t err;
  zip_error_init(&err);
  FArchive = zip_open_from_source(src, ZIP_RDONLY, &err);
  zip_error_fini(&err);
  if (!FArchive) {
    zip_source_free(src);
    throw EZipPackageError(KNotAPackage);
  }
  zip_int64_t n = zip_get_num_entries(FArchive, 0);
  if (n < 0) throw EZipPackageError(KNotAPackage);
  if (uint64_t(n) > FLimits.MaxEntryCount) throw EZipPackageError(KTooLarge);
  std::map<std::string, bool> folded;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(FArchive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    if (!name) throw EZipPackageError(KNotAPackage);
    std::string s(name);
    if (!IsSafeEntryName(s)) throw EZipPackageError(KBadName);
    if (!folded.emplace(StrUtils::LowerCase(s), true).second) throw EZipPackageError(KBadName);
    FNames.push_back(s);
    FIndex.emplace(s, uint64_t(i));
  }
}

bool TZipReader::Has(const std::string& AName) const { return FIndex.count(AName) != 0; }

std::optional<uint64_t> TZipReader::EntrySize(const std::string& AName) const {
  auto it = FIndex.find(AName);
  if (it == FIndex.end()) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(FArchive, it->second, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw EZipPackageError(KNotAPackage);
  return uint64_t(st.size);
}

std::unique_ptr<TZipEntryStream> TZipReader::OpenEntry(const std::string& AName) {
  auto it = FIndex.find(AName);
  if (it == FIndex.end()) return nullptr;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(FArchive, it->second, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw EZipPackageError(KNotAPackage);
  uint64_t size = st.size;
  uint64_t stored = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : size;
  if (size > FLimits.MaxEntrySize || FTotalRead + size > FLimits.MaxTotalSize)
    throw EZipPackageError(KTooLarge);
  if (size > FLimits.RatioFloor && size / (stored ? stored : 1) > FLimits.MaxRatio)
    throw EZipPackageError(KTooLarge);
  std::unique_ptr<TZipEntryStream> s(new TZipEntryStream());
  s->FFile = zip_fopen_index(FArchive, it->second, 0);
  if (!s->FFile) throw EZipPackageError(KNotAPackage);
  s->FSize = size;
  FTotalRead += size;
  return s;
}

TZipEntryStream::~TZipEntryStream() {
  if (FFile) zip_fclose(FFile);
}

size_t TZipEntryStream::Read(char* AData, size_t ASize) {
  if (FGot == FSize) {
    // One byte more than the header promised means the header lied: refuse it
    // rather than trust a size that was never checked.
    char extra;
    if (zip_fread(FFile, &extra, 1) != 0) throw EZipPackageError(KNotAPackage);
    return 0;
  }
  uint64_t want = std::min<uint64_t>(ASize, FSize - FGot);
  size_t got = 0;
  while (got < want) {
    zip_int64_t r = zip_fread(FFile, AData + got, want - got);
    if (r <= 0) throw EZipPackageError(KNotAPackage);
    got += size_t(r);
  }
  FGot += got;
  return got;
}

std::optional<std::string> TZipReader::Read(const std::string& AName) {
  std::unique_ptr<TZipEntryStream> s = OpenEntry(AName);
  if (!s) return std::nullopt;
  std::string out;
  out.resize(size_t(s->Size()));
  size_t got = 0;
  while (got < out.size()) got += s->Read(out.data() + got, out.size() - got);
  s->Read(nullptr, 0);
  return out;
}

void TZipWriter::Add(const std::string& AName, std::string AData) {
  FEntries.emplace_back(AName, std::move(AData));
}

std::string TZipWriter::SaveToString() const {
  const char* const KWriteFailed = "Could not write the workbook package.";
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!target) {
    zip_error_fini(&err);
    throw EZipPackageError(KWriteFailed);
  }
  zip_t* za = zip_open_from_source(target, ZIP_TRUNCATE, &err);
  zip_error_fini(&err);
  if (!za) {
    zip_source_free(target);
    throw EZipPackageError(KWriteFailed);
  }
  zip_source_keep(target);
  auto fail = [&]() {
    zip_discard(za);
    zip_source_free(target);
    throw EZipPackageError(KWriteFailed);
  };
  for (const auto& [name, data] : FEntries) {
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    if (!s) fail();
    zip_int64_t idx = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(s);
      fail();
    }
    if (zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, 6) != 0) fail();
  }
  if (zip_close(za) != 0) fail();
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(target, &st) == 0 && zip_source_open(target) == 0) {
    out.resize(size_t(st.size));
    zip_int64_t r = zip_source_read(target, out.data(), st.size);
    zip_source_close(target);
    if (r < 0 || zip_uint64_t(r) != st.size) out.clear();
  }
  zip_source_free(target);
  if (out.empty()) throw EZipPackageError(KWriteFailed);
  return out;
}

void TZipWriter::SaveToFile(const std::string& AFileName) const {
  FileUtils::WriteFileAtomic(AFileName, SaveToString());
}
