// The two logs of a spreadsheet run: the trace of its steps and the line of its latest
// failure. Neither ever fails a run.
#include "Engine/ReportRun.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <filesystem>

#include "Base/FileUtils.h"
#include "Base/FormatText.h"
#include "Base/StrUtils.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kClockPattern = "hh:nn:ss.zzz";

// The output folder, made when missing; the system temporary folder when it cannot be.
std::string TraceFolder(const TRunEnv& AEnv) {
  std::error_code ec;
  const std::string out = AEnv.Paths.OutputDir();
  fs::create_directories(out, ec);
  if (fs::is_directory(out, ec)) return out;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? std::string("/tmp") : tmp.string();
}

// A new file of that name, or with "_2", "_3", ... before the extension; never one that
// exists already, never through a symbolic link.
std::FILE* CreateExclusive(const std::string& AStem, const std::string& AExt, std::string& APath) {
  for (int n = 1; n < 100; ++n) {
    std::string path = AStem + (n == 1 ? "" : "_" + StrUtils::IntToStr(n)) + AExt;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
      ::close(fd);
      return nullptr;
    }
    APath = std::move(path);
    return f;
  }
  return nullptr;
}

}  // namespace

TReportTrace::TReportTrace(const TRunEnv& AEnv) : FEnv(AEnv) {
  const std::string stem =
      TraceFolder(AEnv) + "/debug_" + DateUtils::FormatDateTime("yyyymmdd_hhnnss_zzz", AEnv.Now());
  FFile = CreateExclusive(stem, ".log", FPath);
}

TReportTrace::~TReportTrace() { Close(); }

void TReportTrace::Line(const std::string& AText) {
  if (FEnv.Trace) FEnv.Trace(AText);
  if (!FFile) return;
  std::fwrite(AText.data(), 1, AText.size(), FFile);
  std::fputc('\n', FFile);
}

void TReportTrace::Timed(const std::string& AText) {
  Line(AText + " " + DateUtils::FormatDateTime(kClockPattern, FEnv.Now()));
}

void TReportTrace::Close() {
  if (FFile) std::fclose(FFile);
  FFile = nullptr;
}

void WriteEngineErrLog(const TRunEnv& AEnv, const std::string& AClassName, const std::string& AMessage) {
  // One line: the message's own line breaks become blanks.
  std::string msg = StrUtils::ReplaceAll(StrUtils::ReplaceAll(AMessage, "\r\n", " "), "\n", " ");
  std::string line = FormatText("[%s] report FAILED exception=%s msg=%s",
                                {DateUtils::FormatDateTime(kClockPattern, AEnv.Now()), AClassName, msg});
  try {
    std::error_code ec;
    fs::create_directories(AEnv.Paths.OutputDir(), ec);
    FileUtils::WritePrivateFileAtomic(AEnv.Paths.OutputDir() + "/engine_err.log", line + "\n");
  } catch (const std::exception&) {
    // The log is a diagnostic; the failure itself still reaches the user.
  }
}
