#pragma once
// Why a marker could not be filled, in the window's language.
#include <exception>
#include <string>

// A value a marker counts with that is no number, a field named twice or not found, a
// pattern that is none, a fill past a sheet's last row or column: worded by its
// reason; any other error's own text.
std::string FillFaultText(const std::exception& AError);
