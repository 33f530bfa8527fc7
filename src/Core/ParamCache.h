#pragma once
// Remembers the last value entered for each report parameter, in "param_cache.json"
// beside the executable (one flat JSON object, one line). UI thread only.
#include <map>
#include <memory>
#include <string>

#include "Core/GenericTypes.h"

class TParamCache {
 public:
  // Creates the singleton on first use (loading the file from GetAppPaths()).
  static TParamCache& Instance();
  // Shut-down: writes the file once more and frees the singleton, when it exists.
  static void FreeInstance();
  static bool HasInstance();

  std::string GetValue(const std::string& key, const std::string& def) const;
  void SetValue(const std::string& key, const std::string& value);
  // Stores every pair, then writes the file once.
  void SetValues(const TParamDict* values);
  const std::string& CacheFile() const { return FCacheFile; }

  ~TParamCache();

 private:
  explicit TParamCache(std::string cacheFile);
  void LoadFromFile();
  void SaveToFile() const;

  std::map<std::string, std::string> FCache;  // exact, case-sensitive names
  std::string FCacheFile;
};
