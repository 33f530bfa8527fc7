/*
 * Filters, sorts, cuts and copies the rows and columns of data sets and views, and reads single
 * values from them for the marker operations. TRowFilter compiles a filter text once into a tree
 * of OR and AND groups and conditions, binds it to a set's fields, then evaluates it per row;
 * FilterRows keeps the matching view rows and reports compile and bind faults through
 * TFilterCheck. Sorting first builds text and number columns for each key, then orders the rows
 * either by the exchange procedure itself or by a faster method that gives the same order. The
 * column operations build new sets through CopyFields, and the value helpers join, sum or look up
 * cells, reading numbers through ReadNumberStrict.
 */
#include "Core/DataSetOps.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "Base/Errors.h"
#include "Core/MarkerParser.h"
#include "Base/StrUtils.h"

using StrUtils::IsBlank;
using StrUtils::ParseNumber;
using StrUtils::SameText;
using StrUtils::Trim;
using StrUtils::TrimView;

// Scans the fields in order and returns the first whose name equals name ignoring case, or -1 when
// none does.
int FindFieldIgnoreCase(const TDataSet& ds, std::string_view name) {
  for (int f = 0; f < ds.FieldCount(); ++f)
    if (SameText(ds.FieldDef(f).Name, name)) return f;
  return -1;
}

// Tries four lookups in order and returns the first hit: the alias entry keyed exactly by name,
// whose field is found with FindFieldCI; ds.FindField(name); each alias key equal to name ignoring
// case; and last the field name ignoring case. A null aliasMap leaves only the second and fourth
// lookups. It returns -1 when all of them miss.
int FindFieldThroughAliases(const TDataSet& ds, std::string_view name,
                            const std::map<std::string, std::string>* aliasMap) {
  if (aliasMap) {
    auto it = aliasMap->find(std::string(name));
    if (it != aliasMap->end()) {
      int f = ds.FindFieldCI(it->second);
      if (f >= 0) return f;
    }
  }
  int f = ds.FindField(name);
  if (f >= 0) return f;
  if (aliasMap)
    for (const auto& [col, field] : *aliasMap)
      if (SameText(col, name)) {
        f = ds.FindFieldCI(field);
        if (f >= 0) return f;
      }
  return FindFieldIgnoreCase(ds, name);
}

// Null and blank text give nullopt, so comparisons fail on the row and sums pass it by. Text that
// does not parse raises EMarkerError mrNotNumber, and a binary value raises mrBinaryNotNumber. An
// integer comes through as stored.
std::optional<double> ReadNumberStrict(const TDataSet& ds, size_t row, int field) {
  // A value counts as the text it reads as: a number as its general number text.
  auto fromText = [](std::string_view t) -> std::optional<double> {
    if (TrimView(t).empty()) return std::nullopt;
    if (auto v = ParseNumber(t)) return v;
    throw EMarkerError(EMarkerError::mrNotNumber, "\"" + std::string(t) + "\" is not a valid number", std::string(t));
  };
  switch (ds.KindAt(row, field)) {
    case TValue::vkNull: return std::nullopt;
    case TValue::vkText: return fromText(ds.TextViewAt(row, field));
    case TValue::vkBlob: throw EMarkerError(EMarkerError::mrBinaryNotNumber, "A binary value is not a valid number");
    case TValue::vkInteger: return ds.NumberAt(row, field);
    case TValue::vkFloat:
      // A float takes the value of its general number text when GeneralNumberValue gives one;
      // otherwise its string form is parsed like text.
      if (auto v = StrUtils::GeneralNumberValue(*ds.NumberAt(row, field))) return v;
      return fromText(ds.StringAt(row, field));
    default: return fromText(ds.StringAt(row, field));
  }
}

// ---------------------------------------------------------------- filter text

std::string NormalizeFilterExpr(std::string_view s) {
  // Puts one blank on each side of every comparison operator where none stands, reading >=, <= and
  // <> as one operator before a single >, < or =. So "x=1" becomes "x = 1", "a>=5" becomes "a >=
  // 5", and "a = 5" is kept as it is.
  std::string r;
  r.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char c = s[i];
    if (i + 1 < s.size() && ((c == '>' && s[i + 1] == '=') || (c == '<' && s[i + 1] == '=') ||
                             (c == '<' && s[i + 1] == '>')))
      len = 2;
    else if (c == '>' || c == '<' || c == '=')
      len = 1;
    if (len == 0) {
      r.push_back(c);
      ++i;
      continue;
    }
    if (i == 0 || !IsBlank(s[i - 1])) r.push_back(' ');
    r.append(s.substr(i, len));
    i += len;
    if (i < s.size() && !IsBlank(s[i])) r.push_back(' ');
  }
  return Trim(r);
}

namespace {

// Drops a backslash that stands before a double or single quote, so \" and \' become the bare
// quote; any other backslash stays.
std::string UnescapeQuotes(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\'')) continue;
    r.push_back(s[i]);
  }
  return r;
}

// True for text at least two bytes long that starts and ends with the same quote sign, single or
// double. Unquote strips exactly that pair and returns any other text as it is.
bool IsQuoted(std::string_view s) {
  return s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front();
}

std::string_view Unquote(std::string_view s) { return IsQuoted(s) ? s.substr(1, s.size() - 2) : s; }

// Length of the UTF-8 character starting at s[i] (at least 1, never past the end).
size_t CharLen(std::string_view s, size_t i) {
  // The lead byte gives the expected length. The count stops early at the first byte that is not a
  // continuation byte, or at the end of the text, so a broken sequence is stepped over without
  // reading past the end.
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  size_t k = 1;
  while (k < n && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
  return k;
}

// "%" any run, "_" one character, other characters equal ignoring ASCII case.
bool LikeMatch(std::string_view v, std::string_view p) {
  // Backtracking match that remembers only the latest %: on a mismatch the pattern restarts just
  // after that %, and the value one character further on. "Anna" LIKE "a%a" matches: the % first
  // takes nothing and fails at "n", then grows until the last "a" pairs with the pattern's last
  // "a". An empty value matches only a pattern made of % signs.
  size_t vi = 0, pi = 0, starP = std::string_view::npos, starV = 0;
  while (vi < v.size()) {
    if (pi < p.size() && p[pi] == '%') {
      starP = ++pi;
      starV = vi;
    } else if (pi < p.size() && p[pi] == '_') {
      // An underscore consumes one whole UTF-8 character of the value, so it matches a multi-byte
      // letter as one character.
      vi += CharLen(v, vi);
      ++pi;
    } else if (pi < p.size() && StrUtils::AsciiLower(p[pi]) == StrUtils::AsciiLower(v[vi])) {
      ++vi;
      ++pi;
    } else if (starP != std::string_view::npos) {
      pi = starP;
      starV += CharLen(v, starV);
      vi = starV;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  return pi == p.size();
}

// TCmpOp follows the order of kCmpOps, and the two-byte operators come first, so ">=" is found
// before ">" at the same place.
enum TCmpOp { opGE, opLE, opNE, opGT, opLT, opEQ };
constexpr std::string_view kCmpOps[] = {">=", "<=", "<>", ">", "<", "="};

// Applies op to any ordered type; it is used with doubles and with string_views, whose comparison
// is byte-wise and so case-sensitive.
template <class T>
bool Compare(TCmpOp op, const T& a, const T& b) {
  switch (op) {
    case opGE: return a >= b;
    case opLE: return a <= b;
    case opNE: return a != b;
    case opGT: return a > b;
    case opLT: return a < b;
    case opEQ: return a == b;
  }
  return false;
}

// A keyword counts as a word only between blanks, parentheses or the text's ends, so "ORDER" or
// "color" never split a filter.
bool IsWordEdge(char c) { return IsBlank(c) || c == '(' || c == ')'; }

// Where each byte of t stands: kInQuotes, kParen, or its parenthesis depth outside
// quotes. False when the quotes or parentheses do not pair up.
constexpr int kInQuotes = -2, kParen = -1;
// Inside quotes, a backslash also marks the next byte, so an escaped quote does not close the
// string. For "(a=1)" the depths are kParen, 1, 1, 1, kParen. A stray ")" returns false at once,
// and an open "(" or quote at the end also makes the result false.
bool ScanDepths(std::string_view t, std::vector<int>& depth) {
  depth.assign(t.size(), 0);
  int d = 0;
  char quote = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (quote) {
      depth[i] = kInQuotes;
      if (c == '\\' && i + 1 < t.size()) depth[++i] = kInQuotes;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      depth[i] = kInQuotes;
      continue;
    }
    if (c == ')' && --d < 0) return false;
    depth[i] = c == '(' || c == ')' ? kParen : d;
    if (c == '(') ++d;
  }
  return d == 0 && !quote;
}

// The positions of the keyword (any case) standing alone at depth 0 outside quotes.
std::vector<size_t> FindTopLevelWord(std::string_view t, const std::vector<int>& depth, std::string_view word) {
  // The depth test alone keeps out keywords inside quotes or parentheses, since those bytes carry
  // a mark other than 0.
  std::vector<size_t> at;
  for (size_t i = 0; i + word.size() <= t.size(); ++i)
    if (depth[i] == 0 && (i == 0 || IsWordEdge(t[i - 1])) &&
        (i + word.size() == t.size() || IsWordEdge(t[i + word.size()])) &&
        StrUtils::SameText(t.substr(i, word.size()), word))
      at.push_back(i);
  return at;
}

// The keyword phrase (upper case, blanks inside as written in kw) outside quotes; npos.
size_t FindOutsideQuotes(std::string_view u, const std::vector<int>& depth, std::string_view kw) {
  // u is the upper-cased text, so kw must be given in upper case. Only the first byte of a match
  // is tested; a match that starts inside quotes is passed over for the next one.
  for (size_t p = u.find(kw); p != std::string_view::npos; p = u.find(kw, p + 1))
    if (depth[p] != kInQuotes) return p;
  return std::string_view::npos;
}

}  // namespace

// One node of the compiled filter. OR and AND nodes hold Children; leaf nodes use FieldName, which
// Bind resolves to Field, and, depending on the kind, Items, Text, Number and Op. A default node
// is nkTrue, which also stands where compiling failed.
struct TRowFilter::TNode {
  enum TKind { nkTrue, nkOr, nkAnd, nkIn, nkLike, nkCmpNumber, nkCmpText, nkWord } Kind = nkTrue;
  std::vector<std::unique_ptr<TNode>> Children;
  std::string FieldName;
  int Field = -1;
  int OtherField = -1;  // an unquoted word that names a field: compared with that field
  bool Negate = false;
  std::vector<std::string> Items;  // IN list
  std::string Text;                // LIKE pattern, compared text or the unquoted word
  double Number = 0;
  TCmpOp Op = opEQ;
};

namespace {

using TNode = TRowFilter::TNode;

// Compiles filter text into a TNode tree, keeping only the first fault met, with its trimmed text,
// in Fault and Detail.
struct TCompiler {
  TFilterFault Fault = TFilterFault::ffNone;
  std::string Detail;

  // Records the fault only when none is set yet, and returns an nkTrue node so that compiling can
  // go on. The tree is then never evaluated, because Matches requires no fault.
  std::unique_ptr<TNode> Fail(TFilterFault AFault, std::string_view ADetail) {
    if (Fault == TFilterFault::ffNone) {
      Fault = AFault;
      Detail = Trim(ADetail);
    }
    return std::make_unique<TNode>();
  }

  // OR binds loosest, then AND; a group in parentheses is read as one condition.
  std::unique_ptr<TNode> Compile(std::string_view text) {
    std::string_view t = TrimView(text);
    if (t.empty()) return Fail(TFilterFault::ffEmptyCondition, "");
    std::vector<int> depth;
    if (!ScanDepths(t, depth)) return Fail(TFilterFault::ffParentheses, t);
    // Splitting on OR before AND makes AND bind tighter: "a=1 or b=2 and c=3" becomes OR(a=1,
    // AND(b=2, c=3)). Each piece is compiled again from the start, so an empty piece, as in "a=1
    // or", fails with ffEmptyCondition.
    for (const auto& [word, kind] : {std::pair{std::string_view("OR"), TNode::nkOr}, {"AND", TNode::nkAnd}}) {
      std::vector<size_t> at = FindTopLevelWord(t, depth, word);
      if (at.empty()) continue;
      auto node = std::make_unique<TNode>();
      node->Kind = kind;
      size_t start = 0;
      for (size_t p : at) {
        node->Children.push_back(Compile(t.substr(start, p - start)));
        start = p + word.size();
      }
      node->Children.push_back(Compile(t.substr(start)));
      return node;
    }
    // For example, "(a=1 or b=2)" has its OR at depth 1, so nothing is split above; the group
    // closes at the last byte and its inside is compiled. "(a=1)=(b)" closes early and goes to
    // Condition as a whole.
    if (t.front() == '(' && t.back() == ')') {
      // One group around the whole text (its closing parenthesis is the last byte).
      int d = 0;
      size_t close = 0;
      for (size_t i = 0; i < t.size(); ++i) {
        if (depth[i] != kParen) continue;
        if (t[i] == '(') ++d;
        else if (t[i] == ')' && --d == 0) {
          close = i;
          break;
        }
      }
      if (close == t.size() - 1) return Compile(t.substr(1, t.size() - 2));
    }
    return Condition(t, depth);
  }

  // Reads one condition, trying IN lists first, then LIKE, then the comparison operators. So in "a
  // LIKE x=y" the "=" stays part of the pattern.
  std::unique_ptr<TNode> Condition(std::string_view t, const std::vector<int>& depth) {
    auto node = std::make_unique<TNode>();
    const std::string u = StrUtils::UpperCase(t);
    size_t p;
    // The NOT form is searched first; otherwise " IN (" would match inside " NOT IN (" and leave
    // "NOT" in the field name.
    if ((p = FindOutsideQuotes(u, depth, " NOT IN (")) != std::string::npos ||
        (p = FindOutsideQuotes(u, depth, " IN (")) != std::string::npos ||
        (p = FindOutsideQuotes(u, depth, " IN(")) != std::string::npos) {
      node->Kind = TNode::nkIn;
      node->Negate = u.compare(p, 9, " NOT IN (") == 0;
      node->FieldName = Trim(t.substr(0, p));
      std::string_view list = TrimView(t.substr(t.find('(', p)));
      if (list.size() >= 2 && list.front() == '(' && list.back() == ')') list = list.substr(1, list.size() - 2);
      // The list is split at every comma, and each item is trimmed and unquoted, later to be
      // compared exactly with the field's text. "x IN ('a', b)" gives the items a and b.
      for (const std::string& item : StrUtils::Split(list, ',')) node->Items.emplace_back(Unquote(TrimView(item)));
      if (node->FieldName.empty()) return Fail(TFilterFault::ffNoValue, t);
      return node;
    }
    if ((p = FindOutsideQuotes(u, depth, " NOT LIKE ")) != std::string::npos ||
        (p = FindOutsideQuotes(u, depth, " LIKE ")) != std::string::npos) {
      // 10 and 6 are the lengths of " NOT LIKE " and " LIKE ". The pattern keeps its wildcards and
      // loses one pair of enclosing quotes.
      const bool negate = u.compare(p, 10, " NOT LIKE ") == 0;
      node->Kind = TNode::nkLike;
      node->Negate = negate;
      node->FieldName = Trim(t.substr(0, p));
      std::string pattern = UnescapeQuotes(TrimView(t.substr(p + (negate ? 10 : 6))));
      node->Text = std::string(Unquote(pattern));
      if (node->FieldName.empty() || pattern.empty()) return Fail(TFilterFault::ffNoValue, t);
      return node;
    }
    // The first operator outside quotes, a pair before its first character alone.
    size_t op = std::string_view::npos, opLen = 0;
    // The scan stops at the first position holding any operator, and at that position kCmpOps is
    // tried in order, so "a<>b" yields <> and not <. Quoted bytes are skipped, so in "name='x=y'"
    // the condition splits at the first =.
    for (size_t i = 0; i < t.size() && op == std::string_view::npos; ++i) {
      if (depth[i] == kInQuotes) continue;
      for (size_t k = 0; k < std::size(kCmpOps); ++k)
        if (t.compare(i, kCmpOps[k].size(), kCmpOps[k]) == 0) {
          op = i;
          opLen = kCmpOps[k].size();
          node->Op = TCmpOp(k);
          break;
        }
    }
    if (op == std::string_view::npos) return Fail(TFilterFault::ffNoOperator, t);
    node->FieldName = Trim(t.substr(0, op));
    std::string value = UnescapeQuotes(TrimView(t.substr(op + opLen)));
    if (node->FieldName.empty() || value.empty()) return Fail(TFilterFault::ffNoValue, t);
    // A value that parses as a number compares numerically, a quoted value compares as text, and
    // any other word is kept for Bind to check against the field names. "5", "'5'" and "abc" give
    // these three kinds in that order.
    if (auto num = ParseNumber(value)) {
      node->Kind = TNode::nkCmpNumber;
      node->Number = *num;
    } else if (IsQuoted(value)) {
      node->Kind = TNode::nkCmpText;
      node->Text = std::string(Unquote(value));
    } else {
      node->Kind = TNode::nkWord;
      node->Text = std::move(value);
    }
    return node;
  }
};

// Resolves each leaf's field by name, ignoring case. The first unknown field becomes the fault,
// with its name as the detail; later unknown fields are bound to -1 without a fault. An nkWord's
// text that names no field is added once to words, which TRowFilter exposes as TextWords.
void BindNode(TNode& n, const TDataSet& ds, TFilterFault& fault, std::string& detail,
              std::vector<std::string>& words) {
  if (n.Kind == TNode::nkOr || n.Kind == TNode::nkAnd) {
    for (auto& c : n.Children) BindNode(*c, ds, fault, detail, words);
    return;
  }
  if (n.Kind == TNode::nkTrue) return;
  n.Field = FindFieldIgnoreCase(ds, n.FieldName);
  if (n.Field < 0 && fault == TFilterFault::ffNone) {
    fault = TFilterFault::ffUnknownField;
    detail = n.FieldName;
  }
  if (n.Kind == TNode::nkWord) {
    n.OtherField = FindFieldIgnoreCase(ds, n.Text);
    if (n.OtherField < 0 && std::find(words.begin(), words.end(), n.Text) == words.end()) words.push_back(n.Text);
  }
}

// OR and AND stop at the first child that decides the result, and a leaf with no bound field never
// matches. nkCmpNumber is false for a null or blank value, and it lets the EMarkerError raised for
// non-number text pass through.
bool Eval(const TNode& n, const TDataSet& ds, size_t row) {
  switch (n.Kind) {
    case TNode::nkTrue: return true;
    case TNode::nkOr:
      for (auto& c : n.Children)
        if (Eval(*c, ds, row)) return true;
      return false;
    case TNode::nkAnd:
      for (auto& c : n.Children)
        if (!Eval(*c, ds, row)) return false;
      return true;
    default: break;
  }
  if (n.Field < 0) return false;  // unknown field
  switch (n.Kind) {
    case TNode::nkIn: {
      std::string v = ds.StringAt(row, n.Field);
      bool found = std::find(n.Items.begin(), n.Items.end(), v) != n.Items.end();
      // found != Negate gives true for a found value under IN and for a value not found under NOT
      // IN.
      return found != n.Negate;
    }
    case TNode::nkLike: return LikeMatch(ds.StringAt(row, n.Field), n.Text) != n.Negate;
    case TNode::nkCmpNumber: {
      auto v = ReadNumberStrict(ds, row, n.Field);
      return v && Compare(n.Op, *v, n.Number);
    }
    case TNode::nkCmpText: {
      std::string v = ds.StringAt(row, n.Field);
      return Compare(n.Op, std::string_view(v), std::string_view(n.Text));
    }
    case TNode::nkWord: {
      // A word naming a field compares the two fields (as numbers when both are); any
      // other word is compared as text.
      std::string v = ds.StringAt(row, n.Field);
      if (n.OtherField < 0) return Compare(n.Op, std::string_view(v), std::string_view(n.Text));
      std::string w = ds.StringAt(row, n.OtherField);
      // Both texts must read as numbers to compare numerically: "9" < "10" as numbers, while "9"
      // against "10x" compares as text.
      std::optional<double> a = ParseNumber(v), b = ParseNumber(w);
      if (a && b) return Compare(n.Op, *a, *b);
      return Compare(n.Op, std::string_view(v), std::string_view(w));
    }
    default: return true;
  }
}

}  // namespace

// A blank filter gives an nkTrue root with no fault, so it matches every row. Otherwise the
// compiler's first fault and its detail are kept.
TRowFilter::TRowFilter(std::string_view filter) {
  if (TrimView(filter).empty()) {
    FRoot = std::make_unique<TNode>();
    return;
  }
  TCompiler c;
  FRoot = c.Compile(filter);
  FFault = c.Fault;
  FFaultDetail = std::move(c.Detail);
}
TRowFilter::~TRowFilter() = default;
// Bind can run again for another set: an unknown-field fault from an earlier bind is cleared and
// checked anew. A compile fault stays, and nothing is bound while it does. The word list is
// rebuilt on each call.
void TRowFilter::Bind(const TDataSet& ds) {
  FTextWords.clear();
  if (FFault == TFilterFault::ffUnknownField) FFault = TFilterFault::ffNone;
  if (FFault == TFilterFault::ffNone) BindNode(*FRoot, ds, FFault, FFaultDetail, FTextWords);
}
// Any standing fault, from compiling or binding, makes every row fail.
bool TRowFilter::Matches(const TDataSet& ds, size_t row) const {
  return FFault == TFilterFault::ffNone && Eval(*FRoot, ds, row);
}

// A null view or a blank filter leaves the view untouched. Otherwise the filter is bound to the
// view's set and tested on each view row's set row. With a fault no row is kept, so the view ends
// empty. ACheck, when given, receives the fault, its detail and the words that name no field.
void FilterRows(TDataSetView& view, std::string_view filter, TFilterCheck* ACheck) {
  if (!view || TrimView(filter).empty()) return;
  TRowFilter f(filter);
  f.Bind(*view.Set());
  if (ACheck) {
    ACheck->Fault = f.Fault();
    ACheck->Detail = f.FaultDetail();
    ACheck->TextWords = f.TextWords();
  }
  std::vector<size_t> keep;
  if (f.Fault() == TFilterFault::ffNone)
    for (size_t i = 0; i < view.RecordCount(); ++i)
      if (f.Matches(*view.Set(), view.SetRow(i))) keep.push_back(i);
  view.Keep(keep);
}

// Filters through a view over ds and returns a copy of the kept rows; ds keeps all its own rows.
// It returns nullptr when ds is null or the filter is blank.
TDataSetPtr ApplyFilterToDataSet(TDataSet* ds, std::string_view filter) {
  if (!ds || TrimView(filter).empty()) return nullptr;
  TDataSetView view(ds);
  FilterRows(view, filter);
  TDataSetPtr out = view.Copy();
  ds->SetRecNo(ds->RecordCount());
  return out;
}

// ---------------------------------------------------------------- sort

namespace {

struct TSortKey {
  int Field;
  bool Desc;
};

// Holds each sort key's column texts and parsed numbers once, so that comparisons during the sort
// read arrays instead of the set.
struct TSortTable {
  std::vector<TSortKey> Keys;
  // Per key, per row: the value as text and, when it reads as one, as a number.
  std::vector<std::vector<std::string>> Text;
  std::vector<std::vector<std::optional<double>>> Num;
  bool Mixed = false;  // some key column holds both numbers and other text

  // The row at a must come before the row at b.
  bool Before(size_t a, size_t b) const {
    // Compares key by key and returns at the first key that differs; rows equal on all keys give
    // false both ways and so form one class. A key compares numerically only when both values read
    // as numbers, and otherwise byte-wise as text. With "9", "10" and "10a": 9 < 10 by number,
    // while "10" < "10a" and "10a" < "9" by text, which makes a cycle.
    for (size_t k = 0; k < Keys.size(); ++k) {
      int c;
      const auto &na = Num[k][a], &nb = Num[k][b];
      if (na && nb) c = *na < *nb ? -1 : *na > *nb ? 1 : 0;
      else {
        int t = Text[k][a].compare(Text[k][b]);
        c = t < 0 ? -1 : t > 0 ? 1 : 0;
      }
      if (Keys[k].Desc) c = -c;
      if (c != 0) return c < 0;
    }
    return false;
  }
};

// Returns false when the view is empty or fields is blank. Names are matched ignoring case, and a
// name that matches no field is skipped along with its direction. A missing direction defaults to
// ascending, and a direction starting with d or D is descending. True can come back with no keys
// at all.
bool BuildSortTable(const TDataSetView& ds, std::string_view fields, std::string_view dirs, TSortTable& t) {
  if (ds.IsEmpty() || TrimView(fields).empty()) return false;
  auto names = StrUtils::Split(fields, ',');
  auto ds_ = StrUtils::Split(dirs, ',');
  while (ds_.size() < names.size()) ds_.push_back("a");
  size_t n = ds.RecordCount();
  for (size_t k = 0; k < names.size(); ++k) {
    int f = FindFieldIgnoreCase(*ds.Set(), TrimView(names[k]));
    if (f < 0) continue;  // names no field: skipped
    std::string_view d = TrimView(ds_[k]);
    t.Keys.push_back({f, !d.empty() && (d[0] == 'd' || d[0] == 'D')});
    auto& texts = t.Text.emplace_back(n);
    auto& nums = t.Num.emplace_back(n);
    bool anyNum = false, anyText = false;
    for (size_t r = 0; r < n; ++r) {
      texts[r] = ds.StringAt(r, f);
      nums[r] = ParseNumber(texts[r]);
      (nums[r] ? anyNum : anyText) = true;
    }
    // Mixed is set when a key column holds both values that read as numbers and values that do
    // not.
    if (anyNum && anyText) t.Mixed = true;
  }
  return true;
}

// Runs the exchange procedure: for each position i, every later row that sorts before the row at i
// is swapped into i. It is not stable: rows 0, 1 and 2 with keys B, B and A end as 2, 1, 0, with
// the two B rows reversed. It takes O(n²) time but stays exact even when Before is not transitive.
std::vector<size_t> ExchangeOrder(const TSortTable& t, size_t n) {
  std::vector<size_t> idx(n);
  std::iota(idx.begin(), idx.end(), 0);
  for (size_t i = 0; i + 1 < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (t.Before(idx[j], idx[i])) std::swap(idx[i], idx[j]);
  return idx;
}

// Counts over positions 0..n-1: add, prefix sums and the position of the k-th unit.
class TFenwick {
 public:
  // With ones set, every position starts at 1; the tree is built in linear time by passing each
  // node's total up to its parent.
  explicit TFenwick(size_t n, bool ones = false) : FTree(n + 1, 0) {
    if (!ones) return;
    for (size_t i = 1; i <= n; ++i) {
      FTree[i] += 1;
      size_t j = i + Low(i);
      if (j <= n) FTree[j] += FTree[i];
    }
  }
  void Add(size_t pos, long delta) {
    for (size_t i = pos + 1; i < FTree.size(); i += Low(i)) FTree[i] += delta;
  }
  // Sum over positions [0, pos).
  size_t Prefix(size_t pos) const {
    long s = 0;
    for (size_t i = pos; i > 0; i -= Low(i)) s += FTree[i];
    return size_t(s);
  }
  // The smallest position whose prefix sum through it reaches k (k >= 1).
  size_t FindKth(size_t k) const {
    // Descends over powers of two, taking each step whose node sum stays below k. The 1-based
    // index reached is the 0-based position of the k-th unit, so with all ones FindKth(k) is k-1.
    size_t pos = 0, step = 1;
    while (step * 2 < FTree.size()) step *= 2;
    for (; step; step /= 2)
      if (pos + step < FTree.size() && size_t(FTree[pos + step]) < k) {
        pos += step;
        k -= size_t(FTree[pos]);
      }
    return pos;
  }

 private:
  // Returns the lowest set bit of i, as i & -i in unsigned arithmetic.
  static size_t Low(size_t i) { return i & (~i + 1); }
  std::vector<long> FTree;
};

// The exchange procedure's order for a strict weak order, in O(n log n). Within one
// class of equal rows, only the rows that sort before the class (S) move its members:
// each time the first remaining S row is taken, the run of members in front of it is
// rotated by one. So the class's final order is a circular list that takes each member
// in place order (just before its head) and turns its head once for every S row passed.
std::vector<size_t> FastExchangeOrder(const TSortTable& t, size_t n) {
  std::vector<size_t> byKey(n);
  std::iota(byKey.begin(), byKey.end(), 0);
  // The stable sort keeps equal rows in their place order, and the classes come out in key order.
  std::stable_sort(byKey.begin(), byKey.end(), [&t](size_t a, size_t b) { return t.Before(a, b); });
  TFenwick earlier(n);  // positions of the rows of classes already placed
  std::vector<size_t> out;
  out.reserve(n);
  std::vector<size_t> insertAt, slots;
  size_t placed = 0;
  for (size_t b = 0; b < n;) {
    size_t e = b + 1;
    while (e < n && !t.Before(byKey[b], byKey[e])) ++e;  // same class, in place order
    // Forward: only the insertion index and the head move.
    size_t q = e - b, size = 0, head = 0, passed = 0;
    insertAt.assign(q, 0);
    // For each member in place order, s counts the rows of earlier classes that stand before it.
    // The rows passed since the previous member turn the head that many places; the member is then
    // inserted at the head, and the head moves past it.
    for (size_t k = 0; k < q; ++k) {
      size_t s = earlier.Prefix(byKey[b + k]);
      if (size) head = (head + (s - passed)) % size;
      passed = s;
      insertAt[k] = head;
      ++size;
      head = (head + 1) % size;
    }
    // Rows of earlier classes that stand after the last member still turn the head once each.
    head = (head + (placed - passed)) % size;
    // Backward: the last insertion keeps its index; earlier ones take the free slots.
    TFenwick freeSlots(q, true);
    slots.assign(q, 0);
    for (size_t k = q; k-- > 0;) {
      size_t slot = freeSlots.FindKth(insertAt[k] + 1);
      slots[slot] = byKey[b + k];
      freeSlots.Add(slot, -1);
    }
    // The circular list is read starting from the head. Traced on keys B, B, A at rows 0, 1, 2:
    // class A places row 2. In class B, row 0 goes in at index 0 and row 1 at index 0 in front of
    // it, and row 2 turns the head back to 0. That gives 1, 0, so the result is 2, 1, 0, as
    // ExchangeOrder gives.
    out.insert(out.end(), slots.begin() + long(head), slots.end());
    out.insert(out.end(), slots.begin(), slots.begin() + long(head));
    // The class's rows are added to earlier, so that the later classes count them as rows that
    // sort before them.
    for (size_t k = b; k < e; ++k) earlier.Add(byKey[k], 1);
    placed += q;
    b = e;
  }
  return out;
}

// The sorted order of the view's records (view indexes); empty when nothing is sorted.
std::vector<size_t> SortOrder(const TDataSetView& view, std::string_view fields, std::string_view dirs,
                              bool forceExchange) {
  TSortTable t;
  // There is no order when nothing can be sorted: an empty view, a blank field list, or a list in
  // which no name matches a field.
  if (!BuildSortTable(view, fields, dirs, t) || t.Keys.empty()) return {};
  const size_t n = view.RecordCount();
  // Mixed columns make the comparison non-transitive: only the procedure itself gives
  // its order there.
  return (forceExchange || t.Mixed) ? ExchangeOrder(t, n) : FastExchangeOrder(t, n);
}

// Reorders ds in place and moves to its first record, even when nothing was sorted.
void SortWith(TDataSet* ds, std::string_view fields, std::string_view dirs, bool forceExchange) {
  if (!ds) return;
  std::vector<size_t> order = SortOrder(TDataSetView(ds), fields, dirs, forceExchange);
  if (!order.empty()) ds->Reorder(order);
  ds->First();
}

}  // namespace

// Reorders only the view's row indexes; the set's own rows keep their places.
void SortRows(TDataSetView& view, std::string_view fields, std::string_view dirs) {
  std::vector<size_t> order = SortOrder(view, fields, dirs, false);
  if (!order.empty()) view.Reorder(order);
}

void ApplySortToDataSet(TDataSet* ds, std::string_view fields, std::string_view dirs) {
  SortWith(ds, fields, dirs, false);
}

void ApplySortToDataSetExchange(TDataSet* ds, std::string_view fields, std::string_view dirs) {
  SortWith(ds, fields, dirs, true);
}

// ---------------------------------------------------------------- row cuts, copies

void FirstRows(TDataSetView& view, int n) {
  // An n below 1 leaves the view as it is.
  if (n >= 1) view.Truncate(size_t(n));
}

void ApplyFirstNToDataSet(TDataSet* ds, int n) {
  // Removes records from the end until n remain. Nothing changes for a null or empty set, for an n
  // below 1, or for an n at or above the record count.
  if (!ds || ds->IsEmpty() || n < 1 || size_t(n) >= ds->RecordCount()) return;
  while (ds->RecordCount() > size_t(n)) ds->DeleteAt(ds->RecordCount() - 1);
  ds->First();
}

// Behaves the same as ApplyFirstNToDataSet.
void ApplyMaxNToDataSet(TDataSet* ds, int n) { ApplyFirstNToDataSet(ds, n); }

namespace {

// A new set of the given source fields holding a copy of every record of the view. A
// leading integer field is added when leadName is set. Types are kept; a binary field
// becomes a text field of no fixed width (its values are copied whole).
TDataSetPtr CopyFields(const TDataSetView& ds, const std::vector<int>& fields, const std::string* leadName,
                       const std::atomic<bool>* abort = nullptr) {
  auto out = std::make_unique<TDataSet>();
  std::vector<int> src;
  if (leadName) {
    out->AddField(*leadName, TFieldType::ftInteger, 0);
    // -1 in src marks the lead column, whose value is set to the 1-based view row number right
    // after each record is appended.
    src.push_back(-1);
  }
  for (int f : fields) {
    const TFieldDef& def = ds.FieldDef(f);
    if (def.DataType == TFieldType::ftBlob) out->AddField(def.Name, TFieldType::ftString, 0);
    else out->AddField(def.Name, def.DataType, def.Size);
    src.push_back(f);
  }
  out->Reserve(ds.RecordCount());
  for (size_t r = 0; r < ds.RecordCount(); ++r) {
    // A raised abort flag ends the copy early and returns the rows copied so far.
    if (abort && abort->load()) break;
    out->AppendRecordFrom(*ds.Set(), ds.SetRow(r), src);
    if (leadName) out->SetInteger(0, int64_t(r + 1));
  }
  out->First();
  return out;
}

}  // namespace

// Copies every field behind a new leading integer field named fieldName, which holds 1, 2, 3 and
// so on. It returns nullptr for an empty view or an empty name.
TDataSetPtr ApplyAddNoToDataSet(const TDataSetView& ds, std::string_view fieldName) {
  if (ds.IsEmpty() || fieldName.empty()) return nullptr;
  std::vector<int> all(size_t(ds.FieldCount()));
  std::iota(all.begin(), all.end(), 0);
  std::string name(fieldName);
  return CopyFields(ds, all, &name);
}

TDataSetPtr ApplyColumnToDataSet(const TDataSetView& ds, std::string_view columnSpec, bool matchPrefixedName,
                                 const std::atomic<bool>* abort) {
  if (!ds || TrimView(columnSpec).empty()) return nullptr;
  std::vector<int> fields;
  for (const std::string& raw : StrUtils::Split(columnSpec, ',')) {
    std::string_view item = TrimView(raw);
    if (item.empty()) continue;
    int f = -1;
    // An item is a field index only when it parses as a non-negative integer written without a
    // sign. "2" picks the third field and is skipped when there is none, while "+2" is looked up
    // as a name.
    if (auto idx = StrUtils::ParseInt(item); idx && *idx >= 0 && item.find_first_of("+-") == std::string_view::npos) {
      if (*idx < ds.FieldCount()) f = int(*idx);
    } else {
      f = FindFieldIgnoreCase(*ds.Set(), item);
      // With matchPrefixedName, a name may also match a field name with its first two characters
      // dropped, so "Total" finds a field named "p_Total".
      if (f < 0 && matchPrefixedName)
        for (int k = 0; k < ds.FieldCount() && f < 0; ++k) {
          std::string_view nm = ds.FieldDef(k).Name;
          if (nm.size() >= 2 && SameText(nm.substr(2), item)) f = k;
        }
    }
    if (f < 0) continue;
    // Picking the same field twice, or two fields whose names differ only in case, raises
    // mrDuplicateField; "0, 0" throws at the second item.
    for (int g : fields)
      if (SameText(ds.FieldDef(g).Name, ds.FieldDef(f).Name))
        throw EMarkerError(EMarkerError::mrDuplicateField, "Duplicate field name \"" + ds.FieldDef(f).Name + "\"",
                           ds.FieldDef(f).Name);
    fields.push_back(f);
  }
  // Items that name no field are dropped without a fault; the result is nullptr when no item
  // remains.
  if (fields.empty()) return nullptr;
  return CopyFields(ds, fields, nullptr, abort);
}

TDataSetPtr ApplySkipColumnToDataSet(const TDataSetView& ds, int n, const std::atomic<bool>* abort) {
  // Copies the fields from index n onwards, dropping the first n; an n at or past the field count
  // gives a set with no fields.
  if (!ds || n < 1) return nullptr;
  std::vector<int> fields;
  for (int f = n; f < ds.FieldCount(); ++f) fields.push_back(f);
  return CopyFields(ds, fields, nullptr, abort);
}

// ---------------------------------------------------------------- values

std::optional<std::string> JoinFieldValues(const TDataSetView& ds, std::string_view fieldName) {
  // Joins the field's non-null values in view order with the separator. It gives nullopt for an
  // invalid view or an unknown field, and an empty string when every value is null.
  if (!ds) return std::nullopt;
  int f = FindFieldIgnoreCase(*ds.Set(), fieldName);
  if (f < 0) return std::nullopt;
  std::string r;
  for (size_t i = 0; i < ds.RecordCount(); ++i) {
    if (ds.IsNullAt(i, f)) continue;
    if (!r.empty()) r += "、";
    r += ds.StringAt(i, f);
  }
  return r;
}

double SumField(const TDataSetView& ds, int field, bool AsStored) {
  // Compensated (Neumaier) summation: the rounding error of each addition is carried
  // along, so 100,000 amounts with cents still add up to their true cents.
  double total = 0, carry = 0;
  // An invalid view or field index sums to 0. With AsStored, a float is taken as stored; every
  // other value goes through ReadNumberStrict, so nulls and blanks are skipped and non-number text
  // raises EMarkerError.
  if (!ds || field < 0 || field >= ds.FieldCount()) return total;
  for (size_t r = 0; r < ds.RecordCount(); ++r)
    if (auto v = AsStored && ds.KindAt(r, field) == TValue::vkFloat ? ds.NumberAt(r, field)
                                                                     : ReadNumberStrict(*ds.Set(), ds.SetRow(r), field)) {
      // For example, adding 1e16, 1 and -1e16 gives 0 by plain addition, since 1e16 + 1 rounds
      // back to 1e16. The carry keeps the 1, so the result is 1.
      const double t = total + *v;
      carry += std::fabs(total) >= std::fabs(*v) ? (total - t) + *v : (*v - t) + total;
      total = t;
    }
  // When adding the carry gives infinity or NaN, the plain total is returned instead.
  return std::isfinite(total + carry) ? total + carry : total;
}

std::optional<std::pair<size_t, int>> FindValueCell(const TDataSetView& ds, std::string_view key, bool swap,
                                                    const TStringDict* aliasMap) {
  // First looks up key as a field name through the aliases, which gives that field in row 0.
  // Otherwise, in a set of at least two fields, the first row whose key column (0, or 1 with swap)
  // equals key gives the cell in the other column. A key cell that is not text matches by its
  // string form. The result is nullopt for an empty view or when nothing matches.
  if (ds.IsEmpty()) return std::nullopt;
  if (int f = FindFieldThroughAliases(*ds.Set(), key, aliasMap); f >= 0) return std::pair<size_t, int>(0, f);
  if (ds.FieldCount() >= 2) {
    int keyCol = swap ? 1 : 0, valCol = swap ? 0 : 1;
    for (size_t r = 0; r < ds.RecordCount(); ++r)
      if (ds.TextViewAt(r, keyCol) == key || (ds.KindAt(r, keyCol) != TValue::vkText && ds.StringAt(r, keyCol) == key))
        return std::pair<size_t, int>(r, valCol);
  }
  return std::nullopt;
}

std::string ApplyValue(const TDataSetView& ds, std::string_view key, bool swap, const TStringDict* aliasMap) {
  // Returns the found cell's text, or an empty string when nothing matches, so a missing key and
  // an empty value read alike.
  std::optional<std::pair<size_t, int>> cell = FindValueCell(ds, key, swap, aliasMap);
  return cell ? ds.StringAt(cell->first, cell->second) : std::string();
}

// The VALUE lookup belongs to the marker parser's operations but works on a set.
std::string TMarkerParser::ApplyValueToDataSet(TDataSet* ds, std::string_view key, bool swap,
                                               const TStringDict* aliasMap) {
  return ApplyValue(TDataSetView(ds), key, swap, aliasMap);
}
