#include "Core/Translator.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Core/FileUtils.h"
#include "Core/IniFile.h"
#include "Core/StrUtils.h"

std::string TFormatArg::AsText() const {
  if (auto s = std::get_if<std::string>(&FValue)) return *s;
  if (auto i = std::get_if<int64_t>(&FValue)) return StrUtils::IntToStr(*i);
  return StrUtils::FormatGeneralNumber(std::get<double>(FValue));
}

int64_t TFormatArg::AsInteger() const {
  if (auto i = std::get_if<int64_t>(&FValue)) return *i;
  if (auto d = std::get_if<double>(&FValue)) return int64_t(*d);
  return StrUtils::ParseInt(std::get<std::string>(FValue)).value_or(0);
}

std::string FormatText(std::string_view fmt, const std::vector<TFormatArg>& args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 >= fmt.size()) {
      out.push_back(c);
      continue;
    }
    if (fmt[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // Optional "index:" then the conversion letter.
    size_t j = i + 1;
    size_t index = next;
    bool explicitIndex = false;
    size_t k = j;
    while (k < fmt.size() && fmt[k] >= '0' && fmt[k] <= '9') ++k;
    if (k > j && k < fmt.size() && fmt[k] == ':') {
      index = 0;
      for (size_t d = j; d < k; ++d) index = index * 10 + size_t(fmt[d] - '0');
      explicitIndex = true;
      j = k + 1;
    }
    if (j >= fmt.size()) {
      out.append(fmt.substr(i));
      break;
    }
    char conv = StrUtils::AsciiLower(fmt[j]);
    if (conv != 's' && conv != 'd' && conv != 'u' && conv != 'f') {
      out.push_back(c);  // not a specifier we know: keep the text
      continue;
    }
    if (index >= args.size()) {
      out.append(fmt.substr(i, j - i + 1));  // missing argument: keep the specifier
    } else {
      const TFormatArg& a = args[index];
      out += (conv == 'd' || conv == 'u') && !a.IsInteger() ? StrUtils::IntToStr(a.AsInteger()) : a.AsText();
      next = index + 1;
    }
    if (!explicitIndex && index >= args.size()) next = index + 1;
    i = j;
  }
  return out;
}

TTranslator::TTranslator(std::string langDir, std::string configFile)
    : FDataDir(std::move(langDir)), FConfigFile(std::move(configFile)) {
  LoadConfig();
  LoadLanguage(FLang);
}

void TTranslator::LoadConfig() {
  if (!FileUtils::FileExists(FConfigFile)) return;  // stays Chinese
  TIniFile ini(FConfigFile);
  FLang = ini.ReadString("Settings", "Language", "EN") == "ZH" ? langZH : langEN;
}

void TTranslator::LoadLanguage(TLanguage lang) {
  FStrings.clear();
  std::string path = FileUtils::IncludeTrailingSlash(FDataDir) + (lang == langZH ? "zh.json" : "en.json");
  if (!FileUtils::FileExists(path)) return;
  std::string text = FileUtils::ReadFile(path);
  nlohmann::ordered_json j;
  try {
    j = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("Language file " + path + " is not valid JSON: " + e.what());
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
