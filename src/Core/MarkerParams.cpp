// Parameter references and their resolution into SQL and text.
//
// Every resolver walks the given text once, left to right: a value put in is never
// scanned, replaced or unescaped again, so a value holding "${b}", "|b|" or "{%= %}"
// goes in as it stands. Into SQL, values go in according to where they stand: inside
// a single-quoted literal escaped for that literal, as a quoted literal where the
// reference asks for one, and anywhere else only when they cannot change what the
// statement does.
#include <algorithm>
#include <cstring>
#include <optional>

#include "Base/Errors.h"
#include "Core/ExpressionEval.h"
#include "Core/InlineFuncRegistry.h"
#include "Core/MarkerParser.h"
#include "Core/RegexUtil.h"
#include "Base/StrUtils.h"
#include "Core/Translator.h"
#include "Database/DBBase.h"

using StrUtils::IsBlank;
using StrUtils::Trim;
using StrUtils::TrimView;

namespace {

constexpr size_t npos = std::string_view::npos;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsIdentChar(char c) {
  return IsAsciiLetter(c) || StrUtils::IsAsciiDigit(c) || c == '_' || static_cast<unsigned char>(c) >= 128;
}

// A plain number ("5", "-2.5", "1e3"). Inside a call, such a value goes in unquoted so
// that arithmetic on it still works; anything else (a date such as 2024-05-07, which
// would read as a subtraction) goes in quoted.
bool IsStrictNumber(std::string_view v) { return !v.empty() && TrimView(v).size() == v.size() && StrUtils::IsNumber(v); }

std::string QuoteStd(std::string_view v) { return "'" + StandardEscapeStringLiteral(v) + "'"; }

// ---------------------------------------------------------------------------------
// The three reference forms.

// "${" reference "}"
bool MatchDollarAt(std::string_view s, size_t i, size_t& end, std::string_view& inner) {
  if (s.substr(i, 2) != "${") return false;
  const size_t close = s.find('}', i + 2);
  if (close == npos || close == i + 2) return false;
  inner = s.substr(i + 2, close - i - 2);
  end = close + 1;
  return true;
}

// Length of a CJK ideograph (U+4E00..U+9FFF) starting at p, else 0.
size_t CjkLen(std::string_view s, size_t p) {
  if (p + 2 >= s.size()) return 0;
  const auto a = static_cast<unsigned char>(s[p]), b = static_cast<unsigned char>(s[p + 1]),
             c = static_cast<unsigned char>(s[p + 2]);
  if ((a & 0xF0) != 0xE0 || (b & 0xC0) != 0x80 || (c & 0xC0) != 0x80) return 0;
  const unsigned cp = ((a & 0x0Fu) << 12) | ((b & 0x3Fu) << 6) | (c & 0x3Fu);
  return (cp >= 0x4E00 && cp <= 0x9FFF) ? 3 : 0;
}

struct TPipeMatch {
  size_t Begin = 0, End = 0;
  std::string_view Name;     // group 1
  std::string_view Group2;   // ":" type and options, or empty
  std::string_view Options;  // between the parentheses
  std::string_view Text;     // the whole match
};

// "|" name [":" type ["(" options ")"]] "|"
bool MatchPipeAt(std::string_view s, size_t i, TPipeMatch& m) {
  const size_t n = s.size();
  if (i >= n || s[i] != '|') return false;
  size_t p = i + 1;
  size_t len = (p < n && (IsAsciiLetter(s[p]) || s[p] == '_')) ? 1 : CjkLen(s, p);
  if (!len) return false;
  p += len;
  for (;;) {
    if (p < n && (IsAsciiLetter(s[p]) || StrUtils::IsAsciiDigit(s[p]) || s[p] == '_' || s[p] == '-')) {
      ++p;
    } else if (size_t l = CjkLen(s, p)) {
      p += l;
    } else {
      break;
    }
  }
  m = TPipeMatch{};
  m.Begin = i;
  m.Name = s.substr(i + 1, p - i - 1);
  auto finish = [&](size_t end) {
    m.End = end;
    m.Text = s.substr(i, end - i);
    return true;
  };
  if (p < n && s[p] == '|') return finish(p + 1);
  if (p >= n || s[p] != ':') return false;
  size_t q = p + 1;
  if (q >= n || !(IsAsciiLetter(s[q]) || s[q] == '_')) return false;
  ++q;
  while (q < n && (IsAsciiLetter(s[q]) || StrUtils::IsAsciiDigit(s[q]) || s[q] == '_')) ++q;
  if (q < n && s[q] == '|') {
    m.Group2 = s.substr(p, q - p);
    return finish(q + 1);
  }
  if (q < n && s[q] == '(') {
    const size_t r = s.find(')', q + 1);
    if (r != npos && r + 1 < n && s[r + 1] == '|') {
      m.Group2 = s.substr(p, r + 1 - p);
      m.Options = s.substr(q + 1, r - q - 1);
      return finish(r + 2);
    }
  }
  return false;
}

struct TValueRefMatch {
  size_t Begin, End;
  std::string_view Expr;  // trimmed
};

std::vector<TValueRefMatch> FindValueRefMatches(std::string_view s) {
  std::vector<TValueRefMatch> r;
  if (s.find("{%=") == npos) return r;
  static const TRegex re(R"(\{%=\s*([\s\S]+?)\s*%\})");
  for (const auto& m : re.FindAll(s)) {
    std::string_view expr;
    if (m.size() > 1 && m[1].first != TRegex::npos) expr = s.substr(m[1].first, m[1].second - m[1].first);
    r.push_back({m[0].first, m[0].second, TrimView(expr)});
  }
  return r;
}

// For every position: whether the nearest "(" to its left has an identifier character
// before it (blanks skipped), i.e. whether a reference there stands inside a call.
std::vector<char> InsideCallTable(std::string_view s) {
  std::vector<char> t(s.size() + 1, 0);
  char cur = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    t[i] = cur;
    if (s[i] == '(') {
      size_t k = i;
      while (k > 0 && IsBlank(s[k - 1])) --k;
      cur = (k > 0 && IsIdentChar(s[k - 1])) ? 1 : 0;
    }
  }
  t[s.size()] = cur;
  return t;
}

// The name of a raw "|...|" reference: its text cut at the first ":", trimmed.
std::string RawRefName(std::string_view inner) {
  const size_t c = inner.find(':');
  return Trim(c == npos ? inner : inner.substr(0, c));
}

// The name of a "${...}" or pipe reference text, type and options dropped.
std::string RefName(std::string_view ref) {
  std::string type, options;
  bool multi;
  return TMarkerParser::ParseParamRef(ref, type, options, multi);
}

const std::string* Find(const TParamDict* dict, std::string_view name) {
  if (!dict) return nullptr;
  auto it = dict->find(std::string(name));
  return it == dict->end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------
// Dictionary lookups shared by the resolvers.

struct TLookup {
  const TParamDict* Dict = nullptr;
  std::vector<const TParamDict::value_type*> KeysLongestFirst;

  explicit TLookup(const TParamDict* dict) : Dict(dict) {
    if (!dict) return;
    for (const auto& kv : *dict)
      if (!kv.first.empty()) KeysLongestFirst.push_back(&kv);
    std::stable_sort(KeysLongestFirst.begin(), KeysLongestFirst.end(),
                     [](auto* a, auto* b) { return a->first.size() > b->first.size(); });
  }

  // A pipe parameter's value: the name's own value; else, when dictionary keys occur
  // in the name as whole identifiers (longest first, so "m" leaves "month" alone), the
  // name with them replaced, evaluated ("month-1" with month = 5 gives 4).
  std::optional<std::string> PipeValue(std::string_view name) const {
    if (!Dict) return std::nullopt;
    if (const std::string* v = Find(Dict, name)) return *v;
    std::string out;
    bool any = false;
    size_t i = 0;
    while (i < name.size()) {
      bool hit = false;
      for (const auto* kv : KeysLongestFirst) {
        const std::string& k = kv->first;
        if (name.substr(i, k.size()) != k) continue;
        const size_t e = i + k.size();
        if (IsIdentChar(k.front()) && i > 0 && IsIdentChar(name[i - 1])) continue;
        if (IsIdentChar(k.back()) && e < name.size() && IsIdentChar(name[e])) continue;
        out += kv->second;
        i = e;
        hit = any = true;
        break;
      }
      if (!hit) out.push_back(name[i++]);
    }
    if (!any) return std::nullopt;
    return EvaluateExpression(out, Dict);
  }
};

// ---------------------------------------------------------------------------------
// The walk: one pass over a text that finds the references and hands them to a sink,
// which decides what goes into the output.

struct TWalkOptions {
  bool Dollar = false;     // "${...}"
  bool Pipes = false;      // pipe parameters
  bool KeysInside = true;  // pipe names built from dictionary keys ("month-1")
  bool Raw = false;        // the raw "|...|" scan for names the pipe form does not take
  bool Unescape = false;   // \" \( \) \\ lose their backslash
  bool ValueRefs = false;  // "{%= ... %}"
};

class TSink {
 public:
  virtual ~TSink() = default;
  virtual void Text(std::string_view s) = 0;
  virtual void Dollar(std::string_view inner, const std::string& value) = 0;
  // value null: unknown name.
  virtual void Pipe(const TPipeMatch& m, const std::string* value, bool insideCall) = 0;
  virtual void Raw(std::string_view inner, const std::string& value) = 0;
  virtual void ValueRef(std::string_view expr) = 0;
};

void Walk(std::string_view s, const TLookup& lk, const TWalkOptions& opt, TSink& sink) {
  const std::vector<TValueRefMatch> refs = opt.ValueRefs ? FindValueRefMatches(s) : std::vector<TValueRefMatch>{};
  const std::vector<char> inside = opt.Pipes ? InsideCallTable(s) : std::vector<char>{};
  size_t ri = 0;
  size_t runStart = 0;  // start of the template text not yet handed to the sink
  size_t notOpener = npos;  // a "|" that closed a raw reference left in place
  bool rawActive = opt.Raw && lk.Dict;
  const size_t n = s.size();
  size_t i = 0;
  auto flush = [&](size_t upTo) {
    if (upTo > runStart) sink.Text(s.substr(runStart, upTo - runStart));
  };
  while (i < n) {
    while (ri < refs.size() && refs[ri].Begin < i) ++ri;
    if (ri < refs.size() && refs[ri].Begin == i) {
      flush(i);
      sink.ValueRef(refs[ri].Expr);
      i = runStart = refs[ri].End;
      ++ri;
      continue;
    }
    const char c = s[i];
    if (c == '$' && opt.Dollar && lk.Dict) {
      size_t end;
      std::string_view inner;
      if (MatchDollarAt(s, i, end, inner)) {
        const std::string* v = Find(lk.Dict, RefName(inner));
        if (!v) v = Find(lk.Dict, inner);
        if (v) {
          flush(i);
          sink.Dollar(inner, *v);
          runStart = end;
        }
        i = end;
        continue;
      }
    }
    if (c == '|' && opt.Pipes) {
      TPipeMatch m;
      if (MatchPipeAt(s, i, m)) {
        std::optional<std::string> v;
        if (opt.KeysInside) v = lk.PipeValue(m.Name);
        else if (const std::string* d = Find(lk.Dict, m.Name)) v = *d;
        flush(i);
        sink.Pipe(m, v ? &*v : nullptr, inside[i] != 0);
        i = runStart = m.End;
        continue;
      }
    }
    if (c == '|' && rawActive && i != notOpener) {
      const size_t j = s.find('|', i + 1);
      if (j == npos) {
        rawActive = false;
      } else {
        const std::string_view inner = s.substr(i + 1, j - i - 1);
        const std::string name = RawRefName(inner);
        const std::string* v = inner.empty() || name.empty() ? nullptr : Find(lk.Dict, name);
        if (v) {
          flush(i);
          sink.Raw(inner, *v);
          i = runStart = j + 1;
          continue;
        }
        notOpener = j;
      }
    }
    if (c == '\\' && opt.Unescape && i + 1 < n && std::strchr("\"()\\", s[i + 1]) && s[i + 1] != '\0') {
      flush(i);
      runStart = i + 1;
      i += 2;
      continue;
    }
    ++i;
  }
  flush(n);
}

// ---------------------------------------------------------------------------------
// Text sinks: pipe parameters into marker text, filter text and expressions.

enum class TTextMode {
  Inline,     // unknown names stay; values quoted inside calls unless plain numbers
  ValueExpr,  // unknown names become bare names; values quoted inside calls
};

class TTextSink : public TSink {
 public:
  TTextSink(TTextMode mode, bool markValues) : FMode(mode), FMark(markValues) {}
  std::string Out;
  std::vector<char> Marks;  // 1 for bytes that came from values

  void Text(std::string_view s) override { Append(s, 0); }
  void Dollar(std::string_view, const std::string& value) override { Append(QuoteStd(value), 1); }
  void Pipe(const TPipeMatch& m, const std::string* value, bool insideCall) override {
    if (!value) {
      if (FMode == TTextMode::ValueExpr) Append(m.Name, 1);
      else Append(m.Text, 0);
      return;
    }
    bool quote = insideCall && *value != m.Text;
    if (FMode == TTextMode::Inline) quote = quote && !IsStrictNumber(*value);
    Append(quote ? QuoteStd(*value) : *value, 1);
  }
  void Raw(std::string_view, const std::string& value) override { Append(value, 1); }
  void ValueRef(std::string_view) override {}

 private:
  void Append(std::string_view s, char mark) {
    Out.append(s);
    if (FMark) Marks.insert(Marks.end(), s.size(), mark);
  }
  TTextMode FMode;
  bool FMark;
};

// Runs every inline call "NAME(args)" whose name, "(" and closing ")" come from the
// template itself (never from an inserted value); the first such ")" ends the call.
std::string RunInlineCalls(const std::string& s, const std::vector<char>& marks) {
  const TFuncRegistry& reg = GetFuncRegistry();
  const size_t n = s.size();
  std::vector<size_t> nextClose(n + 1, npos);
  for (size_t k = n; k-- > 0;) nextClose[k] = (s[k] == ')' && !marks[k]) ? k : nextClose[k + 1];
  auto isNameChar = [&](size_t k) { return !marks[k] && (IsAsciiLetter(s[k]) || StrUtils::IsAsciiDigit(s[k]) || s[k] == '_'); };
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    if (marks[i] || !(IsAsciiLetter(s[i]) || s[i] == '_')) {
      out.push_back(s[i++]);
      continue;
    }
    size_t j = i;
    while (j < n && isNameChar(j)) ++j;
    if (j < n && !marks[j] && s[j] == '(') {
      const size_t close = nextClose[j + 1];
      if (close != npos && close > j + 1) {
        const std::string_view name(s.data() + i, j - i);
        if (reg.Contains(name)) {
          TFuncArgs args;
          for (auto& a : TMarkerParser::ParseFuncArgs(std::string_view(s).substr(j + 1, close - j - 1)))
            args.push_back(std::move(a.Value));
          out += reg.Execute(name, args);
        } else {
          out.append(s, i, close + 1 - i);
        }
        i = close + 1;
        continue;
      }
    }
    out.append(s, i, j - i);
    i = j;
  }
  return out;
}

// ---------------------------------------------------------------------------------
// SQL: where a value would land, and what may go there.

// What of a database's reading of SQL text decides where a value can stand.
struct TDialectRules {
  bool NestedComments = false;     // "/*" inside a block comment opens another level
  bool HashComments = false;       // "#" runs to the line's end
  bool DashNeedsBlank = false;     // "--" is a comment only before a blank or control character
  bool ExecComments = false;       // "/*!" and "/*M!" hold code that runs, not a comment
  bool LineEndsAtCR = true;        // a line comment ends at CR as well as at LF
  bool Backticks = false;          // `name`
  bool Brackets = false;           // [name]
  bool BracketDoubling = false;    // "]]" inside [name] is one "]"
  bool DollarQuotes = false;       // $tag$ ... $tag$
  bool EStrings = false;           // E'...' takes backslash escapes
  bool BackslashInDouble = false;  // "..." is a string that takes backslash escapes
};

TDialectRules RulesOf(TSqlDialect dialect, bool backslash) {
  TDialectRules r;
  switch (dialect) {
    case TSqlDialect::sdStandard:  // every construct any of the servers knows
      r.Backticks = r.Brackets = r.DollarQuotes = r.EStrings = true;
      break;
    case TSqlDialect::sdPostgreSQL:
    case TSqlDialect::sdDuckDB:
      r.NestedComments = r.DollarQuotes = r.EStrings = true;
      break;
    case TSqlDialect::sdMySQL:
      r.HashComments = r.DashNeedsBlank = r.ExecComments = r.Backticks = true;
      r.LineEndsAtCR = false;
      r.BackslashInDouble = backslash;
      break;
    case TSqlDialect::sdSQLite:
      r.Backticks = r.Brackets = true;
      r.LineEndsAtCR = false;
      break;
    case TSqlDialect::sdMSSQL:
      r.NestedComments = r.Brackets = r.BracketDoubling = true;
      break;
    case TSqlDialect::sdOracle:
      break;
  }
  return r;
}

// Follows the SQL text as the database reads it, far enough to tell whether a position
// lies inside a single-quoted string literal, in plain code, in a comment, or elsewhere
// (quoted name, dollar-quoted string).
class TSqlLexer {
 public:
  enum TContext { ctxCode, ctxLiteral, ctxComment, ctxOther };

  TSqlLexer(TSqlDialect dialect, bool backslash) : R(RulesOf(dialect, backslash)), FBackslash(backslash) {}

  TContext Context() const {
    switch (FState) {
      case sCode:
      case sMaybeLine:
        return ctxCode;
      case sSingle:
        return ctxLiteral;
      case sLine:
      case sBlock:
        return ctxComment;
      default:
        return ctxOther;
    }
  }
  bool InLineComment() const { return FState == sLine; }
  // Inside "/*!" ... "*/": code that runs, ended by the first "*/".
  bool InExecComment() const { return FExec; }
  // The literal being written treats "\" as an escape (MySQL, or E'...' strings).
  bool LiteralTakesBackslash() const { return FLitBackslash; }
  // The template's own "\" right before this position escapes what comes next.
  bool EscapePending() const { return FState == sSingle && FEscape; }
  // The last character fed completed a token begun by the one before it ("--", "/*",
  // "*/", "/*!"), or was read otherwise because of it.
  bool Joined() const { return FJoined; }
  // A literal has just closed: a quote next would continue it ('' inside a literal).
  bool JustClosedLiteral() const { return FState == sCode && FJustClosed; }
  // MySQL's "--" that is a comment only when a blank follows.
  bool AfterDashes() const { return FState == sMaybeLine; }

  // Where the text stands, as far as a value must leave it unchanged.
  struct TMark {
    int State, Depth;
    bool Exec;
    bool operator==(const TMark&) const = default;
  };
  TMark Mark() const {
    TState s = FState == sMaybeLine ? sCode : FState == sBracketEnd ? sBracket : FState;
    return {int(s), FDepth, FExec};
  }

  void Feed(char c) {
    FJoined = false;
    if (FState == sMaybeLine) {
      const auto u = static_cast<unsigned char>(c);
      if (u <= ' ' || u == 0x7F) {
        FState = sLine;
        FJoined = true;
        Shift(c);
        return;
      }
      FState = sCode;
    } else if (FState == sBracketEnd) {
      if (c == ']') {
        FState = sBracket;
        FJoined = true;
        Shift(0);
        return;
      }
      FState = sCode;
    }
    switch (FState) {
      case sCode:
        c = FeedCode(c);
        break;
      case sSingle:
        if (FEscape) {
          FEscape = false;
        } else if (c == '\\' && FLitBackslash) {
          FEscape = true;
        } else if (c == '\'') {
          FState = sCode;
          FJustClosed = true;
          FJustClosedBackslash = FLitBackslash;
          FLitBackslash = false;
        }
        break;
      case sDouble:
        if (FEscape) FEscape = false;
        else if (c == '\\' && R.BackslashInDouble) FEscape = true;
        else if (c == '"') FState = sCode;
        break;
      case sBacktick:
        if (c == '`') FState = sCode;
        break;
      case sBracket:
        if (c == ']') FState = R.BracketDoubling ? sBracketEnd : sCode;
        break;
      case sLine:
        if (c == '\n' || (c == '\r' && R.LineEndsAtCR)) FState = sCode;
        break;
      case sBlock:
        c = FeedBlock(c);
        break;
      case sDollarTag:
        if (c == '$') {
          FTag.push_back('$');
          FState = sDollarBody;
          FBody.clear();
        } else if (IsAsciiLetter(c) || c == '_' || (FTag.size() > 1 && StrUtils::IsAsciiDigit(c))) {
          FTag.push_back(c);
        } else {
          FState = sCode;  // a "$" that starts no dollar quote ($1 and the like)
        }
        break;
      case sDollarBody:
        FBody.push_back(c);
        if (FBody.size() > FTag.size()) FBody.erase(0, FBody.size() - FTag.size());
        if (FBody == FTag) FState = sCode;
        break;
      case sMaybeLine:
      case sBracketEnd:
        break;
    }
    Shift(c);
  }

  void Feed(std::string_view s) {
    for (char c : s) Feed(c);
  }

 private:
  enum TState {
    sCode,
    sMaybeLine,  // after "--" where a comment needs a blank next
    sSingle,
    sDouble,
    sBacktick,
    sBracket,
    sBracketEnd,  // after "]" where "]]" stands for one
    sLine,
    sBlock,
    sDollarTag,
    sDollarBody
  };

  // One character of code; returns what the next character sees as its predecessor (0
  // when this one was used up by a token, so "/*/" does not close).
  char FeedCode(char c) {
    const bool justClosed = FJustClosed;
    FJustClosed = false;
    if (c == '\'') {
      bool eString = false;
      if (justClosed) {
        FLitBackslash = FJustClosedBackslash;  // '' inside a literal: the same literal goes on
      } else {
        eString = R.EStrings && (FPrev == 'E' || FPrev == 'e') && !IsIdentChar(FPrev2);
        FLitBackslash = FBackslash || eString;
      }
      FJoined = eString;
      FState = sSingle;
      FEscape = false;
    } else if (c == '"') {
      FState = sDouble;
      FEscape = false;
    } else if (c == '`' && R.Backticks) {
      FState = sBacktick;
    } else if (c == '[' && R.Brackets) {
      FState = sBracket;
    } else if (c == '-' && FPrev == '-') {
      FState = R.DashNeedsBlank ? sMaybeLine : sLine;
      FJoined = true;
    } else if (c == '*' && FPrev == '/') {
      FState = sBlock;
      FDepth = 1;
      FBlockFresh = R.ExecComments ? 1 : 0;
      FJoined = true;
      return 0;
    } else if (c == '/' && FPrev == '*' && FExec) {
      FExec = false;
      FJoined = true;
      return 0;
    } else if (c == '#' && R.HashComments) {
      FState = sLine;
    } else if (c == '$' && R.DollarQuotes && !IsIdentChar(FPrev) && FPrev != '$') {
      FState = sDollarTag;
      FTag = "$";
    }
    return c;
  }

  char FeedBlock(char c) {
    // Right after "/*": "!" or "M!" make the comment code that runs.
    if (FBlockFresh == 1 && c == 'M') {
      FBlockFresh = 2;
      return c;
    }
    if (FBlockFresh && c == '!') {
      FBlockFresh = 0;
      FState = sCode;
      FExec = true;
      FJoined = true;
      return 0;
    }
    FBlockFresh = 0;
    if (c == '/' && FPrev == '*') {
      if (--FDepth == 0) FState = sCode;
      FJoined = true;
      return 0;
    }
    if (c == '*' && FPrev == '/' && R.NestedComments) {
      ++FDepth;
      FJoined = true;
      return 0;
    }
    return c;
  }

  void Shift(char c) {
    FPrev2 = FPrev;
    FPrev = c;
  }

  TDialectRules R;
  bool FBackslash;  // plain '...' literals take backslash escapes
  TState FState = sCode;
  int FDepth = 0;       // nesting of block comments
  int FBlockFresh = 0;  // 1 right after "/*", 2 after "/*M"
  bool FExec = false;
  bool FLitBackslash = false, FEscape = false, FJustClosed = false, FJustClosedBackslash = false;
  bool FJoined = false;
  char FPrev = 0, FPrev2 = 0;
  std::string FTag, FBody;
};

bool IsPlainIdentifier(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v)
    if (!(IsAsciiLetter(c) || StrUtils::IsAsciiDigit(c) || c == '_' || c == '.')) return false;
  return true;
}

// A single-quoted literal with its inner quotes doubled; its text undoubled.
std::optional<std::string> CleanLiteralBody(std::string_view item) {
  if (item.size() < 2 || item.front() != '\'' || item.back() != '\'') return std::nullopt;
  std::string body;
  for (size_t k = 1; k + 1 < item.size(); ++k) {
    if (item[k] == '\'') {
      if (k + 2 < item.size() && item[k + 1] == '\'') ++k;
      else return std::nullopt;
    }
    body.push_back(item[k]);
  }
  return body;
}

[[noreturn]] void ThrowNotAllowed(std::string_view name) {
  static constexpr std::string_view kKey = "param.valueNotAllowed";
  std::string msg = TF(kKey, {std::string(name)});
  if (msg == kKey || msg.empty()) msg = "Parameter '" + std::string(name) + "': value not allowed here";
  throw EMarkerError(msg);
}

// The type part of a reference ("name:type(options)").
struct TRefType {
  std::string Name, Type, Options;
  bool Multi = false;
};

TRefType RefTypeOf(std::string_view ref) {
  TRefType t;
  t.Name = TMarkerParser::ParseParamRef(ref, t.Type, t.Options, t.Multi);
  return t;
}

bool IsNumberType(std::string_view type) {
  static constexpr std::string_view kTypes[] = {"int",     "integer", "float", "double", "number",
                                                "numeric", "decimal", "year",  "month"};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

constexpr std::string_view kWholeTypes[] = {"int", "integer"};
constexpr std::string_view kDecimalTypes[] = {"float", "double", "number", "numeric", "decimal"};

// A reference declared a whole number or a number, whose value stands in SQL code as
// that number.
bool IsPlainNumberType(std::string_view type) {
  return std::find(std::begin(kWholeTypes), std::end(kWholeTypes), type) != std::end(kWholeTypes) ||
         std::find(std::begin(kDecimalTypes), std::end(kDecimalTypes), type) != std::end(kDecimalTypes);
}

// A number written as SQL reads it, of a reference declared a whole number ("int",
// "integer": "-" and digits) or a number ("float" and the like: also a fraction and an
// exponent); false for every other type and every other form.
bool IsPlainNumberOfType(std::string_view v, std::string_view type) {
  if (!IsPlainNumberType(type)) return false;
  const bool whole = std::find(std::begin(kWholeTypes), std::end(kWholeTypes), type) != std::end(kWholeTypes);
  size_t i = !v.empty() && v[0] == '-' ? 1 : 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < v.size() && StrUtils::IsAsciiDigit(v[i])) ++i;
    return i > from;
  };
  if (!digits()) return false;
  if (whole) return i == v.size();
  if (i < v.size() && v[i] == '.' && (++i, !digits())) return false;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == v.size();
}

// A typed reference takes only what its type allows: one of its options (a list of
// them for a multi-select, joined by ","), or, typed as a number, a plain number. The
// value as it goes in; nullopt for a reference whose type restricts nothing. An empty
// value is always taken, as the parameter dialog takes it.
std::optional<std::string> TypedValue(std::string_view value, const TRefType& t) {
  const std::vector<std::string> options = TMarkerParser::SplitOptions(t.Options);
  const bool number = IsNumberType(t.Type);
  if (options.empty() && !number) return std::nullopt;
  const std::string_view v = TrimView(value);
  auto fits = [&](std::string_view item) {
    if (number && !IsStrictNumber(item)) return false;
    return options.empty() || std::find(options.begin(), options.end(), item) != options.end();
  };
  if (!t.Multi || options.empty()) {
    if (!v.empty() && !fits(v)) ThrowNotAllowed(t.Name);
    return std::string(v);
  }
  std::string out;
  for (const std::string& item : TMarkerParser::SplitOptions(v)) {
    if (!fits(item)) ThrowNotAllowed(t.Name);
    if (!out.empty()) out.push_back(',');
    out += item;
  }
  return out;
}

class TSqlSink : public TSink {
 public:
  TSqlSink(const TSqlQuoter& quoter, TSqlDialect dialect, const TLookup& lk, bool unescape)
      : FQuoter(quoter ? quoter : TSqlQuoter(StandardEscapeStringLiteral)),
        FBackslash(FQuoter("\\") != "\\"),
        FLexer(dialect, FBackslash),
        FLookup(lk),
        FUnescape(unescape) {}
  std::string Out;
  // The editors' previews: looks up value references that name another data set.
  const TMarkerParser::TValueLookup* ValueLookup = nullptr;

  void Text(std::string_view s) override {
    Out.append(s);
    Feed(s);
  }

  void Dollar(std::string_view inner, const std::string& value) override {
    const TRefType t = RefTypeOf(inner);
    if (FLexer.Context() == TSqlLexer::ctxComment) return PutInComment(value, t.Name);
    const std::string v = TypedValue(value, t).value_or(value);
    switch (FLexer.Context()) {
      case TSqlLexer::ctxLiteral:
        Put(LiteralBody(v, t.Name), t.Name);
        return;
      case TSqlLexer::ctxOther:
        if (!Allowed(v, true, false)) ThrowNotAllowed(t.Name);
        break;
      default:
        // A parameter declared a number stands in code as one ("LIMIT ${k:int}"), and
        // only a plain number of its type does; an empty value stays an empty text.
        if (IsPlainNumberType(t.Type) && !v.empty()) {
          if (!IsPlainNumberOfType(v, t.Type)) ThrowNotAllowed(t.Name);
          PutPlain(v, t.Name);
          return;
        }
        break;
    }
    Put("'" + FQuoter(v) + "'", t.Name);
  }

  void Pipe(const TPipeMatch& m, const std::string* value, bool insideCall) override {
    if (!value) {
      Text(m.Text);
      return;
    }
    PutValue(*value, RefTypeOf(m.Text.substr(1, m.Text.size() - 2)), insideCall && *value != m.Text, true);
  }

  void Raw(std::string_view inner, const std::string& value) override {
    PutValue(value, RefTypeOf(inner), false, true);
  }

  void ValueRef(std::string_view expr) override {
    TRefType t;
    t.Name = std::string(expr);
    std::optional<std::string> looked;
    if (ValueLookup && *ValueLookup) looked = (*ValueLookup)(expr, PipesPutIn(expr));
    const std::string value = looked ? *looked : Evaluate(expr, t);
    // A value reference gives a value: in code never a bare name, which would read as
    // a column ("name = {%= |v| %}" with v = name is true for every row).
    PutValue(value, t, false, false);
  }

 private:
  // The value of a value reference inside SQL; a reference that is one pipe parameter
  // gives its name and type.
  std::string Evaluate(std::string_view expr, TRefType& t) {
    if (!expr.empty() && expr[0] == '|') {
      TPipeMatch m;
      const bool pm = MatchPipeAt(expr, 0, m);
      std::optional<std::string> v = pm ? FLookup.PipeValue(m.Name) : std::nullopt;
      if (pm && m.End == expr.size()) {
        t = RefTypeOf(m.Text.substr(1, m.Text.size() - 2));
        return v ? *v : "";
      }
      if (!v) {
        // A reference that resolves to nothing: the whole value is empty.
        const size_t j = expr.find('|', 1);
        if (j == npos) return "";
        const std::string* d = Find(FLookup.Dict, RawRefName(expr.substr(1, j - 1)));
        return d ? *d : "";
      }
    }
    return EvaluateExpression(PipesPutIn(expr), FLookup.Dict);
  }

  // A value reference's expression with its parameters put in, as text.
  std::string PipesPutIn(std::string_view expr) const {
    TWalkOptions opt;
    opt.Dollar = opt.Pipes = opt.Raw = FLookup.Dict != nullptr;
    opt.Unescape = FUnescape;
    TTextSink sink(TTextMode::Inline, false);
    Walk(expr, FLookup, opt, sink);
    return sink.Out;
  }

  // The value escaped for the literal it stands in. After a template "\" that escapes
  // the value's first character, a leading quote or backslash would break out.
  std::string LiteralBody(std::string_view value, std::string_view name) const {
    std::string body = FQuoter(value);
    if (FLexer.LiteralTakesBackslash() && !FBackslash) body = StrUtils::ReplaceAll(body, "\\", "\\\\");
    if (FLexer.EscapePending() && !body.empty() && (body[0] == '\'' || body[0] == '\\')) ThrowNotAllowed(name);
    return body;
  }

  // Feeds text to the lexer. A value's last character and the next character must not
  // make a token together ("*" + "/" would end a comment the template goes on with).
  void Feed(std::string_view s) {
    for (size_t k = 0; k < s.size(); ++k) {
      FLexer.Feed(s[k]);
      if (k == 0 && !FLastValue.empty() && FLexer.Joined()) ThrowNotAllowed(FLastValue);
    }
    if (!s.empty()) FLastValue.clear();
  }

  // A value goes in where the lexer stands and must leave it there: code ends as code,
  // a literal stays open throughout (a doubled quote aside), and a comment or a quoted
  // name neither ends nor changes its nesting.
  void Put(const std::string& s, std::string_view name) {
    if (s.empty()) return;
    const TSqlLexer::TMark mark = FLexer.Mark();
    // In "/*! ... */" the first "*/" may end the code whatever stands around it.
    if (FLexer.InExecComment() && s.find("*/") != npos) ThrowNotAllowed(name);
    const bool stay = FLexer.Context() != TSqlLexer::ctxCode;
    for (size_t k = 0; k < s.size(); ++k) {
      Feed(s.substr(k, 1));
      if (stay && !(FLexer.Mark() == mark) && !FLexer.JustClosedLiteral()) ThrowNotAllowed(name);
    }
    if (!(FLexer.Mark() == mark)) ThrowNotAllowed(name);
    Out += s;
    FLastValue = std::string(name);
  }

  // A pipe parameter's or value reference's value where the lexer stands: into a
  // comment as it stands, into a literal escaped for it, as a call's argument quoted
  // unless a plain number, elsewhere unquoted when its type or the general rule lets
  // it (namesInCode: an identifier may stand in code).
  void PutValue(const std::string& value, const TRefType& t, bool callArgument, bool namesInCode) {
    const auto ctx = FLexer.Context();
    if (ctx == TSqlLexer::ctxComment) return PutInComment(value, t.Name);
    const std::optional<std::string> typed = TypedValue(value, t);
    const std::string& v = typed ? *typed : value;
    if (ctx == TSqlLexer::ctxLiteral) Put(LiteralBody(v, t.Name), t.Name);
    else if (ctx == TSqlLexer::ctxCode && callArgument) Put(IsStrictNumber(v) ? v : "'" + FQuoter(v) + "'", t.Name);
    else if (typed) PutPlain(v, t.Name);
    else PutUnquoted(v, t.Name, namesInCode || ctx != TSqlLexer::ctxCode);
  }

  // Inside a comment a value goes in as it stands when it cannot end the comment.
  void PutInComment(const std::string& value, std::string_view name) {
    if (FLexer.InLineComment() && value.find_first_of("\r\n") != npos) ThrowNotAllowed(name);
    Put(value, name);
  }

  // A value in an unquoted position: a number, an identifier (where names may stand),
  // or a comma list of those (and, in code, of quoted literals).
  std::optional<std::string> Allowed(std::string_view v, bool identifiers, bool literalsAllowed) const {
    auto plain = [identifiers](std::string_view x) { return IsStrictNumber(x) || (identifiers && IsPlainIdentifier(x)); };
    if (v.empty() || plain(v)) return std::string(v);
    std::vector<std::string_view> items;
    size_t start = 0;
    bool inQuote = false;
    for (size_t k = 0; k < v.size(); ++k) {
      if (v[k] == '\'') inQuote = !inQuote;
      else if (v[k] == ',' && !inQuote) {
        items.push_back(v.substr(start, k - start));
        start = k + 1;
      }
    }
    items.push_back(v.substr(start));
    std::string out;
    for (size_t k = 0; k < items.size(); ++k) {
      const std::string_view item = TrimView(items[k]);
      if (k) out.push_back(',');
      if (plain(item)) {
        out.append(item);
      } else if (auto body = literalsAllowed ? CleanLiteralBody(item) : std::nullopt) {
        out += "'" + FQuoter(*body) + "'";
      } else {
        return std::nullopt;
      }
    }
    return out;
  }

  void PutUnquoted(std::string_view value, std::string_view name, bool identifiers) {
    auto ok = Allowed(value, identifiers, FLexer.Context() == TSqlLexer::ctxCode);
    if (!ok) ThrowNotAllowed(name);
    PutPlain(*ok, name);
  }

  // A checked value in an unquoted position.
  void PutPlain(const std::string& v, std::string_view name) {
    // "-" followed by "-5" would start a comment; where "--" already stands and waits
    // for a blank, the value's own "-" is what keeps it from being one.
    if (!Out.empty() && Out.back() == '-' && !v.empty() && v.front() == '-' && !FLexer.AfterDashes()) Text(" ");
    Put(v, name);
  }

  TSqlQuoter FQuoter;
  bool FBackslash;
  TSqlLexer FLexer;
  const TLookup& FLookup;
  bool FUnescape;
  std::string FLastValue;  // the name whose value was the last text put in, until more text follows
};

TSqlDialect DialectOfQuoter(const TSqlQuoter& quoter) {
  return quoter && quoter("\\") != "\\" ? TSqlDialect::sdMySQL : TSqlDialect::sdStandard;
}

void AddParam(std::vector<TParamDef>& list, std::string_view ref) {
  TParamDef d;
  d.Name = TMarkerParser::ParseParamRef(ref, d.DataType, d.Options, d.Multi);
  for (size_t k = 1; k + 1 < d.Name.size(); ++k) {
    if (d.Name[k] == '-' && StrUtils::IsAsciiDigit(d.Name[k + 1])) {
      d.Name.resize(k);
      break;
    }
  }
  for (const auto& p : list)
    if (p.Name == d.Name) return;
  list.push_back(std::move(d));
}

}  // namespace

std::string TMarkerParser::ParseParamRef(std::string_view ref, std::string& dataType, std::string& options,
                                         bool& multi) {
  const std::string_view t = TrimView(ref);
  options.clear();
  multi = false;
  size_t colon = npos;
  long depth = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    if (t[k] == '(') ++depth;
    else if (t[k] == ')') depth = depth > 0 ? depth - 1 : 0;
    else if (t[k] == ':' && depth == 0) {
      colon = k;
      break;
    }
  }
  if (colon == npos) {
    dataType = "string";
    return std::string(t);
  }
  const std::string_view rest = TrimView(t.substr(colon + 1));
  const size_t lp = rest.find('(');
  if (lp == npos) {
    dataType = StrUtils::LowerCase(rest);
  } else {
    dataType = StrUtils::LowerCase(TrimView(rest.substr(0, lp)));
    const size_t rp = rest.rfind(')');
    if (rp != npos && rp > lp) options = std::string(rest.substr(lp + 1, rp - lp - 1));
  }
  multi = dataType == "multiselect";
  return Trim(t.substr(0, colon));
}

void TMarkerParser::AddParamRef(std::vector<TParamDef>& list, std::string_view ref) { AddParam(list, ref); }

std::vector<TParamDef> TMarkerParser::ExtractSQLParamNames(std::string_view sql) {
  std::vector<TParamDef> list;
  if (sql.empty()) return list;
  for (size_t i = 0; i < sql.size();) {
    size_t end;
    std::string_view inner;
    if (MatchDollarAt(sql, i, end, inner)) {
      const std::string_view ref = TrimView(inner);
      if (!ref.empty() && std::none_of(ref.begin(), ref.end(), IsBlank) && IsValidParamName(ref)) AddParam(list, ref);
      i = end;
    } else {
      ++i;
    }
  }
  for (const auto& vr : FindValueRefMatches(sql)) {
    const std::string_view e = vr.Expr;
    bool anyPipe = false;
    for (size_t i = 0; i < e.size();) {
      TPipeMatch m;
      if (MatchPipeAt(e, i, m)) {
        anyPipe = true;
        if (IsValidParamName(m.Name)) AddParam(list, std::string(m.Name) + std::string(m.Group2));
        i = m.End;
      } else {
        ++i;
      }
    }
    if (!anyPipe && e.find_first_of("(,") == npos && std::none_of(e.begin(), e.end(), IsBlank) &&
        IsValidParamName(e))
      AddParam(list, e);
  }
  return list;
}

std::string TMarkerParser::ResolveSQLParams(std::string_view text, const TParamDict* dict, const TSqlQuoter& quoter) {
  if (!dict) return std::string(text);
  TLookup lk(dict);
  TWalkOptions opt;
  opt.Dollar = true;
  TSqlSink sink(quoter, DialectOfQuoter(quoter), lk, false);
  Walk(text, lk, opt, sink);
  return sink.Out;
}

std::string TMarkerParser::ResolveInlineParams(std::string_view text, const TParamDict* dict, bool runFuncs) {
  if (!dict || text.find('|') == npos) return std::string(text);
  TLookup lk(dict);
  TWalkOptions opt;
  opt.Pipes = true;
  opt.Unescape = true;
  TTextSink sink(TTextMode::Inline, runFuncs);
  Walk(text, lk, opt, sink);
  if (!runFuncs) return sink.Out;
  return RunInlineCalls(sink.Out, sink.Marks);
}

std::string TMarkerParser::ResolveValueExpression(std::string_view expression, const TParamDict* dict) {
  if (expression.empty()) return "";
  TPipeMatch m;
  if (MatchPipeAt(expression, 0, m) && m.End == expression.size()) {
    // One pipe parameter is the whole expression: its value as it stands.
    const std::string name = RefName(expression.substr(1, expression.size() - 2));
    const std::string* v = Find(dict, name);
    return v ? *v : name;
  }
  if (expression.find('|') == npos) return EvaluateExpression(expression, dict);
  TLookup lk(dict);
  TWalkOptions opt;
  opt.Pipes = true;
  opt.KeysInside = false;
  TTextSink sink(TTextMode::ValueExpr, false);
  Walk(expression, lk, opt, sink);
  return EvaluateExpression(sink.Out, dict);
}

std::string TMarkerParser::ReplaceValueRefs(std::string_view text, const TParamDict* dict) {
  if (!dict || text.find("{%=") == npos) return std::string(text);
  std::string out;
  size_t last = 0;
  for (const auto& vr : FindValueRefMatches(text)) {
    out.append(text.substr(last, vr.Begin - last));
    out += ResolveValueExpression(vr.Expr, dict);
    last = vr.End;
  }
  out.append(text.substr(last));
  return out;
}

std::string TMarkerParser::ResolveSQLWithParams(std::string_view sql, const TParamDict* dict,
                                                const TSqlQuoter& quoter) {
  return ResolveSQLWithParams(sql, dict, quoter, DialectOfQuoter(quoter));
}

std::string TMarkerParser::ResolveSQLWithParams(std::string_view sql, const TParamDict* dict,
                                                const TSqlQuoter& quoter, TSqlDialect dialect) {
  return ResolveSQLWithParams(sql, dict, quoter, dialect, TValueLookup());
}

std::string TMarkerParser::ResolveSQLWithParams(std::string_view sql, const TParamDict* dict,
                                                const TSqlQuoter& quoter, TSqlDialect dialect,
                                                const TValueLookup& lookup) {
  TLookup lk(dict);
  TWalkOptions opt;
  opt.Dollar = opt.Pipes = opt.Raw = dict != nullptr;
  opt.Unescape = dict && sql.find('|') != npos;
  opt.ValueRefs = true;
  TSqlSink sink(quoter, dialect, lk, opt.Unescape);
  sink.ValueLookup = &lookup;
  Walk(sql, lk, opt, sink);
  return sink.Out;
}

std::string TMarkerParser::ResolveSQLWithParams(std::string_view sql, const TParamDict* dict,
                                                TDBConnectionBase& conn) {
  return ResolveSQLWithParams(
      sql, dict, [&conn](std::string_view s) { return conn.EscapeStringLiteral(s); }, SqlDialectOf(conn));
}

std::vector<std::string> TMarkerParser::SplitOptions(std::string_view options) {
  std::vector<std::string> items;
  const size_t n = options.size();
  auto isSep = [](char c) { return c == ',' || static_cast<unsigned char>(c) <= ' '; };
  size_t i = 0;
  while (i < n) {
    while (i < n && isSep(options[i])) ++i;
    if (i >= n) break;
    std::string item;
    if (options[i] == '"') {
      // A double-quoted item: blanks and commas inside it belong to it, "" is one quote.
      for (++i; i < n; ++i) {
        if (options[i] == '"') {
          if (i + 1 < n && options[i + 1] == '"') {
            item.push_back('"');
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          item.push_back(options[i]);
        }
      }
    } else {
      while (i < n && !isSep(options[i])) item.push_back(options[i++]);
    }
    std::string_view t = TrimView(item);
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) t = t.substr(1, t.size() - 2);
    if (!t.empty()) items.emplace_back(t);
  }
  return items;
}

std::string TMarkerParser::RemovePipeParams(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    TPipeMatch m;
    if (MatchPipeAt(text, i, m)) {
      out.append(m.Name);
      i = m.End;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}
