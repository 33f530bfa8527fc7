#include "TestUtil.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "Base/FileUtils.h"

TTempDir::TTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "calvendrix_test_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FPath = tmpl + "/";
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

void TTempDir::Write(const std::string& name, const std::string& data) const {
  std::filesystem::path p(FPath + name);
  std::filesystem::create_directories(p.parent_path());
  FileUtils::WriteFileAtomic(p.string(), data);
}

std::string TTempDir::Read(const std::string& name) const { return FileUtils::ReadFile(FPath + name); }

std::string SourceDir() { return CALVENDRIX_SOURCE_DIR; }
std::string BinDir() { return CALVENDRIX_BIN_DIR; }
std::string CorpusDir() {
  const char* env = std::getenv("CALVENDRIX_CORPUS");
  if (env && *env) return env;
  return SourceDir() + "/../shared/corpus";
}

std::string CorpusMissing() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(CorpusDir() + "/xlsx", ec))
    if (e.path().extension() == ".xlsx") return "";
  return "corpus not found (no workbooks in " + CorpusDir() + "/xlsx): set CALVENDRIX_CORPUS to the corpus folder";
}

std::optional<TTestServer> TestServer(const std::string& AKind) {
  auto get = [&](const char* AKey) { return std::getenv(("CALVENDRIX_TEST_" + AKind + "_" + AKey).c_str()); };
  const char *host = get("HOST"), *port = get("PORT"), *user = get("USER"), *pw = get("PASSWORD"), *db = get("DB");
  if (!host || !port || !user || !pw || !db) return std::nullopt;
  return TTestServer{host, user, pw, db, int32_t(std::atoi(port))};
}

std::chrono::nanoseconds ProcessCpuTime() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

std::string ZipWithoutTimes(std::string AZip) {
  auto u16 = [&](size_t p) { return size_t(uint8_t(AZip[p])) | size_t(uint8_t(AZip[p + 1])) << 8; };
  auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
  const size_t end = AZip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return AZip;
  size_t p = u32(end + 16);
  for (size_t n = u16(end + 10); n > 0 && p + 46 <= AZip.size(); --n) {
    std::fill_n(AZip.begin() + std::ptrdiff_t(p + 12), 4, '\0');
    std::fill_n(AZip.begin() + std::ptrdiff_t(u32(p + 42) + 10), 4, '\0');
    p += 46 + u16(p + 28) + u16(p + 30) + u16(p + 32);
  }
  return AZip;
}
