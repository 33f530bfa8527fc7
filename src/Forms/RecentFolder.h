#pragma once
// The folder a file dialog of one kind was last used in, kept in the view settings
// (section "Folders"), so that the next dialog of that kind opens there. Reading and
// writing never fail visibly. UI thread.
#include <string>

// The folder last remembered for AKind, when it still exists; else empty.
std::string RecentFolder(const std::string& AKind);
// Remembers the folder that holds AChosenFile for AKind.
void RememberRecentFolder(const std::string& AKind, const std::string& AChosenFile);
