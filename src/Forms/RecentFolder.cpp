#include "Forms/RecentFolder.h"

#include <filesystem>

#include "Base/AppPaths.h"
#include "Base/FileUtils.h"
#include "Base/IniFile.h"

namespace {
const char* const kFoldersSection = "Folders";
}

std::string RecentFolder(const std::string& AKind) {
  try {
    const std::string folder = TIniFile(GetAppPaths().ViewSettingsFile()).ReadString(kFoldersSection, AKind, "");
    return !folder.empty() && FileUtils::DirectoryExists(folder) ? folder : std::string();
  } catch (...) {
    return "";  // an unreadable settings file remembers nothing
  }
}

void RememberRecentFolder(const std::string& AKind, const std::string& AChosenFile) {
  const std::string folder = std::filesystem::path(AChosenFile).parent_path().string();
  if (folder.empty()) return;
  try {
    TIniFile ini(GetAppPaths().ViewSettingsFile());
    ini.WriteString(kFoldersSection, AKind, folder);
    ini.UpdateFile();
  } catch (...) {
    // A view setting that cannot be written is dropped without a word.
  }
}
