#include "AppConfig.h"

#include "Core/AppPaths.h"

std::string GetConfigFile() { return GetAppPaths().ViewSettingsFile(); }
