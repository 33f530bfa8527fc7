#pragma once
// A program folder with its configuration database and the four managers, and a
// stand-in for the selection dialog and the overwrite question, for the backup tests.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Base/ZipPackage.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/SqliteDb.h"
#include "Core/Translator.h"
#include "Engine/BackupArchive.h"
#include "Engine/TemplateMgr.h"
#include "TestUtil.h"

// One program folder. The configuration database is process-wide: one TProgram at a
// time, the next made after the last one went.
class TProgram {
 public:
  TProgram() {
    // Summaries and refusals are sentences of the language files: English unless a
    // test chose a language.
    if (!GetTranslator()) {
      static TTempDir lang;
      lang.Write("config.ini", "[Settings]\nLanguage=EN\n");
      SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", lang.File("config.ini")));
    }
    SetAppPaths(Dir.Paths());
    CloseDatabase();
    InitDatabase();
    DataSources = std::make_unique<TDataSourceMgr>();
    DataSets = std::make_unique<TDataSetMgr>(DataSources.get());
    Templates = std::make_unique<TTemplateMgr>(Dir.File("templates"));
    Aliases = std::make_unique<TMarkerAliasMgr>(Dir.File("marker_aliases.json"));
  }
  ~TProgram() { CloseDatabase(); }

  TBackupManagers Mgrs() const { return {DataSources.get(), DataSets.get(), Templates.get(), Aliases.get()}; }
  std::string TemplateDir() const { return Templates->GetTemplateDir(); }

  int32_t AddSource(const std::string& AName, const std::string& AHost = "", const std::string& APassword = "") {
    TDataSourceInfo i;
    i.Name = AName;
    i.DBType = "sqlite";
    i.Host = AHost;
    i.Password = APassword;
    i.FilePath = "/data/" + AName + ".db";
    return DataSources->Add(i);
  }
  int32_t AddSet(const std::string& AName, int32_t ASourceID, const std::string& ASql = "SELECT 1") {
    TDataSetInfo i;
    i.Name = AName;
    i.DataSourceID = ASourceID;
    i.QuerySQL = ASql;
    return DataSets->Add(i);
  }
  // The first data source / data set of that name (exact), or an empty record.
  TDataSourceInfo Source(const std::string& AName) const {
    for (const TDataSourceInfo& i : DataSources->GetAll())
      if (i.Name == AName) return i;
    return {};
  }
  TDataSetInfo Set(const std::string& AName) const { return DataSets->GetByName(AName); }

  TTempDir Dir;
  std::unique_ptr<TDataSourceMgr> DataSources;
  std::unique_ptr<TDataSetMgr> DataSets;
  std::unique_ptr<TTemplateMgr> Templates;
  std::unique_ptr<TMarkerAliasMgr> Aliases;
};

// Answers as scripted and remembers what it was shown.
class TScriptedUI : public ITransferUI {
 public:
  bool SelectItems(const std::string& ATitle, std::vector<TTransferGroup>& AGroups) override {
    ++Selections;
    Title = ATitle;
    Shown = AGroups;
    if (Tick) Tick(AGroups);
    return Ok;
  }
  TOverwriteAnswer ConfirmOverwrite(const std::string&, const std::string&) override {
    ++Questions;
    return CancelQuestion ? oaCancel : Overwrite ? oaReplace : oaKeepMine;
  }

  std::function<void(std::vector<TTransferGroup>&)> Tick;  // none: everything stays ticked
  bool Ok = true;
  bool Overwrite = false;
  bool CancelQuestion = false;  // the question answered with Cancel
  int Selections = 0;
  int Questions = 0;
  std::string Title;
  std::vector<TTransferGroup> Shown;
};

// Unticks the rows of AKind whose text is not in AKeep.
inline void KeepOnly(std::vector<TTransferGroup>& AGroups, TTransferGroupKind AKind,
                     const std::vector<std::string>& AKeep) {
  for (TTransferGroup& g : AGroups)
    for (size_t i = 0; i < g.Items.size(); ++i)
      if (g.Kind == AKind)
        g.Selected[i] = std::find(AKeep.begin(), AKeep.end(), g.Items[i]) != AKeep.end();
}

inline void TickNone(std::vector<TTransferGroup>& AGroups) {
  for (TTransferGroup& g : AGroups) g.Selected.assign(g.Items.size(), false);
}

inline std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& AEntries) {
  TZipWriter w;
  for (const auto& [name, data] : AEntries) w.Add(name, data);
  return w.SaveToString();
}
