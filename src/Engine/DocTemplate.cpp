/*
 * Fills one template file with data and writes the result. The constructor picks the kind from the
 * source file's extension. Process resets the state of the last run, then for a text template
 * expands aliases, line expansions and markers over the whole content. For a .docx it reads the
 * main part and the other text parts from the zip and passes each through ProcessDocxPart before
 * saving. Failures in the checks and the save end in refuse, which clears the content and leaves
 * the reason in FLastError.
 */
#include "Engine/DocTemplate.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Base/ZipPackage.h"
#include "Core/MarkerAliasMgr.h"
#include "Engine/DocSegText.h"
#include "Engine/DocXmlText.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTextExts[] = {".txt", ".csv", ".log", ".ini", ".html", ".htm", ".json", ".xml"};
constexpr const char* kAborted = "aborted";

std::string DocumentMessage(const std::exception& e) {
  if (!dynamic_cast<const EPackageError*>(&e)) return e.what();
  // Only package errors are reworded; any other exception keeps its own text.
  return TDocTemplateProcessor::DocumentWording(e.what());
}

}  // namespace

std::string TDocTemplateProcessor::DocumentWording(std::string_view AMessage) {
  // Package messages speak of a workbook; for example, "Workbook is damaged" becomes "Document is
  // damaged".
  return StrUtils::ReplaceAll(StrUtils::ReplaceAll(AMessage, "workbook", "document"), "Workbook", "Document");
}

TDocTemplateProcessor::TDocTemplateProcessor(std::string ASrcFile, std::string AOutFile)
    : FSourceFile(std::move(ASrcFile)), FOutputFile(std::move(AOutFile)) {
  std::string ext = StrUtils::LowerCase(fs::path(FSourceFile).extension().string());
  // The kind is set only for listed text extensions and ".docx"; Process refuses any kind other
  // than text and .docx.
  if (std::find(std::begin(kTextExts), std::end(kTextExts), ext) != std::end(kTextExts)) FKind = tkText;
  else if (ext == ".docx") FKind = tkDocx;
  // A .csv file is also of the text kind; FCsv marks it apart.
  FCsv = ext == ".csv";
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

bool TDocTemplateProcessor::ProcessDocxPart(const std::string& AName, std::string& AText, TDataSetCache* ADataSets,
                                            const TParamDict* AParamValues,
                                            const TFieldAliasCache* AFieldAliasCache,
                                            const TMarkerAliasMgr* AAliasMgr) {
  // Only the main part is written to the debug log.
  if (AName == kMainPart) WriteDocxDebugLog(AText);
  Doc::TChunks chunks;
  if (HasExpansionMarkers(AText)) {
    try {
      ExpandTableRows(AText, ADataSets, AParamValues, AFieldAliasCache, chunks);
    } catch (const EDBCancelled&) {
      throw;
    } catch (const std::exception&) {
      chunks.clear();  // the part is still filled, without expanded rows
    }
    // An abort during row expansion stops the part before alias and marker work begins.
    if (Aborted()) return false;
  }
  // Without expansion, or after a failed one, the whole part is one chunk.
  if (chunks.empty()) chunks.push_back(std::move(AText));
  // Swapping with an empty string frees AText's buffer while the chunks hold the text; AText is
  // rebuilt from the chunks at the end.
  std::string().swap(AText);
  // Aliases are expanded before markers are replaced, and blank preservation runs last, on the
  // filled chunks.
  if (AAliasMgr && AAliasMgr->Count() > 0)
    Doc::TransformChunks(chunks, [&](const std::string& c) { return ExpandAliases(c, *AAliasMgr); });
  ReplaceMarkersInChunks(chunks, ADataSets, AParamValues);
  Doc::TransformChunks(chunks, Doc::PreserveInsertedBlanks);
  AText = Doc::JoinChunks(chunks);
  return !Aborted();
}

bool TDocTemplateProcessor::Process(TDataSetCache* ADataSets, const TParamDict* AParamValues,
                                    const TFieldAliasCache* AFieldAliasCache, const TMarkerAliasMgr* AAliasMgr,
                                    TDataSetLoader ALoader) {
  // Results of an earlier run are cleared, so errors, warnings and content from it never carry
  // over.
  FAliasCache = AFieldAliasCache;
  FLoader = std::move(ALoader);
  FLastError.clear();
  FLastFault = nullptr;
  FLastErrno = 0;
  FWarnings.clear();
  FContent.clear();
  FPartTexts.clear();
  // Every false names its reason; what the guards below catch is the exception's text.
  auto refuse = [&](std::string AWhy) {
    FContent.clear();
    FPartTexts.clear();
    FLastError = std::move(AWhy);
    return false;
  };
  auto save = [&] {
    try {
      if (FKind == tkText) SaveTxtFile(FOutputFile);
      else SaveDocxFile(FOutputFile);
    } catch (const EFileError& e) {
      FLastErrno = e.Errno;  // a full disk, no permission: the caller words the reason
      return refuse(e.what());
    } catch (const std::exception& e) {
      return refuse(DocumentMessage(e));
    }
    return true;
  };
  std::error_code ec;
  // Refuses a missing path and anything that is not a regular file.
  if (!fs::is_regular_file(FSourceFile, ec)) return refuse("Template file not found: " + FSourceFile);

  if (FKind == tkText) {
    LoadTxtFile(FSourceFile);
    if (FContent.empty()) return refuse("The template holds no text: " + FSourceFile);
    // The text pipeline runs in a fixed order: aliases, then line expansion, then markers.
    if (AAliasMgr && AAliasMgr->Count() > 0) FContent = AAliasMgr->ExpandText(FContent);
    FContent = ExpandTextLines(FContent, ADataSets, AParamValues);
    FContent = ReplaceMarkers(FContent, ADataSets, AParamValues);
    if (Aborted()) return refuse(kAborted);
    return save();
  }
  if (FKind != tkDocx) return refuse("Not a text or .docx template: " + FSourceFile);

  // Loading: any error leaves nothing written and nothing raised.
  std::vector<std::pair<std::string, std::string>> parts;
  try {
    TZipReader zip = TZipReader::OpenFile(FSourceFile);
    // The main part goes in first, so parts.front() is always the main part.
    parts.emplace_back(kMainPart, PreparedMainPart(zip));
    for (const std::string& name : TextPartNames(zip))
      if (std::optional<std::string> raw = zip.Read(name)) parts.emplace_back(name, PreparePart(*raw, name));
  } catch (const std::exception& e) {
    // Keeps the exception itself for the caller, besides its text.
    FLastFault = std::current_exception();
    return refuse(DocumentMessage(e));
  }
  if (parts.front().second.empty()) return refuse("The template holds no text: " + FSourceFile);

  for (auto& [name, text] : parts) {
    // A copy taken before processing tells whether the part changed. The main part needs none,
    // because it always becomes FContent.
    const std::string loaded = name == kMainPart ? std::string() : text;
    if (!ProcessDocxPart(name, text, ADataSets, AParamValues, AFieldAliasCache, AAliasMgr)) return refuse(kAborted);
    if (name == kMainPart) FContent = std::move(text);
    else if (text != loaded) FPartTexts[name] = std::move(text);  // an untouched part keeps its bytes
  }
  return save();
}
