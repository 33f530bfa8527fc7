#include "Engine/DocTemplate.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "Base/AppPaths.h"
#include "Core/ChainEval.h"
#include "Core/DataSetOps.h"
#include "Base/FileUtils.h"
#include "Core/Formatters.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/MarkerParser.h"
#include "Base/StrUtils.h"
#include "Base/XmlText.h"
#include "Base/ZipPackage.h"

namespace fs = std::filesystem;
using StrUtils::IsBlank;
using StrUtils::SameText;
using StrUtils::Trim;
using StrUtils::TrimView;

namespace {

constexpr const char* kMainPart = "word/document.xml";
constexpr std::string_view kParaEnd = "</w:p>";

// Row values are written into the DOM between these two control characters (which no
// XML 1.0 text may hold), so that the later steps can tell them from the document's own
// text; the XML writer turns them into these character references.
constexpr char kInsStart = '\x02';
constexpr char kInsEnd = '\x03';
constexpr std::string_view kInsStartRef = "&#02;";
constexpr std::string_view kInsEndRef = "&#03;";

// ----------------------------------------------------------------- text helpers

// The entities of marker text decoded once, "&amp;" last, so an escaped entity text
// decodes only one level.
std::string DecodeEntities(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  std::string r(s);
  for (const auto& [from, to] : kEntities) r = StrUtils::ReplaceAll(r, from, to);
  return r;
}

// Lines split at CR LF, LF or a lone CR, each followed by CR LF (the last one too).
std::string NormalizeLines(std::string_view s) {
  std::string r;
  r.reserve(s.size() + s.size() / 32 + 2);
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\r' && c != '\n') continue;
    r.append(s.substr(start, i - start));
    r += "\r\n";
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < s.size()) r.append(s.substr(start));
  if (!s.empty() && start < s.size()) r += "\r\n";
  return r;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::string_view s, bool bigEndian) {
  std::string r;
  r.reserve(s.size());
  auto unit = [&](size_t i) -> uint32_t {
    auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    return bigEndian ? (uint32_t(a) << 8 | b) : (uint32_t(b) << 8 | a);
  };
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < s.size()) {
      uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        AppendUtf8(r, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;  // a lone surrogate
    AppendUtf8(r, u);
  }
  return r;
}

// The file's bytes as UTF-8: a byte-order mark selects UTF-8 or UTF-16 and is dropped.
std::string DecodeTextFile(const std::string& raw) {
  std::string_view v(raw);
  if (v.size() >= 3 && v.substr(0, 3) == "\xEF\xBB\xBF") return StrUtils::SanitizeUtf8(v.substr(3));
  if (v.size() >= 2 && v.substr(0, 2) == "\xFF\xFE") return Utf16ToUtf8(v.substr(2), false);
  if (v.size() >= 2 && v.substr(0, 2) == "\xFE\xFF") return Utf16ToUtf8(v.substr(2), true);
  return StrUtils::SanitizeUtf8(v);
}

// The data-set name of a marker body: cut before the first ".", then before the first
// blank, then before the first "(", trimmed after each cut.
std::string DataSetNameOf(std::string_view body) {
  std::string_view n = TrimView(body);
  n = TrimView(n.substr(0, n.find('.')));
  size_t b = 0;
  while (b < n.size() && !IsBlank(n[b])) ++b;
  n = TrimView(n.substr(0, b));
  return Trim(n.substr(0, n.find('(')));
}

bool HasWord(std::string_view body, std::string_view word) {
  std::string padded = " " + std::string(body) + " ";
  return padded.find(" " + std::string(word) + " ") != std::string::npos;
}

bool HasExpandWord(std::string_view body) { return HasWord(body, "v") || HasWord(body, "vfill"); }

// The body less its trailing keywords ("ds.name v" gives "ds.name").
std::string StripKeywords(std::string_view body) {
  static constexpr std::string_view kWords[] = {"vfill", "hfill", "fill", "v", "h", "dash", "zero"};
  std::string_view b = TrimView(body);
  for (;;) {
    size_t sp = b.size();
    while (sp > 0 && !IsBlank(b[sp - 1])) --sp;
    if (sp == 0) return std::string(b);
    std::string_view last = b.substr(sp);
    if (std::find(std::begin(kWords), std::end(kWords), last) == std::end(kWords)) return std::string(b);
    b = TrimView(b.substr(0, sp));
  }
}

bool IsIdentByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One value of a comma-separated list, quoted when it needs to be.
void AppendCsvValue(std::string& out, const std::string& v) {
  bool quote = v.empty();
  for (char c : v)
    if (c == ',' || c == '"' || static_cast<unsigned char>(c) <= ' ') quote = true;
  if (!quote) {
    out += v;
    return;
  }
  out.push_back('"');
  for (char c : v) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::vector<std::string> ParseCsvValues(std::string_view s) {
  std::vector<std::string> r;
  std::string cur;
  bool inQuotes = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inQuotes) {
      if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
        cur.push_back('"');
        ++i;
      } else if (c == '"') {
        inQuotes = false;
      } else {
        cur.push_back(c);
      }
    } else if (c == '"') {
      inQuotes = true;
    } else if (c == ',') {
      r.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  r.push_back(std::move(cur));
  return r;
}

// The first occurrence of a needle at or after a position, for queries whose positions
// never go back: each occurrence is searched for once, so a sweep stays linear however
// many openers lack a closer.
class TForwardFind {
 public:
  TForwardFind(std::string_view text, std::string_view needle) : FText(text), FNeedle(needle) {}
  size_t From(size_t x) {
    if (!FValid || (FPos != std::string_view::npos && FPos < x)) {
      FPos = FText.find(FNeedle, x);
      FValid = true;
    }
    return FPos;
  }

 private:
  std::string_view FText, FNeedle;
  size_t FPos = 0;
  bool FValid = false;
};

// Calls the pipe-parameter resolver and the expression evaluator of the marker parser.
std::string ResolvePipes(const std::string& text, const TParamDict* params) {
  return TMarkerParser::ResolveInlineParams(text, params, true);
}
std::string ResolveExpression(const std::string& expr, const TParamDict* params) {
  return TMarkerParser::ResolveValueExpression(expr, params);
}

}  // namespace

// ----------------------------------------------------------------- segmented text

// One text with the ranges that steps put in: a sweep scans only the rest. Kept as one
// buffer so a sweep over a large document is two allocations, not one per value.
struct TDocTemplateProcessor::TSegText {
  std::string Text;
  std::vector<std::pair<size_t, size_t>> Ins;  // [begin, end) of inserted text, in order

  void AddLiteral(std::string_view s) { Text.append(s); }
  void AddInserted(std::string_view s) {
    if (s.empty()) return;
    Ins.emplace_back(Text.size(), Text.size() + s.size());
    Text.append(s);
  }
  // Splits at the delimiters of inserted text: the character references the XML writer
  // made of them (refs), else the raw characters.
  static TSegText From(std::string_view s, bool refs) {
    TSegText t;
    t.Text.reserve(s.size());
    std::string_view open = refs ? kInsStartRef : std::string_view(&kInsStart, 1);
    std::string_view close = refs ? kInsEndRef : std::string_view(&kInsEnd, 1);
    size_t i = 0;
    while (i < s.size()) {
      size_t a = s.find(open, i);
      size_t b = a == std::string_view::npos ? a : s.find(close, a + open.size());
      if (b == std::string_view::npos) break;
      t.AddLiteral(s.substr(i, a - i));
      t.AddInserted(s.substr(a + open.size(), b - a - open.size()));
      i = b + close.size();
    }
    t.AddLiteral(s.substr(std::min(i, s.size())));
    return t;
  }
  // Calls fn(piece, inserted) for the pieces in order.
  template <class F>
  void ForEachPiece(F&& fn) const {
    std::string_view v(Text);
    size_t i = 0;
    for (const auto& [b, e] : Ins) {
      if (b > i) fn(v.substr(i, b - i), false);
      fn(v.substr(b, e - b), true);
      i = e;
    }
    if (i < v.size()) fn(v.substr(i), false);
  }
  const std::string& Join() const { return Text; }
  // Inserted pieces wrapped in the raw delimiters again.
  std::string JoinMarked() const {
    std::string r;
    r.reserve(Text.size() + 2 * Ins.size());
    ForEachPiece([&](std::string_view p, bool ins) {
      if (ins) r.push_back(kInsStart);
      r.append(p);
      if (ins) r.push_back(kInsEnd);
    });
    return r;
  }
  // One sweep over every literal piece: scan(text, out) appends what stands for it.
  template <class F>
  void Sweep(F&& scan) {
    TSegText out;
    out.Text.reserve(Text.size() + Text.size() / 8);
    out.Ins.reserve(Ins.size());
    ForEachPiece([&](std::string_view p, bool ins) {
      if (ins) out.AddInserted(p);
      else scan(p, out);
    });
    *this = std::move(out);
  }
};

namespace {

using TSegText = TDocTemplateProcessor::TSegText;

// The marker matches of one text: "{%" (or "{%=" for value references) up to the first
// "%}" that leaves a body of at least one character; in a .docx none crosses a paragraph
// end or holds a tag. For each match, handle(match, out) returns whether it replaced it.
struct TMarkerSweep {
  bool Docx;
  bool ValueRefs;  // "{%=" matches only
  template <class F>
  void Run(std::string_view v, TSegText& out, F&& handle) const {
    std::string_view open = ValueRefs ? "{%=" : "{%";
    TForwardFind opens(v, open), closes(v, "%}"), paras(v, kParaEnd), tags(v, "<");
    size_t i = 0, from = 0;
    for (;;) {
      size_t b = opens.From(from);
      if (b == std::string_view::npos) break;
      size_t c = closes.From(b + open.size() + 1);
      if (c == std::string_view::npos) break;  // no later opener can close either
      size_t e = c + 2;
      // A .docx match holding a tag is one the repair left (its tags do not pair up):
      // replacing it would unbalance the XML.
      size_t p = Docx ? std::min(paras.From(b), tags.From(b)) : std::string_view::npos;
      if (p != std::string_view::npos && p < e) {
        from = b + 1;
        continue;
      }
      out.AddLiteral(v.substr(i, b - i));
      if (!handle(v.substr(b, e - b), out)) out.AddLiteral(v.substr(b, e - b));
      i = from = e;
    }
    out.AddLiteral(v.substr(i));
  }
};

// The body of a marker match (group 1 of "\{%=?\s*([\s\S]+?)\s*%\}"), trimmed, with the
// document's entities decoded in a .docx.
std::string MatchBody(std::string_view match, size_t openLen, bool docx) {
  std::string_view body = TrimView(match.substr(openLen, match.size() - openLen - 2));
  return docx ? DecodeEntities(body) : std::string(body);
}

// Tags removed from a split marker leave well-formed XML only when, read in order, they
// close some elements and open the same ones again.
bool TagsBalanced(std::string_view s) {
  std::vector<std::string_view> opened, closedOuter;
  for (size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    size_t e = s.find('>', i);
    if (e == std::string_view::npos) return false;
    std::string_view tag = s.substr(i + 1, e - i - 1);
    i = e;
    if (tag.empty() || tag[0] == '?' || tag[0] == '!' || tag.back() == '/') continue;
    bool closing = tag[0] == '/';
    if (closing) tag.remove_prefix(1);
    size_t n = 0;
    while (n < tag.size() && !IsBlank(tag[n]) && tag[n] != '/') ++n;
    std::string_view name = tag.substr(0, n);
    if (!closing) opened.push_back(name);
    else if (!opened.empty() && opened.back() == name) opened.pop_back();
    else if (opened.empty()) closedOuter.push_back(name);
    else return false;
  }
  return std::equal(opened.begin(), opened.end(), closedOuter.rbegin(), closedOuter.rend());
}

std::string RemoveTags(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') {
      size_t e = s.find('>', i);
      if (e == std::string_view::npos) break;
      i = e;
    } else {
      r.push_back(s[i]);
    }
  }
  return r;
}

size_t SkipTags(std::string_view s, size_t j) {
  while (j < s.size() && s[j] == '<') {
    size_t e = s.find('>', j);
    if (e == std::string_view::npos) return std::string_view::npos;
    j = e + 1;
  }
  return j;
}

// The split-marker repair of one text: "{", tags, "%", the shortest run, "%", tags, "}"
// becomes the same text without its tags. A match that would cross a paragraph end or
// whose tags do not pair up is left as it stands.
void RepairSplitMarkers(std::string_view v, TSegText& out) {
  TForwardFind paras(v, kParaEnd), pcts(v, "%");
  // The next closer: a "%" at or after x followed by tags and "}"; cached since the
  // queries only move forward.
  size_t closePct = 0, closeEnd = 0;
  bool closeValid = false;
  auto nextClose = [&](size_t x) -> size_t {
    if (closeValid && (closePct == std::string_view::npos || closePct >= x)) return closePct;
    closeValid = true;
    for (size_t p = pcts.From(x); p != std::string_view::npos; p = v.find('%', p + 1)) {
      size_t j = SkipTags(v, p + 1);
      if (j != std::string_view::npos && j < v.size() && v[j] == '}') {
        closeEnd = j + 1;
        return closePct = p;
      }
    }
    return closePct = std::string_view::npos;
  };
  size_t i = 0, from = 0;
  for (;;) {
    size_t b = v.find('{', from);
    if (b == std::string_view::npos) break;
    size_t j = SkipTags(v, b + 1);
    if (j == std::string_view::npos || j >= v.size() || v[j] != '%') {
      from = b + 1;
      continue;
    }
    size_t c = nextClose(j + 1);
    if (c == std::string_view::npos) break;
    size_t e = closeEnd;
    size_t p = paras.From(b);
    std::string_view m = v.substr(b, e - b);
    if ((p != std::string_view::npos && p < e) || (m.find('<') != std::string_view::npos && !TagsBalanced(m))) {
      from = b + 1;
      continue;
    }
    out.AddLiteral(v.substr(i, b - i));
    out.AddLiteral(RemoveTags(m));
    i = from = e;
  }
  out.AddLiteral(v.substr(i));
}

// "${name}" with the name grammar of parameter references: a letter, "_" or a CJK
// ideograph (U+4E00..U+9FFF), then those, digits and "-".
size_t ParamRefNameEnd(std::string_view s, size_t i) {
  size_t start = i;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    bool first = i == start;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      ++i;
    } else if (!first && ((c >= '0' && c <= '9') || c == '-')) {
      ++i;
    } else if (c >= 0xE4 && c <= 0xE9 && i + 2 < s.size() &&
               (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80 &&
               !(c == 0xE4 && static_cast<unsigned char>(s[i + 1]) < 0xB8)) {
      i += 3;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

// ----------------------------------------------------------------- free functions

std::string StripQuotes(std::string_view S) {
  std::string_view t = TrimView(S);
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
    t = t.substr(1, t.size() - 2);
  return std::string(t);
}

std::string StripBraces(std::string_view S) {
  std::string_view t = TrimView(S);
  if (t.size() >= 4 && t.substr(0, 2) == "{%" && t.substr(t.size() - 2) == "%}") {
    t = TrimView(t.substr(2, t.size() - 4));
    if (!t.empty() && t[0] == '=') t = TrimView(t.substr(1));
  }
  return std::string(t);
}

namespace {

// The field a name from the template stands for: through the alias map (exact), the
// set's own field names (exact), then both ignoring case. -1 when none.
int ResolveField(const TDataSet& ds, std::string_view name, const TFieldAliasMap* map) {
  if (map) {
    auto it = map->find(std::string(name));
    if (it != map->end()) {
      int f = ds.FindFieldCI(it->second);
      if (f >= 0) return f;
    }
  }
  int f = ds.FindField(name);
  if (f >= 0) return f;
  if (map)
    for (const auto& [col, field] : *map)
      if (SameText(col, name)) {
        f = ds.FindFieldCI(field);
        if (f >= 0) return f;
      }
  return FindFieldIgnoreCase(ds, name);
}

}  // namespace

std::string GetFieldValue(TDataSet* DS, std::string_view FieldName, const TFieldAliasMap* AliasMap) {
  if (!DS || DS->IsEmpty()) return "";
  int f = ResolveField(*DS, FieldName, AliasMap);
  return f < 0 ? std::string() : DS->AsString(f);
}

std::string ApplyValueToDataSet(TDataSet* DS, std::string_view Key, bool UseSecondColAsKey,
                                const TFieldAliasMap* AliasMap) {
  if (!DS) return "";
  if (!DS->IsEmpty()) {
    int f = ResolveField(*DS, Key, AliasMap);
    if (f >= 0) return DS->StringAt(0, f);
  }
  return TMarkerParser::ApplyValueToDataSet(DS, Key, UseSecondColAsKey, AliasMap);
}

TDataSetPtr ApplyColumn(TDataSet* DS, std::string_view ColumnSpec, const TFieldAliasMap* AliasMap) {
  if (!DS || TrimView(ColumnSpec).empty()) return nullptr;
  std::string spec;
  for (const std::string& raw : StrUtils::Split(ColumnSpec, ',')) {
    std::string item = Trim(raw);
    if (item.empty()) continue;
    if (!spec.empty()) spec += ',';
    auto idx = StrUtils::ParseInt(item);
    int f = idx && *idx >= 0 ? -1 : ResolveField(*DS, item, AliasMap);
    spec += f >= 0 ? DS->FieldDef(f).Name : item;
  }
  TDataSetPtr r = ApplyColumnToDataSet(DS, spec);
  DS->SetRecNo(DS->RecordCount());
  return r;
}

TDataSetPtr ApplyTrimRound(TDataSet* DS, int Digits) {
  if (!DS || DS->IsEmpty() || DS->FieldCount() == 0) return nullptr;
  auto out = std::make_unique<TDataSet>();
  out->CopyStructure(*DS);
  out->Reserve(DS->RecordCount());
  for (size_t r = 0; r < DS->RecordCount(); ++r) out->AppendRecordFrom(*DS, r);
  if (!DS->IsNullAt(0, 0)) {
    // Empty text stays empty, as SUM skips it; other text that is no number raises.
    if (std::optional<double> v = ReadNumberStrict(*DS, 0, 0))
      out->SetValueAt(0, 0, TValue::Text(FormatRoundedNumber(*v, std::clamp(Digits, 0, 15))));
  }
  out->First();
  return out;
}

// ----------------------------------------------------------------- processor

namespace {

constexpr std::string_view kTextExts[] = {".txt", ".csv", ".log", ".ini", ".html", ".htm", ".json", ".xml"};

}  // namespace

TDocTemplateProcessor::TDocTemplateProcessor(std::string ASrcFile, std::string AOutFile)
    : FSourceFile(std::move(ASrcFile)), FOutputFile(std::move(AOutFile)) {
  std::string ext = StrUtils::LowerCase(fs::path(FSourceFile).extension().string());
  if (std::find(std::begin(kTextExts), std::end(kTextExts), ext) != std::end(kTextExts)) FKind = tkText;
  else if (ext == ".docx") FKind = tkDocx;
}

const TFieldAliasMap* TDocTemplateProcessor::AliasMapOf(const std::string& ADsName) const {
  if (!FAliasCache) return nullptr;
  auto it = FAliasCache->find(ADsName);
  return it == FAliasCache->end() ? nullptr : &it->second;
}

TDataSet* TDocTemplateProcessor::FindCached(TDataSetCache* ADataSets, const std::string& AName) const {
  if (!ADataSets) return nullptr;
  auto it = ADataSets->find(AName);
  return it == ADataSets->end() ? nullptr : it->second.get();
}

std::string TDocTemplateProcessor::FieldNameFor(TDataSet* DS, std::string_view AName,
                                                const TFieldAliasMap* AliasMap) const {
  if (!DS) return std::string(AName);
  int f = ResolveField(*DS, AName, AliasMap);
  return f >= 0 ? DS->FieldDef(f).Name : std::string(AName);
}

std::string TDocTemplateProcessor::MapFieldList(TDataSet* DS, const std::string& AList,
                                                const TFieldAliasMap* AliasMap) const {
  std::string r;
  bool first = true;
  for (const std::string& item : StrUtils::Split(AList, ',')) {
    if (!first) r += ',';
    first = false;
    std::string_view t = TrimView(item);
    r += t.empty() ? item : FieldNameFor(DS, t, AliasMap);
  }
  return r;
}

// Field names of a filter text (the words outside quotes) mapped to the set's own field
// names, so a filter may name a column as the SQL returned it.
std::string TDocTemplateProcessor::MapFilterFields(TDataSet* DS, const std::string& AFilter,
                                                   const TFieldAliasMap* AliasMap) const {
  if (!DS || !AliasMap || AliasMap->empty()) return AFilter;
  std::string r;
  r.reserve(AFilter.size());
  for (size_t i = 0; i < AFilter.size();) {
    char c = AFilter[i];
    if (c == '\'' || c == '"') {
      size_t e = i + 1;
      while (e < AFilter.size() && AFilter[e] != c) e += AFilter[e] == '\\' ? 2 : 1;
      e = std::min(e + 1, AFilter.size());
      r.append(AFilter, i, e - i);
      i = e;
    } else if (IsIdentByte(c)) {
      size_t e = i;
      while (e < AFilter.size() && IsIdentByte(AFilter[e])) ++e;
      std::string_view word(AFilter.data() + i, e - i);
      std::string mapped(word);
      if (DS->FindField(word) < 0) {
        auto it = AliasMap->find(mapped);
        if (it != AliasMap->end()) mapped = it->second;
        else
          for (const auto& [col, field] : *AliasMap)
            if (SameText(col, word) && FindFieldIgnoreCase(*DS, word) < 0) {
              mapped = field;
              break;
            }
      }
      r += mapped;
      i = e;
    } else {
      r.push_back(c);
      ++i;
    }
  }
  return r;
}

namespace {

// Every COLUMN operation's arguments, the lists of several operations joined with ",".
std::string ColumnListOf(const TMarkerChain& chain) {
  std::string r;
  for (const TFuncCall& call : chain.FuncCalls) {
    if (StrUtils::UpperCase(call.Name) != "COLUMN") continue;
    for (const TFuncArg& a : call.Args) {
      if (!r.empty()) r += ',';
      r += StripQuotes(a.Value);
    }
  }
  return r;
}

// The chain of a body. Operations that take no argument may be written without
// parentheses ("ds.SUM(1).ROWCOUNT", "ds.TRIMROUND"); the chain parser reads only
// calls with parentheses, so those bare names are added here.
TMarkerChain ParseDocChain(const std::string& body) {
  TMarkerChain chain = TMarkerParser::ParseMarkerChain("{%" + body + "%}");
  static constexpr std::string_view kBare[] = {"ROWCOUNT", "TRIMROUND", "WC_BH",  "WC_TEXT2", "WC_INT1",
                                               "WC_INT2",  "TB_BFB",    "TB_BFD", "TB_ZJS",   "XS_BFD"};
  std::string_view b(body);
  int depth = 0;
  char quote = 0;
  size_t segStart = std::string_view::npos;
  auto segment = [&](size_t end) {
    if (segStart == std::string_view::npos) return;
    std::string word = StripKeywords(b.substr(segStart, end - segStart));
    std::string upper = StrUtils::UpperCase(word);
    if (std::find(std::begin(kBare), std::end(kBare), upper) != std::end(kBare))
      chain.FuncCalls.push_back(TFuncCall{word, {}});
  };
  for (size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
      segStart = std::string_view::npos;
    } else if (c == ')') {
      --depth;
    } else if (c == '.' && depth == 0) {
      segment(i);
      segStart = i + 1;
    }
  }
  segment(b.size());
  return chain;
}

}  // namespace

// FILTER, SORTBY, FIRSTN, MAXN, ADDNO and COLUMN on the working set, in that order.
static TDataSet* ApplySetOperations(TDataSet* DS, const TChainSettings& s, TDataSetPtr& owned,
                                    const std::function<std::string(const std::string&)>& mapFilter,
                                    const std::function<std::string(TDataSet*, const std::string&)>& mapList,
                                    const TFieldAliasMap* AliasMap) {
  TDataSet* work = DS;
  auto replace = [&](TDataSetPtr next) {
    if (!next) return;
    owned = std::move(next);
    work = owned.get();
  };
  if (!s.FilterExpr.empty()) replace(ApplyFilterToDataSet(work, NormalizeFilterExpr(mapFilter(s.FilterExpr))));
  if (!s.SortFields.empty()) ApplySortToDataSet(work, mapList(work, s.SortFields), s.SortDirs);
  if (s.FirstN > 0) ApplyFirstNToDataSet(work, s.FirstN);
  if (s.MaxN > 0) ApplyMaxNToDataSet(work, s.MaxN);
  if (!s.AddNoField.empty()) replace(ApplyAddNoToDataSet(work, s.AddNoField));
  if (!s.ColumnSpec.empty()) replace(ApplyColumn(work, s.ColumnSpec, work == DS ? AliasMap : nullptr));
  return work;
}

std::string TDocTemplateProcessor::ResolveDataSetValue(const std::string& Body, TDataSet* DS,
                                                       const TParamDict* AParamValues, TDataSetCache* ADataSets,
                                                       const TFieldAliasMap* AliasMap) {
  if (!DS || DS->IsEmpty()) return "";
  const std::string body = ResolvePipes(Body, AParamValues);
  const TMarkerChain chain = ParseDocChain(body);
  TChainSettings s = CollectChain(chain, TChainEvaluator::ceDocument);
  s.ColumnSpec = ColumnListOf(chain);
  if (s.TrimRoundDigits > 15) s.TrimRoundDigits = 15;

  TChainHooks hooks;
  if (ADataSets)
    hooks.EvaluateEmbedded = [&](const std::string& e) { return EvaluateEmbeddedMarker(e, ADataSets, AParamValues); };
  if (s.HasValue) {
    const bool chainKey = s.ValueKey.find('.') != std::string::npos && s.ValueKey.find('(') != std::string::npos;
    if (chainKey) {
      if (ADataSets) s.ValueKey = EvaluateEmbeddedMarker("{%=" + s.ValueKey + "%}", ADataSets, AParamValues);
    } else if (s.ValueKey.find("{%") != std::string::npos) {
      s.ValueKey = ADataSets ? EvaluateEmbeddedMarker(s.ValueKey, ADataSets, AParamValues) : StripBraces(s.ValueKey);
    }
  }

  TDataSetPtr owned;
  TDataSet* work = ApplySetOperations(
      DS, s, owned, [&](const std::string& f) { return MapFilterFields(DS, f, AliasMap); },
      [&](TDataSet* w, const std::string& l) { return MapFieldList(w, l, w == DS ? AliasMap : nullptr); }, AliasMap);
  const TFieldAliasMap* workMap = work == DS ? AliasMap : nullptr;

  const bool fromSet = s.HasSum || s.HasRowCount || s.HasListText;
  const bool valueLevel = !s.ArithOps.empty() || s.HasValue || s.HasTbWcFlag();
  const bool trim = s.TrimRoundDigits >= 0 && !fromSet;
  std::string v;
  // SUM, ROWCOUNT and LISTTEXT: the last of these three wins, so only it is computed.
  if (s.HasListText) {
    v = FormatListText(work, FieldNameFor(work, s.ListTextField, workMap));
  } else if (s.HasRowCount) {
    v = StrUtils::IntToStr(int64_t(work->RecordCount()));
  } else if (s.HasSum) {
    int f = -1;
    if (s.SumColIndex >= 0) f = s.SumColIndex < work->FieldCount() ? s.SumColIndex : -1;
    else if (!s.SumFieldName.empty()) f = ResolveField(*work, s.SumFieldName, workMap);
    v = FormatFixedTrimmed(SumField(work, f), 10);
  }

  if (trim && !valueLevel) {
    if (TDataSetPtr r = ApplyTrimRound(work, s.TrimRoundDigits)) {
      owned = std::move(r);
      work = owned.get();
    }
  }
  if (!fromSet) {
    if (s.HasValue) {
      v = ApplyValueToDataSet(work, s.ValueKey, s.ValueSwap, AliasMap);
    } else if (work == DS) {
      size_t dot = Body.find('.');
      if (dot != std::string::npos) v = GetFieldValue(DS, TrimView(std::string_view(Body).substr(dot + 1)), AliasMap);
      else if (!DS->Eof() && DS->FieldCount() > 0) v = DS->AsString(0);
    } else if (!work->Eof() && work->FieldCount() > 0) {
      v = work->AsString(0);
    }
  }
  v = ApplyArithmetic(s, std::move(v), hooks);
  if (trim && valueLevel) v = TrimRoundValue(v, s.TrimRoundDigits, TChainEvaluator::ceDocument);
  ApplyPhrase(s, v);
  if (v.empty() && s.HasEmpty) v = s.EmptyText;
  return v;
}

std::string TDocTemplateProcessor::EvaluateEmbeddedMarker(const std::string& InnerExpr, TDataSetCache* ADataSets,
                                                          const TParamDict* AParamValues) {
  const std::string inner = StripBraces(InnerExpr);
  if (inner.empty()) return "";
  const std::string name = Trim(std::string_view(inner).substr(0, inner.find('.')));
  const TMarkerChain chain = TMarkerParser::ParseMarkerChain("{%" + inner + "%}");
  std::string filter;
  for (const TFuncCall& call : chain.FuncCalls)
    if (StrUtils::UpperCase(call.Name) == "FILTER" && !call.Args.empty()) filter = StripQuotes(call.Args[0].Value);
  const std::string columns = ColumnListOf(chain);

  auto valueOf = [&](TDataSet* ds, const TFieldAliasMap* map) -> std::string {
    TDataSetPtr filtered;
    if (!filter.empty()) filtered = ApplyFilterToDataSet(ds, NormalizeFilterExpr(MapFilterFields(ds, filter, map)));
    TDataSet* work = filtered ? filtered.get() : ds;
    if (filtered) map = nullptr;
    work->First();
    if (work->IsEmpty() || work->FieldCount() == 0) return "";
    if (columns.empty()) return work->AsString(0);
    int f = ResolveField(*work, columns, map);
    return f < 0 ? std::string() : work->AsString(f);
  };

  if (TDataSet* ds = FindCached(ADataSets, name)) return valueOf(ds, AliasMapOf(name));
  if (!FLoader) return inner;
  TDataSetPtr loaded;
  try {
    loaded = FLoader(name, AParamValues);
  } catch (const std::exception&) {
    loaded.reset();
  }
  if (!loaded) return inner;
  return valueOf(loaded.get(), nullptr);
}

std::string TDocTemplateProcessor::ResolveColumnProjectedValues(const std::string& Body, TDataSet* DS,
                                                                const TParamDict* AParamValues,
                                                                const TFieldAliasMap* AliasMap) {
  if (!DS || DS->IsEmpty()) return "";
  const TMarkerChain chain = ParseDocChain(ResolvePipes(Body, AParamValues));
  TChainSettings s = CollectChain(chain, TChainEvaluator::ceDocument);
  s.ColumnSpec = ColumnListOf(chain);
  if (s.ColumnSpec.empty()) return "";
  TDataSetPtr owned;
  TDataSet* work = ApplySetOperations(
      DS, s, owned, [&](const std::string& f) { return MapFilterFields(DS, f, AliasMap); },
      [&](TDataSet* w, const std::string& l) { return MapFieldList(w, l, w == DS ? AliasMap : nullptr); }, AliasMap);
  if (work->IsEmpty()) return "";
  std::string r;
  for (int f = 0; f < work->FieldCount(); ++f) {
    if (f) r += ',';
    AppendCsvValue(r, work->StringAt(0, f));
  }
  return r;
}

// ----------------------------------------------------------------- replacement passes

// A value reference: a field or chain of a cached set named before its first ".", else
// an expression. In a table row the row's set stands on the row's record and chains
// evaluate no embedded markers; at document level every set stands on its first record.
std::string TDocTemplateProcessor::ResolveValueRef(const std::string& ABody, TDataSetCache* ADataSets,
                                                   const TParamDict* AParamValues,
                                                   const TFieldAliasCache* AFieldAliasCache, bool AInRow) {
  size_t dot = ABody.find('.');
  std::string name = dot == std::string::npos ? std::string() : Trim(std::string_view(ABody).substr(0, dot));
  TDataSet* ds = dot == std::string::npos ? nullptr : FindCached(ADataSets, name);
  if (!ds) return ResolveExpression(ABody, AParamValues);
  if (AInRow && ds == FRowSet) ds->SetRecNo(FRowRecord);
  else ds->First();
  if (ABody.find('(') != std::string::npos)
    return ResolveDataSetValue(ABody, ds, AParamValues, AInRow ? nullptr : ADataSets, nullptr);
  const TFieldAliasMap* map = nullptr;
  if (AFieldAliasCache) {
    auto it = AFieldAliasCache->find(name);
    if (it != AFieldAliasCache->end()) map = &it->second;
  }
  return GetFieldValue(ds, TrimView(std::string_view(ABody).substr(dot + 1)), map);
}

std::string TDocTemplateProcessor::ReplaceMarkers(const std::string& AContent, TDataSetCache* ADataSets,
                                                  const TParamDict* AParamValues) {
  const bool docx = IsDocx();
  TSegText t;
  if (docx) t = TSegText::From(AContent, false);
  else t.AddLiteral(AContent);
  auto put = [docx](std::string v) { return docx ? XmlText::EscapeText(v) : v; };

  // 1. Markers (value references are left for pass 2).
  {
    std::unordered_map<std::string, std::string> done;
    TMarkerSweep sweep{docx, false};
    t.Sweep([&](std::string_view text, TSegText& out) {
      sweep.Run(text, out, [&](std::string_view m, TSegText& o) {
        if (m.size() > 2 && m[2] == '=') return false;
        auto it = done.find(std::string(m));
        if (it == done.end()) {
          std::string body = MatchBody(m, 2, docx);
          std::string name = DataSetNameOf(body);
          std::string v;
          if (TDataSet* ds = FindCached(ADataSets, name)) {
            ds->First();
            v = ResolveDataSetValue(body, ds, AParamValues, ADataSets, AliasMapOf(name));
          } else if (AParamValues) {
            auto p = AParamValues->find(body);
            if (p != AParamValues->end()) v = p->second;
          }
          it = done.emplace(std::string(m), put(std::move(v))).first;
        }
        o.AddInserted(it->second);
        return true;
      });
    });
  }

  // 2. Value references.
  {
    std::unordered_map<std::string, std::string> done;
    TMarkerSweep sweep{docx, true};
    t.Sweep([&](std::string_view text, TSegText& out) {
      sweep.Run(text, out, [&](std::string_view m, TSegText& o) {
        auto it = done.find(std::string(m));
        if (it == done.end()) {
          std::string v = ResolveValueRef(MatchBody(m, 3, docx), ADataSets, AParamValues, FAliasCache, false);
          it = done.emplace(std::string(m), put(std::move(v))).first;
        }
        o.AddInserted(it->second);
        return true;
      });
    });
  }

  // 3. Parameter references.
  if (AParamValues) {
    t.Sweep([&](std::string_view v, TSegText& out) {
      size_t i = 0, from = 0;
      for (size_t b; (b = v.find("${", from)) != std::string_view::npos;) {
        size_t e = ParamRefNameEnd(v, b + 2);
        if (e == b + 2 || e >= v.size() || v[e] != '}') {
          from = b + 1;
          continue;
        }
        out.AddLiteral(v.substr(i, b - i));
        auto p = AParamValues->find(std::string(v.substr(b + 2, e - b - 2)));
        out.AddInserted(p == AParamValues->end() ? std::string() : put(p->second));
        i = from = e + 1;
      }
      out.AddLiteral(v.substr(i));
    });
  }
  return IsDocx() ? t.JoinMarked() : t.Join();
}

// ----------------------------------------------------------------- split-marker repair

std::string TDocTemplateProcessor::NormalizeDocxMarkers(const std::string& AContent) {
  TSegText t = TSegText::From(AContent, false);
  t.Sweep(RepairSplitMarkers);
  return t.JoinMarked();
}

// ----------------------------------------------------------------- aliases

// The .docx form of alias expansion: the document stores "&name&" as "&amp;name&amp;".
// Targets go in XML-escaped; a name that is no alias keeps its text and the scan goes
// on from its second delimiter, which may open the next reference.
std::string TDocTemplateProcessor::ExpandAliases(const std::string& AText, const TMarkerAliasMgr& AAliasMgr) const {
  static constexpr std::string_view kAmp = "&amp;";
  TSegText t = TSegText::From(AText, false);
  t.Sweep([&](std::string_view v, TSegText& out) {
    size_t i = 0, from = 0;
    for (size_t b; (b = v.find(kAmp, from)) != std::string_view::npos;) {
      size_t s = b + kAmp.size(), e = s;
      while (e < v.size() && IsIdentByte(v[e]) && static_cast<unsigned char>(v[e]) < 0x80) ++e;
      std::string name(v.substr(s, e - s));
      std::string target;
      if (v.substr(e, kAmp.size()) == kAmp && TMarkerAliasMgr::IsValidAliasName(name))
        target = AAliasMgr.GetTarget(name);
      if (target.empty()) {
        from = b + 1;
        continue;
      }
      out.AddLiteral(v.substr(i, b - i));
      out.AddLiteral(XmlText::EscapeText(target));
      i = from = e + kAmp.size();
    }
    out.AddLiteral(v.substr(i));
  });
  return t.JoinMarked();
}

// ----------------------------------------------------------------- marker scan

std::vector<std::string> TDocTemplateProcessor::ScanMarkerBodies(std::string_view AContent, size_t AMax) {
  std::vector<std::string> r;
  size_t pos = 0;
  while (r.size() < AMax) {
    size_t b = AContent.find("{%", pos);
    if (b == std::string_view::npos) break;
    size_t e = AContent.find("%}", b + 2);
    if (e == std::string_view::npos) break;
    r.emplace_back(AContent.substr(b + 2, e - b - 2));
    pos = e + 2;
  }
  return r;
}

bool TDocTemplateProcessor::HasExpansionMarkers(std::string_view AContent) {
  if (StrUtils::FindText(AContent, ".column(") != std::string_view::npos) return true;
  for (const std::string& body : ScanMarkerBodies(AContent))
    if (HasExpandWord(body) || StrUtils::FindText(body, ".column(") != std::string::npos) return true;
  return false;
}

namespace {

// The markers of one text ("\{%\s*([\s\S]+?)\s*%\}"), bodies trimmed; value references
// are those whose body starts with "=".
template <class F>
void ForEachMarkerBody(std::string_view text, F&& fn) {
  for (size_t from = 0;;) {
    size_t b = text.find("{%", from);
    if (b == std::string_view::npos) return;
    size_t e = text.find("%}", b + 3);
    if (e == std::string_view::npos) return;
    fn(TrimView(text.substr(b + 2, e - b - 2)));
    from = e + 2;
  }
}

// A row text less what earlier steps put in.
std::string OwnText(std::string_view s) {
  if (s.find(kInsStart) == std::string_view::npos) return std::string(s);
  std::string r;
  TSegText::From(s, false).ForEachPiece([&](std::string_view p, bool ins) {
    if (!ins) r.append(p);
  });
  return r;
}

bool IsTextElement(const pugi::xml_node& n) {
  return n.type() == pugi::node_element && std::strcmp(n.name(), "w:t") == 0;
}

pugi::xml_node TextChild(const pugi::xml_node& t) {
  pugi::xml_node c = t.first_child();
  return c && (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) ? c : pugi::xml_node();
}

template <class F>
void WalkTextElements(pugi::xml_node node, F&& fn) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (IsTextElement(c)) fn(c);
    else WalkTextElements(c, fn);
  }
}

std::string JoinedText(const pugi::xml_node& node) {
  std::vector<std::string> texts;
  TDocTemplateProcessor::CollectTextNodes(node, texts);
  std::string r;
  for (const auto& t : texts) r += t;
  return r;
}

// A value as it may go into the DOM: no character that XML cannot hold.
std::string CleanForXml(std::string v) { return XmlText::Clean(v); }

}  // namespace

void TDocTemplateProcessor::CollectTextNodes(const pugi::xml_node& ANode, std::vector<std::string>& AList) {
  if (IsTextElement(ANode)) {
    if (pugi::xml_node c = TextChild(ANode)) AList.emplace_back(c.value());
    return;
  }
  WalkTextElements(ANode, [&](pugi::xml_node t) {
    if (pugi::xml_node c = TextChild(t)) AList.emplace_back(c.value());
  });
}

void TDocTemplateProcessor::WriteTextsBack(pugi::xml_node ANode, std::vector<std::string> ATexts) {
  size_t next = 0;
  WalkTextElements(ANode, [&](pugi::xml_node t) {
    pugi::xml_node c = TextChild(t);
    if (!c || next >= ATexts.size()) return;
    c.set_value(ATexts[next++].c_str());
  });
}

std::string TDocTemplateProcessor::DetectExpansionMarker(const pugi::xml_node& ATableRow) {
  std::string noted, result;
  ForEachMarkerBody(OwnText(JoinedText(ATableRow)), [&](std::string_view body) {
    if (!result.empty() || (!body.empty() && body[0] == '=')) return;
    std::string name = DataSetNameOf(body);
    if (HasExpandWord(body)) {
      result = name;
      return;
    }
    if (!noted.empty()) return;
    std::string_view rest = TrimView(body.substr(std::min(body.find(name), body.size()) + name.size()));
    bool plain = rest.empty() ||
                 (rest.size() >= 2 && rest[0] == '.' && rest.find('(') == std::string_view::npos &&
                  std::none_of(rest.begin(), rest.end(), IsBlank));
    if (plain || StrUtils::FindText(body, ".column(") != std::string_view::npos) noted = name;
  });
  return result.empty() ? noted : result;
}

bool TDocTemplateProcessor::HasExpansionFlag(const pugi::xml_node& ATableRow) {
  bool flag = false;
  ForEachMarkerBody(OwnText(JoinedText(ATableRow)), [&](std::string_view body) {
    if (!body.empty() && body[0] != '=' && HasExpandWord(body)) flag = true;
  });
  return flag;
}

void TDocTemplateProcessor::FillRow(pugi::xml_node ARow, TDataSetCache* ADataSets, const std::string& ADsName,
                                    size_t ARowIdx, const TParamDict* AParamValues,
                                    const TFieldAliasCache* AFieldAliasCache, bool AColumnSpread) {
  TDataSet* drive = FindCached(ADataSets, ADsName);
  if (!drive) return;
  auto mapOf = [&](const std::string& name) -> const TFieldAliasMap* {
    if (!AFieldAliasCache) return nullptr;
    auto it = AFieldAliasCache->find(name);
    return it == AFieldAliasCache->end() ? nullptr : &it->second;
  };
  drive->SetRecNo(ARowIdx);
  FRowSet = drive;
  FRowRecord = drive->RecNo();
  // Each marker of the row reads the row's record, whatever an earlier chain did.
  auto position = [&](TDataSet* ds) {
    if (ds == drive) drive->SetRecNo(FRowRecord);
    else ds->First();
  };

  // Column spreading: the first cell holding a COLUMN marker.
  pugi::xml_node colCell;
  std::string colValues;
  if (AColumnSpread) {
    for (pugi::xml_node c = ARow.child("w:tc"); c; c = c.next_sibling("w:tc")) {
      std::string text = OwnText(JoinedText(c));
      if (text.find("{%") == std::string::npos || StrUtils::FindText(text, ".column(") == std::string::npos) continue;
      colCell = c;
      std::string first;
      bool found = false;
      ForEachMarkerBody(text, [&](std::string_view body) {
        if (!found) first = std::string(body);
        found = true;
      });
      std::string name = Trim(std::string_view(first).substr(0, first.find('.')));
      if (TDataSet* ds = found ? FindCached(ADataSets, name) : nullptr) {
        position(ds);
        colValues = ResolveColumnProjectedValues(first, ds, AParamValues, mapOf(name));
      }
      break;
    }
  }

  std::vector<std::string> texts;
  CollectTextNodes(ARow, texts);
  const TMarkerSweep refs{false, true}, markers{false, false};
  for (std::string& text : texts) {
    if (text.find("{%") == std::string::npos) continue;
    TSegText t = TSegText::From(text, false);
    t.Sweep([&](std::string_view s, TSegText& out) {
      refs.Run(s, out, [&](std::string_view m, TSegText& o) {
        std::string v = ResolveValueRef(MatchBody(m, 3, false), ADataSets, AParamValues, AFieldAliasCache, true);
        o.AddInserted(CleanForXml(std::move(v)));
        return true;
      });
    });
    t.Sweep([&](std::string_view s, TSegText& out) {
      markers.Run(s, out, [&](std::string_view m, TSegText& o) {
        if (m.size() > 2 && m[2] == '=') return false;
        std::string body = MatchBody(m, 2, false);
        std::string name = DataSetNameOf(body);
        TDataSet* ds = FindCached(ADataSets, name);
        std::string v;
        if (HasExpandWord(body)) {
          // The driving marker shows its field, if it names one.
          std::string bare = StripKeywords(body);
          if (ds && bare.find('.') != std::string::npos) {
            position(ds);
            v = ResolveDataSetValue(bare, ds, AParamValues, nullptr, mapOf(name));
          }
        } else if (ds) {
          position(ds);
          v = ResolveDataSetValue(body, ds, AParamValues, nullptr, mapOf(name));
        } else if (AParamValues) {
          auto p = AParamValues->find(body);
          if (p != AParamValues->end()) v = p->second;
        }
        o.AddInserted(CleanForXml(std::move(v)));
        return true;
      });
    });
    text = t.JoinMarked();
  }
  WriteTextsBack(ARow, texts);
  drive->SetRecNo(FRowRecord);
  FRowSet = nullptr;

  if (!colCell || colValues.empty()) return;
  std::vector<std::string> values = ParseCsvValues(colValues);
  bool hasText = false;
  hasText = static_cast<bool>(colCell.select_node(".//w:r[w:t]").node());
  if (!hasText) return;
  pugi::xml_node last = colCell;
  for (size_t i = 1; i < values.size(); ++i) {
    pugi::xml_node copy = ARow.insert_copy_after(colCell, last);
    pugi::xml_node t = copy.select_node(".//w:r[w:t]").node().child("w:t");
    pugi::xml_node c = TextChild(t);
    if (!c) c = t.prepend_child(pugi::node_pcdata);
    std::string v;
    v.push_back(kInsStart);
    v += CleanForXml(values[i]);
    v.push_back(kInsEnd);
    c.set_value(v.c_str());
    last = copy;
  }
}

void TDocTemplateProcessor::ProcessDocxTableExpansion(std::string& AContent, TDataSetCache* ADataSets,
                                                      const TParamDict* AParamValues,
                                                      const TFieldAliasCache* AFieldAliasCache) {
  pugi::xml_document doc;
  pugi::xml_parse_result res = doc.load_buffer(AContent.data(), AContent.size(),
                                               pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration |
                                                   pugi::parse_doctype,
                                               pugi::encoding_utf8);
  if (!res) throw std::runtime_error(std::string("The main document part is not well-formed: ") + res.description());
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_doctype) throw std::runtime_error("The main document part carries a DTD");
  pugi::xml_node body = doc.document_element().child("w:body");
  if (!body) return;
  bool changed = false;
  for (pugi::xml_node tbl = body.child("w:tbl"); tbl; tbl = tbl.next_sibling("w:tbl")) {
    std::vector<pugi::xml_node> rows;
    for (pugi::xml_node tr = tbl.child("w:tr"); tr; tr = tr.next_sibling("w:tr")) rows.push_back(tr);
    for (pugi::xml_node row : rows) {
      std::string name = DetectExpansionMarker(row);
      TDataSet* ds = name.empty() ? nullptr : FindCached(ADataSets, name);
      if (!ds) continue;
      ds->First();
      size_t n = ds->RecordCount();
      if (n == 0) continue;
      changed = true;
      if (HasExpansionFlag(row)) {
        for (size_t k = n; k-- > 0;) FillRow(tbl.insert_copy_after(row, row), ADataSets, name, k, AParamValues,
                                             AFieldAliasCache, false);
        tbl.remove_child(row);
      } else {
        pugi::xml_node r = row;
        for (size_t k = 0; k < n && r; ++k, r = r.next_sibling("w:tr")) {
          WriteRowDebugLog(name, k, r);
          FillRow(r, ADataSets, name, k, AParamValues, AFieldAliasCache, true);
        }
      }
    }
  }
  if (!changed) return;
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  // The writer turned the delimiters of inserted text into character references; the
  // later steps read the raw delimiters.
  AContent = TSegText::From(out.str(), true).JoinMarked();
}

// ----------------------------------------------------------------- diagnostic logs

namespace {

// Rewrites "docx_debug.log" in the output folder (made when missing). A log that cannot
// be written is left out: it never fails a report.
void WriteDebugLog(const std::string& text) {
  try {
    std::string dir = GetAppPaths().OutputDir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream f(dir + "/docx_debug.log", std::ios::binary | std::ios::trunc);
    f.write(text.data(), std::streamsize(text.size()));
  } catch (...) {
  }
}

}  // namespace

void TDocTemplateProcessor::WriteDocxDebugLog(const std::string& AContent) {
  std::string log = "=== Process .docx ===\r\n";
  log += std::string("HasExpansionMarkers: ") + (HasExpansionMarkers(AContent) ? "TRUE" : "FALSE") + "\r\n";
  log += "Content length: " + StrUtils::IntToStr(int64_t(AContent.size())) + "\r\n";
  std::vector<std::string> bodies = ScanMarkerBodies(AContent, 10);
  for (size_t i = 0; i < bodies.size(); ++i)
    log += "  marker[" + StrUtils::IntToStr(int64_t(i)) + "]: " +
           std::string(StrUtils::Utf8TruncateBytes(bodies[i], 120)) + "\r\n";
  WriteDebugLog(log);
}

void TDocTemplateProcessor::WriteRowDebugLog(const std::string& ADsName, size_t ARowIdx, const pugi::xml_node& ARow) {
  std::string log = "=== FillExistingRow pre-scan ===\r\n";
  log += "ADsName: " + ADsName + "  ARowIdx: " + StrUtils::IntToStr(int64_t(ARowIdx)) + "\r\n";
  size_t count = 0;
  for (pugi::xml_node c = ARow.first_child(); c; c = c.next_sibling()) ++count;
  log += std::string("Row nodeName: ") + ARow.name() + "  childCount: " + StrUtils::IntToStr(int64_t(count)) + "\r\n";
  for (pugi::xml_node c = ARow.first_child(); c; c = c.next_sibling()) {
    log += std::string("  child: ") + c.name() + "\r\n";
    if (std::strcmp(c.name(), "w:tc") != 0) continue;
    log += "    text: [" + std::string(StrUtils::Utf8TruncateBytes(OwnText(JoinedText(c)), 200)) + "]\r\n";
    for (pugi::xpath_node r : c.select_nodes(".//w:r"))
      for (pugi::xml_node t = r.node().child("w:t"); t; t = t.next_sibling("w:t")) {
        pugi::xml_node tc = TextChild(t);
        log += tc ? "      w:r > w:t: [" + OwnText(tc.value()) + "]\r\n" : std::string("      w:r > w:t: <nil firstChild>\r\n");
      }
  }
  WriteDebugLog(log);
}

// ----------------------------------------------------------------- files

void TDocTemplateProcessor::LoadTxtFile(const std::string& AFile) {
  FContent = NormalizeLines(DecodeTextFile(FileUtils::ReadFile(AFile)));
}

void TDocTemplateProcessor::SaveTxtFile(const std::string& AFile) const {
  FileUtils::WriteFileAtomic(AFile, NormalizeLines(FContent));
}

void TDocTemplateProcessor::LoadDocxFile(const std::string& AFile) {
  FContent.clear();
  TZipReader zip = TZipReader::FromFile(AFile);
  std::optional<std::string> main = zip.Read(kMainPart);
  if (!main) throw EZipPackageError("The package has no main document part \"word/document.xml\"");
  std::string_view v(*main);
  if (v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
  FContent = NormalizeLines(v);
}

void TDocTemplateProcessor::SaveDocxFile(const std::string& AFile) const {
  TZipReader src = TZipReader::FromFile(FSourceFile);
  TZipWriter out;
  for (const std::string& name : src.Names()) {
    if (!name.empty() && name.back() == '/') continue;  // folders get no entries of their own
    if (name == kMainPart) out.Add(name, NormalizeLines(FContent));
    else out.Add(name, std::move(*src.Read(name)));
  }
  out.SaveToFile(AFile);
}

// ----------------------------------------------------------------- pipeline

bool TDocTemplateProcessor::Process(TDataSetCache* ADataSets, const TParamDict* AParamValues,
                                    const TFieldAliasCache* AFieldAliasCache, const TMarkerAliasMgr* AAliasMgr,
                                    TDataSetLoader ALoader) {
  FAliasCache = AFieldAliasCache;
  FLoader = std::move(ALoader);
  FLastError.clear();
  FContent.clear();
  std::error_code ec;
  if (!fs::is_regular_file(FSourceFile, ec)) return false;
  if (FKind == tkText) {
    LoadTxtFile(FSourceFile);
  } else if (FKind == tkDocx) {
    try {
      LoadDocxFile(FSourceFile);
      WriteDocxDebugLog(FContent);
      if (HasExpansionMarkers(FContent)) {
        std::string expanded = FContent;
        try {
          ProcessDocxTableExpansion(expanded, ADataSets, AParamValues, AFieldAliasCache);
          FContent = std::move(expanded);
        } catch (const std::exception&) {
          // The document is still filled, without expanded rows.
        }
      }
      FContent = NormalizeDocxMarkers(FContent);
    } catch (const std::exception& e) {
      FContent.clear();
      FLastError = e.what();
      return false;
    }
  } else {
    return false;
  }
  if (FContent.empty()) return false;

  if (AAliasMgr && AAliasMgr->Count() > 0)
    FContent = IsDocx() ? ExpandAliases(FContent, *AAliasMgr) : AAliasMgr->ExpandText(FContent);
  FContent = ReplaceMarkers(FContent, ADataSets, AParamValues);
  if (IsDocx()) FContent = TSegText::From(FContent, false).Join();

  try {
    if (IsDocx()) SaveDocxFile(FOutputFile);
    else SaveTxtFile(FOutputFile);
  } catch (const std::exception& e) {
    FLastError = e.what();
    return false;
  }
  return true;
}
