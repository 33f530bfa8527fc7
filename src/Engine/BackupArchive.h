#pragma once
// The backup archive (.cvx): data sources, data sets, marker aliases and template files,
// all of them or a selection, in one zip file, and the import of a selection of one.
//
// Entries: "config.xml" (the data sources and data sets), "marker_aliases.json" (the
// aliases, in the alias file's layout) and "templates\" + file name per template.
// "config.xml" and the aliases are built and read in memory; templates are streamed
// from their files into the archive and out of it, each on its way into the library
// through a private temporary folder, so neither direction holds an archive whole.
//
// The selection dialog and the overwrite question reach the user through ITransferUI,
// so that both directions run whole without widgets. UI thread, but for WriteArchive,
// TBackupArchive::Read and ApplyImport, which the window runs on a worker.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/GenericTypes.h"

class TDataSourceMgr;
class TDataSetMgr;
class TMarkerAliasMgr;
class TTemplateMgr;
class TZipReader;

enum TTransferGroupKind { gkNone, gkDS, gkDataSet, gkAlias, gkTemplate };

// One group of the selection dialog. Items, Selected and RefIDs run in parallel.
struct TTransferGroup {
  std::string Title;
  TTransferGroupKind Kind = gkNone;
  std::vector<std::string> Items;
  std::vector<bool> Selected;
  std::vector<int32_t> RefIDs;  // export: the record's id (aliases: the row); import: the row
};

// The ticked rows of the group of AKind, in row order, below ACount (none without
// such a group).
std::vector<size_t> TickedRows(const std::vector<TTransferGroup>& AGroups, TTransferGroupKind AKind, size_t ACount);

// The answer to the one question for all name conflicts.
enum TOverwriteAnswer { oaReplace, oaKeepMine, oaCancel };

// Progress of a long step: ADone of ATotal (bytes). What it throws stops the step.
using TBackupProgress = std::function<void(uint64_t ADone, uint64_t ATotal)>;
// The long steps of an export and an import.
enum TTransferStep { tsWriteArchive, tsReadArchive, tsApplyImport };

class ITransferUI {
 public:
  virtual ~ITransferUI() = default;
  // The selection dialog: true on OK, and then every group's Selected holds the ticks.
  virtual bool SelectItems(const std::string& ATitle, std::vector<TTransferGroup>& AGroups) = 0;
  // The one question for all name conflicts: replace them, skip them and import the
  // rest, or stop the import before anything is written.
  virtual TOverwriteAnswer ConfirmOverwrite(const std::string& ATitle, const std::string& AMessage) = 0;
  // Runs one long step and returns once it has ended: here by default; a window runs
  // it on a worker behind its progress panel. AWork reports through its argument,
  // which throws to stop it where the user may stop the step (writing and reading; an
  // apply runs to its end). False when the step was stopped: nothing was written or
  // changed. What AWork throws is thrown here.
  using TStepWork = std::function<void(const TBackupProgress& AProgress)>;
  virtual bool RunStep(TTransferStep AStep, const TStepWork& AWork) {
    (void)AStep;
    AWork({});
    return true;
  }
};

struct TBackupManagers {
  TDataSourceMgr* DataSources = nullptr;
  TDataSetMgr* DataSets = nullptr;
  TTemplateMgr* Templates = nullptr;
  TMarkerAliasMgr* Aliases = nullptr;
};

// What one archive may hold and one import may write. A real configuration stays far
// below these; they keep a hostile archive from filling the disk or the memory. The
// export refuses what the import would refuse under the same limits.
struct TBackupLimits {
  uint64_t MaxTotalSize = uint64_t(2) << 30;     // all entries inflated, together
  uint64_t MaxTemplateSize = uint64_t(1) << 30;  // one template
  // "config.xml" and the alias file, each: they are read whole into memory.
  uint64_t MaxPartSize = uint64_t(128) << 20;
  uint64_t MaxEntryCount = 100000;
  // The import lowers the two sizes above to the free space of the disks it writes to
  // (the templates folder and the temporary folder) when that is less.
  bool FitFreeSpace = true;
};

// ---- Export

// What an export offers: everything the managers hold, each kind sorted by name
// without regard to ASCII case (the template folder listed afresh).
struct TExportContent {
  std::vector<TDataSourceInfo> DataSources;
  std::vector<TDataSetInfo> DataSets;
  std::vector<TMarkerAlias> Aliases;
  std::vector<TTemplateInfo> Templates;
};

TExportContent CollectExport(const TBackupManagers& AMgrs);
// Data sources and data sets always; aliases and templates when there are any. Rows
// run in the content's order.
std::vector<TTransferGroup> BuildExportGroups(const TExportContent& AContent);
// "config.xml" of the ticked data-source and data-set rows, passwords encrypted under
// AKey.
std::string BuildConfigXml(const TExportContent& AContent, const std::vector<TTransferGroup>& AGroups,
                           const std::string& AKey);
struct TExportResult {
  bool Written = false;               // false: the user cancelled
  int DataSources = 0, DataSets = 0, Aliases = 0, Templates = 0;  // what the archive holds
  std::vector<std::string> Skipped;   // templates left out, and why
  // The lines the user reads afterwards; empty when everything ticked was written.
  std::string Message() const;
};

// Writes the archive of the ticked rows over AFileName (mode 0600: it carries logins),
// which an error leaves as it was. A template whose file is gone is left out without a
// word; one whose name the archive cannot carry is left out and named. Anything the
// import would refuse under ALimits (a template or the whole too large, too many
// entries) refuses the export, naming the template or the limit. AProgress, when
// given, hears the template bytes read of all of them (once with 0 before the writing
// starts, and once more with all of them just before the archive replaces AFileName);
// what it throws stops the export, which then leaves no file and an old one as it was.
TExportResult WriteArchive(const std::string& AFileName, const TExportContent& AContent,
                           const std::vector<TTransferGroup>& AGroups, const TBackupLimits& ALimits = {},
                           const TBackupProgress& AProgress = {});
// Asks for the selection and writes the archive (a step of AUI's).
TExportResult ExportBackup(const std::string& AFileName, const TBackupManagers& AMgrs, ITransferUI& AUI,
                           const TBackupLimits& ALimits = {});

// ---- Import

struct TArchiveDataSource {
  TDataSourceInfo Info;             // ID: the archive's id
  bool PasswordUnreadable = false;  // an EncryptedPassword that did not decrypt: Password is empty
  std::string StoredPassword;       // then that EncryptedPassword, as the archive holds it
};

struct TArchiveDataSet {
  TDataSetInfo Info;  // DataSourceID: the archive's id of its data source
  std::string OwnerName;
};

struct TArchiveTemplate {
  std::string FileName;   // UTF-8, decoded from code page 936 when the archive's name was
  std::string EntryName;  // the entry's name as the archive stores it
  uint64_t Size = 0;      // the inflated size the archive gives
};

// The names the configuration and the template folder hold, as stored.
struct TNamesInUse {
  std::vector<std::string> Sources, Sets, Templates;
};

// An archive as the import offers it, each kind sorted by name without regard to ASCII
// case. "config.xml" and the aliases are read at once; templates stay in the file until
// they are extracted.
class TBackupArchive {
 public:
  // Raises one error naming the archive and what is wrong with it, in the window's
  // language: not a zip file, damaged, too many entries, no "config.xml" (no backup),
  // "config.xml" too large, malformed or carrying a DTD. What is left out is named in
  // Skipped: entries that are no templates, whose names cannot be read or break the
  // template name rule (TTemplateMgr::ImportName), or name a template a later entry
  // names again; aliases that cannot be read (the whole alias part when it is no array
  // of aliases or nests too deep) and aliases of one name but the last; data sources
  // whose names cannot be names; data sources, data sets and templates whose names
  // read the same as one of AInUse, or as an earlier one of the archive, without being
  // one with it by their kind's comparison ("a\u200Bb" beside "ab", and for data sources
  // and templates, which fold letter case, "A\u200BB" too; "AB" beside "ab" is a data
  // source the overwrite question asks about, a data set of its own). One bad entry
  // costs only itself.
  static TBackupArchive Read(const std::string& AFileName, const TBackupLimits& ALimits = {},
                             const TNamesInUse& AInUse = {});
  TBackupArchive(TBackupArchive&&) noexcept;
  ~TBackupArchive();

  const std::string& FileName() const { return FFileName; }
  const TBackupLimits& Limits() const { return FLimits; }
  // Streams one template entry into a new file at APath (mode 0600), writing at most
  // AMaxSize bytes: an entry that holds more, or is damaged, raises and leaves no file.
  void ExtractTemplate(const TArchiveTemplate& ATemplate, const std::string& APath, uint64_t AMaxSize);
  // Bytes of "config.xml" and the aliases, read already.
  uint64_t PartsSize() const { return FPartsSize; }
  // Raises EPackageError naming the archive and AWhat.
  [[noreturn]] void Refuse(const std::string& AWhat) const;
  // The name of the first data source (in file order) with that archive id, also when
  // it was left out for a name that reads as another's; empty when there is none.
  std::string DataSourceName(int32_t AArchiveID) const;

  std::vector<TArchiveDataSource> DataSources;
  std::vector<TArchiveDataSet> DataSets;
  std::vector<TMarkerAlias> Aliases;
  std::vector<TArchiveTemplate> Templates;
  std::vector<std::string> Skipped;  // one line per item left out, and why, in the window's language
  // How many items of each kind the archive holds that cannot be imported (named in Skipped).
  int SkippedSources = 0, SkippedSets = 0, SkippedAliases = 0, SkippedTemplates = 0;

 private:
  TBackupArchive();
  std::string FFileName;
  TBackupLimits FLimits;
  uint64_t FPartsSize = 0;
  std::unique_ptr<TZipReader> FZip;
  std::unordered_map<int32_t, std::string> FSourceNames;  // archive id to the first name in file order
};

// The names of the managers' records and of the listed templates.
TNamesInUse NamesInUse(const TBackupManagers& AMgrs);
// One group per kind that has items, rows in the archive's sorted order.
std::vector<TTransferGroup> BuildImportGroups(const TBackupArchive& AArchive);
// A ticked item whose name the configuration already holds: a data source by name
// without regard to case, a data set by exact name, an alias, a listed template.
bool HasConflicts(const TBackupArchive& AArchive, const std::vector<TTransferGroup>& AGroups,
                  const TBackupManagers& AMgrs);
// Those ticked items, each as "[" + its group's title + "] " + its name, in group order.
std::vector<std::string> ConflictingNames(const TBackupArchive& AArchive, const std::vector<TTransferGroup>& AGroups,
                                          const TBackupManagers& AMgrs);
// The overwrite question naming the clashing items (at most ten, then how many more).
std::string OverwriteQuestion(const std::vector<std::string>& ANames);

struct TImportResult {
  bool Applied = false;  // a selection was confirmed and applied
  bool NothingToImport = false;  // the archive is a backup, but holds nothing that can come in
  // What came in, added or replaced.
  int DataSources = 0, DataSets = 0, Aliases = 0, Templates = 0;
  // What the archive holds of each kind, the items it cannot give included.
  int InArchiveSources = 0, InArchiveSets = 0, InArchiveAliases = 0, InArchiveTemplates = 0;
  std::vector<std::string> KeptPasswords;        // data sources that kept their own password
  std::vector<std::string> UnreadablePasswords;  // new data sources whose password could not be read
  std::vector<std::string> Skipped;              // what the archive holds that was left out, and why
  // Data sets that came in without the data source the archive gives them (it was left
  // out, or not ticked, and none of its name is in use): one line each.
  std::vector<std::string> WithoutSource;
  std::vector<std::string> NotImported;          // ticked items that failed, and why
  // The lines the user reads afterwards about what did not go as asked, in the window's
  // language; empty when all went as asked.
  std::string Message() const;
  // How many of each kind came in and how many the archive held that were left out
  // (not ticked, kept by the user's answer, or not importable), then Message().
  std::string Counts() const;
  std::string Summary() const;
};

// Applies the ticked rows. First the sizes: the ticked templates are checked against
// the archive's limits, lowered to the free space where they go, and an import that
// would pass one is refused before anything changes, naming the template or the limit.
// Then data sources and data sets in one transaction, then templates (streamed out and
// imported as one batch), then aliases. Conflicts are decided against the configuration
// as it was before: AOverwrite replaces, otherwise they are skipped. A later item of the
// same name updates the one this import made. A failure of the transaction is raised
// and leaves the configuration as it was; template and alias failures are collected.
TImportResult ApplyImport(TBackupArchive& AArchive, const std::vector<TTransferGroup>& AGroups,
                          const TBackupManagers& AMgrs, bool AOverwrite);
// The whole import: read (a step of AUI's), leave out the look-alikes, select, ask once
// when something conflicts, apply (a step too). A missing file, a stopped read, a
// cancelled selection or a cancelled question write nothing (Applied false); an archive
// with nothing to offer shows no selection and answers NothingToImport (with what it
// skipped).
TImportResult ImportBackup(const std::string& AFileName, const TBackupManagers& AMgrs, ITransferUI& AUI,
                           const TBackupLimits& ALimits = {});
