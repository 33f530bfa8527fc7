// The backup archive's reader on arbitrary input: as a whole archive, or as its parts
// in an otherwise sound archive, where the zip layer lets everything through to what
// reads it: "config.xml", the alias part and the entry names (one a line), cut from
// the input at its first two 0x01 bytes; each named entry holds its own name. Every
// template the archive offers is then extracted, capped small.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "Base/AppPaths.h"
#include "Base/ZipPackage.h"
#include "Engine/BackupArchive.h"

namespace {

// A folder of this process's own for the archive and what is extracted from it (in
// TMPDIR, removed at the end); the program's paths point there, so the password key
// is the built-in one.
struct TWorkDir {
  std::string Path;
  TWorkDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz_backup_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    Path = tmpl + "/";
    SetAppPaths(TAppPaths{Path});
  }
  ~TWorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
};

const std::string& WorkDir() {
  static const TWorkDir dir;
  return dir.Path;
}

std::string Cut(const std::string& AIn, size_t AFrom, size_t ATo) {
  if (AFrom > AIn.size()) return "";
  return AIn.substr(AFrom, ATo == std::string::npos ? std::string::npos : ATo - AFrom);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string& dir = WorkDir();
  const std::string in(reinterpret_cast<const char*>(data), size);
  std::string archive;
  if (size >= 2 && in[0] == 'P' && in[1] == 'K') {
    archive = in;
  } else {
    const size_t a = in.find('\x01');
    const size_t b = a == std::string::npos ? std::string::npos : in.find('\x01', a + 1);
    const std::string config = in.substr(0, a);
    const std::string aliases = a == std::string::npos ? "" : Cut(in, a + 1, b);
    const std::string names = b == std::string::npos ? "" : Cut(in, b + 1, std::string::npos);
    TZipWriter w;
    std::set<std::string> added;  // the zip library refuses a name twice
    auto add = [&](const std::string& AName, const std::string& AData) {
      if (!AName.empty() && added.insert(AName).second) w.Add(AName, AData);
    };
    if (!config.empty()) add("config.xml", config);
    if (!aliases.empty()) add("marker_aliases.json", aliases);
    for (size_t at = 0; at < names.size();) {
      size_t end = names.find('\n', at);
      if (end == std::string::npos) end = names.size();
      const std::string name = names.substr(at, end - at);
      add(name, name);
      at = end + 1;
    }
    try {
      archive = w.SaveToString();
    } catch (const std::exception&) {  // a name the zip library refuses
      return 0;
    }
  }
  const std::string path = dir + "a.cvx";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(archive.data(), std::streamsize(archive.size()));
  }
  TBackupLimits limits;
  limits.MaxTotalSize = uint64_t(16) << 20;
  limits.MaxTemplateSize = uint64_t(1) << 20;
  limits.MaxPartSize = uint64_t(1) << 20;
  limits.MaxEntryCount = 1000;
  limits.FitFreeSpace = false;
  try {
    TBackupArchive backup = TBackupArchive::Read(path, limits);
    (void)BuildImportGroups(backup);
    for (const TArchiveDataSet& s : backup.DataSets) (void)backup.DataSourceName(s.Info.DataSourceID);
    const std::string extracted = dir + "t";
    for (const TArchiveTemplate& t : backup.Templates) {
      try {
        backup.ExtractTemplate(t, extracted, uint64_t(1) << 16);
      } catch (const std::exception&) {
      }
      ::unlink(extracted.c_str());
    }
  } catch (const std::exception&) {
  }
  return 0;
}
