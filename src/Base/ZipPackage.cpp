#include "Base/ZipPackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <isa-l/igzip_lib.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <algorithm>

#include "Base/BlockDeflate.h"
#include "Base/FileUtils.h"
#include "Base/ProcessorCount.h"
#include "Base/StrUtils.h"
#include "Base/ZipMisflagged.h"

namespace {

const char* const KNotAPackage = "File is not a valid workbook package.";
const char* const KWriteFailed = "Could not write the workbook package.";
const char* const KTooLarge = "File is too large or not a valid workbook.";
const char* const KBadName = "Workbook package holds an unsafe or duplicate entry name.";
const char* const KDamagedEntry = "Workbook package holds a damaged part: ";
const char* const KTooCompressed = "Workbook package holds a part compressed beyond the allowed ratio: ";

std::atomic<uint64_t> GOpened{0};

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
      FPackageSize(AOther.FPackageSize),
      FLimits(AOther.FLimits),
      FNames(std::move(AOther.FNames)),
      FIndex(std::move(AOther.FIndex)),
      FMisflagged(std::move(AOther.FMisflagged)),
      FTotalRead(AOther.FTotalRead) {
  AOther.FArchive = nullptr;
}

uint64_t TZipReader::OpenedCount() { return GOpened.load(std::memory_order_relaxed); }

TZipLimits PackageLimits(uint64_t AMaxXmlBytes) {
  TZipLimits limits;
  limits.MaxTotalSize = std::max(limits.MaxTotalSize, AMaxXmlBytes);
  limits.MaxEntrySize = std::max(limits.MaxEntrySize, AMaxXmlBytes);
  return limits;
}

TZipReader TZipReader::FromBuffer(std::string AData, const TZipLimits& ALimits) {
  TZipReader r;
  r.FLimits = ALimits;
  r.FBuffer = std::make_unique<std::string>(std::move(AData));
  r.FPackageSize = r.FBuffer->size();
  std::string& buf = *r.FBuffer;
  r.Open(
      [&buf](const std::vector<ZipMisflagged::TMark>* AMarks) -> void* {
        if (AMarks) ZipMisflagged::Clear(buf, *AMarks);  // the bytes are the reader's own
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t* src = zip_source_buffer_create(buf.data(), buf.size(), 0, &err);
        zip_error_fini(&err);
        return src;
      },
      [&buf](uint64_t AAt, void* AOut, size_t ACount) {
        if (AAt > buf.size() || ACount > buf.size() - AAt) return false;
        std::memcpy(AOut, buf.data() + AAt, ACount);
        return true;
      });
  return r;
}

TZipReader TZipReader::OpenFile(const std::string& AFileName, const TZipLimits& ALimits) {
  const int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFileError("Cannot open file: " + AFileName + " (" + std::strerror(errno) + ")", AFileName, errno);
  struct TFd {
    int Fd;
    ~TFd() { ::close(Fd); }
  } own{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw EPackageError(EPackageError::pfNotPackage, KNotAPackage);
  TZipReader r;
  r.FLimits = ALimits;
  r.FPackageSize = uint64_t(st.st_size);
  r.Open(
      [&r, fd](const std::vector<ZipMisflagged::TMark>* AMarks) -> void* {
        // Each source owns a descriptor of its own.
        const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (dup < 0) return nullptr;
        if (AMarks) return ZipMisflagged::PatchedSource(dup, r.FPackageSize, *AMarks);
        FILE* f = ::fdopen(dup, "rb");
        if (!f) {
          ::close(dup);
          return nullptr;
        }
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t* src = zip_source_filep_create(f, 0, -1, &err);  // owns f from here on
        zip_error_fini(&err);
        if (!src) std::fclose(f);
        return src;
      },
      [fd](uint64_t AAt, void* AOut, size_t ACount) { return ZipMisflagged::PReadAll(fd, AAt, AOut, ACount); });
  return r;
}

int TZipReader::TryOpen(void* ASource) {
  auto* src = static_cast<zip_source_t*>(ASource);
  if (!src) return ZIP_ER_INTERNAL;
  zip_error_t err;
  zip_error_init(&err);
  FArchive = zip_open_from_source(src, ZIP_RDONLY, &err);
  const int code = zip_error_code_zip(&err);
  zip_error_fini(&err);
  if (!FArchive) {
    zip_source_free(src);
    return code ? code : ZIP_ER_INTERNAL;
  }
  return 0;
}

void TZipReader::Open(const std::function<void*(const std::vector<ZipMisflagged::TMark>*)>& ASource,
                      const ZipMisflagged::TReadAt& ARead) {
  GOpened.fetch_add(1, std::memory_order_relaxed);
  // The zip library takes an empty source for an empty archive; a package never is.
  if (FPackageSize < 22) throw EPackageError(EPackageError::pfNotPackage, KNotAPackage);
  int code = TryOpen(ASource(nullptr));
  if (code == ZIP_ER_INCONS) {
    // Names marked as UTF-8 that are none make the zip library refuse the archive
    // whole: served with those marks cleared, each costs only its own entry.
    const std::vector<ZipMisflagged::TMark> marks = ZipMisflagged::Find(ARead, FPackageSize);
    if (!marks.empty()) {
      for (const ZipMisflagged::TMark& m : marks) FMisflagged.insert(m.Name);
      code = TryOpen(ASource(&marks));
    }
  }
  if (code != 0) throw EPackageError(EPackageError::pfNotPackage, KNotAPackage);
  ReadNames();
}

void TZipReader::ReadNames() {
  zip_int64_t n = zip_get_num_entries(FArchive, 0);
  if (n < 0) throw EPackageError(EPackageError::pfNotPackage, KNotAPackage);
  if (uint64_t(n) > FLimits.MaxEntryCount) throw EPackageError(EPackageError::pfTooLarge, KTooLarge);
  std::map<std::string, bool> folded;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(FArchive, zip_uint64_t(i), FLimits.CheckNames ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_RAW);
    if (!name) throw EPackageError(EPackageError::pfNotPackage, KNotAPackage);
    std::string s(name);
    if (FLimits.CheckNames) {
      if (!IsSafeEntryName(s)) throw EPackageError(EPackageError::pfBadEntryName, KBadName);
      if (!folded.emplace(StrUtils::LowerCase(s), true).second) throw EPackageError(EPackageError::pfBadEntryName, KBadName);
    } else if (FIndex.count(s)) {
      throw EPackageError(EPackageError::pfBadEntryName, KBadName);
    }
    FNames.push_back(s);
    FIndex.emplace(s, uint64_t(i));
  }
}

bool TZipReader::Has(const std::string& AName) const { return FIndex.count(AName) != 0; }

bool TZipReader::NameFlaggedUtf8(const std::string& AName) const {
  auto it = FIndex.find(AName);
  if (it == FIndex.end()) return false;
  if (FMisflagged.count(AName)) return true;  // marked so, though it is none
  // libzip hands the stored bytes in strict mode only when the UTF-8 flag is set (or
  // the name is ASCII); otherwise it converts from CP437 into a buffer of its own.
  return zip_get_name(FArchive, it->second, ZIP_FL_ENC_STRICT) == zip_get_name(FArchive, it->second, ZIP_FL_ENC_RAW);
}

std::optional<uint64_t> TZipReader::EntrySize(const std::string& AName) const {
  auto it = FIndex.find(AName);
  if (it == FIndex.end()) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(FArchive, it->second, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw EPackageError(EPackageError::pfNotPackage, KNotAPackage);
  return uint64_t(st.size);
}

std::unique_ptr<TZipEntryStream> TZipReader::OpenEntry(const std::string& AName) {
  auto it = FIndex.find(AName);
  if (it == FIndex.end()) return nullptr;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(FArchive, it->second, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw EPackageError(EPackageError::pfNotPackage, KNotAPackage);
  uint64_t size = st.size;
  uint64_t stored = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : size;
  if (size > FLimits.MaxEntrySize || FTotalRead + size > FLimits.MaxTotalSize)
    throw EPackageError(EPackageError::pfTooLarge, KTooLarge);
  if (size > FLimits.RatioFloor && size / (stored ? stored : 1) > FLimits.MaxRatio)
    throw EPackageError(EPackageError::pfTooCompressed, KTooCompressed + AName, AName);
  std::unique_ptr<TZipEntryStream> s(new TZipEntryStream());
  // Encrypted entries and other methods go through the zip library, which refuses
  // what it cannot read.
  const bool deflated = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE &&
                        (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method == ZIP_EM_NONE &&
                        (st.valid & ZIP_STAT_CRC) && (st.valid & ZIP_STAT_COMP_SIZE);
  s->FFile = zip_fopen_index(FArchive, it->second, deflated ? ZIP_FL_COMPRESSED : 0);
  s->FName = AName;
  if (!s->FFile) s->Damaged();
  if (deflated) s->FInflater = std::make_unique<TZipEntryStream::TInflater>(st.crc, stored);
  s->FSize = size;
  FTotalRead += size;
  return s;
}

// The inflate state of one entry and a buffer of its stored bytes.
struct TZipEntryStream::TInflater {
  TInflater(uint32_t ACrc, uint64_t AStored)
      : Crc(ACrc), In(size_t(std::clamp<uint64_t>(AStored, 1, KInflateInput))) {
    isal_inflate_init(&State);
    State.crc_flag = ISAL_GZIP_NO_HDR;  // the CRC-32 of the output, as zip entries keep it
  }
  static constexpr uint64_t KInflateInput = uint64_t(256) << 10;
  inflate_state State;
  uint32_t Crc;  // what the entry's header says
  std::vector<uint8_t> In;
  bool InputEnded = false;
  bool Checked = false;  // the stream's end and CRC were found as promised
};

TZipEntryStream::TZipEntryStream() = default;

void TZipEntryStream::Damaged() const {
  throw EPackageError(EPackageError::pfDamagedEntry, KDamagedEntry + FName, FName);
}

TZipEntryStream::~TZipEntryStream() {
  if (FFile) zip_fclose(FFile);
}

size_t TZipEntryStream::ReadDeflated(char* AData, size_t ASize) {
  TInflater& f = *FInflater;
  inflate_state& z = f.State;
  auto refill = [&] {
    if (z.avail_in > 0 || f.InputEnded) return;
    const zip_int64_t n = zip_fread(FFile, f.In.data(), f.In.size());
    if (n < 0) Damaged();
    f.InputEnded = n == 0;
    z.next_in = f.In.data();
    z.avail_in = uint32_t(n);
  };
  // Inflates into AOut until it is full or the stream ends; what it wrote.
  auto inflateInto = [&](char* AOut, size_t ACount) {
    size_t got = 0;
    while (got < ACount && z.block_state != ISAL_BLOCK_FINISH) {
      refill();
      z.next_out = reinterpret_cast<uint8_t*>(AOut + got);
      z.avail_out = uint32_t(std::min<size_t>(ACount - got, size_t(1) << 30));
      const uint32_t before = z.avail_out, inBefore = z.avail_in;
      if (isal_inflate(&z) != ISAL_DECOMP_OK) Damaged();
      got += before - z.avail_out;
      // No step forward with bytes at hand, or stored bytes that end before the
      // stream does: a damaged or cut entry.
      if (before == z.avail_out && inBefore == z.avail_in && (z.avail_in > 0 || f.InputEnded))
        Damaged();
    }
    return got;
  };
  if (FGot == FSize) {
    if (!f.Checked) {
      // As with the zip library's inflate: a byte more than the header promised means
      // the header lied, and the data must be what its CRC says.
      char extra;
      if (inflateInto(&extra, 1) != 0 || z.crc != f.Crc) Damaged();
      f.Checked = true;
    }
    return 0;
  }
  const size_t want = size_t(std::min<uint64_t>(ASize, FSize - FGot));
  const size_t got = inflateInto(AData, want);
  if (got < want) Damaged();  // fewer bytes than promised
  FGot += got;
  return got;
}

size_t TZipEntryStream::Read(char* AData, size_t ASize) {
  if (FInflater) return ReadDeflated(AData, ASize);
  if (FGot == FSize) {
    // One byte more than the header promised means the header lied: refuse it
    // rather than trust a size that was never checked.
    char extra;
    if (zip_fread(FFile, &extra, 1) != 0) Damaged();
    return 0;
  }
  uint64_t want = std::min<uint64_t>(ASize, FSize - FGot);
  size_t got = 0;
  while (got < want) {
    zip_int64_t r = zip_fread(FFile, AData + got, want - got);
    if (r <= 0) Damaged();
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

// One deflate state per worker, reset for every block it takes.
class TDeflateStream::TBlockDeflater {
 public:
  explicit TBlockDeflater(int ALevel) : FDeflate(ALevel) {}

  // Deflates AIn. A last block ends the stream; every other one ends on a byte
  // boundary without ending it, so that blocks join; a block's matches stay within it.
  void Run(std::string_view AIn, bool ALast, std::string& AOut, uint32_t& ACrc) {
    FDeflate.Run(AIn, ALast, AOut);
    ACrc = ZipCrc32(AIn);
  }

 private:
  TBlockDeflate FDeflate;
};

struct TDeflateStream::TJob {
  std::function<void(std::string&)> Make;  // AddMade: fills Owned before it is deflated
  std::string Owned;  // the input when the stream holds it
  std::string_view In;
  bool Last = false;
  std::string Out;
  uint32_t Crc = 0;
  bool Done = false;
};

unsigned TDeflateStream::AllProcessors() {
  // The caller keeps one processor: it produces the pieces, then helps in Finish.
  return UsableProcessors() - 1;
}

TDeflateStream::TDeflateStream(int ALevel, unsigned AWorkers) : FLevel(ALevel), FMaxWorkers(AWorkers) {}

TDeflateStream::~TDeflateStream() { Stop(); }

void TDeflateStream::Stop() noexcept {
  {
    std::lock_guard<std::mutex> g(FLock);
    FStop = true;
  }
  FWake.notify_all();
  for (auto& t : FWorkers) t.join();
  FWorkers.clear();
}

void TDeflateStream::Add(std::string APiece) {
  if (APiece.empty()) return;
  auto job = std::make_unique<TJob>();
  job->Owned = std::move(APiece);
  job->In = job->Owned;
  Push(std::move(job));
}

// The memory of a deflated piece is kept (a few at most) for the caller's next one.
void TDeflateStream::KeepSpare(std::string&& APiece) {
  if (APiece.capacity() == 0 || FSpare.size() >= 4) return;
  APiece.clear();
  FSpare.push_back(std::move(APiece));
}

std::string TDeflateStream::SpareBuffer() {
  std::string s;
  if (!FSpare.empty()) {
    s = std::move(FSpare.back());
    FSpare.pop_back();
  }
  return s;
}

std::string TDeflateStream::TakeBuffer(size_t ACapacity) {
  std::string s;
  {
    std::lock_guard<std::mutex> g(FLock);
    s = SpareBuffer();
  }
  s.reserve(ACapacity);
  return s;
}

void TDeflateStream::AddMade(std::function<void(std::string&)> AMake) {
  auto job = std::make_unique<TJob>();
  job->Make = std::move(AMake);
  Push(std::move(job));
}

void TDeflateStream::AddView(std::string_view AIn, bool ALast) {
  auto job = std::make_unique<TJob>();
  job->In = AIn;
  job->Last = ALast;
  Push(std::move(job));
}

void TDeflateStream::Push(std::unique_ptr<TJob> AJob) {
  if (FMaxWorkers == 0) {
    // No workers: the caller deflates each piece as it comes.
    if (!FOwnDeflater) FOwnDeflater = std::make_unique<TBlockDeflater>(FLevel);
    if (AJob->Make) {
      AJob->Owned = SpareBuffer();
      AJob->Make(AJob->Owned);
      AJob->Make = nullptr;
      AJob->In = AJob->Owned;
    }
    FOwnDeflater->Run(AJob->In, AJob->Last, AJob->Out, AJob->Crc);
    KeepSpare(std::move(AJob->Owned));
    AJob->Done = true;
    FJobs.push_back(std::move(AJob));
    ++FNextJob;
    ++FDoneCount;
    SpillDone(nullptr);
    return;
  }
  bool more;
  {
    std::lock_guard<std::mutex> g(FLock);
    FJobs.push_back(std::move(AJob));
    // A worker more only when the ones there are all busy: as many as keep pace
    // with the caller, so that a loaded machine is not crowded further.
    more = FJobs.size() - FNextJob > FIdle;
  }
  FWake.notify_one();
  if (more && !FSpawnFailed && FWorkers.size() < FMaxWorkers) {
    try {
      FWorkers.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
      FSpawnFailed = true;  // the threads there are, and Finish, take every piece
    }
  }
  // Pieces come faster than they are deflated: the caller takes some, so that they
  // do not pile up in memory.
  const size_t waitingAtMost = size_t(FMaxWorkers) * 2 + 2;
  std::unique_lock<std::mutex> lk(FLock);
  while (FJobs.size() - FNextJob > waitingAtMost && RunNext(lk, FOwnDeflater)) {
  }
}

bool TDeflateStream::RunNext(std::unique_lock<std::mutex>& ALock, std::unique_ptr<TBlockDeflater>& ADeflater) {
  if (FNextJob >= FJobs.size()) return false;
  TJob& job = *FJobs[FNextJob++];
  if (job.Make) job.Owned = SpareBuffer();
  ALock.unlock();
  std::exception_ptr failure;
  try {
    if (job.Make) {
      job.Make(job.Owned);
      job.In = job.Owned;
    }
    if (!ADeflater) ADeflater = std::make_unique<TBlockDeflater>(FLevel);
    ADeflater->Run(job.In, job.Last, job.Out, job.Crc);
  } catch (...) {
    failure = std::current_exception();
  }
  job.Make = nullptr;
  std::string spent = std::move(job.Owned);
  ALock.lock();
  KeepSpare(std::move(spent));
  if (failure && !FFailure) FFailure = failure;
  job.Done = true;
  ++FDoneCount;
  SpillDone(&ALock);
  FDone.notify_all();
  return true;
}

void TDeflateStream::WorkerLoop() {
  std::unique_ptr<TBlockDeflater> deflater;
  std::unique_lock<std::mutex> lk(FLock);
  for (;;) {
    ++FIdle;
    FWake.wait(lk, [this] { return FStop || FNextJob < FJobs.size(); });
    --FIdle;
    if (FStop) return;  // Finish has run every piece, or the stream is abandoned
    RunNext(lk, deflater);
  }
}

TDeflated TDeflateStream::Finish() {
  if (FJobs.empty() || !FJobs.back()->Last) AddView({}, true);  // an empty last block ends the stream
  {
    // The caller takes pieces too instead of only waiting.
    std::unique_ptr<TBlockDeflater> deflater;
    std::unique_lock<std::mutex> lk(FLock);
    while (RunNext(lk, deflater)) {
    }
    FDone.wait(lk, [this] { return FDoneCount == FJobs.size() && !FSpilling; });
  }
  Stop();
  if (FFailure) std::rethrow_exception(FFailure);
  TDeflated r;
  r.Spilled = FSpill;
  r.Blocks.reserve(FJobs.size() - FSpilledJobs);
  for (auto& j : FJobs) {
    if (!j->Out.empty()) r.Blocks.push_back(std::move(j->Out));
    r.Crc = uint32_t(crc32_combine(r.Crc, j->Crc, z_off_t(j->In.size())));
    r.Size += j->In.size();
    j.reset();
  }
  FJobs.clear();
  return r;
}

TDeflated DeflateParallel(std::string_view AData, int ALevel, unsigned AWorkers) {
  // The caller deflates too, so the stream gets one worker fewer.
  unsigned workers = AWorkers ? AWorkers : UsableProcessors();
  TDeflateStream stream(ALevel, workers - 1);
  const size_t count = std::max<size_t>(1, (AData.size() + KDeflateBlockSize - 1) / KDeflateBlockSize);
  for (size_t i = 0; i < count; ++i) stream.AddView(AData.substr(i * KDeflateBlockSize, KDeflateBlockSize), i + 1 == count);
  return stream.Finish();
}

namespace {
// Deflated output a stream keeps in memory before it goes on in a temporary file: a
// workbook of usual size never makes one.
constexpr uint64_t KSpillFrom = uint64_t(8) << 20;
}  // namespace

std::unique_ptr<TSpilledBytes> TSpilledBytes::Create() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return nullptr;
  // Unnamed and private to this process: report data never lies in a file others see.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = (dir / "calvendrix-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::unlink(name.c_str());
  }
  return std::unique_ptr<TSpilledBytes>(new TSpilledBytes(fd));
}

TSpilledBytes::~TSpilledBytes() { ::close(FFd); }

bool TSpilledBytes::Append(std::string_view AData) {
  for (size_t done = 0; done < AData.size();) {
    const ssize_t n = ::pwrite(FFd, AData.data() + done, AData.size() - done, off_t(FSize + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // what was written past FSize is never read
    done += size_t(n);
  }
  FSize += AData.size();
  return true;
}

void TSpilledBytes::ReadAt(uint64_t AAt, char* AOut, size_t ACount) const {
  for (size_t done = 0; done < ACount;) {
    const ssize_t n = ::pread(FFd, AOut + done, ACount - done, off_t(AAt + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EPackageError(EPackageError::pfWriteFailed, KWriteFailed);
    done += size_t(n);
  }
}

void TDeflateStream::SpillDone(std::unique_lock<std::mutex>* ALock) {
  // One thread writes at a time, in stream order; it takes what others finish
  // meanwhile before it stops.
  if (FSpilling) return;
  FSpilling = true;
  while (!FSpillOff) {
    const size_t from = FSpilledJobs;
    size_t ready = from;
    uint64_t bytes = 0;
    while (ready < FJobs.size() && FJobs[ready]->Done) bytes += FJobs[ready++]->Out.size();
    if (ready == from || (!FSpill && bytes < KSpillFrom)) break;
    std::vector<std::string> outs;
    outs.reserve(ready - from);
    for (size_t k = from; k < ready; ++k) outs.push_back(std::move(FJobs[k]->Out));
    // Megabytes go to the file without the lock: the workers go on meanwhile. Only
    // this thread touches FSpill until FSpilling is cleared.
    if (ALock) ALock->unlock();
    if (!FSpill) FSpill = TSpilledBytes::Create();
    size_t written = 0;
    while (FSpill && written < outs.size() && FSpill->Append(outs[written])) ++written;
    if (ALock) ALock->lock();
    // A file that takes no more (or none at all) leaves the rest in memory behind it.
    for (size_t k = written; k < outs.size(); ++k) FJobs[from + k]->Out = std::move(outs[k]);
    FSpilledJobs = from + written;
    if (written < outs.size()) FSpillOff = true;
  }
  FSpilling = false;
}

uint64_t TDeflated::StoredSize() const {
  uint64_t n = Spilled ? Spilled->Size() : 0;
  for (const std::string& b : Blocks) n += b.size();
  return n;
}

std::string TDeflated::Joined() const {
  std::string s(size_t(Spilled ? Spilled->Size() : 0), '\0');
  if (Spilled) Spilled->ReadAt(0, s.data(), s.size());
  s.reserve(size_t(StoredSize()));
  for (const std::string& b : Blocks) s += b;
  return s;
}

namespace {

// A zip source that hands libzip data that is already deflated: its stat reports the
// method, both sizes and the CRC, so libzip copies the bytes as they are.
struct TDeflatedSource {
  const TDeflated* Data;
  size_t Block = 0, Pos = 0;  // where the next read starts
  time_t MTime;
  zip_error_t Error;
  uint64_t SpillPos = 0;  // within the spilled bytes, read first
};

// The stat of data deflated already: the method, both sizes and the CRC.
zip_int64_t DeflatedStat(void* AData, zip_uint64_t ALen, zip_error_t& AError, uint64_t ASize, uint64_t AStored,
                         uint32_t ACrc, time_t AMTime) {
  if (ALen < sizeof(zip_stat_t)) {
    zip_error_set(&AError, ZIP_ER_INVAL, 0);
    return -1;
  }
  auto* st = static_cast<zip_stat_t*>(AData);
  zip_stat_init(st);
  st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME |
              ZIP_STAT_ENCRYPTION_METHOD;
  st->size = ASize;
  st->comp_size = AStored;
  st->comp_method = ZIP_CM_DEFLATE;
  st->encryption_method = ZIP_EM_NONE;
  st->crc = ACrc;
  st->mtime = AMTime;
  return sizeof(zip_stat_t);
}

zip_int64_t DeflatedSourceCallback(void* AUser, void* AData, zip_uint64_t ALen, zip_source_cmd_t ACmd) {
  auto* src = static_cast<TDeflatedSource*>(AUser);
  switch (ACmd) {
    case ZIP_SOURCE_OPEN:
      src->Block = src->Pos = 0;
      src->SpillPos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (const TSpilledBytes* spill = src->Data->Spilled.get(); spill && src->SpillPos < spill->Size()) {
        const size_t take = size_t(std::min<uint64_t>(ALen, spill->Size() - src->SpillPos));
        try {
          spill->ReadAt(src->SpillPos, static_cast<char*>(AData), take);
        } catch (const std::exception&) {
          zip_error_set(&src->Error, ZIP_ER_READ, errno);
          return -1;
        }
        src->SpillPos += take;
        return zip_int64_t(take);
      }
      const std::vector<std::string>& blocks = src->Data->Blocks;
      char* out = static_cast<char*>(AData);
      zip_uint64_t n = 0;
      while (n < ALen && src->Block < blocks.size()) {
        const std::string& b = blocks[src->Block];
        const size_t take = size_t(std::min<zip_uint64_t>(ALen - n, b.size() - src->Pos));
        std::memcpy(out + n, b.data() + src->Pos, take);
        n += take;
        src->Pos += take;
        if (src->Pos == b.size()) {
          ++src->Block;
          src->Pos = 0;
        }
      }
      return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT:
      return DeflatedStat(AData, ALen, src->Error, src->Data->Size, src->Data->StoredSize(), src->Data->Crc, src->MTime);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&src->Error, AData, ALen);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&src->Error);
      delete src;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
      zip_error_set(&src->Error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Data deflated whole into one block that ends the stream, at level 6.
TDeflated DeflateWhole(std::string_view AData) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw EPackageError(EPackageError::pfWriteFailed, KWriteFailed);
  std::string out(deflateBound(&z, uLong(AData.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  z.avail_in = uInt(AData.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw EPackageError(EPackageError::pfWriteFailed, KWriteFailed);
  TDeflated r;
  r.Blocks.push_back(std::move(out));
  r.Crc = uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(AData.data()), AData.size()));
  r.Size = AData.size();
  return r;
}

// A file deflated when libzip first asks for it and dropped once libzip has read it, so
// that the files of a package are in memory one at a time. Sizes and CRC stay for the
// stat libzip makes after reading; a second read deflates the file again.
struct TFileSource {
  std::string Path;
  std::exception_ptr* Failure;  // the writer's: an exception never crosses libzip
  TDeflated Data;
  bool Ready = false;  // Data holds the deflated blocks
  bool Known = false;  // the sizes below are those of the file's last deflate
  uint64_t Stored = 0;
  TDeflatedSource Reader{nullptr, 0, 0, 0, {}, 0};
  const std::function<void(uint64_t)>* Progress = nullptr;  // the writer's, with its count
  uint64_t* Done = nullptr;

  void Deflate() {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFileError("Cannot open file: " + Path + " (" + std::strerror(errno) + ")");
    try {
      struct stat st;
      const bool small = ::fstat(fd, &st) == 0 && st.st_size >= 0 && uint64_t(st.st_size) < KDeflateBlockSize;
      if (small) {
        // Deflated whole, without a stream's workers and buffers: a package of many
        // small files must not pay for them per file.
        std::string data;
        data.reserve(size_t(st.st_size) + 1);
        for (std::string piece; ReadPiece(fd, piece, size_t(st.st_size) + 1) > 0;) data += piece;
        Report(data.size());
        Data = DeflateWhole(data);
      } else {
        TDeflateStream stream(6, TDeflateStream::AllProcessors());
        for (;;) {
          std::string piece = stream.TakeBuffer(KDeflateBlockSize);
          const size_t got = ReadPiece(fd, piece, KDeflateBlockSize);
          if (got == 0) break;
          stream.Add(std::move(piece));
          Report(got);
        }
        Data = stream.Finish();
      }
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    Stored = Data.StoredSize();
    Ready = Known = true;
  }

  void Report(uint64_t ABytes) {
    if (!Progress || !*Progress) return;
    *Done += ABytes;
    (*Progress)(*Done);
  }

  // Up to ASize bytes of the file into APiece (replacing what it held); 0 at the end.
  size_t ReadPiece(int AFd, std::string& APiece, size_t ASize) const {
    APiece.resize(ASize);
    size_t got = 0;
    while (got < ASize) {
      const ssize_t n = ::read(AFd, APiece.data() + got, ASize - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EFileError("Cannot read file: " + Path + " (" + std::strerror(errno) + ")");
      if (n == 0) break;
      got += size_t(n);
    }
    APiece.resize(got);
    return got;
  }
};

zip_int64_t FileSourceCallback(void* AUser, void* AData, zip_uint64_t ALen, zip_source_cmd_t ACmd) {
  auto* src = static_cast<TFileSource*>(AUser);
  auto prepare = [src]() -> bool {
    if (src->Ready) return true;
    try {
      src->Deflate();
      return true;
    } catch (...) {
      if (!*src->Failure) *src->Failure = std::current_exception();
      zip_error_set(&src->Reader.Error, ZIP_ER_READ, EIO);
      return false;
    }
  };
  switch (ACmd) {
    case ZIP_SOURCE_STAT:
      if (!src->Known && !prepare()) return -1;
      return DeflatedStat(AData, ALen, src->Reader.Error, src->Data.Size, src->Stored, src->Data.Crc, src->Reader.MTime);
    case ZIP_SOURCE_OPEN:
      if (!prepare()) return -1;
      src->Reader.Data = &src->Data;
      return DeflatedSourceCallback(&src->Reader, AData, ALen, ACmd);
    case ZIP_SOURCE_READ:
      return DeflatedSourceCallback(&src->Reader, AData, ALen, ACmd);
    case ZIP_SOURCE_CLOSE:
      // libzip has what it needs; the sizes stay for a later stat.
      src->Data.Blocks = std::vector<std::string>();
      src->Data.Spilled.reset();
      src->Ready = false;
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&src->Reader.Error, AData, ALen);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&src->Reader.Error);
      delete src;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
      zip_error_set(&src->Reader.Error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

void TZipWriter::Add(const std::string& AName, std::string AData) {
  FEntries.push_back({AName, std::move(AData), std::nullopt, std::string()});
}

void TZipWriter::AddDeflated(const std::string& AName, TDeflated AData) {
  FEntries.push_back({AName, std::string(), std::move(AData), std::string()});
}

void TZipWriter::AddFile(const std::string& AName, const std::string& APath) {
  FEntries.push_back({AName, std::string(), std::nullopt, APath});
}

namespace {

// A zip target that writes into an open file, seeking back where libzip mends an
// entry's header. The archive is new: there is nothing to read.
struct TFileTarget {
  int Fd;
  zip_error_t Error;
};

zip_int64_t FileTargetCallback(void* AUser, void* AData, zip_uint64_t ALen, zip_source_cmd_t ACmd) {
  auto* t = static_cast<TFileTarget*>(AUser);
  switch (ACmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
          ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
          ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
          ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT:
      // No archive there yet: libzip starts a new one.
      zip_error_set(&t->Error, ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:  // the caller drops the temporary file
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_TELL:
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
      if (::lseek(t->Fd, 0, SEEK_SET) < 0 || ::ftruncate(t->Fd, 0) != 0) {
        zip_error_set(&t->Error, ZIP_ER_WRITE, errno);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_WRITE: {
      const char* p = static_cast<const char*>(AData);
      for (zip_uint64_t left = ALen; left > 0;) {
        ssize_t n = ::write(t->Fd, p, size_t(left));
        if (n < 0) {
          if (errno == EINTR) continue;
          zip_error_set(&t->Error, ZIP_ER_WRITE, errno);
          return -1;
        }
        p += n;
        left -= zip_uint64_t(n);
      }
      return zip_int64_t(ALen);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, AData, ALen, &t->Error);
      if (!args) return -1;
      if (::lseek(t->Fd, off_t(args->offset), args->whence) < 0) {
        zip_error_set(&t->Error, ZIP_ER_SEEK, errno);
        return -1;
      }
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      off_t at = ::lseek(t->Fd, 0, SEEK_CUR);
      if (at < 0) zip_error_set(&t->Error, ZIP_ER_TELL, errno);
      return at;
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&t->Error, AData, ALen);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&t->Error);
      delete t;
      return 0;
    default:
      zip_error_set(&t->Error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

std::string TZipWriter::SaveToString() const {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_error_fini(&err);
  if (!target) throw EPackageError(EPackageError::pfWriteFailed, KWriteFailed);
  try {
    WriteEntries(target, ZIP_TRUNCATE);
  } catch (...) {
    zip_source_free(target);
    throw;
  }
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
  if (out.empty()) throw EPackageError(EPackageError::pfWriteFailed, KWriteFailed);
  return out;
}

void TZipWriter::WriteEntries(zip_source_t* ATarget, int AFlags) const {
  zip_error_t err;
  zip_error_init(&err);
  zip_t* za = zip_open_from_source(ATarget, AFlags, &err);
  zip_error_fini(&err);
  if (!za) throw EPackageError(EPackageError::pfWriteFailed, KWriteFailed);
  zip_source_keep(ATarget);
  // Large entries are deflated here on all processors (or came deflated); libzip then
  // only copies their bytes. They must live until zip_close has written them.
  std::vector<TDeflated> deflated;
  deflated.reserve(FEntries.size());
  std::exception_ptr fileFailure;
  uint64_t filesDone = 0;
  try {
    time_t now = time(nullptr);
    for (const TEntry& e : FEntries) {
      const std::string& data = e.Data;
      zip_source_t* s = nullptr;
      bool raw = e.Deflated || data.size() > KDeflateBlockSize || !e.Path.empty();
      if (!e.Path.empty()) {
        auto* ctx = new TFileSource{e.Path, &fileFailure, {}, false, false, 0, {nullptr, 0, 0, now, {}, 0}};
        ctx->Progress = &FProgress;
        ctx->Done = &filesDone;
        zip_error_init(&ctx->Reader.Error);
        s = zip_source_function(za, FileSourceCallback, ctx);
        if (!s) {
          zip_error_fini(&ctx->Reader.Error);
          delete ctx;
        }
      } else if (raw) {
        const TDeflated* d = e.Deflated ? &*e.Deflated : &deflated.emplace_back(DeflateParallel(data, 6));
        auto* ctx = new TDeflatedSource{d, 0, 0, now, {}, 0};
        zip_error_init(&ctx->Error);
        s = zip_source_function(za, DeflatedSourceCallback, ctx);
        if (!s) {
          zip_error_fini(&ctx->Error);
          delete ctx;
        }
      } else {
        s = zip_source_buffer(za, data.data(), data.size(), 0);
      }
      if (!s) throw EPackageError(EPackageError::pfWriteFailed, KWriteFailed);
      zip_int64_t idx = zip_file_add(za, e.Name.c_str(), s, ZIP_FL_ENC_UTF_8);
      if (idx < 0) {
        zip_source_free(s);
        throw EPackageError(EPackageError::pfWriteFailed, KWriteFailed);
      }
      // A deflated source keeps the default method, so libzip takes its bytes as they
      // are instead of compressing them again.
      if (!raw && zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, 6) != 0)
        throw EPackageError(EPackageError::pfWriteFailed, KWriteFailed);
    }
    if (zip_close(za) != 0) {
      if (fileFailure) std::rethrow_exception(fileFailure);
      // A write the system refused (a full disk): its reason, for the file's writer.
      zip_error_t* ze = zip_get_error(za);
      if (zip_error_system_type(ze) == ZIP_ET_SYS && zip_error_code_system(ze) != 0)
        throw std::system_error(zip_error_code_system(ze), std::generic_category());
      throw EPackageError(EPackageError::pfWriteFailed, KWriteFailed);
    }
  } catch (...) {
    zip_discard(za);
    throw;
  }
}

void TZipWriter::SaveToFile(const std::string& AFileName, unsigned AMode,
                            const std::function<void()>& ABeforeReplace) const {
  const std::string staged = FileUtils::StageFile(AFileName, [this](int AFd) {
    zip_error_t err;
    zip_error_init(&err);
    auto* ctx = new TFileTarget{AFd, {}};
    zip_error_init(&ctx->Error);
    zip_source_t* target = zip_source_function_create(FileTargetCallback, ctx, &err);
    zip_error_fini(&err);
    if (!target) {
      zip_error_fini(&ctx->Error);
      delete ctx;
      throw EPackageError(EPackageError::pfWriteFailed, KWriteFailed);
    }
    try {
      WriteEntries(target, ZIP_CREATE | ZIP_TRUNCATE);
    } catch (const std::system_error& e) {
      zip_source_free(target);
      return e.code().value();  // the file's error names the file and the reason
    } catch (...) {
      zip_source_free(target);
      throw;
    }
    zip_source_free(target);
    return 0;
  }, mode_t(AMode), true);
  // Whole and on the disk: the last moment at which the caller may still stop it.
  if (ABeforeReplace) {
    try {
      ABeforeReplace();
    } catch (...) {
      ::unlink(staged.c_str());
      throw;
    }
  }
  FileUtils::CommitStagedFile(staged, AFileName);
}
