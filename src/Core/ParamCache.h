#pragma once
// The remembered parameter values in "param_cache.json" beside the executable, and
// TParamCache, their one owner: the parameter dialog, the report run's preparation and
// the previews all read and remember through it. It merges rather than replaces: every
// write reads the file again and puts the new values over what it holds, so a value
// written meanwhile (by hand, or by an older release's second copy) is never lost to a
// stale one. The file is one flat JSON object in the indented layout. UI thread only.
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// A missing or empty file reads as no values.
TParamCacheRead ReadParamCacheFile(const std::string& AFile);
// The file's exact text for the values, in dictionary order: the opening brace on a
// line of its own, one member per line after two tabs as name " : " value, commas
// between members, the closing brace on a line of its own; CR LF after every line.
std::string FormatParamCache(const TParamDict& AValues);
// Replaces the file atomically, mode 0600 (or the old file's stricter mode). Throws
// EFileError naming the file when it cannot; the old file is then untouched.
void WriteParamCacheFile(const std::string& AFile, const TParamDict& AValues);

class TParamCache {
 public:
  // A store over AFile, read at once. The program has one (Instance); a report run
  // given folders of its own makes its own.
  explicit TParamCache(std::string ACacheFile);
  // Writes once more (see Save).
  ~TParamCache();
  TParamCache(const TParamCache&) = delete;
  TParamCache& operator=(const TParamCache&) = delete;

  // The program's store over GetAppPaths()'s file, made on first use.
  static TParamCache& Instance();
  // Shut-down: writes the file once more and frees the singleton, when it exists.
  static void FreeInstance();
  static bool HasInstance();

  std::string GetValue(const std::string& key, const std::string& def) const;
  // Reads the file again: its values replace those held, values it lacks stay, and so
  // do values whose write failed.
  void Reload();
  // The damaged files that reads found since the last call: where each was kept aside,
  // or the file's own path when it could not be moved (it is then never overwritten).
  std::vector<std::string> TakeDamaged();
  // Remembers the values: the file read again, these values put over it, written once
  // (not at all when it holds them already). False when the file could not be
  // written, the reason in AError when given; the values stay held and go out with the
  // next write. Null or no values: nothing.
  bool SetValues(const TParamDict* values, std::string* AError = nullptr);
  bool SetValue(const std::string& key, const std::string& value);
  // Writes what is held, merged with the file as it is now.
  bool Save(std::string* AError = nullptr);
  const std::string& CacheFile() const { return FCacheFile; }

 private:
  // The file's values over those held (except the unwritten ones); false, with the
  // file left alone, when it is damaged and could not be moved aside.
  bool Merge(TParamCacheRead& ARead);

  std::map<std::string, std::string> FCache;  // exact, case-sensitive names
  TParamDict FUnwritten;                      // remembered, not yet in the file
  std::string FCacheFile;
  std::vector<std::string> FDamaged;
};
