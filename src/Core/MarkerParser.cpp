#include "Core/MarkerParser.h"

#include "Core/RegexUtil.h"
#include "Base/StrUtils.h"

using StrUtils::IsBlank;
using StrUtils::Trim;
using StrUtils::TrimView;

namespace {

bool IsLetterByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// One of the texts in the list starting at s[pos] (first listed wins); npos when none.
template <size_t N>
size_t KeywordAt(std::string_view s, size_t pos, const std::string_view (&words)[N]) {
  for (size_t k = 0; k < N; ++k)
    if (s.substr(pos, words[k].size()) == words[k]) return k;
  return std::string_view::npos;
}

constexpr std::string_view kExpandWords[] = {"vfill", "hfill", "fill", "v", "h"};
constexpr std::string_view kEmptyWords[] = {"dash", "zero"};
// Order in which the chain parser tests keywords at the start of the remaining chain.
constexpr std::string_view kChainWords[] = {"vfill", "hfill", "fill", "dash", "zero", "v", "h"};

// s starts with the word, and the word is the whole text or is followed by a blank.
bool StartsWithWord(std::string_view s, std::string_view word) {
  return s.substr(0, word.size()) == word && (s.size() == word.size() || IsBlank(s[word.size()]));
}

}  // namespace

bool TMarkerParser::HasChineseOrEnglish(std::string_view text) {
  for (char c : text)
    if (IsLetterByte(c)) return true;
  return false;
}

bool TMarkerParser::IsValidParamName(std::string_view text) {
  return !text.empty() && (IsLetterByte(text[0]) || text[0] == '_');
}

bool TMarkerParser::ScanMarkerBody(std::string_view text, std::string& markerText,
                                   std::string& expandText, std::string& tailText,
                                   size_t& endPos, std::string& emptyType) {
  markerText.clear();
  expandText.clear();
  tailText.clear();
  emptyType.clear();
  endPos = 0;
  size_t s0 = text.find("{%");
  if (s0 == std::string_view::npos) return false;
  const size_t bodyStart = s0 + 2;
  const size_t n = text.size();

  size_t i = bodyStart;
  while (i < n && IsBlank(text[i])) ++i;
  if (i < n && text[i] == '=') return false;  // a value reference

  // The closing "%}" at parenthesis depth 0, outside double quotes.
  size_t close = std::string_view::npos;
  long depth = 0;
  bool inQuote = false;
  for (size_t j = bodyStart; j < n; ++j) {
    char c = text[j];
    if (c == '\\') {
      ++j;
      continue;
    }
    if (inQuote) {
      if (c == '"') inQuote = false;
      continue;
    }
    if (c == '"') inQuote = true;
    else if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (c == '%' && j + 1 < n && text[j + 1] == '}' && depth == 0) {
      close = j;
      break;
    }
  }
  if (close == std::string_view::npos) return false;

  size_t bodyEnd = close;  // exclusive
  while (bodyEnd > bodyStart && IsBlank(text[bodyEnd - 1])) --bodyEnd;

  // Expand keyword: the first position where one stands alone, at depth 0 and outside
  // quotes, so that words inside an operation's arguments are left alone.
  size_t kwPos = std::string_view::npos, kwLen = 0;
  {
    long d = 0;
    char q = 0;
    for (size_t p = bodyStart; p < bodyEnd; ++p) {
      char c = text[p];
      if (d == 0 && q == 0) {
        bool beforeOk = p == bodyStart || IsBlank(text[p - 1]) || text[p - 1] == ')';
        if (beforeOk) {
          for (std::string_view w : kExpandWords) {
            if (p + w.size() > bodyEnd || text.substr(p, w.size()) != w) continue;
            size_t a = p + w.size();
            if (a == bodyEnd || IsBlank(text[a]) || text[a] == '(') {
              kwPos = p;
              kwLen = w.size();
            }
            break;
          }
          if (kwPos != std::string_view::npos) break;
        }
      }
      if (c == '\\') {
        ++p;
        continue;
      }
      if (q) {
        if (c == q) q = 0;
      } else if (IsQuote(c)) {
        q = c;
      } else if (c == '(') {
        ++d;
      } else if (c == ')') {
        --d;
      }
    }
  }

  // Empty-value keyword.
  if (kwPos != std::string_view::npos) {
    size_t q = kwPos + kwLen;
    while (q < bodyEnd && IsBlank(text[q])) ++q;
    size_t k = KeywordAt(text, q, kEmptyWords);
    if (k != std::string_view::npos && q + 4 <= bodyEnd &&
        (q + 4 == bodyEnd || IsBlank(text[q + 4]) || text[q + 4] == '}')) {
      emptyType = std::string(kEmptyWords[k]);
      bodyEnd = q;
    }
  } else if (bodyEnd >= bodyStart + 4) {
    size_t q = bodyEnd - 4;
    size_t k = KeywordAt(text, q, kEmptyWords);
    if (k != std::string_view::npos &&
        (q == bodyStart || IsBlank(text[q - 1]) || text[q - 1] == ')')) {
      emptyType = std::string(kEmptyWords[k]);
      bodyEnd = q;
    }
  }

  if (kwPos == std::string_view::npos) {
    markerText = Trim(text.substr(bodyStart, bodyEnd - bodyStart));
  } else {
    markerText = Trim(text.substr(bodyStart, kwPos - bodyStart));
    expandText = Trim(text.substr(kwPos, bodyEnd > kwPos ? bodyEnd - kwPos : 0));
    tailText = Trim(text.substr(bodyEnd, close - bodyEnd));
  }
  endPos = (close + 1 - s0) + 2;
  return !markerText.empty() && HasChineseOrEnglish(markerText);
}

std::vector<TCellMarker> TMarkerParser::FindCellMarkers(std::string_view text) {
  std::vector<TCellMarker> result;
  size_t i = text.find("{%");
  std::string marker, expand, tail, emptyType;
  size_t endPos = 0;
  while (i != std::string_view::npos) {
    if (ScanMarkerBody(text.substr(i), marker, expand, tail, endPos, emptyType)) {
      TCellMarker m;
      m.Info.DataSetName = marker;
      m.Info.ExpandType = expand;
      m.Info.EmptyType = emptyType;
      m.Pos = i;
      m.Len = endPos - 1;
      result.push_back(std::move(m));
      i += endPos - 1;
    } else {
      i += 1;
    }
    i = text.find("{%", i);
  }
  return result;
}

std::vector<TMarkerInfo> TMarkerParser::ParseCellText(std::string_view text) {
  std::vector<TMarkerInfo> result;
  for (TCellMarker& m : FindCellMarkers(text)) result.push_back(std::move(m.Info));
  return result;
}

bool TMarkerParser::SameMarker(const TMarkerInfo& a, const TMarkerInfo& b) {
  return a.DataSetName == b.DataSetName && a.ExpandType == b.ExpandType && a.EmptyType == b.EmptyType;
}

std::string TMarkerParser::ReplaceCellMarkers(
    std::string_view text, const std::function<std::optional<std::string>(const TMarkerInfo&)>& AValueOf) {
  std::string out;
  size_t last = 0;
  for (const TCellMarker& m : FindCellMarkers(text)) {
    std::optional<std::string> v = AValueOf(m.Info);
    if (!v) continue;
    out.append(text.substr(last, m.Pos - last)).append(*v);
    last = m.Pos + m.Len;
  }
  out.append(text.substr(last));
  return out;
}

std::vector<TValueRefPair> TMarkerParser::FindValueRefs(std::string_view text) {
  std::vector<TValueRefPair> result;
  if (text.find("{%=") == std::string_view::npos) return result;
  static const TRegex re(R"(\{%=\s*([\s\S]+?)\s*%\})");
  for (const auto& m : re.FindAll(text)) {
    std::string whole(text.substr(m[0].first, m[0].second - m[0].first));
    std::string expr;
    if (m.size() > 1 && m[1].first != TRegex::npos)
      expr.assign(text.substr(m[1].first, m[1].second - m[1].first));
    result.emplace_back(std::move(whole), std::move(expr));
  }
  return result;
}

std::string TMarkerParser::StripQuotes(std::string_view text) {
  std::string_view t = TrimView(text);
  if (t.size() >= 2 && IsQuote(t.front()) && t.back() == t.front()) t = t.substr(1, t.size() - 2);
  return std::string(t);
}

std::vector<TFuncArg> TMarkerParser::ParseFuncArgs(std::string_view argText) {
  std::vector<TFuncArg> args;
  if (TrimView(argText).empty()) return args;
  auto push = [&args](std::string_view raw) {
    std::string_view t = TrimView(raw);
    TFuncArg a;
    if (t.size() >= 2 && IsQuote(t.front()) && t.back() == t.front()) {
      a.Value = std::string(t.substr(1, t.size() - 2));
      a.IsString = true;
    } else {
      a.Value = std::string(t);
    }
    args.push_back(std::move(a));
  };
  long depth = 0;
  char q = 0;
  size_t start = 0;
  for (size_t i = 0; i < argText.size(); ++i) {
    char c = argText[i];
    if (q) {
      if (c == '\\') ++i;
      else if (c == q) q = 0;
      continue;
    }
    if (IsQuote(c)) q = c;
    else if (c == '(') ++depth;
    else if (c == ')') { if (depth > 0) --depth; }
    else if (c == ',' && depth == 0) {
      push(argText.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string_view last = start < argText.size() ? argText.substr(start) : std::string_view();
  if (!TrimView(last).empty()) push(last);
  return args;
}

TMarkerChain TMarkerParser::ParseMarkerChain(std::string_view markerText) {
  TMarkerChain chain;
  if (markerText.empty()) return chain;
  if (StrUtils::StartsWith(markerText, "{%=")) {
    chain.IsValueRef = true;
    if (markerText.size() > 5) chain.Expression = Trim(markerText.substr(3, markerText.size() - 5));
    return chain;
  }
  std::string_view rest = markerText;
  if (StrUtils::StartsWith(markerText, "{%"))
    rest = markerText.size() > 4 ? markerText.substr(2, markerText.size() - 4) : std::string_view();
  rest = TrimView(rest);

  size_t cut = rest.find('.');
  if (cut == std::string_view::npos) {
    cut = 0;
    while (cut < rest.size() && !IsBlank(rest[cut])) ++cut;
    if (cut == rest.size()) {
      chain.DataSetName = std::string(rest);
      return chain;
    }
  }
  chain.DataSetName = Trim(rest.substr(0, cut));
  rest = rest.substr(cut + 1);

  for (;;) {
    rest = TrimView(rest);
    if (rest.empty()) break;
    // Keywords end the chain.
    bool ended = false;
    for (std::string_view w : kChainWords) {
      if (!StartsWithWord(rest, w)) continue;
      if (w == "dash" || w == "zero") {
        chain.EmptyType = std::string(w);
      } else {
        chain.ExpandType = std::string(w);
        std::string_view after = TrimView(rest.substr(w.size()));
        for (std::string_view e : kEmptyWords)
          if (StartsWithWord(after, e)) chain.EmptyType = std::string(e);
      }
      ended = true;
      break;
    }
    if (ended) break;

    size_t open = rest.find('(');
    if (open == std::string_view::npos) {
      size_t dot = rest.find('.');
      if (dot == std::string_view::npos) break;
      rest = rest.substr(dot + 1);  // a field name or other segment without an operation
      continue;
    }
    size_t depth = 1, closeAt = std::string_view::npos;
    for (size_t j = open + 1; j < rest.size(); ++j) {
      if (rest[j] == '(') ++depth;
      else if (rest[j] == ')' && --depth == 0) {
        closeAt = j;
        break;
      }
    }
    if (closeAt == std::string_view::npos) break;  // unfinished operation is dropped
    TFuncCall call;
    call.Name = Trim(rest.substr(0, open));
    call.Args = ParseFuncArgs(rest.substr(open + 1, closeAt - open - 1));
    chain.FuncCalls.push_back(std::move(call));
    rest = TrimView(rest.substr(closeAt + 1));
    if (!rest.empty() && rest[0] == '.') rest.remove_prefix(1);
  }
  return chain;
}
