#pragma once
// Why a name the user typed cannot be one, in the window's language: it is empty, it
// holds only blank or invisible characters, or it reads the same as a name in use
// without being it (an invisible character inside, another kind of blank, another
// Unicode form, and letter case where the kind folds it). Names that are one by the
// kind's own comparison are each caller's own rule (a question, a refusal). Any thread
// with the translator set.
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// How a kind compares its names: the key under which two names are one (letter case
// folded where the kind folds it: ASCII for data sources, Unicode for template file
// names). Null: names are one only as they are stored (data sets).
using TNameKey = std::string (*)(std::string_view);

// Empty text when AName can be a name beside AOthers (the names in use as they are
// stored, the record's own left out). AName as typed: its ASCII blanks at either end,
// which the editors trim, do not count; invisible characters there do ("orders\u200B"
// reads as "orders").
std::string NameProblem(const std::string& AName, const std::vector<std::string>& AOthers, TNameKey AKey = nullptr);

// The names in use by how they read, for checking many names at once (an import):
// each check costs the same however many names are in use.
class TNameLookAlikes {
 public:
  explicit TNameLookAlikes(TNameKey AKey = nullptr) : FKey(AKey) {}
  explicit TNameLookAlikes(const std::vector<std::string>& ANames, TNameKey AKey = nullptr);
  void Add(std::string_view AName);
  // NameProblem(AName, the names added, the key).
  std::string Problem(const std::string& AName) const;
  // The name added first that AName reads the same as without being one with it by the
  // key (AName's ASCII blanks at either end not counted); empty when there is none, and
  // when a name added is one with AName (the same name, no look-alike).
  std::string ReadsAs(std::string_view AName) const;

 private:
  std::string KeyOf(std::string_view AName) const;

  TNameKey FKey;
  std::unordered_set<std::string> FKeys;  // of the names added
  // How a name reads (its visible form under the key) to the names that read so, as
  // added, each once.
  std::unordered_map<std::string, std::vector<std::string>> FByVisible;
};
