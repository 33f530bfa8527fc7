#pragma once
// The process-wide translator: every caption and message of the user interface is
// looked up by a dotted key ("common.abort") in one flat JSON language file. The
// language is fixed for the run. Lookups are safe from any thread once created.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Base/FormatText.h"
#include "Base/Language.h"

using TTranslateProc = std::function<void()>;

class TTranslator {
 public:
  // langDir: the folder of the language files; configFile: "config.ini".
  // Throws EConfigError naming the file when the language file is not valid JSON.
  TTranslator(std::string langDir, std::string configFile);

  std::string T(std::string_view key) const;
  std::string TF(std::string_view key, const std::vector<TFormatArg>& args) const;
  TLanguage GetLanguage() const { return FLang; }

  void Register(const void* component, TTranslateProc proc);
  void Unregister(const void* component);
  int RegisteredCount() const { return FCount; }

 private:
  void LoadConfig();
  void LoadLanguage(TLanguage lang);

  TLanguage FLang = langZH;
  std::unordered_map<std::string, std::string> FStrings;  // keys lower-cased
  std::string FDataDir;
  std::string FConfigFile;
  int FCount = 0;
  struct TItem {
    const void* Comp;
    TTranslateProc Proc;
  };
  std::vector<TItem> FItems;
};

// The process-wide instance; nullptr before start-up created it.
TTranslator* GetTranslator();
void SetTranslator(std::unique_ptr<TTranslator> translator);
void FreeTranslator();
// Shorthands through the process-wide translator (the key itself without one).
std::string T(std::string_view key);
std::string TF(std::string_view key, const std::vector<TFormatArg>& args);
