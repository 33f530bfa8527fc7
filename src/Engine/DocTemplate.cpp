#include "Engine/DocTemplate.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "Base/StrUtils.h"
#include "Core/MarkerAliasMgr.h"
#include "Engine/DocSegText.h"

namespace fs = std::filesystem;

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

TDataSet* TDocTemplateProcessor::FindCached(TDataSetCache* ADataSets, const std::string& AName) {
  if (!ADataSets) return nullptr;
  auto it = ADataSets->find(AName);
  return it == ADataSets->end() ? nullptr : it->second.get();
}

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
  if (IsDocx()) FContent = Doc::TSegText::From(FContent, false).Join();

  try {
    if (IsDocx()) SaveDocxFile(FOutputFile);
    else SaveTxtFile(FOutputFile);
  } catch (const std::exception& e) {
    FLastError = e.what();
    return false;
  }
  return true;
}
