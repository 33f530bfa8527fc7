/*
 * Holds the alias list in memory and mirrors it to a JSON file. Load reads and parses outside the
 * lock, then swaps in the list and the malformed-file flag under the exclusive lock. Each change
 * validates, edits FItems under the exclusive lock and calls SaveLocked; if the save throws, the
 * earlier list is restored and the error passes on. Lookups, ExpandText among them, hold the
 * shared lock and take the first name match without regard to case.
 */
#include "Core/MarkerAliasMgr.h"

#include <mutex>
#include <unordered_map>
#include <nlohmann/json.hpp>

#include "Base/AppPaths.h"
#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/StrUtils.h"

TMarkerAliasMgr* AliasMgr = nullptr;

TMarkerAliasMgr::TMarkerAliasMgr(std::string fileName)
    : FFile(fileName.empty() ? GetAppPaths().MarkerAliasFile() : std::move(fileName)) {
  Load();
}

void TMarkerAliasMgr::Load() {
  std::vector<TMarkerAlias> items;
  bool bad = false;
  if (FileUtils::FileExists(FFile)) {
    std::string text;
    try {
      text = FileUtils::ReadFile(FFile);
    } catch (...) {
      // A read error counts like an empty file: the list is empty and the file is not flagged as
      // bad, so the next save overwrites it.
      text.clear();
    }
    if (!StrUtils::TrimView(text).empty()) bad = !ParseFile(text, items);
  }
  std::unique_lock lock(FLock);
  FItems = std::move(items);
  FKeepBadFile = bad;
}

namespace {

// Whether the JSON text nests arrays and objects at most AMax deep, brackets inside
// strings not counted. Checked before parsing, so that no reader or writer of the
// parsed value ever recurses deeper.
bool NestingWithin(const std::string& AText, size_t AMax) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (inString) {
      // A backslash skips the next byte, so \" inside a string does not end it.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > AMax) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// A short quote of an element that is no alias, in compact JSON: scalars whole,
// arrays and objects by their first members, at most two levels and about 60 bytes,
// never the whole.
void AppendQuote(std::string& AOut, const nlohmann::json& AValue, int ALevels) {
  constexpr size_t kBudget = 64;
  if (AOut.size() > kBudget) return;
  if (!AValue.is_array() && !AValue.is_object()) {
    // The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing, so any stored
    // string can be quoted.
    std::string scalar = AValue.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    AOut += scalar.size() > kBudget ? std::string(StrUtils::Utf8TruncateBytes(scalar, kBudget)) + "..." : scalar;
    return;
  }
  const bool array = AValue.is_array();
  AOut += array ? '[' : '{';
  if (AValue.empty()) {
    AOut += array ? ']' : '}';
    return;
  }
  // With the two levels ParseElements passes, [1,[2,[3]]] quotes as [1,[2,[...]]]: the innermost
  // non-empty container shows only "...", which bounds the recursion whatever the nesting.
  if (ALevels == 0) {
    AOut += array ? "...]" : "...}";
    return;
  }
  bool first = true;
  for (auto it = AValue.begin(); it != AValue.end(); ++it) {
    if (AOut.size() > kBudget) {
      AOut += ",...";
      break;
    }
    if (!first) AOut += ',';
    first = false;
    if (!array) AOut += nlohmann::json(it.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ":";
    AppendQuote(AOut, *it, ALevels - 1);
  }
  AOut += array ? ']' : '}';
}

}  // namespace

bool TMarkerAliasMgr::NestsTooDeep(const std::string& text) { return !NestingWithin(text, MaxNesting); }

bool TMarkerAliasMgr::ParseElements(const std::string& text, std::vector<TElement>& elements) {
  elements.clear();
  if (!NestingWithin(text, MaxNesting)) return false;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return false;
  elements.reserve(j.size());
  for (const auto& e : j) {
    TElement el;
    el.IsObject = e.is_object();
    if (el.IsObject) {
      if (auto it = e.find("alias"); it != e.end() && it->is_string()) {
        el.Item.Alias = it->get<std::string>();
        el.NameIsText = true;
      }
      if (auto it = e.find("target"); it != e.end() && it->is_string()) el.Item.Target = it->get<std::string>();
    }
    if (!el.IsObject || !el.NameIsText) {
      AppendQuote(el.Json, e, 2);
      // AppendQuote can overrun its budget by a bracket or a cut scalar, so the result is cut
      // again to 57 bytes plus "...".
      if (el.Json.size() > 60) el.Json = std::string(StrUtils::Utf8TruncateBytes(el.Json, 57)) + "...";
    }
    elements.push_back(std::move(el));
  }
  return true;
}

bool TMarkerAliasMgr::ParseFile(const std::string& text, std::vector<TMarkerAlias>& items) {
  items.clear();
  std::vector<TElement> elements;
  if (!ParseElements(text, elements)) return false;
  for (TElement& e : elements) {
    // One non-object element rejects the whole file; objects with missing members are kept with
    // empty text.
    if (!e.IsObject) {
      items.clear();
      return false;
    }
    items.push_back(std::move(e.Item));
  }
  return true;
}

std::string TMarkerAliasMgr::FormatFile(const std::vector<TMarkerAlias>& items) {
  auto quote = [](const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    // One line with fixed spacing: a→b gives [{ "alias" : "a", "target" : "b" }], and an empty
    // list gives [].
    out += "{ \"alias\" : " + quote(items[i].Alias) + ", \"target\" : " + quote(items[i].Target) + " }";
  }
  out += "]\n";
  return out;
}

void TMarkerAliasMgr::SaveLocked() const {
  // Callers hold FLock. Only a flagged load whose file is still present moves the file aside; if
  // that move fails, nothing is written.
  if (FKeepBadFile && FileUtils::FileExists(FFile)) {
    // The file on disk did not parse; keep it for the user instead of losing its aliases.
    if (FileUtils::KeepAsBadFile(FFile).empty())
      throw EFileError("Cannot keep the damaged file aside: " + FFile);
    // Cleared so the damaged file is set aside only once; later saves just rewrite the file.
    FKeepBadFile = false;
  }
  FileUtils::WritePrivateFileAtomic(FFile, FormatFile(FItems));
}

bool TMarkerAliasMgr::LoadFailed() const {
  std::shared_lock lock(FLock);
  return FKeepBadFile;
}

void TMarkerAliasMgr::Save() const {
  std::shared_lock lock(FLock);
  SaveLocked();
}

int TMarkerAliasMgr::Count() const {
  std::shared_lock lock(FLock);
  return int(FItems.size());
}

std::vector<TMarkerAlias> TMarkerAliasMgr::GetAll() const {
  std::shared_lock lock(FLock);
  return FItems;
}

int TMarkerAliasMgr::IndexOfLocked(const std::string& alias) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (StrUtils::SameText(FItems[i].Alias, alias)) return int(i);
  return -1;
}

int TMarkerAliasMgr::IndexOf(const std::string& alias) const {
  std::shared_lock lock(FLock);
  return IndexOfLocked(alias);
}

bool TMarkerAliasMgr::Contains(const std::string& alias) const { return IndexOf(alias) >= 0; }

std::string TMarkerAliasMgr::GetTargetLocked(const std::string& alias) const {
  int i = IndexOfLocked(alias);
  // An absent alias and one with an empty target both give empty text; ExpandText leaves either
  // unexpanded.
  return i < 0 ? std::string() : FItems[size_t(i)].Target;
}

std::string TMarkerAliasMgr::GetTarget(const std::string& alias) const {
  std::shared_lock lock(FLock);
  return GetTargetLocked(alias);
}

bool TMarkerAliasMgr::IsValidAliasName(const std::string& name) {
  // ASCII letters, digits and '_', not starting with a digit: "_a1" passes, while "1a" and "a-b"
  // fail; any non-ASCII byte fails.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool TMarkerAliasMgr::Add(const std::string& alias, const std::string& target) {
  if (!IsValidAliasName(alias)) return false;
  std::unique_lock lock(FLock);
  if (IndexOfLocked(alias) >= 0) return false;
  FItems.push_back(TMarkerAlias{alias, target});
  try {
    SaveLocked();
  } catch (...) {
    FItems.pop_back();
    throw;
  }
  return true;
}

bool TMarkerAliasMgr::Update(const std::string& alias, const std::string& target) {
  if (!IsValidAliasName(alias)) return false;
  std::unique_lock lock(FLock);
  int i = IndexOfLocked(alias);
  if (i < 0) return false;
  std::string old = FItems[size_t(i)].Target;
  FItems[size_t(i)].Target = target;
  try {
    SaveLocked();
  } catch (...) {
    FItems[size_t(i)].Target = old;
    throw;
  }
  return true;
}

bool TMarkerAliasMgr::Remove(const std::string& alias) {
  std::unique_lock lock(FLock);
  int i = IndexOfLocked(alias);
  if (i < 0) return false;
  TMarkerAlias removed = FItems[size_t(i)];
  FItems.erase(FItems.begin() + i);
  try {
    SaveLocked();
  } catch (...) {
    FItems.insert(FItems.begin() + i, removed);
    throw;
  }
  return true;
}

int TMarkerAliasMgr::PutBatch(const std::vector<TMarkerAlias>& AItems) {
  std::unique_lock lock(FLock);
  // One index by folded name, so that a large batch makes no list scan per item.
  std::unordered_map<std::string, size_t> index;
  // emplace keeps the first position among names that differ only in case, matching IndexOfLocked.
  for (size_t i = 0; i < FItems.size(); ++i) index.emplace(StrUtils::LowerCase(FItems[i].Alias), i);
  std::vector<TMarkerAlias> old = FItems;
  int taken = 0;
  for (const TMarkerAlias& a : AItems) {
    if (!IsValidAliasName(a.Alias)) continue;
    // A new name is entered at the slot it is about to take, so a repeat within the batch updates
    // it: [{"A","1"},{"a","2"}] on an empty list leaves "A" with "2" and returns 2.
    auto [it, added] = index.emplace(StrUtils::LowerCase(a.Alias), FItems.size());
    if (added)
      FItems.push_back(a);
    else
      FItems[it->second].Target = a.Target;
    ++taken;
  }
  if (taken == 0) return 0;
  try {
    SaveLocked();
  } catch (...) {
    FItems = std::move(old);
    throw;
  }
  return taken;
}

std::string TMarkerAliasMgr::ExpandText(const std::string& text) const {
  if (text.find('&') == std::string::npos) return text;
  std::shared_lock lock(FLock);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    size_t j = text.find('&', i + 1);
    // A lone '&' or "&&" emits one '&' and moves on one byte, so in "&&a&" the second '&' still
    // opens a reference: with a→X it gives "&X".
    if (j == std::string::npos || j == i + 1) {
      out.push_back('&');
      ++i;
      continue;
    }
    // This thread already holds FLock shared, and locking a std::shared_mutex again from the same
    // thread is undefined, hence the Locked lookup.
    std::string target = GetTargetLocked(text.substr(i + 1, j - i - 1));
    if (!target.empty())
      out += target;
    else
      out.append(text, i, j - i + 1);
    // The closing '&' is consumed even when nothing was replaced, so it never opens the next
    // reference: with a→X, "&a&b&" gives "Xb&".
    i = j + 1;
  }
  return out;
}
