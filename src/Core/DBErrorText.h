#pragma once
// A database driver's failure in the window's language: the drivers frame what the
// client library or the server says ("MySQL connection failed: ", "Cannot open SQLite
// database ...") in fixed English; the framing is worded from the language files and
// the library's own text follows as it came. Any other text comes back unchanged. UI
// thread, with the translator set.
#include <string>

std::string DBErrorText(const std::string& AMessage);
