#include "Core/ParamCache.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "Base/AppPaths.h"
#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/StrUtils.h"

namespace {

using json = nlohmann::json;

// Reads a flat object member by member. A SAX reader rather than a DOM, because a
// number must keep the text it has in the file ("1.50" stays "1.50"), and a member
// that has no text form must skip only itself, not the members after it.
class TFlatObjectReader : public nlohmann::json_sax<json> {
 public:
  TParamDict Values;
  bool TopIsObject = false;

  bool null() override { return Skip(); }
  bool boolean(bool v) override { return Store(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return Store(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Store(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& text) override { return Store(text); }
  bool string(string_t& v) override { return Store(v); }
  bool binary(binary_t&) override { return Skip(); }
  bool start_object(std::size_t) override { return Open(true); }
  bool key(string_t& k) override {
    if (FDepth == 1) FKey = k;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Open(bool object) {
    if (FDepth == 0) TopIsObject = object;
    ++FDepth;
    return TopIsObject;  // another top-level value: stop, the file is not ours
  }
  bool Close() {
    --FDepth;
    return true;
  }
  bool Store(const std::string& v) {
    if (FDepth == 1) Values[FKey] = v;  // a repeated name: the last one wins
    return FDepth != 0;                 // a bare top-level value is no object
  }
  bool Skip() { return FDepth != 0; }

  int FDepth = 0;
  std::string FKey;
};

std::string Quote(const std::string& s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

TParamCacheRead ReadParamCacheFile(const std::string& AFile) {
  TParamCacheRead r;
  if (!FileUtils::FileExists(AFile)) return r;
  std::string text;
  try {
    text = FileUtils::ReadFile(AFile);
  } catch (const EFileError&) {
    return r;  // unreadable: nothing known, and nothing to keep aside
  }
  if (StrUtils::TrimView(text).empty()) return r;
  // Invalid UTF-8 is repaired rather than a reason to set the whole file aside.
  if (!StrUtils::IsValidUtf8(text)) text = StrUtils::SanitizeUtf8(text);
  TFlatObjectReader reader;
  if (json::sax_parse(text, &reader) && reader.TopIsObject) {
    r.Values = std::move(reader.Values);
    return r;
  }
  r.Damaged = true;
  r.BadCopy = FileUtils::KeepAsBadFile(AFile);
  return r;
}

std::string FormatParamCache(const TParamDict& AValues) {
  std::string out = "{\r\n";
  size_t i = 0;
  for (const auto& [k, v] : AValues) {
    out += "\t\t" + Quote(k) + " : " + Quote(v);
    if (++i < AValues.size()) out += ',';
    out += "\r\n";
  }
  return out + "}\r\n";
}

void WriteParamCacheFile(const std::string& AFile, const TParamDict& AValues) {
  FileUtils::WritePrivateFileAtomic(AFile, FormatParamCache(AValues));
}

namespace {
std::unique_ptr<TParamCache>& Singleton() {
  static std::unique_ptr<TParamCache> instance;
  return instance;
}
}  // namespace

TParamCache& TParamCache::Instance() {
  auto& s = Singleton();
  if (!s) s = std::make_unique<TParamCache>(GetAppPaths().ParamCacheFile());
  return *s;
}

void TParamCache::FreeInstance() { Singleton().reset(); }
bool TParamCache::HasInstance() { return Singleton() != nullptr; }

TParamCache::TParamCache(std::string ACacheFile) : FCacheFile(std::move(ACacheFile)) { Reload(); }

TParamCache::~TParamCache() {
  try {
    Save();
  } catch (...) {
    // Shut-down: a write that fails leaves the old file.
  }
}

bool TParamCache::Merge(TParamCacheRead& ARead) {
  ARead = ReadParamCacheFile(FCacheFile);
  if (ARead.Damaged) FDamaged.push_back(ARead.BadCopy.empty() ? FCacheFile : ARead.BadCopy);
  if (ARead.Damaged && ARead.BadCopy.empty()) return false;
  for (const auto& [k, v] : ARead.Values)
    if (!FUnwritten.count(k)) FCache[k] = v;
  return true;
}

void TParamCache::Reload() {
  TParamCacheRead r;
  Merge(r);
}

std::vector<std::string> TParamCache::TakeDamaged() { return std::exchange(FDamaged, {}); }

bool TParamCache::Save(std::string* AError) {
  TParamCacheRead r;
  if (!Merge(r)) {
    // A damaged file that could not be moved aside is never overwritten.
    if (AError) *AError = "Cannot write file: " + FCacheFile + " (damaged, and it could not be kept aside)";
    return false;
  }
  if (!r.Damaged && r.Values == FCache) {  // the file holds it all already
    FUnwritten.clear();
    return true;
  }
  try {
    WriteParamCacheFile(FCacheFile, FCache);
  } catch (const EFileError& e) {
    if (AError) *AError = e.what();
    return false;
  }
  FUnwritten.clear();
  return true;
}

std::string TParamCache::GetValue(const std::string& key, const std::string& def) const {
  auto it = FCache.find(key);
  return it == FCache.end() ? def : it->second;
}

bool TParamCache::SetValue(const std::string& key, const std::string& value) {
  const TParamDict one{{key, value}};
  return SetValues(&one);
}

bool TParamCache::SetValues(const TParamDict* values, std::string* AError) {
  if (!values || values->empty()) return true;
  for (const auto& [k, v] : *values) {
    FCache[k] = v;
    FUnwritten[k] = v;
  }
  return Save(AError);
}
