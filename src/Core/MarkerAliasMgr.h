#pragma once
// Marker aliases: short names that stand for longer marker text, referred to as
// "&name&". Kept in file order in "marker_aliases.json", written after every change.
//
// Threading: changes come from the UI thread; ExpandText, GetTarget, Count and the
// other readers may run on worker threads at the same time. Every operation takes the
// manager's lock, so each behaves as if it ran alone; no lock is held while the caller
// works with a result.
#include <shared_mutex>
#include <string>
#include <vector>

#include "Core/GenericTypes.h"

class TMarkerAliasMgr {
 public:
  // fileName: the alias file; by default the one beside the executable.
  explicit TMarkerAliasMgr(std::string fileName = "");

  // Replaces the list with the file's content; unreadable or malformed content gives
  // an empty list (a malformed file is moved aside as a numbered ".bad" before it is
  // next written). The file is written with mode 0600.
  void Load();
  // Writes the whole list; throws EFileError when the file cannot be written.
  void Save() const;

  int Count() const;
  std::vector<TMarkerAlias> GetAll() const;
  int IndexOf(const std::string& alias) const;
  bool Contains(const std::string& alias) const;
  std::string GetTarget(const std::string& alias) const;

  // False for an invalid, duplicate (Add) or absent (Update, Remove) name, without
  // writing. A change whose save fails is undone and the error is raised.
  bool Add(const std::string& alias, const std::string& target);
  bool Update(const std::string& alias, const std::string& target);
  bool Remove(const std::string& alias);
  // Many at once, saved once: each item with a valid name replaces the target of the
  // alias of that name (which keeps its stored spelling) or is appended; invalid names
  // are skipped. Returns how many were taken. A failed save undoes the whole batch
  // and is raised.
  int PutBatch(const std::vector<TMarkerAlias>& AItems);

  // Replaces every "&name&" whose alias has a non-empty target, in one left-to-right
  // pass; inserted targets are not expanded again.
  std::string ExpandText(const std::string& text) const;

  static bool IsValidAliasName(const std::string& name);
  // The file's exact text for a list of aliases.
  static std::string FormatFile(const std::vector<TMarkerAlias>& items);
  // The file's text back to a list: false (and items empty) when it is no JSON array
  // of objects (or nests deeper than MaxNesting). A member that is missing or no text
  // reads as empty text.
  static bool ParseFile(const std::string& text, std::vector<TMarkerAlias>& items);
  // One element of an alias array, for a reader that keeps the good ones of a damaged
  // array and says what it left out.
  struct TElement {
    bool IsObject = false;     // false: no object, and Json shows what it is
    bool NameIsText = false;   // the "alias" member exists and is text
    TMarkerAlias Item;         // members that are missing or no text read as empty text
    std::string Json;          // no object or no name text: the element as JSON, cut to about 60 bytes
  };
  // Every element of the array in order; false (and none) when the text is no JSON
  // array, or nests arrays and objects deeper than MaxNesting.
  static bool ParseElements(const std::string& text, std::vector<TElement>& elements);
  // An alias file nests two levels (the array, its objects); a little room beyond that
  // for elements that are no alias, which are quoted and skipped.
  static constexpr size_t MaxNesting = 16;
  // Whether the JSON text nests arrays and objects deeper than MaxNesting.
  static bool NestsTooDeep(const std::string& text);
  const std::string& FileName() const { return FFile; }
  // Whether the last Load found a file it could not read as aliases (kept aside as
  // ".bad" before the next write).
  bool LoadFailed() const;

 private:
  int IndexOfLocked(const std::string& alias) const;
  void SaveLocked() const;
  std::string GetTargetLocked(const std::string& alias) const;

  mutable std::shared_mutex FLock;
  std::vector<TMarkerAlias> FItems;
  std::string FFile;
  mutable bool FKeepBadFile = false;  // the loaded file did not parse: keep a copy before overwriting it
};

// The process-wide instance, created by the main window; nullptr before.
extern TMarkerAliasMgr* AliasMgr;
