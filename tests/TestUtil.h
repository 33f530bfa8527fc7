#pragma once
// Helpers shared by the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/AppPaths.h"

// A fresh temporary folder, removed with everything in it when the object goes.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return FPath; }        // with a trailing '/'
  std::string File(const std::string& name) const { return FPath + name; }
  void Write(const std::string& name, const std::string& data) const;
  std::string Read(const std::string& name) const;
  // Process-wide paths pointing at this folder (as if the executable lived here).
  TAppPaths Paths() const { return TAppPaths{FPath}; }

 private:
  std::string FPath;
};

// True in a build with AddressSanitizer or ThreadSanitizer, whose allocators hold freed
// memory back and reserve far more address space: memory measurements mean nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool KUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool KUnderSanitizer = true;
#else
constexpr bool KUnderSanitizer = false;
#endif
#else
constexpr bool KUnderSanitizer = false;
#endif

// The Python that runs the independent readers (openpyxl, python-docx) in tests.
inline constexpr const char* kPython = "/usr/bin/python3";

// Shell commands of the tests: a word quoted for the shell; a command run with its
// output discarded (the status as system() gives it); a command's output (both streams)
// with its status in ARc.
std::string ShellQuote(const std::string& s);
int ShellQuiet(const std::string& ACmd);
std::string CommandOutput(const std::string& ACmd, int& ARc);

// LibreOffice headless, the independent reader that lays reports out and calculates
// their formulas. True when soffice is on the PATH.
bool HaveLibreOffice();
// One start of LibreOffice converting every file of AFiles (absolute paths, at least
// one: given none it would wait for input) to AFilter ("csv", "pdf", a filter with its
// options) into AOutDir, made when missing, with a profile of its own. Returns the
// command's status; its output (both streams) goes to AOutput.
int ConvertWithLibreOffice(const std::vector<std::string>& AFiles, const std::string& AFilter,
                           const std::string& AOutDir, std::string* AOutput = nullptr);

// The names of the entries of a folder (none when it cannot be listed).
std::set<std::string> FilesIn(const std::string& ADir);

// Where the built executable and its files are, and the source tree.
std::string SourceDir();
std::string BinDir();

// The folder of real workbooks (its "xlsx" subfolder holds them): the environment
// variable CALVENDRIX_CORPUS, by default "../shared/corpus" beside the checkout.
std::string CorpusDir();
// "" when the corpus is there, else the one line that says which variable to set.
std::string CorpusMissing();

// A database server of the test command (scripts/test-servers.sh exports
// CALVENDRIX_TEST_<AKind>_HOST, _PORT, _USER, _PASSWORD and _DB): AKind "PG" or
// "MYSQL"; none when the variables are not set.
struct TTestServer {
  std::string Host, User, Password, Database;
  int32_t Port = 0;
};
std::optional<TTestServer> TestServer(const std::string& AKind);

// The longest a test waits for what it polls (a worker's end, a dialog, a server's
// list): far past what any load makes of a wait that passes, which ends as soon as its
// condition holds. Only a fault waits it out.
inline constexpr std::chrono::seconds kWaitBound{60};

// A zip package with its entries' times cleared, the only bytes that follow the clock.
std::string ZipWithoutTimes(std::string AZip);

// Skips the current test when the corpus is absent (a plain clone has none).
#define SKIP_WITHOUT_CORPUS()                      \
  do {                                             \
    const std::string missing_ = CorpusMissing();  \
    if (!missing_.empty()) GTEST_SKIP() << missing_; \
  } while (0)
