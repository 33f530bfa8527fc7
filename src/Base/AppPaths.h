#pragma once
// The program's folder and the files beside it. Core code takes its paths from here
// (or from an explicit argument), never from the working directory, so tests can run
// against a temporary folder.
#include <string>

struct TAppPaths {
  std::string ExeDir;  // with a trailing '/'

  std::string File(const std::string& name) const { return ExeDir + name; }
  std::string LangDir() const { return ExeDir + "lang"; }
  std::string ConfigIni() const { return ExeDir + "config.ini"; }        // language, password key
  std::string ViewSettingsFile() const { return ExeDir + "Calvendrix.ini"; }
  std::string DatabaseFile() const { return ExeDir + "sqlite.db"; }
  std::string TemplatesDir() const { return ExeDir + "templates"; }
  std::string OutputDir() const { return ExeDir + "output"; }
  std::string ParamCacheFile() const { return ExeDir + "param_cache.json"; }
  std::string MarkerAliasFile() const { return ExeDir + "marker_aliases.json"; }
};

// The process-wide paths. Start-up sets them from the executable's folder; tests set
// them to a temporary folder.
const TAppPaths& GetAppPaths();
void SetAppPaths(const TAppPaths& paths);
// Folder of /proc/self/exe with a trailing '/'; empty when it cannot be read.
std::string ExecutableDir();
