// The .docx part steps on arbitrary text: preparation (CDATA, DTD), split-marker repair,
// table-row expansion and the three replacement passes, for a .docx and a text template.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Core/DataSetOps.h"
#include "Engine/DocTemplate.h"

namespace {
TDataSetCache Sample() {
  TDataSetCache cache;
  auto ds = std::make_unique<TDataSet>();
  ds->AddField("name");
  ds->AddField("amount");
  ds->AddField("p_chengshi");
  const char* rows[][3] = {{"A&B", "10", "北京"}, {"{%ds.name%}", "2.5", "${x}"}, {"</w:t>", "", "&amp;al&amp;"}};
  for (auto& r : rows) {
    ds->Append();
    for (int f = 0; f < 3; ++f) ds->SetText(f, r[f]);
  }
  cache["ds"] = std::move(ds);
  return cache;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  TDataSetCache cache = Sample();
  TFieldAliasCache aliases{{"ds", {{"城市", "p_chengshi"}, {"name", "name"}}}};
  TParamDict params{{"x", "1"}, {"y", "<b>"}};
  for (const char* file : {"t.docx", "t.txt"}) {
    TDocTemplateProcessor p(file, "");
    std::string content = s;
    try {
      content = TDocTemplateProcessor::PreparePart(content, "word/document.xml");
    } catch (const std::exception&) {  // a DTD is refused
    }
    try {
      if (TDocTemplateProcessor::HasExpansionMarkers(content))
        p.ProcessDocxTableExpansion(content, &cache, &params, &aliases);
    } catch (const std::exception&) {
    }
    content = TDocTemplateProcessor::NormalizeDocxMarkers(content);
    try {
      (void)p.ReplaceMarkers(content, &cache, &params);
    } catch (const std::exception&) {  // data-layer errors (a strict number reading) are fine
    }
  }
  return 0;
}
