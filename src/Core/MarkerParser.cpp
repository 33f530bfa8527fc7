/*
 * Finds and parses template markers written as "{% ... %}" in cell text, plus value references
 * "{%= ... %}" and parameter references "${name}". ReadBody finds where one marker body closes,
 * trims it and splits it at the expand keyword and the empty-value keyword. BodyTexts turns those
 * positions into strings. ForEachMarker runs ReadBody over each "{%" through a body index and
 * passes each marker to a visitor; FindCellMarkers, ParseCellText and ReplaceCellMarkers are built
 * on it. ParseMarkerChain separately splits marker text into a data set name, chained operation
 * calls with arguments from ParseFuncArgs, and trailing keywords.
 */
#include "Core/MarkerParser.h"

#include "Core/MarkerBodyScan.h"
#include "Core/MarkerKeywords.h"
#include "Core/RegexUtil.h"
#include "Base/StrUtils.h"

using StrUtils::IsBlank;
using StrUtils::Trim;
using StrUtils::TrimView;

namespace {

bool IsQuote(char c) { return c == '"' || c == '\''; }

// The empty-value keyword written at s[pos]; null when none.
const TEmptyKeyword* EmptyKeywordAt(std::string_view s, size_t pos) {
  // The first keyword in kEmptyKeywords order whose text matches at pos wins, so a keyword that is
  // a prefix of a later one shadows it.
  for (const TEmptyKeyword& k : kEmptyKeywords)
    if (s.substr(pos, k.Word.size()) == k.Word) return &k;
  return nullptr;
}

// s starts with the word, and the word is the whole text or is followed by a blank.
bool StartsWithWord(std::string_view s, std::string_view word) {
  // The blank check stops a longer word that merely begins with the keyword from matching it.
  return s.substr(0, word.size()) == word && (s.size() == word.size() || IsBlank(s[word.size()]));
}

}  // namespace

// Returns true at the first letter or non-ASCII byte; empty text gives false.
bool TMarkerParser::HasChineseOrEnglish(std::string_view text) {
  for (char c : text)
    if (StrUtils::IsLetterOrNonAscii(c)) return true;
  return false;
}

bool TMarkerParser::IsValidParamName(std::string_view text) {
  // Only the first character is checked, so later characters may be anything; an empty name is
  // invalid.
  return !text.empty() && (StrUtils::IsLetterOrNonAscii(text[0]) || text[0] == '_');
}

namespace {

// Where the parts of one marker's body lie, as positions in the text.
struct TBodyParts {
  size_t Start = 0;     // after "{%"
  size_t Close = 0;     // the "%" of the closing "%}"
  size_t End = 0;       // exclusive: the body less trailing blanks and its empty-value keyword
  // npos when the body has no expand keyword; KeyLen is then left at 0.
  size_t KeyPos = std::string_view::npos;
  size_t KeyLen = 0;
  const TEmptyKeyword* EmptyWord = nullptr;
  // The marker text: up to the expand keyword, or the whole body.
  size_t NameEnd() const { return KeyPos == std::string_view::npos ? End : KeyPos; }
};

// Reads the body of the marker whose "{%" stands at AOpen, through the index when one is
// given. False for a value reference and for a marker that never closes.
bool ReadBody(std::string_view text, size_t AOpen, const TMarkerBodyIndex* AIndex, TBodyParts& AParts) {
  const size_t n = text.size();
  AParts.Start = AOpen + 2;
  size_t i = AParts.Start;
  while (i < n && IsBlank(text[i])) ++i;
  // A body whose first non-blank character is '=' is a value reference, handled by FindValueRefs
  // and not read as a marker.
  if (i < n && text[i] == '=') return false;  // a value reference
  // Close is the position of the '%' in "%}", or npos when the body never closes.
  AParts.Close = AIndex ? AIndex->FindClose(AParts.Start) : FindMarkerClose(text, AParts.Start);
  if (AParts.Close == std::string_view::npos) return false;
  size_t end = AParts.Close;
  if (AIndex) {
    end = AIndex->TrimmedEnd(AParts.Start, AParts.Close);
  } else {
    while (end > AParts.Start && IsBlank(text[end - 1])) --end;
  }
  // The expand keyword stands at depth 0 and outside quotes, so that words inside an
  // operation's arguments are left alone.
  AParts.KeyPos = AIndex ? AIndex->FindKeyword(AParts.Start, end, AParts.KeyLen)
                         : FindExpandKeyword(text, AParts.Start, end, AParts.KeyLen);

  // The empty-value keyword: after the expand keyword, or at the body's end.
  if (AParts.KeyPos != std::string_view::npos) {
    // Skips the blanks after the expand keyword; the empty-value keyword must then follow and end
    // at the body's end, at a blank or at '}'. For example, with KeyPos 10, KeyLen 6, one blank
    // and a 4-letter keyword at 17, a is 21, and if end is 21 the keyword is taken and End becomes
    // 17.
    size_t q = AParts.KeyPos + AParts.KeyLen;
    while (q < end && IsBlank(text[q])) ++q;
    const TEmptyKeyword* k = EmptyKeywordAt(text, q);
    const size_t a = k ? q + k->Word.size() : 0;
    if (k && a <= end && (a == end || IsBlank(text[a]) || text[a] == '}')) {
      AParts.EmptyWord = k;
      end = q;
    }
  } else {
    // Without an expand keyword, the empty-value keyword must end the body exactly and stand at
    // its start or after a blank or ')'; the first match in list order wins.
    for (const TEmptyKeyword& k : kEmptyKeywords) {
      // Skips keywords longer than the body, so end - size cannot wrap below Start.
      if (end < AParts.Start + k.Word.size()) continue;
      const size_t q = end - k.Word.size();
      if (text.substr(q, k.Word.size()) == k.Word && (q == AParts.Start || IsBlank(text[q - 1]) || text[q - 1] == ')')) {
        AParts.EmptyWord = &k;
        end = q;
        break;
      }
    }
  }
  AParts.End = end;
  return true;
}

void BodyTexts(std::string_view text, const TBodyParts& AParts, std::string& markerText, std::string& expandText,
               std::string& tailText, std::string& emptyType) {
  markerText = Trim(text.substr(AParts.Start, AParts.NameEnd() - AParts.Start));
  if (AParts.KeyPos != std::string_view::npos) {
    // The expand text keeps the expand keyword itself and stops before the empty-value keyword.
    expandText = Trim(text.substr(AParts.KeyPos, AParts.End > AParts.KeyPos ? AParts.End - AParts.KeyPos : 0));
    // The tail is the empty-value keyword and anything after it, and is set only when an expand
    // keyword exists.
    tailText = Trim(text.substr(AParts.End, AParts.Close - AParts.End));
  }
  if (AParts.EmptyWord) emptyType = std::string(AParts.EmptyWord->Word);
}

}  // namespace

// Reads only the first "{%" in text; endPos counts from that "{%", not from the start of text.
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
  TBodyParts parts;
  if (!ReadBody(text, s0, nullptr, parts)) return false;
  BodyTexts(text, parts, markerText, expandText, tailText, emptyType);
  endPos = (parts.Close + 1 - s0) + 2;
  // The texts stay filled even when false is returned for marker text that holds no letter.
  return !markerText.empty() && HasChineseOrEnglish(markerText);
}

void TMarkerParser::ForEachMarker(std::string_view text, const std::function<void(TCellMarker&)>& AVisit) {
  size_t i = text.find("{%");
  if (i == std::string_view::npos) return;
  // Every "{%" is a start, also one inside a body that did not make a marker: the index
  // keeps the scan linear however many starts never close.
  const TMarkerBodyIndex index(text);
  std::string unused;
  for (; i != std::string_view::npos; i = text.find("{%", i)) {
    TBodyParts parts;
    // The name holds a letter (a trimmed name with one is never empty).
    if (!ReadBody(text, i, &index, parts) || !index.HasLetter(parts.Start, parts.NameEnd())) {
      // Moving by one character, not past the failed body, lets a "{%" inside an unclosed or
      // rejected body still start a marker.
      i += 1;
      continue;
    }
    TCellMarker m;
    // DataSetName receives the whole marker text up to the expand keyword, not just the data set
    // name.
    BodyTexts(text, parts, m.Info.DataSetName, m.Info.ExpandType, unused, m.Info.EmptyType);
    m.Pos = i;
    // Len covers "{%" through "%}": with Pos 4 and Close 12 it is 10, and the next search starts
    // at 14, so a marker's body is never scanned again.
    m.Len = parts.Close + 2 - i;
    AVisit(m);
    i = parts.Close + 2;
  }
}

std::vector<TCellMarker> TMarkerParser::FindCellMarkers(std::string_view text) {
  std::vector<TCellMarker> result;
  // Markers arrive in text order and never overlap.
  ForEachMarker(text, [&result](TCellMarker& AMarker) { result.push_back(std::move(AMarker)); });
  return result;
}

std::vector<TMarkerInfo> TMarkerParser::ParseCellText(std::string_view text) {
  std::vector<TMarkerInfo> result;
  ForEachMarker(text, [&result](TCellMarker& AMarker) { result.push_back(std::move(AMarker.Info)); });
  return result;
}

bool TMarkerParser::SameMarker(const TMarkerInfo& a, const TMarkerInfo& b) {
  return a.DataSetName == b.DataSetName && a.ExpandType == b.ExpandType && a.EmptyType == b.EmptyType;
}

std::string TMarkerParser::ReplaceCellMarkers(
    std::string_view text, const std::function<std::optional<std::string>(const TMarkerInfo&)>& AValueOf) {
  std::string out;
  size_t last = 0;
  // A marker whose value is nullopt keeps its original text, because last is not moved and the
  // next append copies from last.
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
  // The plain find avoids running the regex on text with no value reference.
  if (text.find("{%=") == std::string_view::npos) return result;
  // The lazy match stops at the first "%}", and the \s* parts keep surrounding blanks out of group
  // 1.
  static const TRegex re(R"(\{%=\s*([\s\S]+?)\s*%\})");
  const std::vector<TRegex::TMatch> found = re.FindAll(text);
  result.reserve(found.size());
  for (const auto& m : found) {
    std::string whole(text.substr(m[0].first, m[0].second - m[0].first));
    std::string expr;
    if (m.size() > 1 && m[1].first != TRegex::npos)
      expr.assign(text.substr(m[1].first, m[1].second - m[1].first));
    result.emplace_back(std::move(whole), std::move(expr));
  }
  return result;
}

std::vector<TValueRefPair> TMarkerParser::FindParamRefs(std::string_view text) {
  std::vector<TValueRefPair> result;
  if (text.find("${") == std::string_view::npos) return result;
  // A name starts with an ASCII letter, '_' or a character in U+4E00–U+9FFF; later characters may
  // also be digits or '-'.
  static const TRegex re(R"(\$\{([A-Za-z_\x{4E00}-\x{9FFF}][A-Za-z0-9_\x{4E00}-\x{9FFF}-]*)\})");
  for (const TRegex::TMatch& m : re.FindAll(text))
    result.emplace_back(std::string(text.substr(m[0].first, m[0].second - m[0].first)),
                        std::string(text.substr(m[1].first, m[1].second - m[1].first)));
  return result;
}

std::string TMarkerParser::StripQuotes(std::string_view text) {
  std::string_view t = TrimView(text);
  // Quotes are removed only when both ends hold the same quote character; the text is trimmed
  // first, and inner text is not trimmed again.
  if (t.size() >= 2 && IsQuote(t.front()) && t.back() == t.front()) t = t.substr(1, t.size() - 2);
  return std::string(t);
}

// Splits at commas outside quotes and parentheses: a, f(b, c), "x,y" gives three arguments, the
// last being x,y marked IsString.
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
      // A backslash inside quotes skips the next character, so an escaped quote does not end the
      // string; the backslash stays in the value.
      if (c == '\\') ++i;
      else if (c == q) q = 0;
      continue;
    }
    if (IsQuote(c)) q = c;
    else if (c == '(') ++depth;
    else if (c == ')') { if (depth > 0) --depth; }
    else if (c == ',' && depth == 0) {
      // An empty argument between two commas is kept as an empty value.
      push(argText.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string_view last = start < argText.size() ? argText.substr(start) : std::string_view();
  // A blank text after the final comma adds no argument, so "a," gives one argument.
  if (!TrimView(last).empty()) push(last);
  return args;
}

TMarkerChain TMarkerParser::ParseMarkerChain(std::string_view markerText) {
  TMarkerChain chain;
  if (markerText.empty()) return chain;
  if (StrUtils::StartsWith(markerText, "{%=")) {
    chain.IsValueRef = true;
    // Drops the first three and last two characters: "{%= a %}" gives the expression "a".
    if (markerText.size() > 5) chain.Expression = Trim(markerText.substr(3, markerText.size() - 5));
    return chain;
  }
  std::string_view rest = markerText;
  if (StrUtils::StartsWith(markerText, "{%"))
    rest = markerText.size() > 4 ? markerText.substr(2, markerText.size() - 4) : std::string_view();
  rest = TrimView(rest);

  // The name ends at the first '.', or without one at the first blank; "Orders expand" gives the
  // name "Orders" and leaves "expand".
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
  // Skips the '.' or blank that ended the name.
  rest = rest.substr(cut + 1);

  for (;;) {
    rest = TrimView(rest);
    if (rest.empty()) break;
    // Keywords end the chain: an expand keyword, perhaps followed by an empty-value
    // keyword, or an empty-value keyword alone.
    bool ended = false;
    for (const TExpandKeyword& k : kExpandKeywords) {
      if (!StartsWithWord(rest, k.Word)) continue;
      chain.ExpandType = std::string(k.Word);
      std::string_view after = TrimView(rest.substr(k.Word.size()));
      // The loop does not break, so when more than one empty-value keyword matches, the last in
      // list order is kept.
      for (const TEmptyKeyword& e : kEmptyKeywords)
        if (StartsWithWord(after, e.Word)) chain.EmptyType = std::string(e.Word);
      ended = true;
      break;
    }
    for (const TEmptyKeyword& e : kEmptyKeywords) {
      // Once an expand keyword ended the chain, the empty-value check is skipped.
      if (ended || !StartsWithWord(rest, e.Word)) continue;
      chain.EmptyType = std::string(e.Word);
      ended = true;
    }
    if (ended) break;

    size_t open = rest.find('(');
    if (open == std::string_view::npos) {
      size_t dot = rest.find('.');
      // Text with neither '(' nor '.' left is dropped.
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
    // The name is all text before the first '(' of what remains, so "Amount.Sum(x)" yields a call
    // named "Amount.Sum".
    call.Name = Trim(rest.substr(0, open));
    call.Args = ParseFuncArgs(rest.substr(open + 1, closeAt - open - 1));
    chain.FuncCalls.push_back(std::move(call));
    rest = TrimView(rest.substr(closeAt + 1));
    // Removes the '.' that joins this call to the next segment.
    if (!rest.empty() && rest[0] == '.') rest.remove_prefix(1);
  }
  return chain;
}
