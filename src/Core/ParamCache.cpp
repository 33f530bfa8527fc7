#include "Core/ParamCache.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Base/AppPaths.h"
#include "Base/FileUtils.h"

namespace {
std::unique_ptr<TParamCache>& Singleton() {
  static std::unique_ptr<TParamCache> instance;
  return instance;
}
}  // namespace

TParamCache& TParamCache::Instance() {
  auto& s = Singleton();
  if (!s) s.reset(new TParamCache(GetAppPaths().ParamCacheFile()));
  return *s;
}

void TParamCache::FreeInstance() { Singleton().reset(); }
bool TParamCache::HasInstance() { return Singleton() != nullptr; }

TParamCache::TParamCache(std::string cacheFile) : FCacheFile(std::move(cacheFile)) { LoadFromFile(); }

TParamCache::~TParamCache() { SaveToFile(); }

void TParamCache::LoadFromFile() {
  if (!FileUtils::FileExists(FCacheFile)) return;
  std::string text;
  try {
    text = FileUtils::ReadFile(FCacheFile);
  } catch (...) {
    return;
  }
  if (text.empty()) return;
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    // Keep the damaged file for the user instead of overwriting it at the next save.
    std::rename(FCacheFile.c_str(), (FCacheFile + ".bad").c_str());
    return;
  }
  if (!j.is_object()) return;
  FCache.clear();
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.value().is_string())
      FCache[it.key()] = it.value().get<std::string>();
    else if (it.value().is_number() || it.value().is_boolean())
      FCache[it.key()] = it.value().dump();
    else
      break;  // a value that cannot be read as text ends the loading
  }
}

void TParamCache::SaveToFile() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [k, v] : FCache) j[k] = v;
  try {
    FileUtils::WriteFileAtomic(FCacheFile, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (...) {
    // A failed write leaves the old file; nothing is reported.
  }
}

std::string TParamCache::GetValue(const std::string& key, const std::string& def) const {
  auto it = FCache.find(key);
  return it == FCache.end() ? def : it->second;
}

void TParamCache::SetValue(const std::string& key, const std::string& value) {
  FCache[key] = value;
  SaveToFile();
}

void TParamCache::SetValues(const TParamDict* values) {
  if (!values || values->empty()) return;
  for (const auto& [k, v] : *values) FCache[k] = v;
  SaveToFile();
}
