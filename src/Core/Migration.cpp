#include "Core/Migration.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>

#include "Base/Errors.h"
#include "Base/AppPaths.h"
#include "Base/FileUtils.h"
#include "Core/SqliteDb.h"
#include "Base/StrUtils.h"

namespace {

const char* const kDataSourcesFile = "config_datasources.json";
const char* const kDataSetsFile = "config_datasets.json";

class TLegacyReader {
 public:
  explicit TLegacyReader(std::string path) : FPath(std::move(path)) {}

  // The elements of the file's top-level array; no value when the file is empty.
  std::optional<nlohmann::json> Load() {
    std::string text = FileUtils::ReadFile(FPath);
    if (text.empty()) return std::nullopt;
    // A stray invalid byte must not make the whole file unreadable.
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(StrUtils::SanitizeUtf8(text));
    } catch (const nlohmann::json::parse_error& e) {
      throw EConfigError(Where() + "is not valid JSON (" + e.what() + ")");
    }
    if (!j.is_array()) throw EConfigError(Where() + "does not hold a JSON array");
    for (size_t i = 0; i < j.size(); ++i)
      if (!j[i].is_object()) throw EConfigError(Where(i) + "is not an object");
    return j;
  }

  // A missing member or null reads as 0.
  int32_t Int(const nlohmann::json& e, size_t index, const char* member) const {
    auto it = e.find(member);
    if (it == e.end() || it->is_null()) return 0;
    std::optional<int32_t> v = TryInt(*it);
    if (!v) throw EConfigError(Where(index) + "member \"" + member + "\" is not a whole number");
    return *v;
  }

  // A number, or a text holding one, that fits 32 bits.
  static std::optional<int32_t> TryInt(const nlohmann::json& value) {
    std::optional<int64_t> v;
    if (value.is_number_unsigned()) {
      if (value.get<uint64_t>() <= uint64_t(INT32_MAX)) v = int64_t(value.get<uint64_t>());
    } else if (value.is_number_integer()) {
      v = value.get<int64_t>();
    } else if (value.is_number_float()) {
      double d = value.get<double>();
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e10) v = int64_t(d);
    } else if (value.is_string()) {
      v = StrUtils::ParseInt(StrUtils::Trim(value.get<std::string>()));
    }
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return int32_t(*v);
  }

  // A missing member or null reads as empty text; numbers and booleans as written.
  std::string Text(const nlohmann::json& e, size_t index, const char* member) const {
    auto it = e.find(member);
    if (it == e.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return it->dump();
    throw EConfigError(Where(index) + "member \"" + member + "\" is not a text");
  }

 private:
  std::string Where() const { return "Legacy configuration file " + FPath + " "; }
  std::string Where(size_t index) const {
    return "Legacy configuration file " + FPath + ", element " + std::to_string(index + 1) + ": ";
  }
  std::string FPath;
};

struct TLegacyDataSource {
  std::optional<int32_t> LegacyID;  // only when the file gives one
  TDataSourceInfo Info;
};

std::vector<TLegacyDataSource> ReadDataSources(TLegacyReader& r, const nlohmann::json& items) {
  std::vector<TLegacyDataSource> out;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& e = items[i];
    TLegacyDataSource d;
    // The legacy id only links the data sets of the same run; the row gets a new one.
    if (auto it = e.find("id"); it != e.end()) d.LegacyID = TLegacyReader::TryInt(*it);
    d.Info.Name = r.Text(e, i, "name");
    d.Info.DBType = r.Text(e, i, "dbtype");
    d.Info.Host = r.Text(e, i, "host");
    d.Info.Port = r.Int(e, i, "port");
    d.Info.User = r.Text(e, i, "user");
    d.Info.Password = r.Text(e, i, "password");
    d.Info.Database = r.Text(e, i, "database");
    d.Info.FilePath = r.Text(e, i, "filepath");
    d.Info.Description = r.Text(e, i, "description");
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<TDataSetInfo> ReadDataSets(TLegacyReader& r, const nlohmann::json& items) {
  std::vector<TDataSetInfo> out;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& e = items[i];
    TDataSetInfo d;
    d.DataSourceID = r.Int(e, i, "datasourceid");
    d.Name = r.Text(e, i, "name");
    d.QuerySQL = r.Text(e, i, "querysql");
    d.ReturnType = r.Text(e, i, "returntype");
    d.Description = r.Text(e, i, "description");
    out.push_back(std::move(d));
  }
  return out;
}

// Renames the imported file to its name + ".bak" without replacing an older backup,
// and makes it private: it holds plain-text passwords. Failure is not reported; the
// table is no longer empty, so the file is not imported twice.
void RetireLegacyFile(const std::string& path) {
  const std::string bak = path + ".bak";
  int rc = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, bak.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS) && !FileUtils::FileExists(bak))
    rc = std::rename(path.c_str(), bak.c_str());
  if (rc == 0) ::chmod(bak.c_str(), 0600);
}

}  // namespace

void MigrateIfNeeded() {
  const std::string sourcesPath = GetAppPaths().File(kDataSourcesFile);
  const std::string setsPath = GetAppPaths().File(kDataSetsFile);
  const bool haveSources = FileUtils::FileExists(sourcesPath);
  const bool haveSets = FileUtils::FileExists(setsPath);
  if (!haveSources && !haveSets) return;

  // Both files are read and checked before anything is written, so that a bad
  // data-set file does not leave the data sources imported without the links.
  TLegacyReader sourceReader(sourcesPath), setReader(setsPath);
  std::optional<std::vector<TLegacyDataSource>> sources;
  std::optional<std::vector<TDataSetInfo>> sets;
  if (haveSources && !DataSourceExists())
    if (auto items = sourceReader.Load()) sources = ReadDataSources(sourceReader, *items);
  if (haveSets && !DataSetExists())
    if (auto items = setReader.Load()) sets = ReadDataSets(setReader, *items);

  std::map<int32_t, int32_t> newIds;  // legacy data-source id to the id given now
  if (sources) {
    TConfigTransaction t;
    for (const auto& d : *sources) {
      int32_t id = DS_Add(d.Info);
      if (d.LegacyID) newIds.emplace(*d.LegacyID, id);  // the first of equal ids wins
    }
    t.Commit();
    RetireLegacyFile(sourcesPath);
  }
  if (sets) {
    TConfigTransaction t;
    for (auto& d : *sets) {
      auto it = newIds.find(d.DataSourceID);
      if (it != newIds.end()) d.DataSourceID = it->second;
      DSet_Add(d);
    }
    t.Commit();
    RetireLegacyFile(setsPath);
  }
}
