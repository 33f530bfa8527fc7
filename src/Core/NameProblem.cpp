#include "Core/NameProblem.h"

#include "Base/NameText.h"
#include "Base/StrUtils.h"
#include "Core/Translator.h"

std::string NameProblem(const std::string& AName, const std::vector<std::string>& AOthers) {
  const std::string name = NameText::Trim(AName);
  if (name.empty()) {
    const std::vector<uint32_t> hidden = NameText::InvisibleChars(AName);
    return hidden.empty() ? T("name.empty") : TF("name.onlyInvisible", {NameText::CodePointList(hidden)});
  }
  const std::string visible = NameText::Visible(name);
  for (const std::string& other : AOthers) {
    const std::string theirs = NameText::Trim(other);
    if (theirs == name || NameText::Visible(theirs) != visible) continue;
    return TF("name.readsTheSame", {StrUtils::ShowableText(name), StrUtils::ShowableText(theirs),
                                    NameText::CodePointList(NameText::DifferingChars(name, theirs))});
  }
  return "";
}
