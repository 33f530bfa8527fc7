/*
 * Tells why a typed name cannot be used: it is blank, it holds only invisible characters, or it
 * reads like a name in use without being it. TNameLookAlikes keeps each added name's key, plus a
 * list of names under the key of their visible form. Problem trims the name, asks ReadsAs for a
 * look-alike, and builds the translated message.
 */
#include "Core/NameProblem.h"

#include <algorithm>

#include "Base/NameText.h"
#include "Base/StrUtils.h"
#include "Core/Translator.h"

std::string NameProblem(const std::string& AName, const std::vector<std::string>& AOthers, TNameKey AKey) {
  return TNameLookAlikes(AOthers, AKey).Problem(AName);
}

TNameLookAlikes::TNameLookAlikes(const std::vector<std::string>& ANames, TNameKey AKey) : FKey(AKey) {
  for (const std::string& name : ANames) Add(name);
}

std::string TNameLookAlikes::KeyOf(std::string_view AName) const { return FKey ? FKey(AName) : std::string(AName); }

void TNameLookAlikes::Add(std::string_view AName) {
  FKeys.insert(KeyOf(AName));
  // Lists are keyed by the visible form under the key, so names that differ only in what the
  // visible form drops share one list, kept in the order they were added.
  auto& names = FByVisible[KeyOf(NameText::Visible(AName))];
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
  // Letter case aside where the kind folds it ("A\u200BB" beside "ab").
  if (NameText::Visible(name) != NameText::Visible(theirs))
    return TF("name.readsTheSameCase", {StrUtils::ShowableText(name), StrUtils::ShowableText(theirs),
                                        NameText::CodePointList(NameText::DifferingChars(KeyOf(name), KeyOf(theirs)))});
  return TF("name.readsTheSame", {StrUtils::ShowableText(name), StrUtils::ShowableText(theirs),
                                  NameText::CodePointList(NameText::DifferingChars(name, theirs))});
}

std::string TNameLookAlikes::ReadsAs(std::string_view AName) const {
  const std::string name = StrUtils::Trim(AName);
  // A name that is one with AName by the key is the same name, not a look-alike, even when another
  // added name only reads like it.
  if (FKeys.count(KeyOf(name))) return "";
  const auto it = FByVisible.find(KeyOf(NameText::Visible(name)));
  return it == FByVisible.end() ? std::string() : it->second.front();
}
