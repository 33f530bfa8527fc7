#pragma once
// Why a name the user typed cannot be one, in the window's language: it is empty, it
// holds only blank or invisible characters, or it reads the same as a name in use
// without being it (an invisible character inside, another kind of blank, another
// Unicode form). Names that are equal as they are stored are each caller's own rule
// (case, a file's extension). Any thread with the translator set.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Empty text when AName can be a name beside AOthers (the names in use as they are
// stored, the record's own left out). AName as typed: its ASCII blanks at either end,
// which the editors trim, do not count; invisible characters there do ("orders\u200B"
// reads as "orders").
std::string NameProblem(const std::string& AName, const std::vector<std::string>& AOthers);

// The names in use by how they read, for checking many names at once (an import):
// each check costs the same however many names are in use.
class TNameLookAlikes {
 public:
  TNameLookAlikes() = default;
  explicit TNameLookAlikes(const std::vector<std::string>& ANames);
  void Add(std::string_view AName);
  // NameProblem(AName, the names added).
  std::string Problem(const std::string& AName) const;
  // The name added first that AName reads the same as without being it (AName's ASCII
  // blanks at either end not counted); empty when there is none.
  std::string ReadsAs(std::string_view AName) const;

 private:
  // The visible form to the names of that form, as added, each once.
  std::unordered_map<std::string, std::vector<std::string>> FByVisible;
};
