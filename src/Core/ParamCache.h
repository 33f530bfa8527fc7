#pragma once
// The remembered parameter values in "param_cache.json" beside the executable: the one
// reader and the one writer of that file, and TParamCache, the parameter dialog's copy
// (one flat JSON object, one line). The templates view keeps a copy of its own through
// the same reader and writer, in the indented layout. UI thread only.
#include <map>
#include <memory>
#include <string>

#include "Core/GenericTypes.h"

// What a read of the file found.
struct TParamCacheRead {
  // String members as they stand; numbers and booleans as their text in the file. Null,
  // array and object members are skipped.
  TParamDict Values;
  // The file was not a JSON object (malformed, or another JSON value). It was moved
  // aside to BadCopy, so the next write cannot lose it; BadCopy is empty when that
  // failed and the file is still in place.
  bool Damaged = false;
  std::string BadCopy;
};

enum class TParamCacheLayout {
  pclOneLine,   // {"name":"value",...}, no line break
  pclIndented,  // brace lines, one member per line after two tabs, " : ", CR LF
};

// A missing or empty file reads as no values.
TParamCacheRead ReadParamCacheFile(const std::string& AFile);
// The file's exact text for the values, in dictionary order.
std::string FormatParamCache(const TParamDict& AValues, TParamCacheLayout ALayout);
// Replaces the file atomically, mode 0600 (or the old file's stricter mode). Throws
// EFileError naming the file when it cannot; the old file is then untouched.
void WriteParamCacheFile(const std::string& AFile, const TParamDict& AValues, TParamCacheLayout ALayout);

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
  // A damaged file that could not be moved aside is never overwritten.
  bool FKeepFile = false;
};
