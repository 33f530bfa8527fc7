// The import's second half: conflicts against the configuration, and the apply.
#include "Engine/BackupArchive.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/FileErrorText.h"
#include "Core/FileSizeText.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/NameProblem.h"
#include "Core/Translator.h"
#include "Engine/TemplateMgr.h"

namespace fs = std::filesystem;

namespace {

// Data source names and aliases are compared through this case-folded key, while data set names
// are compared exactly, so "Sales" and "sales" are one data source but two data sets.
std::string Folded(std::string_view AText) { return StrUtils::LowerCase(AText); }

// A failure in the window's language: a refused template by its reason, a failed
// write with the system's reason; other messages as they are.
std::string ImportErrorText(const std::exception& AError) {
  if (const auto* refused = dynamic_cast<const ETemplateRefused*>(&AError)) return TTemplateMgr::FaultText(*refused);
  if (const auto* file = dynamic_cast<const EFileError*>(&AError)) return FileErrorText(*file);
  return AError.what();
}

// The configuration as it was before the import, by the names that conflict. Of
// several records of one name the one with the lowest id stands for them.
struct TExisting {
  std::unordered_map<std::string, int32_t> Sources;  // folded name to id
  std::unordered_map<std::string, int32_t> Sets;     // exact name to id
  std::unordered_set<std::string> Aliases;           // folded
  std::unordered_set<std::string> Templates;         // listed templates by TTemplateMgr::FileNameKey
  // The names as stored, for what reads the same without being the same.
  std::vector<std::string> SourceNames, SetNames, TemplateNames;
};

// emplace never replaces an entry, so a repeated key keeps the smaller id: for "sales" with ids 7
// then 3 the map ends at 3, and with ids 3 then 7 it stays at 3.
template <typename TMap>
void KeepLowest(TMap& AMap, std::string AKey, int32_t AID) {
  auto [it, added] = AMap.emplace(std::move(AKey), AID);
  if (!added && AID < it->second) it->second = AID;
}

// Each manager may be null, and a null one leaves its group empty, so nothing in that group can
// conflict. The name lists keep every stored spelling, duplicates included, unlike the maps.
TExisting Snapshot(const TBackupManagers& AMgrs) {
  TExisting e;
  if (AMgrs.DataSources)
    for (const TDataSourceInfo& i : AMgrs.DataSources->GetAll()) {
      KeepLowest(e.Sources, Folded(i.Name), i.ID);
      e.SourceNames.push_back(i.Name);
    }
  if (AMgrs.DataSets)
    for (const TDataSetInfo& i : AMgrs.DataSets->GetAll()) {
      KeepLowest(e.Sets, i.Name, i.ID);
      e.SetNames.push_back(i.Name);
    }
  if (AMgrs.Aliases)
    for (const TMarkerAlias& a : AMgrs.Aliases->GetAll()) e.Aliases.insert(Folded(a.Alias));
  if (AMgrs.Templates)
    for (const TTemplateInfo& t : AMgrs.Templates->GetAll()) {
      e.Templates.insert(TTemplateMgr::FileNameKey(t.FileName));
      e.TemplateNames.push_back(t.FileName);
    }
  return e;
}

// 0 stands for "not found", and every caller tests the result as a truth value.
int32_t Find(const std::unordered_map<std::string, int32_t>& AMap, const std::string& AKey) {
  auto it = AMap.find(AKey);
  return it == AMap.end() ? 0 : it->second;
}

// A folder of our own in the temporary folder (mode 0700), removed with its content
// when it goes, also after an error.
class TPrivateTempDir {
 public:
  // mkdtemp replaces the XXXXXX in the string's own buffer and creates the folder. FPath is set
  // only after that succeeds; a constructor that throws runs no destructor, so nothing is removed.
  TPrivateTempDir() {
    std::string pattern = (fs::temp_directory_path() / "calvendrix_import_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw EFileError("Cannot create a temporary folder in " + pattern + " (" + std::strerror(errno) + ")");
    FPath = pattern;
  }
  // The error_code form of remove_all keeps the destructor from throwing, and a folder that cannot
  // be removed is left as it is.
  ~TPrivateTempDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  // Copying is deleted so that two objects never remove the same folder.
  TPrivateTempDir(const TPrivateTempDir&) = delete;
  TPrivateTempDir& operator=(const TPrivateTempDir&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Data sources are applied before data sets, so a data set can link to a source made earlier in
// this same run. Every "already there" decision reads ABefore, the state before the import, so
// items this run adds are never taken as conflicts. Both managers are dereferenced, and the caller
// checks that neither is null.
void ApplyConfig(const TBackupArchive& AArchive, const std::vector<size_t>& ASources, const std::vector<size_t>& ASets,
                 const TExisting& ABefore, const TBackupManagers& AMgrs, bool AOverwrite, TImportResult& AResult) {
  TDataSourceMgr& sources = *AMgrs.DataSources;
  TDataSetMgr& sets = *AMgrs.DataSets;
  // Names as they stand while the import runs: those before, and those it adds.
  std::unordered_map<std::string, int32_t> sourcesNow = ABefore.Sources;
  // Names made in this run: a second archive item with the same name updates the record the first
  // one made, instead of adding a duplicate.
  std::unordered_map<std::string, int32_t> sourcesMade, setsMade;
  // Sets of ids, so a record that is written twice counts once in the result.
  std::set<int32_t> sourcesTouched, setsTouched;
  // Keyed by folded name, so the notice lists each name once, in the order of its folded form; the
  // last archive item with that name decides whether it stays.
  std::map<std::string, std::string> unreadable;  // folded name to name: made without a readable password

  for (size_t r : ASources) {
    const TArchiveDataSource& a = AArchive.DataSources[r];
    const std::string key = Folded(a.Info.Name);
    const int32_t existing = Find(ABefore.Sources, key);
    // An existing record with "keep mine" is left untouched, gets no password handling and is not
    // counted.
    if (existing && !AOverwrite) continue;
    TDataSourceInfo info = a.Info;
    if (existing) {
      info.ID = existing;
      TDataSourceInfo current;
      // When the archive's password cannot be read, an overwrite keeps the password that is stored
      // now. If Get fails, the record is written with the password the archive's info carries.
      if (a.PasswordUnreadable && sources.Get(existing, current)) {
        info.Password = current.Password;
        AResult.KeptPasswords.push_back(info.Name);
      }
      sources.Update(info);
    } else if (const int32_t made = Find(sourcesMade, key)) {  // an earlier item of the archive: the last one wins
      info.ID = made;
      sources.Update(info);
    } else {
      info.ID = 0;
      // The ID is cleared so that the archive's own id is not passed to Add; the id that Add
      // returns is the record's id from here on.
      info.ID = sources.Add(info);
      sourcesMade.emplace(key, info.ID);
      sourcesNow.emplace(key, info.ID);
    }
    sourcesTouched.insert(info.ID);
    // Only records made in this run reach the password bookkeeping below; an overwritten record
    // has already kept its password or taken the archive's.
    if (existing) continue;
    // Kept as the archive holds it, so that the password notice names the data source
    // at every start until its password is entered again.
    if (a.PasswordUnreadable) {
      sources.KeepUndecryptedPassword(info.ID, a.StoredPassword);
      unreadable[key] = info.Name;
    } else {
      // A later item of the same name with a readable password clears the earlier notice, in line
      // with "the last one wins".
      unreadable.erase(key);
    }
  }
  for (auto& [key, name] : unreadable) AResult.UnreadablePasswords.push_back(name);

  for (size_t r : ASets) {
    const TArchiveDataSet& a = AArchive.DataSets[r];
    TDataSetInfo info = a.Info;
    // The owner is found by its name first, then through the archive's own id for it, turned into
    // a name within the archive. For example, with no owner name and DataSourceID 4, where archive
    // source 4 is "Sales" and "sales" is now id 12, the link is 12. If neither lookup finds a
    // source, the link is 0.
    int32_t link = a.OwnerName.empty() ? 0 : Find(sourcesNow, Folded(a.OwnerName));
    if (!link && a.Info.DataSourceID > 0) {
      const std::string name = AArchive.DataSourceName(a.Info.DataSourceID);
      if (!name.empty()) link = Find(sourcesNow, Folded(name));
    }
    info.DataSourceID = link;
    // Data sets are matched against the state before the import by their exact name.
    int32_t target = Find(ABefore.Sets, info.Name);
    // A kept existing data set is skipped before the owner warning, so it adds no line to the
    // summary.
    if (target && !AOverwrite) continue;
    if (!link) {
      // The data source the archive gives it stayed out: the data set is stored without
      // one, and the summary says so.
      std::string owner = a.OwnerName;
      if (owner.empty() && a.Info.DataSourceID > 0) owner = AArchive.DataSourceName(a.Info.DataSourceID);
      // A warning is given only when the archive named an owner; a data set that never had one is
      // stored without one and nothing is said.
      if (!owner.empty())
        AResult.WithoutSource.push_back(
            TF("backup.setWithoutSource", {StrUtils::ShowableText(info.Name), StrUtils::ShowableText(owner)}));
    }
    // Next comes a data set that an earlier item of this run made, so the last item of a name wins
    // here too.
    if (!target) target = Find(setsMade, info.Name);
    if (target) {
      info.ID = target;
      sets.Update(info);
    } else {
      info.ID = 0;
      target = sets.Add(info);
      setsMade.emplace(info.Name, target);
    }
    setsTouched.insert(target);
  }
  // Counts are distinct records written, not archive items: two items both named "X" count as 1.
  AResult.DataSources = int(sourcesTouched.size());
  AResult.DataSets = int(setsTouched.size());
}

// The ticked templates that the import writes.
std::vector<const TArchiveTemplate*> TemplatesToWrite(const TBackupArchive& AArchive, const std::vector<size_t>& ARows,
                                                      const TExisting& ABefore, bool AOverwrite) {
  std::vector<const TArchiveTemplate*> todo;
  for (size_t r : ARows) {
    const TArchiveTemplate& t = AArchive.Templates[r];
    // With "keep mine", a template whose FileNameKey was already listed before the import is left
    // out.
    if (AOverwrite || !ABefore.Templates.count(TTemplateMgr::FileNameKey(t.FileName))) todo.push_back(&t);
  }
  return todo;
}


// The most one template and all of them together may take, with the words that name
// each limit.
struct TWriteLimits {
  // Both limits are in bytes.
  uint64_t Template, Total;
  std::string TemplateLimit, TotalLimit;
};

// The archive's limits, lowered to the free space where the templates are written:
// each passes through the temporary folder into the templates folder (moved, where the
// two share a disk).
TWriteLimits WriteLimitsFor(const TBackupArchive& AArchive, const std::string& ATemplatesDir) {
  // The total is what remains of MaxTotalSize after the archive's parts. The min keeps the
  // unsigned subtraction from wrapping: with MaxTotalSize at 100 MB and PartsSize at 120 MB, the
  // total is 0.
  const TBackupLimits& l = AArchive.Limits();
  TWriteLimits w{l.MaxTemplateSize, l.MaxTotalSize - std::min(l.MaxTotalSize, AArchive.PartsSize()),
                 TF("backup.limit.oneTemplate", {FormatByteCount(l.MaxTemplateSize)}),
                 TF("backup.limit.oneImport", {FormatByteCount(l.MaxTotalSize)})};
  // Without FitFreeSpace the archive's limits stand as they are.
  if (!l.FitFreeSpace) return w;
  struct TDisk {
    std::string Dir;
    dev_t Dev;
    uint64_t Free;
  };
  std::vector<TDisk> disks;
  // The templates folder comes first. The temporary folder is added only when it sits on a
  // different device from the first disk recorded, so one disk is never counted twice. A folder
  // that cannot be stat'ed is skipped. The free space is f_bavail times f_frsize, the space open
  // to unprivileged users.
  for (const std::string& dir : {ATemplatesDir, fs::temp_directory_path().string()}) {
    struct stat st;
    struct statvfs vfs;
    if (::stat(dir.c_str(), &st) != 0 || ::statvfs(dir.c_str(), &vfs) != 0) continue;
    if (disks.empty() || disks[0].Dev != st.st_dev) disks.push_back({dir, st.st_dev, uint64_t(vfs.f_bavail) * vfs.f_frsize});
  }
  // Each disk can lower both limits, and the words then name that disk's folder. For example, with
  // a template limit of 50 MB and 20 MB free on the templates disk, Template becomes 20 MB and
  // TemplateLimit names that folder.
  for (const TDisk& d : disks) {
    const std::string words = TF("backup.limit.freeSpace", {FormatByteCount(d.Free), d.Dir});
    if (d.Free < w.Template) w.Template = d.Free, w.TemplateLimit = words;
    if (d.Free < w.Total) w.Total = d.Free, w.TotalLimit = words;
  }
  return w;
}

// Before anything is written: what the archive says of the sizes, against the limits.
void CheckSizes(const TBackupArchive& AArchive, const std::vector<const TArchiveTemplate*>& ATodo,
                const TWriteLimits& ALimits) {
  // These are the sizes the archive states for the templates to write. Each template is checked
  // against the per-template limit, and then their sum against the total. For example, three
  // templates of 40 MB each make 120 MB, which is over a 100 MB total.
  uint64_t total = 0;
  for (const TArchiveTemplate* t : ATodo) {
    if (t->Size > ALimits.Template)
      AArchive.Refuse(TF("backup.refused.templateTooLarge",
                         {StrUtils::ShowableText(t->FileName), FormatByteCount(t->Size), ALimits.TemplateLimit}));
    total += t->Size;
  }
  if (total > ALimits.Total)
    AArchive.Refuse(TF("backup.refused.templatesTooLarge", {FormatByteCount(total), ALimits.TotalLimit}));
}

// The sizes are checked again while each template is written: each extraction is capped at the
// smaller of the per-template limit and what the total has left. "left" then drops by the size of
// the file actually written, so the real bytes stay bounded as well as the stated ones. A template
// that fails is recorded and the rest go on.
void ApplyTemplates(TBackupArchive& AArchive, const std::vector<const TArchiveTemplate*>& ATodo,
                    const TWriteLimits& ALimits, TTemplateMgr& ATemplates, TImportResult& AResult) {
  if (ATodo.empty()) return;
  auto fail = [&AResult](const TArchiveTemplate& t, const std::string& AWhy) {
    AResult.NotImported.push_back(TF("backup.notImported", {StrUtils::ShowableText(t.FileName), AWhy}));
  };
  // Held through the batch import below, so the folder and its files stay until ImportTemplates
  // has read them, and are removed on return.
  std::unique_ptr<TPrivateTempDir> dir;
  try {
    dir = std::make_unique<TPrivateTempDir>();
  } catch (const std::exception& e) {
    // Without a private folder nothing can be extracted, so every template gets the same reason.
    for (const TArchiveTemplate* t : ATodo) fail(*t, ImportErrorText(e));
    return;
  }
  // Each streamed into the private folder, then all imported as one batch.
  std::vector<const TArchiveTemplate*> extracted;
  std::vector<std::string> paths;
  uint64_t left = ALimits.Total;
  for (const TArchiveTemplate* t : ATodo) {
    try {
      const std::string path = dir->Path() + "/" + t->FileName;
      AArchive.ExtractTemplate(*t, path, std::min(ALimits.Template, left));
      // For example, with a 100 MB total, a first file of 70 MB leaves 30 MB, and the next
      // extraction is capped at the smaller of the template limit and 30 MB. The min keeps "left"
      // from wrapping below zero.
      left -= std::min<uint64_t>(left, uint64_t(fs::file_size(path)));
      extracted.push_back(t);
      paths.push_back(path);
    } catch (const std::exception& e) {
      fail(*t, ImportErrorText(e));
    }
  }
  const std::vector<TTemplateImport> imported = ATemplates.ImportTemplates(paths, true);
  // The results are read in the order of paths, and extracted is filled in step with paths, so
  // extracted[i] is the template behind imported[i].
  for (size_t i = 0; i < imported.size(); ++i) {
    if (!imported[i].Failure) {
      ++AResult.Templates;
      continue;
    }
    try {
      // Rethrowing the stored exception reaches the std::exception inside it, so it can be worded
      // like the other failures.
      std::rethrow_exception(imported[i].Failure);
    } catch (const std::exception& e) {
      fail(*extracted[i], ImportErrorText(e));
    }
  }
}

// Filters on the folded alias as it stood before the import, then writes everything in one
// PutBatch. A failure adds a single line for the whole batch, and the Aliases count keeps its
// earlier value.
void ApplyAliases(const TBackupArchive& AArchive, const std::vector<size_t>& ARows, const TExisting& ABefore,
                  TMarkerAliasMgr& AAliases, bool AOverwrite, TImportResult& AResult) {
  std::vector<TMarkerAlias> put;
  for (size_t r : ARows) {
    const TMarkerAlias& a = AArchive.Aliases[r];
    if (AOverwrite || !ABefore.Aliases.count(Folded(a.Alias))) put.push_back(a);
  }
  if (put.empty()) return;
  try {
    AResult.Aliases = AAliases.PutBatch(put);
  } catch (const std::exception& e) {
    AResult.NotImported.push_back(TF("backup.aliasesNotImported", {ImportErrorText(e)}));
  }
}

}  // namespace

// Moves the stored spellings out of a fresh snapshot; ImportBackup passes them to
// TBackupArchive::Read.
TNamesInUse NamesInUse(const TBackupManagers& AMgrs) {
  TExisting e = Snapshot(AMgrs);
  return {std::move(e.SourceNames), std::move(e.SetNames), std::move(e.TemplateNames)};
}

bool HasConflicts(const TBackupArchive& AArchive, const std::vector<TTransferGroup>& AGroups,
                  const TBackupManagers& AMgrs) {
  return !ConflictingNames(AArchive, AGroups, AMgrs).empty();
}

// Uses the same keys as the apply, so this list matches what would be overwritten: sources and
// aliases by folded name, data sets by exact name, templates by FileNameKey. Only ticked rows are
// checked. Each line starts with the translated group title, and aliases are shown between "&"
// signs.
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
    if (e.Templates.count(TTemplateMgr::FileNameKey(AArchive.Templates[r].FileName)))
      add("transfer.group.templates", AArchive.Templates[r].FileName);
  return names;
}

// Shows at most ten names, then a line for the rest: 13 names give ten lines and a "3 more" line.
std::string OverwriteQuestion(const std::vector<std::string>& ANames) {
  constexpr size_t kShown = 10;
  std::string list;
  for (size_t i = 0; i < ANames.size() && i < kShown; ++i) list += "  - " + ANames[i] + "\n";
  if (ANames.size() > kShown) list += TF("transfer.overwriteMore", {int64_t(ANames.size() - kShown)}) + "\n";
  return TF("transfer.overwriteMsg", {list});
}

// The snapshot is taken once, before anything is written. Template sizes are checked before the
// configuration batch runs, and templates and aliases are applied after it.
TImportResult ApplyImport(TBackupArchive& AArchive, const std::vector<TTransferGroup>& AGroups,
                          const TBackupManagers& AMgrs, bool AOverwrite) {
  TImportResult result;
  const TExisting before = Snapshot(AMgrs);
  const std::vector<size_t> sources = TickedRows(AGroups, gkDS, AArchive.DataSources.size());
  const std::vector<size_t> sets = TickedRows(AGroups, gkDataSet, AArchive.DataSets.size());
  std::vector<const TArchiveTemplate*> templates;
  // Stays zero-filled without a templates manager; ApplyTemplates then does not run.
  TWriteLimits limits{};
  if (AMgrs.Templates) {
    templates = TemplatesToWrite(AArchive, TickedRows(AGroups, gkTemplate, AArchive.Templates.size()), before, AOverwrite);
    limits = WriteLimitsFor(AArchive, AMgrs.Templates->GetTemplateDir());
    CheckSizes(AArchive, templates, limits);
  }
  // Both managers are needed, because ApplyConfig dereferences both.
  if ((!sources.empty() || !sets.empty()) && AMgrs.DataSources && AMgrs.DataSets)
    RunConfigBatch(*AMgrs.DataSources, *AMgrs.DataSets,
                   [&] { ApplyConfig(AArchive, sources, sets, before, AMgrs, AOverwrite, result); });
  result.Applied = true;
  result.Skipped = AArchive.Skipped;
  // Entries the archive skipped are added to the counts, so Counts reports them among those left
  // out.
  result.InArchiveSources = int(AArchive.DataSources.size()) + AArchive.SkippedSources;
  result.InArchiveSets = int(AArchive.DataSets.size()) + AArchive.SkippedSets;
  result.InArchiveAliases = int(AArchive.Aliases.size()) + AArchive.SkippedAliases;
  result.InArchiveTemplates = int(AArchive.Templates.size()) + AArchive.SkippedTemplates;
  if (AMgrs.Templates) ApplyTemplates(AArchive, templates, limits, *AMgrs.Templates, result);
  if (AMgrs.Aliases)
    ApplyAliases(AArchive, TickedRows(AGroups, gkAlias, AArchive.Aliases.size()), before, *AMgrs.Aliases, AOverwrite,
                 result);
  return result;
}

// A missing file, a failed read step, a cancelled selection and a cancelled overwrite all return a
// default-built result.
TImportResult ImportBackup(const std::string& AFileName, const TBackupManagers& AMgrs, ITransferUI& AUI,
                           const TBackupLimits& ALimits) {
  if (!FileUtils::FileExists(AFileName)) return {};
  std::optional<TBackupArchive> read;
  if (!AUI.RunStep(tsReadArchive, [&](const TBackupProgress&) {
        read.emplace(TBackupArchive::Read(AFileName, ALimits, NamesInUse(AMgrs)));
      }))
    return {};
  TBackupArchive& archive = *read;
  std::vector<TTransferGroup> groups = BuildImportGroups(archive);
  if (groups.empty()) {
    // Nothing to tick: said so, with what was left out, instead of an empty dialog.
    TImportResult nothing;
    nothing.NothingToImport = true;
    nothing.Skipped = archive.Skipped;
    return nothing;
  }
  if (!AUI.SelectItems(T("transfer.title.import"), groups)) return {};
  const std::vector<std::string> clashes = ConflictingNames(archive, groups, AMgrs);
  // Nothing is written before this answer: the archive is read in memory, templates
  // stay in it until the apply.
  const TOverwriteAnswer answer =
      clashes.empty() ? oaKeepMine : AUI.ConfirmOverwrite(T("transfer.overwriteTitle"), OverwriteQuestion(clashes));
  if (answer == oaCancel) return {};
  TImportResult result;
  AUI.RunStep(tsApplyImport,
              [&](const TBackupProgress&) { result = ApplyImport(archive, groups, AMgrs, answer == oaReplace); });
  return result;
}

// Lines come in a fixed order: kept passwords, one comma-joined line for unreadable passwords,
// skipped entries, data sets without a source, then items not imported.
std::string TImportResult::Message() const {
  std::vector<std::string> lines;
  for (const std::string& name : KeptPasswords) lines.push_back(TF("backup.keptPassword", {name}));
  if (!UnreadablePasswords.empty()) {
    std::string names;
    for (const std::string& n : UnreadablePasswords) names += (names.empty() ? "" : ", ") + n;
    lines.push_back(TF("backup.unreadablePasswords", {names}));
  }
  lines.insert(lines.end(), Skipped.begin(), Skipped.end());
  lines.insert(lines.end(), WithoutSource.begin(), WithoutSource.end());
  lines.insert(lines.end(), NotImported.begin(), NotImported.end());
  // A hostile archive can name thousands of entries; the first hundred tell enough.
  constexpr size_t kShown = 100;
  std::string out;
  for (size_t i = 0; i < lines.size() && i < kShown; ++i) out += lines[i] + "\n";
  if (lines.size() > kShown) out += TF("backup.moreLines", {int64_t(lines.size() - kShown)}) + "\n";
  // Drops the last "\n", so the text ends without an empty line.
  if (!out.empty()) out.pop_back();
  return out;
}

std::string TImportResult::Counts() const {
  // "Left out" is what the archive held minus what was written, floored at 0: 5 held and 3 written
  // give 2.
  auto out = [](int AIn, int AHeld) { return int64_t(std::max(0, AHeld - AIn)); };
  return TF("backup.counts", {int64_t(DataSources), out(DataSources, InArchiveSources), int64_t(DataSets),
                              out(DataSets, InArchiveSets), int64_t(Aliases), out(Aliases, InArchiveAliases),
                              int64_t(Templates), out(Templates, InArchiveTemplates)});
}

// The counts line always comes first; problems follow only when there are any.
std::string TImportResult::Summary() const {
  const std::string problems = Message();
  return problems.empty() ? Counts() : Counts() + "\n" + problems;
}
