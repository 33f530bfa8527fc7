#pragma once
// Zip packages (.xlsx, and the backup archive) read and written in memory, or streamed
// from and to files where they may be large. Nothing is ever unpacked to disk here.
// Reading checks every entry name and caps what it inflates, so a hostile package gives
// a clear error instead of a huge allocation or a stray path.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include "Base/Errors.h"
#include "Base/ZipMisflagged.h"

struct TZipLimits {
  uint64_t MaxEntryCount = 100000;
  uint64_t MaxTotalSize = uint64_t(1) << 30;      // sum of inflated sizes read
  uint64_t MaxEntrySize = uint64_t(512) << 20;    // one inflated entry
  // Inflated / stored size, checked for entries above RatioFloor bytes: real
  // spreadsheet parts stay well below this, deflate bombs go far above it.
  uint64_t MaxRatio = 500;
  uint64_t RatioFloor = uint64_t(1) << 20;
  // False: names are taken as they stand, unchecked and with their stored bytes (no
  // guessed code page; exact duplicates are still refused), for a caller that reads
  // only entries whose names it checked itself.
  bool CheckNames = true;
};

// The limits of a package whose parts may inflate to AMaxXmlBytes of XML: what the
// workbook reader allows, so that every reader of one template allows the same.
TZipLimits PackageLimits(uint64_t AMaxXmlBytes);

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
  struct TInflater;
  TZipEntryStream();
  // A deflated entry's stored bytes come from the zip library as they are and are
  // inflated here (ISA-L's inflate, about twice as fast as zlib's), its CRC checked at
  // the end; other entries the zip library inflates and checks itself.
  size_t ReadDeflated(char* AData, size_t ASize);
  // Raises the entry's damage (a wrong checksum, cut short, unreadable), naming it.
  [[noreturn]] void Damaged() const;
  struct zip_file* FFile = nullptr;
  std::string FName;
  std::unique_ptr<TInflater> FInflater;  // null: the zip library inflates
  uint64_t FSize = 0;
  uint64_t FGot = 0;
};

class TZipReader {
 public:
  // Opens a package where it lies: entries are read from the file as they are inflated,
  // so a file is never read whole nor copied. A file that cannot be opened raises
  // EFileError naming it; anything else that is no package EPackageError. Every entry
  // name is checked at once (unless the limits say otherwise); duplicates (also by
  // ASCII case) are refused. Names marked as UTF-8 that are none cost only their own
  // entries.
  static TZipReader OpenFile(const std::string& AFileName, const TZipLimits& ALimits = {});
  // The same from bytes held by the reader, with the same checks, repair and faults.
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
  // Packages this process has opened so far (a test counts the opens of a run).
  static uint64_t OpenedCount();
  // The size of the package itself (its stored bytes).
  uint64_t PackageSize() const { return FPackageSize; }
  // True when the entry's name carries the zip UTF-8 flag, or is plain ASCII; false for
  // a name stored in some code page, and for an absent entry. Names that carry the flag
  // without being UTF-8 answer true here, so that a reader tells them apart from code
  // page names.
  bool NameFlaggedUtf8(const std::string& AName) const;

 private:
  TZipReader() = default;
  // The one way a package opens: ASource makes the zip library's source (null marks:
  // as it stands; else with those marks cleared), ARead reads its raw bytes.
  void Open(const std::function<void*(const std::vector<ZipMisflagged::TMark>*)>& ASource,
            const ZipMisflagged::TReadAt& ARead);
  // Opens the archive from the source (freed on failure): 0, or the zip library's error.
  int TryOpen(void* ASource);
  void ReadNames();
  struct zip* FArchive = nullptr;
  std::unique_ptr<std::string> FBuffer;  // on the heap: the archive points into it
  uint64_t FPackageSize = 0;
  TZipLimits FLimits;
  std::vector<std::string> FNames;
  std::map<std::string, uint64_t> FIndex;
  std::set<std::string> FMisflagged;  // names marked as UTF-8 that are none
  uint64_t FTotalRead = 0;
};

// The first bytes of a large deflate stream, kept in an unnamed temporary file as they
// are made rather than in memory until the package is written.
class TSpilledBytes {
 public:
  // Null when no temporary file can be had (the bytes then stay in memory).
  static std::unique_ptr<TSpilledBytes> Create();
  ~TSpilledBytes();
  TSpilledBytes(const TSpilledBytes&) = delete;
  TSpilledBytes& operator=(const TSpilledBytes&) = delete;
  // False when the file takes no more (a full disk): nothing of AData counts then.
  bool Append(std::string_view AData);
  // ACount bytes from AAt on; raises EPackageError when they cannot be read.
  void ReadAt(uint64_t AAt, char* AOut, size_t ACount) const;
  uint64_t Size() const { return FSize; }

 private:
  explicit TSpilledBytes(int AFd) : FFd(AFd) {}
  int FFd;
  uint64_t FSize = 0;
};

// A raw deflate stream (no zlib or gzip wrapper) with the CRC-32 and the size of the
// data it holds. The stream is the spilled bytes, then the blocks one after the other:
// they stay apart, as joining them would copy all of it once more.
struct TDeflated {
  std::shared_ptr<TSpilledBytes> Spilled;  // the stream's first bytes; Blocks follow them
  std::vector<std::string> Blocks;
  uint32_t Crc = 0;
  uint64_t Size = 0;
  uint64_t StoredSize() const;
  std::string Joined() const;
};

// Parallel deflate of data that arrives in pieces: each piece is one block, deflated
// on a worker thread while the caller produces the next (TBlockDeflate) and ended on
// a byte boundary, so that the blocks join into one ordinary deflate stream. The
// output depends on the pieces, not on the number of workers. Pieces of about
// KDeflateBlockSize keep the output within a fraction of a percent of one
// single-threaded stream.
constexpr size_t KDeflateBlockSize = size_t(1) << 20;

class TDeflateStream {
 public:
  // AWorkers: threads at most that deflate beside the caller (0: the caller deflates
  // each piece as it is added); they start as the pieces outpace the ones running.
  // AllProcessors() leaves the caller one usable processor.
  explicit TDeflateStream(int ALevel = 6, unsigned AWorkers = AllProcessors());
  ~TDeflateStream();  // an unfinished stream stops its workers and is dropped
  TDeflateStream(const TDeflateStream&) = delete;
  TDeflateStream& operator=(const TDeflateStream&) = delete;

  static unsigned AllProcessors();
  // When more pieces wait than the workers can take soon, the caller deflates one
  // itself before it goes on: the pieces waiting stay few, whatever the pace.
  void Add(std::string APiece);
  // A piece made where it is deflated: AMake fills the string it is given (empty, its
  // memory perhaps that of a piece before) on the worker that then deflates it, so
  // that the pieces of a part are made side by side, each in memory only while it is
  // deflated. AMake must not throw but for a failure, which Finish raises; it and what
  // it reads live until Finish.
  void AddMade(std::function<void(std::string&)> AMake);
  // An empty string for the next piece, reusing the memory of a piece already
  // deflated when there is one (fresh memory costs page faults on every block).
  std::string TakeBuffer(size_t ACapacity);
  // Waits for every piece (the caller deflates waiting ones itself), ends the stream
  // and returns it. Errors of any worker are raised here.
  TDeflated Finish();

 private:
  class TBlockDeflater;
  struct TJob;
  friend TDeflated DeflateParallel(std::string_view, int, unsigned);
  // A piece the caller keeps alive until Finish.
  void AddView(std::string_view AIn, bool ALast);
  void Push(std::unique_ptr<TJob> AJob);
  std::string SpareBuffer();  // with FLock held once workers run
  void KeepSpare(std::string&& APiece);  // with FLock held once workers run
  // With FLock held (ALock, null without workers), which it gives up while it writes.
  void SpillDone(std::unique_lock<std::mutex>* ALock);
  bool RunNext(std::unique_lock<std::mutex>& ALock, std::unique_ptr<TBlockDeflater>& ADeflater);
  void WorkerLoop();
  void Stop() noexcept;

  int FLevel;
  unsigned FMaxWorkers;
  bool FSpawnFailed = false;
  std::unique_ptr<TBlockDeflater> FOwnDeflater;
  std::mutex FLock;  // guards the fields below once workers run
  std::condition_variable FWake, FDone;
  std::vector<std::unique_ptr<TJob>> FJobs;
  std::vector<std::string> FSpare;  // memory of deflated pieces, for TakeBuffer
  // Output of the pieces before FSpilledJobs is in FSpill, once there is enough of it.
  std::shared_ptr<TSpilledBytes> FSpill;
  size_t FSpilledJobs = 0;
  bool FSpillOff = false;
  bool FSpilling = false;  // a thread writes to FSpill; Finish waits for it
  size_t FNextJob = 0, FDoneCount = 0, FIdle = 0;
  bool FStop = false;
  std::exception_ptr FFailure;
  std::vector<std::thread> FWorkers;
};

// The whole data at once, cut into blocks of KDeflateBlockSize, on AWorkers threads
// counting the caller (0: every usable processor).
TDeflated DeflateParallel(std::string_view AData, int ALevel = 6, unsigned AWorkers = 0);

// Collects entries in the order they are added and writes one deflated package
// (level 6) into memory. Entries larger than one deflate block are compressed by
// DeflateParallel; smaller ones by the zip library itself.
class TZipWriter {
 public:
  void Add(const std::string& AName, std::string AData);
  // An entry deflated already (a finished TDeflateStream).
  void AddDeflated(const std::string& AName, TDeflated AData);
  // An entry read from a file while the package is written, deflated on all processors
  // one file at a time: only that file's deflated form is in memory, never its data
  // whole. A file that cannot be read raises its EFileError from the save.
  void AddFile(const std::string& AName, const std::string& APath);
  std::string SaveToString() const;
  // Called with the bytes of AddFile's files read so far, after each block of them;
  // it may throw to stop the save, which then raises that and leaves no file.
  void SetProgress(std::function<void(uint64_t ADone)> AProgress) { FProgress = std::move(AProgress); }
  // Written to a temporary file beside AFileName (with mode AMode) and renamed over it;
  // the package goes straight into the file, never whole into memory. ABeforeReplace,
  // when given, runs once the package is whole, before it replaces AFileName: what it
  // throws leaves no file, and an old one as it was.
  void SaveToFile(const std::string& AFileName, unsigned AMode = 0644,
                  const std::function<void()>& ABeforeReplace = {}) const;

 private:
  // Writes every entry into ATarget, which stays the caller's to free.
  void WriteEntries(struct zip_source* ATarget, int AFlags) const;
  struct TEntry {
    std::string Name;
    std::string Data;
    std::optional<TDeflated> Deflated;
    std::string Path;  // AddFile: the file to read
  };
  std::vector<TEntry> FEntries;
  std::function<void(uint64_t)> FProgress;
};
