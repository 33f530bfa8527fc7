/*
 * Expands a format text in one pass, copying characters through and replacing each recognised
 * specifier with the text of its argument. TFormatArg holds a string, an integer or a double and
 * converts on demand through StrUtils. The running counter next picks the argument for specifiers
 * without an index, and after an explicit "%n:" it continues from n+1.
 */
#include "Base/FormatText.h"

#include "Base/StrUtils.h"

std::string TFormatArg::AsText() const {
  if (auto s = std::get_if<std::string>(&FValue)) return *s;
  if (auto i = std::get_if<int64_t>(&FValue)) return StrUtils::IntToStr(*i);
  // Doubles go through the general number format, so "%f" gets no fixed decimals.
  return StrUtils::FormatGeneralNumber(std::get<double>(FValue));
}

int64_t TFormatArg::AsInteger() const {
  if (auto i = std::get_if<int64_t>(&FValue)) return *i;
  // Truncates toward zero: 2.9 gives 2, and -2.9 gives -2.
  if (auto d = std::get_if<double>(&FValue)) return int64_t(*d);
  return StrUtils::ParseInt(std::get<std::string>(FValue)).value_or(0);
}

std::string FormatText(std::string_view fmt, const std::vector<TFormatArg>& args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // A lone '%' at the very end is copied as it is.
    if (c != '%' || i + 1 >= fmt.size()) {
      out.push_back(c);
      continue;
    }
    if (fmt[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // Optional "index:" then the conversion letter.
    size_t j = i + 1;
    size_t index = next;
    bool explicitIndex = false;
    size_t k = j;
    while (k < fmt.size() && fmt[k] >= '0' && fmt[k] <= '9') ++k;
    // Digits count as an index only when followed by ':'. In "%12d", '1' is read as the letter, so
    // '%' is kept and "12d" is copied after it.
    if (k > j && k < fmt.size() && fmt[k] == ':') {
      index = 0;
      for (size_t d = j; d < k; ++d) index = index * 10 + size_t(fmt[d] - '0');
      explicitIndex = true;
      j = k + 1;
    }
    if (j >= fmt.size()) {
      // A text ending in "%3:" is copied verbatim.
      out.append(fmt.substr(i));
      break;
    }
    char conv = StrUtils::AsciiLower(fmt[j]);
    if (conv != 's' && conv != 'd' && conv != 'u' && conv != 'f') {
      out.push_back(c);  // not a specifier we know: keep the text
      continue;
    }
    if (index >= args.size()) {
      out.append(fmt.substr(i, j - i + 1));  // missing argument: keep the specifier
    } else {
      const TFormatArg& a = args[index];
      // "%d" of 2.7 gives "2", and "%d" of "abc" gives "0"; "%s" of an integer gives its decimal
      // text.
      out += (conv == 'd' || conv == 'u') && !a.IsInteger() ? StrUtils::IntToStr(a.AsInteger()) : a.AsText();
      next = index + 1;
    }
    // Even a missing argument advances next: "%s %s" with the single argument "a" gives "a %s".
    if (!explicitIndex && index >= args.size()) next = index + 1;
    i = j;
  }
  return out;
}
