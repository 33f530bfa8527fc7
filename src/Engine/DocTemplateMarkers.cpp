// The three replacement passes (markers, value references, parameter references) and
// the document's calls of the chain evaluator.
#include "Engine/DocTemplate.h"

#include <exception>
#include <unordered_map>

#include "Base/StrUtils.h"
#include "Core/MarkerParser.h"
#include "Engine/DocMarkerText.h"
#include "Engine/DocSegText.h"
#include "Engine/DocXmlText.h"

using Doc::TSegText;
using StrUtils::Trim;
using StrUtils::TrimView;

namespace {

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

TChainHooks TDocTemplateProcessor::ChainHooks(TDataSetCache* ADataSets, const TParamDict* AParamValues,
                                              const TFieldAliasMap* AliasMap) {
  TChainHooks hooks;
  hooks.Params = AParamValues;
  hooks.AliasMap = AliasMap;
  if (ADataSets)
    hooks.EvaluateEmbedded = [this, ADataSets, AParamValues](const std::string& text) {
      return EvaluateEmbeddedMarker(text, ADataSets, AParamValues);
    };
  return hooks;
}

std::string TDocTemplateProcessor::ResolveDataSetValue(const std::string& Body, TDataSet* DS,
                                                       const TParamDict* AParamValues, TDataSetCache* ADataSets,
                                                       const TFieldAliasMap* AliasMap) {
  return EvaluateChain(DS, Body, TChainEvaluator::ceDocument, ChainHooks(ADataSets, AParamValues, AliasMap)).Value;
}

std::string TDocTemplateProcessor::EvaluateEmbeddedMarker(const std::string& InnerExpr, TDataSetCache* ADataSets,
                                                          const TParamDict* AParamValues) {
  TChainHooks hooks = ChainHooks(ADataSets, AParamValues, nullptr);
  hooks.DataSets = ADataSets;
  hooks.FieldAliases = FAliasCache;
  if (FLoader)
    hooks.Loader = [this](const std::string& name, const TParamDict* params) -> TDataSetPtr {
      try {
        return FLoader(name, params);
      } catch (const std::exception&) {
        return nullptr;  // connection and query errors leave the expression's own text
      }
    };
  return ::EvaluateEmbeddedMarker(InnerExpr, hooks).value_or(StripBraces(InnerExpr));
}

// A value reference: a field or chain of a cached set named before its first ".", else
// an expression. In a table row the row's set stands on the row's record and chains
// evaluate no embedded markers; at document level every set stands on its first record.
std::string TDocTemplateProcessor::ResolveValueRef(const std::string& ABody, TDataSetCache* ADataSets,
                                                   const TParamDict* AParamValues,
                                                   const TFieldAliasCache* AFieldAliasCache, bool AInRow) {
  size_t dot = ABody.find('.');
  std::string name = dot == std::string::npos ? std::string() : Trim(std::string_view(ABody).substr(0, dot));
  TDataSet* ds = dot == std::string::npos ? nullptr : FindCached(ADataSets, name);
  if (!ds) return TMarkerParser::ResolveValueExpression(ABody, AParamValues);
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
  auto put = [docx](std::string v) { return docx ? Doc::XmlEscape(v) : v; };

  // 1. Markers (value references are left for pass 2).
  {
    std::unordered_map<std::string, std::string> done;
    Doc::TMarkerSweep sweep{docx, false};
    t.Sweep([&](std::string_view text, TSegText& out) {
      sweep.Run(text, out, [&](std::string_view m, TSegText& o) {
        if (m.size() > 2 && m[2] == '=') return false;
        auto it = done.find(std::string(m));
        if (it == done.end()) {
          std::string body = Doc::MatchBody(m, 2, docx);
          std::string name = Doc::DataSetNameOf(body);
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
    Doc::TMarkerSweep sweep{docx, true};
    t.Sweep([&](std::string_view text, TSegText& out) {
      sweep.Run(text, out, [&](std::string_view m, TSegText& o) {
        auto it = done.find(std::string(m));
        if (it == done.end()) {
          std::string v = ResolveValueRef(Doc::MatchBody(m, 3, docx), ADataSets, AParamValues, FAliasCache, false);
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
  return docx ? t.JoinMarked() : t.Join();
}
