/*
 * Gives the path of the view settings file from the process-wide paths.
 */
#include "AppConfig.h"

#include "Base/AppPaths.h"

std::string GetConfigFile() { return GetAppPaths().ViewSettingsFile(); }
