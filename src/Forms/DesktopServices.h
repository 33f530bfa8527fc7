#pragma once
// Handing files, folders and web addresses to the desktop's own programs. One small
// interface, so that tests record the calls instead of launching anything. UI thread.
#include <functional>
#include <string>

enum class TDesktopAction { daOpenUrl, daOpenFile, daRevealFile };

// Carries out one action; true when the desktop took it.
using TDesktopLauncher = std::function<bool(TDesktopAction AAction, const std::string& ATarget)>;
// Replaces the launcher (tests record the calls); an empty one brings back the desktop.
void SetDesktopLauncher(TDesktopLauncher ALauncher);

// Opens a web address in the default browser.
bool OpenUrl(const std::string& AUrl);
// Opens a file with the program associated with it.
bool OpenFile(const std::string& APath);
// Shows a file where it lies: its folder opens in the file manager.
bool RevealFile(const std::string& APath);
