#pragma once
// Why a name the user typed cannot be one, in the window's language: it is empty, it
// holds only blank or invisible characters, or it reads the same as a name in use
// without being it (an invisible character inside, another kind of blank, another
// Unicode form). Names that are equal as they are stored are each caller's own rule
// (case, a file's extension). Any thread with the translator set.
#include <string>
#include <vector>

// Empty text when AName can be a name beside AOthers (the names in use, the record's
// own left out). AName as typed: its blanks at either end do not count.
std::string NameProblem(const std::string& AName, const std::vector<std::string>& AOthers);
