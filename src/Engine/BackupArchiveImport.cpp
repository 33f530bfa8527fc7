// The import's second half: conflicts against the configuration, and the apply.
#include "Engine/BackupArchive.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/Translator.h"
#include "Engine/TemplateMgr.h"

namespace fs = std::filesystem;

namespace {

std::string Folded(std::string_view AText) { return StrUtils::LowerCase(AText); }

// The configuration as it was before the import, by the names that conflict. Of
// several records of one name the one with the lowest id stands for them.
struct TExisting {
  std::unordered_map<std::string, int32_t> Sources;  // folded name to id
  std::unordered_map<std::string, int32_t> Sets;     // exact name to id
  std::unordered_set<std::string> Aliases;           // folded
  std::unordered_set<std::string> Templates;         // folded file names of listed templates
};

template <typename TMap>
void KeepLowest(TMap& AMap, std::string AKey, int32_t AID) {
  auto [it, added] = AMap.emplace(std::move(AKey), AID);
  if (!added && AID < it->second) it->second = AID;
}

TExisting Snapshot(const TBackupManagers& AMgrs) {
  TExisting e;
  if (AMgrs.DataSources)
    for (const TDataSourceInfo& i : AMgrs.DataSources->GetAll()) KeepLowest(e.Sources, Folded(i.Name), i.ID);
  if (AMgrs.DataSets)
    for (const TDataSetInfo& i : AMgrs.DataSets->GetAll()) KeepLowest(e.Sets, i.Name, i.ID);
  if (AMgrs.Aliases)
    for (const TMarkerAlias& a : AMgrs.Aliases->GetAll()) e.Aliases.insert(Folded(a.Alias));
  if (AMgrs.Templates)
    for (const TTemplateInfo& t : AMgrs.Templates->GetAll()) e.Templates.insert(Folded(t.FileName));
  return e;
}

int32_t Find(const std::unordered_map<std::string, int32_t>& AMap, const std::string& AKey) {
  auto it = AMap.find(AKey);
  return it == AMap.end() ? 0 : it->second;
}

// A folder of our own in the temporary folder (mode 0700), removed with its content
// when it goes, also after an error.
class TPrivateTempDir {
 public:
  TPrivateTempDir() {
    std::string pattern = (fs::temp_directory_path() / "calvendrix_import_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw EFileError("Cannot create a temporary folder in " + pattern + " (" + std::strerror(errno) + ")");
    FPath = pattern;
  }
  ~TPrivateTempDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  TPrivateTempDir(const TPrivateTempDir&) = delete;
  TPrivateTempDir& operator=(const TPrivateTempDir&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

void ApplyConfig(const TBackupArchive& AArchive, const std::vector<size_t>& ASources, const std::vector<size_t>& ASets,
                 const TExisting& ABefore, const TBackupManagers& AMgrs, bool AOverwrite, TImportResult& AResult) {
  TDataSourceMgr& sources = *AMgrs.DataSources;
  TDataSetMgr& sets = *AMgrs.DataSets;
  // Names as they stand while the import runs: those before, and those it adds.
  std::unordered_map<std::string, int32_t> sourcesNow = ABefore.Sources;
  std::unordered_map<std::string, int32_t> sourcesMade, setsMade;

  for (size_t r : ASources) {
    const TArchiveDataSource& a = AArchive.DataSources[r];
    const std::string key = Folded(a.Info.Name);
    int32_t target = Find(ABefore.Sources, key);
    if (target && !AOverwrite) continue;
    if (!target) target = Find(sourcesMade, key);  // an earlier item of the archive: the last one wins
    TDataSourceInfo info = a.Info;
    if (target) {
      info.ID = target;
      TDataSourceInfo current;
      if (a.PasswordUnreadable && sources.Get(target, current)) {
        info.Password = current.Password;
        AResult.KeptPasswords.push_back(info.Name);
      }
      sources.Update(info);
    } else {
      info.ID = 0;
      const int32_t id = sources.Add(info);
      sourcesMade.emplace(key, id);
      sourcesNow.emplace(key, id);
    }
  }

  for (size_t r : ASets) {
    const TArchiveDataSet& a = AArchive.DataSets[r];
    TDataSetInfo info = a.Info;
    int32_t link = a.OwnerName.empty() ? 0 : Find(sourcesNow, Folded(a.OwnerName));
    if (!link && a.Info.DataSourceID > 0) {
      const std::string name = AArchive.DataSourceName(a.Info.DataSourceID);
      if (!name.empty()) link = Find(sourcesNow, Folded(name));
    }
    info.DataSourceID = link;
    int32_t target = Find(ABefore.Sets, info.Name);
    if (target && !AOverwrite) continue;
    if (!target) target = Find(setsMade, info.Name);
    if (target) {
      info.ID = target;
      sets.Update(info);
    } else {
      info.ID = 0;
      setsMade.emplace(info.Name, sets.Add(info));
    }
  }
}

void ApplyTemplates(TBackupArchive& AArchive, const std::vector<size_t>& ARows, const TExisting& ABefore,
                    TTemplateMgr& ATemplates, bool AOverwrite, TImportResult& AResult) {
  std::vector<const TArchiveTemplate*> todo;
  for (size_t r : ARows) {
    const TArchiveTemplate& t = AArchive.Templates[r];
    if (AOverwrite || !ABefore.Templates.count(Folded(t.FileName))) todo.push_back(&t);
  }
  if (todo.empty()) return;
  auto fail = [&AResult](const TArchiveTemplate& t, const std::string& AWhy) {
    AResult.NotImported.push_back("Template \"" + t.FileName + "\" was not imported: " + AWhy);
  };
  std::unique_ptr<TPrivateTempDir> dir;
  try {
    dir = std::make_unique<TPrivateTempDir>();
  } catch (const std::exception& e) {
    for (const TArchiveTemplate* t : todo) fail(*t, e.what());
    return;
  }
  for (const TArchiveTemplate* t : todo) {
    try {
      const std::string path = dir->Path() + "/" + t->FileName;
      FileUtils::WriteFileAtomic(path, AArchive.ReadTemplate(*t), 0600);
      ATemplates.ImportTemplate(path);
      ::unlink(path.c_str());
    } catch (const std::exception& e) {
      fail(*t, e.what());
    }
  }
}

void ApplyAliases(const TBackupArchive& AArchive, const std::vector<size_t>& ARows, const TExisting& ABefore,
                  TMarkerAliasMgr& AAliases, bool AOverwrite, TImportResult& AResult) {
  std::vector<TMarkerAlias> put;
  for (size_t r : ARows) {
    const TMarkerAlias& a = AArchive.Aliases[r];
    if (AOverwrite || !ABefore.Aliases.count(Folded(a.Alias))) put.push_back(a);
  }
  if (put.empty()) return;
  try {
    AAliases.PutBatch(put);  // names that are no valid alias names are left out
  } catch (const std::exception& e) {
    AResult.NotImported.push_back(std::string("The marker aliases were not imported: ") + e.what());
  }
}

}  // namespace

bool HasConflicts(const TBackupArchive& AArchive, const std::vector<TTransferGroup>& AGroups,
                  const TBackupManagers& AMgrs) {
  return !ConflictingNames(AArchive, AGroups, AMgrs).empty();
}

std::vector<std::string> ConflictingNames(const TBackupArchive& AArchive, const std::vector<TTransferGroup>& AGroups,
                                          const TBackupManagers& AMgrs) {
  const TExisting e = Snapshot(AMgrs);
  std::vector<std::string> names;
  auto add = [&](const char* AGroupKey, const std::string& AName) { names.push_back("[" + T(AGroupKey) + "] " + AName); };
  for (size_t r : TickedRows(AGroups, gkDS, AArchive.DataSources.size()))
    if (e.Sources.count(Folded(AArchive.DataSources[r].Info.Name)))
      add("transfer.group.datasources", AArchive.DataSources[r].Info.Name);
  for (size_t r : TickedRows(AGroups, gkDataSet, AArchive.DataSets.size()))
    if (e.Sets.count(AArchive.DataSets[r].Info.Name)) add("transfer.group.datasets", AArchive.DataSets[r].Info.Name);
  for (size_t r : TickedRows(AGroups, gkAlias, AArchive.Aliases.size()))
    if (e.Aliases.count(Folded(AArchive.Aliases[r].Alias)))
      add("transfer.group.aliases", "&" + AArchive.Aliases[r].Alias + "&");
  for (size_t r : TickedRows(AGroups, gkTemplate, AArchive.Templates.size()))
    if (e.Templates.count(Folded(AArchive.Templates[r].FileName)))
      add("transfer.group.templates", AArchive.Templates[r].FileName);
  return names;
}

std::string OverwriteQuestion(const std::vector<std::string>& ANames) {
  constexpr size_t kShown = 10;
  std::string list;
  for (size_t i = 0; i < ANames.size() && i < kShown; ++i) list += "  - " + ANames[i] + "\n";
  if (ANames.size() > kShown) list += TF("transfer.overwriteMore", {int64_t(ANames.size() - kShown)}) + "\n";
  return TF("transfer.overwriteMsg", {list});
}

TImportResult ApplyImport(TBackupArchive& AArchive, const std::vector<TTransferGroup>& AGroups,
                          const TBackupManagers& AMgrs, bool AOverwrite) {
  TImportResult result;
  const TExisting before = Snapshot(AMgrs);
  const std::vector<size_t> sources = TickedRows(AGroups, gkDS, AArchive.DataSources.size());
  const std::vector<size_t> sets = TickedRows(AGroups, gkDataSet, AArchive.DataSets.size());
  if ((!sources.empty() || !sets.empty()) && AMgrs.DataSources && AMgrs.DataSets)
    RunConfigBatch(*AMgrs.DataSources, *AMgrs.DataSets,
                   [&] { ApplyConfig(AArchive, sources, sets, before, AMgrs, AOverwrite, result); });
  result.Applied = true;
  if (AMgrs.Templates)
    ApplyTemplates(AArchive, TickedRows(AGroups, gkTemplate, AArchive.Templates.size()), before, *AMgrs.Templates,
                   AOverwrite, result);
  if (AMgrs.Aliases)
    ApplyAliases(AArchive, TickedRows(AGroups, gkAlias, AArchive.Aliases.size()), before, *AMgrs.Aliases, AOverwrite,
                 result);
  return result;
}

TImportResult ImportBackup(const std::string& AFileName, const TBackupManagers& AMgrs, ITransferUI& AUI) {
  if (!FileUtils::FileExists(AFileName)) return {};
  TBackupArchive archive = TBackupArchive::Read(AFileName);
  std::vector<TTransferGroup> groups = BuildImportGroups(archive);
  if (!AUI.SelectItems(T("transfer.title.import"), groups)) return {};
  const std::vector<std::string> clashes = ConflictingNames(archive, groups, AMgrs);
  const bool overwrite =
      !clashes.empty() && AUI.ConfirmOverwrite(T("transfer.overwriteTitle"), OverwriteQuestion(clashes));
  return ApplyImport(archive, groups, AMgrs, overwrite);
}

std::string TImportResult::Message() const {
  std::string out;
  for (const std::string& name : KeptPasswords)
    out += "Data source \"" + name +
           "\" kept its current password: the password in the archive could not be decrypted with the key in "
           "config.ini (\"PasswordKey\").\n";
  for (const std::string& line : NotImported) out += line + "\n";
  if (!out.empty()) out.pop_back();
  return out;
}
