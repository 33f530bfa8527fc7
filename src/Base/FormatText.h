#pragma once
// Expansion of the language files' format texts ("%s", "%d", "%%"), shared by every
// layer that builds a message from a fixed text.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One argument of TF: text or a number.
class TFormatArg {
 public:
  TFormatArg(std::string_view s) : FValue(std::string(s)) {}
  TFormatArg(const std::string& s) : FValue(s) {}
  TFormatArg(const char* s) : FValue(std::string(s ? s : "")) {}
  TFormatArg(int v) : FValue(int64_t(v)) {}
  TFormatArg(long v) : FValue(int64_t(v)) {}
  TFormatArg(long long v) : FValue(int64_t(v)) {}
  TFormatArg(unsigned v) : FValue(int64_t(v)) {}
  TFormatArg(unsigned long v) : FValue(int64_t(v)) {}
  TFormatArg(double v) : FValue(v) {}
  std::string AsText() const;
  bool IsInteger() const { return std::holds_alternative<int64_t>(FValue); }
  int64_t AsInteger() const;

 private:
  std::variant<std::string, int64_t, double> FValue;
};

// Expands "%s", "%d" and "%%" (also "%u", "%f" as text of the number, and an optional
// index as in "%0:s"). A specifier without its argument is kept as written; surplus
// arguments are ignored. Never uses C printf.
std::string FormatText(std::string_view fmt, const std::vector<TFormatArg>& args);
