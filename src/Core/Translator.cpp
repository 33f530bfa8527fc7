/*
 * Reads the chosen language from the config file and loads that language's flat JSON file into a
 * map of lower-cased keys, once, at construction. Lookups are answered from that map and fall back
 * to the key itself. A function-local static owns the process-wide instance, which the free T and
 * TF go through. Register and Unregister keep a list of components with their procedures, together
 * with a count.
 */
#include "Core/Translator.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/IniFile.h"
#include "Base/StrUtils.h"

TTranslator::TTranslator(std::string langDir, std::string configFile)
    : FDataDir(std::move(langDir)), FConfigFile(std::move(configFile)) {
  LoadConfig();
  LoadLanguage(FLang);
}

void TTranslator::LoadConfig() {
  if (!FileUtils::FileExists(FConfigFile)) return;  // stays Chinese
  TIniFile ini(FConfigFile);
  // Only the exact value "ZH" picks Chinese; any other text, or a missing key (read as "EN"),
  // gives English.
  FLang = ini.ReadString("Settings", "Language", "EN") == "ZH" ? langZH : langEN;
}

void TTranslator::LoadLanguage(TLanguage lang) {
  FStrings.clear();
  std::string path = FileUtils::IncludeTrailingSlash(FDataDir) + (lang == langZH ? "zh.json" : "en.json");
  // A missing language file leaves the map empty, so every lookup returns its key.
  if (!FileUtils::FileExists(path)) return;
  std::string text = FileUtils::ReadFile(path);
  nlohmann::ordered_json j;
  try {
    j = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw EConfigError("Language file " + path + " is not valid JSON: " + e.what());
  }
  if (!j.is_object()) return;
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string value;
    if (it.value().is_string())
      value = it.value().get<std::string>();
    else if (it.value().is_number() || it.value().is_boolean())
      value = it.value().dump();
    else
      continue;  // objects, arrays and null carry no text
    // Numbers and booleans keep their JSON text (3 gives "3"). Keys that differ only in case
    // collapse, and the later one in the file wins.
    FStrings[StrUtils::LowerCase(it.key())] = std::move(value);
  }
}

std::string TTranslator::T(std::string_view key) const {
  auto it = FStrings.find(StrUtils::LowerCase(key));
  return it == FStrings.end() ? std::string(key) : it->second;
}

std::string TTranslator::TF(std::string_view key, const std::vector<TFormatArg>& args) const {
  return FormatText(T(key), args);
}

void TTranslator::Register(const void* component, TTranslateProc proc) {
  FItems.push_back(TItem{component, std::move(proc)});
  ++FCount;
}

void TTranslator::Unregister(const void* component) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if (it->Comp == component) {
      // Only the first entry for the component is removed.
      FItems.erase(it);
      --FCount;
      return;
    }
}

namespace {
std::unique_ptr<TTranslator>& Instance() {
  static std::unique_ptr<TTranslator> instance;
  return instance;
}
}  // namespace

TTranslator* GetTranslator() { return Instance().get(); }
void SetTranslator(std::unique_ptr<TTranslator> translator) { Instance() = std::move(translator); }
void FreeTranslator() { Instance().reset(); }

std::string T(std::string_view key) {
  TTranslator* t = GetTranslator();
  return t ? t->T(key) : std::string(key);
}

std::string TF(std::string_view key, const std::vector<TFormatArg>& args) {
  TTranslator* t = GetTranslator();
  return t ? t->TF(key, args) : FormatText(key, args);
}
