// Backup export and import without the dialog (every row ticked): N data sources,
// 2.5 N data sets and 2.5 N aliases exported from one configuration and imported into
// an empty one, at N and 2 N. Prints the median of three runs of each and the ratio of
// the 2 N time to the N time (linear work gives about 2).
// Usage: bench_backup [N]   (default 2,000)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/AppPaths.h"
#include "Base/StrUtils.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/SqliteDb.h"
#include "Engine/BackupArchive.h"
#include "Engine/TemplateMgr.h"

namespace fs = std::filesystem;

namespace {

// Answers every transfer question without user input: SelectItems returns true and leaves the
// offered groups unchanged, and ConfirmOverwrite keeps the existing item.
class TAllTicked : public ITransferUI {
 public:
  bool SelectItems(const std::string&, std::vector<TTransferGroup>&) override { return true; }
  TOverwriteAnswer ConfirmOverwrite(const std::string&, const std::string&) override { return oaKeepMine; }
};

// A program folder of its own with its configuration and managers.
struct TProgram {
  // Ends with a slash, so file names are appended to it directly.
  std::string Dir;
  std::unique_ptr<TDataSourceMgr> DataSources;
  std::unique_ptr<TDataSetMgr> DataSets;
  std::unique_ptr<TTemplateMgr> Templates;
  std::unique_ptr<TMarkerAliasMgr> Aliases;

  // mkdtemp fills in the XXXXXX of pattern in place, so Dir is read after the call. The database
  // is closed and reopened after SetAppPaths so that it lives in this folder and not in one left
  // open by an earlier TProgram. DataSources is built before DataSets because DataSets keeps its
  // pointer.
  TProgram() {
    std::string pattern = (fs::temp_directory_path() / "calvendrix_bench_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Dir = pattern + "/";
    SetAppPaths(TAppPaths{Dir});
    CloseDatabase();
    InitDatabase();
    DataSources = std::make_unique<TDataSourceMgr>();
    DataSets = std::make_unique<TDataSetMgr>(DataSources.get());
    Templates = std::make_unique<TTemplateMgr>(Dir + "templates");
    Aliases = std::make_unique<TMarkerAliasMgr>(Dir + "marker_aliases.json");
  }
  // Teardown runs in reverse order of construction: DataSets goes before the DataSources it points
  // to, and the database closes after all managers. remove_all takes an error_code so that the
  // destructor cannot throw.
  ~TProgram() {
    Aliases.reset();
    Templates.reset();
    DataSets.reset();
    DataSources.reset();
    CloseDatabase();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  // The pointers stay owned by this TProgram and are valid only while it lives.
  TBackupManagers Mgrs() const { return {DataSources.get(), DataSets.get(), Templates.get(), Aliases.get()}; }

  // Integer division sets the data set count: 2000 sources give 5000 sets, and 3 give 7. Sets use
  // the source ids round-robin, so with 2000 sources set 4500 uses ids[500].
  void Fill(int ASources) {
    const int sets = ASources * 5 / 2;
    RunConfigBatch(*DataSources, *DataSets, [&] {
      std::vector<int32_t> ids;
      for (int i = 0; i < ASources; ++i) {
        TDataSourceInfo s;
        s.Name = "source " + std::to_string(i);
        s.DBType = i % 2 ? "mysql" : "sqlite";
        s.Host = "db" + std::to_string(i % 17) + ".example.com";
        s.Port = 3306;
        s.User = "report";
        s.Password = "password-" + std::to_string(i);
        s.FilePath = "/data/file" + std::to_string(i) + ".db";
        s.Description = "data source number " + std::to_string(i);
        ids.push_back(DataSources->Add(s));
      }
      for (int i = 0; i < sets; ++i) {
        TDataSetInfo d;
        d.Name = "data set " + std::to_string(i);
        d.DataSourceID = ids[size_t(i) % ids.size()];
        // The number in each query keeps every query text distinct.
        d.QuerySQL = "SELECT region, SUM(amount) FROM sales WHERE year = ${year} AND month = ${month} AND region <> '" +
                     std::to_string(i) + "' GROUP BY region";
        d.ReturnType = "table";
        DataSets->Add(d);
      }
    });
    std::vector<TMarkerAlias> aliases;
    // One alias per data set, all stored in a single PutBatch call.
    for (int i = 0; i < sets; ++i) aliases.push_back({"alias_" + std::to_string(i), "{%data set " + std::to_string(i) + ".SUM(amount)%}"});
    Aliases->PutBatch(aliases);
  }
};

double Seconds(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

// AValues is taken by value, so sorting leaves the caller's vector as it was. For three runs this
// returns the middle one, index 1.
double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

struct TTimes {
  double Export, Import;
};

TTimes Measure(int ASources, const std::string& AArchive) {
  std::vector<double> exports, imports;
  TAllTicked ui;
  for (int run = 0; run < 3; ++run) {
    {
      TProgram src;
      src.Fill(ASources);
      // Only the export call is timed; Fill and the setup of the program are not.
      auto t0 = std::chrono::steady_clock::now();
      ExportBackup(AArchive, src.Mgrs(), ui);
      exports.push_back(Seconds(t0));
    }
    TProgram dst;
    auto t0 = std::chrono::steady_clock::now();
    TImportResult r = ImportBackup(AArchive, dst.Mgrs(), ui);
    imports.push_back(Seconds(t0));
    // The import must report Applied and bring in every data set and alias, or the run stops.
    if (!r.Applied || dst.DataSets->GetAll().size() != size_t(ASources * 5 / 2) ||
        dst.Aliases->Count() != ASources * 5 / 2)
      throw std::runtime_error("the import did not bring everything in");
  }
  return {Median(exports), Median(imports)};
}

std::string Num(double AValue) { return StrUtils::FormatGeneralNumber(StrUtils::RoundTo(AValue, 3)); }

}  // namespace

int main(int argc, char** argv) {
  // A missing, unparsable or non-positive argument falls back to 2000.
  auto arg = argc > 1 ? StrUtils::ParseInt(argv[1]) : std::nullopt;
  const int n = arg && *arg > 0 ? int(*arg) : 2000;
  // The process id in the name keeps parallel runs from sharing an archive. Each export overwrites
  // it.
  const std::string archive = (fs::temp_directory_path() / ("calvendrix_bench_" + std::to_string(::getpid()) + ".cvx")).string();
  try {
    const TTimes one = Measure(n, archive);
    const TTimes two = Measure(2 * n, archive);
    std::printf("%d data sources, %d data sets, %d aliases: export %s s, import %s s\n", n, n * 5 / 2, n * 5 / 2,
                Num(one.Export).c_str(), Num(one.Import).c_str());
    std::printf("%d data sources, %d data sets, %d aliases: export %s s, import %s s\n", 2 * n, n * 5, n * 5,
                Num(two.Export).c_str(), Num(two.Import).c_str());
    std::printf("doubling: export x%s, import x%s\n", Num(two.Export / one.Export).c_str(),
                Num(two.Import / one.Import).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_backup: %s\n", e.what());
    // The archive is removed on failure as well.
    fs::remove(archive);
    return 1;
  }
  fs::remove(archive);
  return 0;
}
