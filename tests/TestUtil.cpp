/*
 * Implements the shared test helpers: temporary folders, shell commands, the LibreOffice
 * conversion, paths and database servers taken from the build and the environment, and a zip
 * normaliser. TTempDir creates its folder in the constructor and deletes it in the destructor, and
 * its Write and Read resolve names relative to that folder. ShellQuote lets ConvertWithLibreOffice
 * put paths with spaces or quotes into the one command line that CommandOutput hands to the shell.
 * ConvertWithLibreOffice also uses a TTempDir as the converter's home and profile, so both vanish
 * when it returns.
 */
#include "TestUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "Base/FileUtils.h"

TTempDir::TTempDir() {
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700, which is
  // why the template is a mutable std::string and not a literal.
  std::string tmpl = (std::filesystem::temp_directory_path() / "calvendrix_test_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // The trailing slash lets File, Write and Read append a name with no separator.
  FPath = tmpl + "/";
}

TTempDir::~TTempDir() {
  // The error_code overload keeps remove_all from throwing inside a destructor; a folder that
  // cannot be removed is left behind without notice.
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

void TTempDir::Write(const std::string& name, const std::string& data) const {
  std::filesystem::path p(FPath + name);
  // Names may hold subfolders, as in the profile path written below, so the parent folders are
  // created first.
  std::filesystem::create_directories(p.parent_path());
  FileUtils::WriteFileAtomic(p.string(), data);
}

std::string TTempDir::Read(const std::string& name) const { return FileUtils::ReadFile(FPath + name); }

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the run, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int ShellQuiet(const std::string& ACmd) { return std::system((ACmd + " > /dev/null 2>&1").c_str()); }

std::string CommandOutput(const std::string& ACmd, int& ARc) {
  std::string out;
  // ARc stays -1 when popen fails, and the empty output is returned.
  ARc = -1;
  FILE* p = ::popen((ACmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // pclose gives the wait status, not the bare exit code, so callers can only rely on 0 meaning
  // success.
  ARc = ::pclose(p);
  return out;
}

bool HaveLibreOffice() { return ShellQuiet("command -v soffice") == 0; }

int ConvertWithLibreOffice(const std::vector<std::string>& AFiles, const std::string& AFilter,
                           const std::string& AOutDir, std::string* AOutput) {
  // Fails at once with -1, the same value a failed popen leaves, and puts the reason in AOutput
  // when one is asked for.
  if (AFiles.empty()) {
    if (AOutput) *AOutput = "no file to convert";
    return -1;
  }
  std::filesystem::create_directories(AOutDir);
  // A profile of its own (HOME points there too, so that nothing lands in the user's
  // folders). It starts out saying that this version has run before: otherwise each
  // start of a profile that never ran the desktop (no headless conversion does) counts
  // as the first after an upgrade and runs the graphics self-tests, most of ten seconds.
  TTempDir home;
  home.Write("profile/user/registrymodifications.xcu",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
             "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
             "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
             "oor:op=\"fuse\"><value>999.9</value></prop></item>\n"
             "</oor:items>\n");
  // The bound only keeps a converter that hangs from holding the run.
  std::string cmd = "cd " + ShellQuote(home.Path()) + " && HOME=" + ShellQuote(home.Path()) + " timeout 600 soffice " +
                    ShellQuote("-env:UserInstallation=file://" + home.Path() + "profile") +
                    " --headless --norestore --convert-to " + ShellQuote(AFilter) + " --outdir " + ShellQuote(AOutDir);
  // All files go into one command, so a single soffice start converts them all; each path is
  // quoted on its own.
  for (const std::string& f : AFiles) cmd += " " + ShellQuote(f);
  int rc = -1;
  // The TTempDir home lives until this function returns and pclose waits for soffice, so the
  // profile is removed only after the converter has exited.
  std::string out = CommandOutput(cmd, rc);
  if (AOutput) *AOutput = std::move(out);
  return rc;
}

std::set<std::string> FilesIn(const std::string& ADir) {
  std::set<std::string> names;
  std::error_code ec;
  // On an error the iterator equals the end, so a missing or unreadable folder gives an empty set
  // instead of an exception; only each entry's last path component is kept.
  for (const auto& e : std::filesystem::directory_iterator(ADir, ec)) names.insert(e.path().filename().string());
  return names;
}

std::string SourceDir() { return CALVENDRIX_SOURCE_DIR; }
std::string BinDir() { return CALVENDRIX_BIN_DIR; }
std::string CorpusDir() {
  const char* env = std::getenv("CALVENDRIX_CORPUS");
  // An empty variable counts as unset and falls back to the folder beside the source tree.
  if (env && *env) return env;
  return SourceDir() + "/../shared/corpus";
}

std::string CorpusMissing() {
  std::error_code ec;
  // A missing folder sets ec and skips the loop; the first .xlsx entry is enough to count the
  // corpus as present.
  for (const auto& e : std::filesystem::directory_iterator(CorpusDir() + "/xlsx", ec))
    if (e.path().extension() == ".xlsx") return "";
  return "corpus not found (no workbooks in " + CorpusDir() + "/xlsx): set CALVENDRIX_CORPUS to the corpus folder";
}

std::optional<TTestServer> TestServer(const std::string& AKind) {
  auto get = [&](const char* AKey) { return std::getenv(("CALVENDRIX_TEST_" + AKind + "_" + AKey).c_str()); };
  const char *host = get("HOST"), *port = get("PORT"), *user = get("USER"), *pw = get("PASSWORD"), *db = get("DB");
  // All five variables must be set; any one missing means no server.
  if (!host || !port || !user || !pw || !db) return std::nullopt;
  // atoi turns a non-numeric port into 0 instead of failing.
  return TTestServer{host, user, pw, db, int32_t(std::atoi(port))};
}

std::string ZipWithoutTimes(std::string AZip) {
  // Little-endian readers of the zip format's 2- and 4-byte fields at byte offsets into the
  // package.
  auto u16 = [&](size_t p) { return size_t(uint8_t(AZip[p])) | size_t(uint8_t(AZip[p + 1])) << 8; };
  auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
  // Searches from the end for the end-of-central-directory record; data without one is returned
  // unchanged.
  const size_t end = AZip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return AZip;
  // Byte 16 of that record holds the offset of the central directory and byte 10 the total number
  // of entries.
  size_t p = u32(end + 16);
  // The loop also stops when a 46-byte central header would run past the data.
  for (size_t n = u16(end + 10); n > 0 && p + 46 <= AZip.size(); --n) {
    // Clears the four time and date bytes at offset 12 of the central header, then, through the
    // local header offset stored at byte 42, the same four bytes at offset 10 of the entry's local
    // header.
    std::fill_n(AZip.begin() + std::ptrdiff_t(p + 12), 4, '\0');
    std::fill_n(AZip.begin() + std::ptrdiff_t(u32(p + 42) + 10), 4, '\0');
    // The next central header follows the 46 fixed bytes plus the name, extra field and comment,
    // whose lengths sit at offsets 28, 30 and 32: a 10-byte name with no extra field or comment
    // moves p by 56.
    p += 46 + u16(p + 28) + u16(p + 30) + u16(p + 32);
  }
  return AZip;
}
