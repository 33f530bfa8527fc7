#pragma once
// The backup archive (.cvx): data sources, data sets, marker aliases and template files,
// all of them or a selection, in one zip file, and the import of a selection of one.
//
// Entries: "config.xml" (the data sources and data sets), "marker_aliases.json" (the
// aliases, in the alias file's layout) and "templates\" + file name per template.
// Everything is built and read in memory; only a template on its way into the library
// passes through a private temporary folder.
//
// The selection dialog and the overwrite question reach the user through ITransferUI,
// so that both directions run whole without widgets. UI thread.
#include <cstdint>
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

class ITransferUI {
 public:
  virtual ~ITransferUI() = default;
  // The selection dialog: true on OK, and then every group's Selected holds the ticks.
  virtual bool SelectItems(const std::string& ATitle, std::vector<TTransferGroup>& AGroups) = 0;
  // The one question for all name conflicts: true overwrites, false skips them.
  virtual bool ConfirmOverwrite(const std::string& ATitle, const std::string& AMessage) = 0;
};

struct TBackupManagers {
  TDataSourceMgr* DataSources = nullptr;
  TDataSetMgr* DataSets = nullptr;
  TTemplateMgr* Templates = nullptr;
  TMarkerAliasMgr* Aliases = nullptr;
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
// The whole archive of the ticked rows. A template whose file is gone is left out.
std::string BuildArchive(const TExportContent& AContent, const std::vector<TTransferGroup>& AGroups);
// Asks for the selection and writes the archive (over AFileName, which an error leaves
// as it was). False when the user cancelled.
bool ExportBackup(const std::string& AFileName, const TBackupManagers& AMgrs, ITransferUI& AUI);

// ---- Import

struct TArchiveDataSource {
  TDataSourceInfo Info;             // ID: the archive's id
  bool PasswordUnreadable = false;  // an EncryptedPassword that did not decrypt: Password is empty
};

struct TArchiveDataSet {
  TDataSetInfo Info;  // DataSourceID: the archive's id of its data source
  std::string OwnerName;
};

struct TArchiveTemplate {
  std::string FileName;
  std::string EntryName;
};

// An archive read into memory, each kind sorted by name without regard to ASCII case.
class TBackupArchive {
 public:
  // Raises one error naming the archive and what is wrong with it: not a zip file,
  // damaged, too large, XML that is malformed or carries a DTD, alias JSON that is not
  // an array of objects.
  static TBackupArchive Read(const std::string& AFileName);
  TBackupArchive(TBackupArchive&&) noexcept;
  ~TBackupArchive();

  const std::string& FileName() const { return FFileName; }
  // The bytes of one template entry.
  std::string ReadTemplate(const TArchiveTemplate& ATemplate);
  // The name of the first data source (in file order) with that archive id; empty
  // when there is none.
  std::string DataSourceName(int32_t AArchiveID) const;

  std::vector<TArchiveDataSource> DataSources;
  std::vector<TArchiveDataSet> DataSets;
  std::vector<TMarkerAlias> Aliases;
  std::vector<TArchiveTemplate> Templates;

 private:
  TBackupArchive();
  std::string FFileName;
  std::unique_ptr<TZipReader> FZip;
  std::unordered_map<int32_t, std::string> FSourceNames;  // archive id to the first name in file order
};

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
  bool Applied = false;                    // a selection was confirmed and applied
  std::vector<std::string> KeptPasswords;  // data sources that kept their own password
  std::vector<std::string> NotImported;    // what was not imported, and why
  // The lines the user reads afterwards; empty when all went as asked.
  std::string Message() const;
};

// Applies the ticked rows: data sources and data sets in one transaction, then
// templates, then aliases. Conflicts are decided against the configuration as it was
// before: AOverwrite replaces, otherwise they are skipped. A later item of the same
// name updates the one this import made. A failure of the transaction is raised and
// leaves the configuration as it was; template and alias failures are collected.
TImportResult ApplyImport(TBackupArchive& AArchive, const std::vector<TTransferGroup>& AGroups,
                          const TBackupManagers& AMgrs, bool AOverwrite);
// The whole import: read, select, ask once when something conflicts, apply. A missing
// file does nothing.
TImportResult ImportBackup(const std::string& AFileName, const TBackupManagers& AMgrs, ITransferUI& AUI);
