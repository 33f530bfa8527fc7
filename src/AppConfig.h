#pragma once
#include <string>

// The view settings file: the executable's folder + "Calvendrix.ini".
std::string GetConfigFile();
