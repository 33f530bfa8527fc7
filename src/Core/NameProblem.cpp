#include "Core/NameProblem.h"

#include <algorithm>

#include "Base/NameText.h"
#include "Base/StrUtils.h"
#include "Core/Translator.h"

std::string NameProblem(const std::string& AName, const std::vector<std::string>& AOthers) {
  return TNameLookAlikes(AOthers).Problem(AName);
}

TNameLookAlikes::TNameLookAlikes(const std::vector<std::string>& ANames) {
  for (const std::string& name : ANames) Add(name);
}

void TNameLookAlikes::Add(std::string_view AName) {
  std::vector<std::string>& names = FByVisible[NameText::Visible(AName)];
  if (std::find(names.begin(), names.end(), AName) == names.end()) names.emplace_back(AName);
}

std::string TNameLookAlikes::Problem(const std::string& AName) const {
  if (NameText::Trim(AName).empty()) {
    const std::vector<uint32_t> hidden = NameText::InvisibleChars(AName);
    return hidden.empty() ? T("name.empty") : TF("name.onlyInvisible", {NameText::CodePointList(hidden)});
  }
  // Invisible characters at either end count: "orders\u200B" is stored as typed.
  const std::string name = StrUtils::Trim(AName);
  const std::string theirs = ReadsAs(name);
  if (theirs.empty()) return "";
  return TF("name.readsTheSame", {StrUtils::ShowableText(name), StrUtils::ShowableText(theirs),
                                  NameText::CodePointList(NameText::DifferingChars(name, theirs))});
}

std::string TNameLookAlikes::ReadsAs(std::string_view AName) const {
  const std::string name = StrUtils::Trim(AName);
  const auto it = FByVisible.find(NameText::Visible(name));
  if (it == FByVisible.end()) return "";
  for (const std::string& theirs : it->second)
    if (theirs != name) return theirs;
  return "";
}
