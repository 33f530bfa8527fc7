#pragma once
// Helpers shared by the tests.
#include <string>

#include "Base/AppPaths.h"

// A fresh temporary folder, removed with everything in it when the object goes.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return FPath; }        // with a trailing '/'
  std::string File(const std::string& name) const { return FPath + name; }
  void Write(const std::string& name, const std::string& data) const;
  std::string Read(const std::string& name) const;
  // Process-wide paths pointing at this folder (as if the executable lived here).
  TAppPaths Paths() const { return TAppPaths{FPath}; }

 private:
  std::string FPath;
};

// Where the built executable and its files are, the source tree and the corpus.
std::string SourceDir();
std::string BinDir();
std::string CorpusDir();
