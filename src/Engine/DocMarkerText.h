#pragma once
// How the document processor finds markers in its working text: the match of one
// replacement sweep, the body of a match, the data-set name of a body and its expand
// word.
#include <algorithm>
#include <string>
#include <string_view>

#include "Base/StrUtils.h"
#include "Engine/DocSegText.h"
#include "Engine/DocXmlText.h"

namespace Doc {

constexpr std::string_view kParaEnd = "</w:p>";

// The data-set name of a marker body: cut before the first ".", then before the first
// blank, then before the first "(", trimmed after each cut.
std::string DataSetNameOf(std::string_view body);

// A word of the body between blanks is a keyword that makes one row per record ("v",
// "vfill"): the marker drives a cloned table row.
bool HasExpandWord(std::string_view body);

// The body of a marker match (group 1 of "\{%=?\s*([\s\S]+?)\s*%\}"), trimmed, with the
// document's entities decoded in a .docx.
std::string MatchBody(std::string_view match, size_t openLen, bool docx);

// A value as one CSV field: enclosed in double quotes, its double quotes doubled, when
// it holds a comma, a double quote, CR or LF, or also (ABlanks) a blank or another
// control character or nothing at all.
void AppendCsvField(std::string& AOut, std::string_view AValue, bool ABlanks);

// The marker matches of one text: "{%" (or "{%=" for value references) up to the first
// "%}" that leaves a body of at least one character; in a .docx none crosses a paragraph
// end or holds a tag. For each match, handle(match, out) returns whether it replaced it;
// Tags, when given, is fed the text read so far, so the handler can tell a match inside
// a tag (an attribute value).
struct TMarkerSweep {
  bool Docx;
  bool ValueRefs;  // "{%=" matches only
  TTagState* Tags = nullptr;
  template <class F>
  void Run(std::string_view v, TSegText& out, F&& handle) const {
    std::string_view open = ValueRefs ? "{%=" : "{%";
    TForwardFind opens(v, open), closes(v, "%}"), paras(v, kParaEnd), tags(v, "<");
    size_t i = 0, from = 0, fed = 0;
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
      if (Tags) {
        Tags->Feed(v.substr(fed, b - fed));
        fed = b;
      }
      out.AddLiteral(v.substr(i, b - i));
      if (!handle(v.substr(b, e - b), out)) out.AddLiteral(v.substr(b, e - b));
      i = from = e;
    }
    if (Tags) Tags->Feed(v.substr(fed));
    out.AddLiteral(v.substr(i));
  }
};

// The markers of one text ("\{%\s*([\s\S]+?)\s*%\}"), bodies trimmed; value references
// are those whose body starts with "=".
template <class F>
void ForEachMarkerBody(std::string_view text, F&& fn) {
  for (size_t from = 0;;) {
    size_t b = text.find("{%", from);
    if (b == std::string_view::npos) return;
    size_t e = text.find("%}", b + 3);
    if (e == std::string_view::npos) return;
    fn(StrUtils::TrimView(text.substr(b + 2, e - b - 2)));
    from = e + 2;
  }
}

}  // namespace Doc
