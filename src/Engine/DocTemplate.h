#pragma once
// TDocTemplateProcessor turns one document template into one report: a text template
// (".txt", ".csv", ".log", ".ini", ".json", ".xml", ".html", ".htm") read and written
// as text, or a .docx of which only "word/document.xml" is rewritten while every other
// part of the package is copied as it is.
//
// The pipeline of Process: load, (for a .docx) the table-row expansion, the repair of
// markers split across runs, alias expansion, then three replacement passes (markers,
// value references, parameter references), then save. Chains are evaluated by
// EvaluateChain (Core/ChainEval.h) in its document reading.
//
// Every replacement pass is one sweep over the text, and text put in by any step (a
// row value, a marker value) is never scanned again: a database value holding "{%",
// "${x}" or "&alias&" stays as it is. In a .docx a match never crosses a paragraph end,
// inserted text is XML-escaped and the document's own entities are kept.
//
// One processor serves one Process call on the run's worker thread. The data-set cache
// and the field alias cache belong to the run; chains move the cached sets' cursors and
// SORTBY/FIRSTN/MAXN without FILTER change the cached sets in place. A data set that an
// embedded chain names and the loader loads joins the cache for the rest of the run.
//
// Sources: DocTemplate.cpp (pipeline), DocTemplateFiles.cpp (reading and writing),
// DocTemplateRepair.cpp (split markers), DocTemplateAliases.cpp, DocTemplateMarkers.cpp
// (replacement passes), DocTemplateRows.cpp (table rows), DocTemplateLog.cpp (diagnostic
// log); helpers in DocSegText, DocMarkerText, DocWordXml and DocXmlText.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Core/ChainEval.h"  // TDataSetCache, TFieldAliasMap, TFieldAliasCache, TDataSetLoader
#include "Core/GenericTypes.h"
#include "Database/DataSet.h"

class TMarkerAliasMgr;
namespace pugi { class xml_node; }

class TDocTemplateProcessor {
 public:
  // The kind of template (text, .docx or none) follows the source file's extension.
  TDocTemplateProcessor(std::string ASrcFile, std::string AOutFile);
  virtual ~TDocTemplateProcessor() = default;

  // True when the report file was written. On false, LastError says why (empty when
  // there was nothing to write: missing template, unknown extension, empty text).
  // Errors of alias expansion and marker replacement are raised.
  bool Process(TDataSetCache* ADataSets, const TParamDict* AParamValues,
               const TFieldAliasCache* AFieldAliasCache, const TMarkerAliasMgr* AAliasMgr,
               TDataSetLoader ALoader = {});
  const std::string& LastError() const { return FLastError; }
  const std::string& Content() const { return FContent; }

  // ----- files -----
  void LoadTxtFile(const std::string& AFile);
  void SaveTxtFile(const std::string& AFile) const;
  void LoadDocxFile(const std::string& AFile);
  // A copy of the template package with "word/document.xml" replaced by FContent.
  void SaveDocxFile(const std::string& AFile) const;

  // ----- split-marker repair -----
  static std::string NormalizeDocxMarkers(const std::string& AContent);

  // ----- marker resolution (values XML-escaped for a .docx, as they are for text) -----
  std::string ReplaceMarkers(const std::string& AContent, TDataSetCache* ADataSets,
                             const TParamDict* AParamValues);
  // The document reading of one marker body on DS. Without ADataSets, embedded chains
  // are not evaluated.
  std::string ResolveDataSetValue(const std::string& Body, TDataSet* DS, const TParamDict* AParamValues,
                                  TDataSetCache* ADataSets, const TFieldAliasMap* AliasMap);
  // A chain written inside an argument; the expression text itself when it names no
  // cached set and the loader gives none.
  std::string EvaluateEmbeddedMarker(const std::string& InnerExpr, TDataSetCache* ADataSets,
                                     const TParamDict* AParamValues);
  // The first record of the body's projected set (its COLUMN list) as one
  // comma-separated text; empty without COLUMN or records.
  std::string ResolveColumnProjectedValues(const std::string& Body, TDataSet* DS,
                                           const TParamDict* AParamValues, const TFieldAliasMap* AliasMap);

  // ----- table rows -----
  static bool HasExpansionMarkers(std::string_view AContent);
  // Expands the table rows of a .docx main part. Values put into rows are wrapped in
  // the private delimiters that the later steps read as "already inserted".
  void ProcessDocxTableExpansion(std::string& AContent, TDataSetCache* ADataSets,
                                 const TParamDict* AParamValues, const TFieldAliasCache* AFieldAliasCache);
  static std::string DetectExpansionMarker(const pugi::xml_node& ATableRow);
  static bool HasExpansionFlag(const pugi::xml_node& ATableRow);
  static void CollectTextNodes(const pugi::xml_node& ANode, std::vector<std::string>& AList);
  static void WriteTextsBack(pugi::xml_node ANode, std::vector<std::string> ATexts);

  // The markers of a text in scan order ("{%" up to the first "%}" after it; the scan
  // stops at the first "{%" without one): the bodies, untrimmed.
  static std::vector<std::string> ScanMarkerBodies(std::string_view AContent, size_t AMax = SIZE_MAX);

 private:
  enum TKind { tkNone, tkText, tkDocx };

  bool IsDocx() const { return FKind == tkDocx; }
  void WriteDocxDebugLog(const std::string& AContent);
  void WriteRowDebugLog(const std::string& ADsName, size_t ARowIdx, const pugi::xml_node& ARow);
  std::string ExpandAliases(const std::string& AText, const TMarkerAliasMgr& AAliasMgr) const;
  void FillRow(pugi::xml_node ARow, TDataSetCache* ADataSets, const std::string& ADsName, size_t ARowIdx,
               const TParamDict* AParamValues, const TFieldAliasCache* AFieldAliasCache,
               bool AColumnSpread);
  std::string ResolveValueRef(const std::string& ABody, TDataSetCache* ADataSets, const TParamDict* AParamValues,
                              const TFieldAliasCache* AFieldAliasCache, bool AInRow);
  // What the chain evaluator gets from this run; without ADataSets no embedded chain.
  TChainHooks ChainHooks(TDataSetCache* ADataSets, const TParamDict* AParamValues,
                         const TFieldAliasMap* AliasMap);
  const TFieldAliasMap* AliasMapOf(const std::string& ADsName) const;
  static TDataSet* FindCached(TDataSetCache* ADataSets, const std::string& AName);

  std::string FSourceFile;
  std::string FOutputFile;
  std::string FContent;
  std::string FLastError;
  TKind FKind = tkNone;
  const TFieldAliasCache* FAliasCache = nullptr;
  TDataSetLoader FLoader;
  // The driving set of the row being filled and its record: markers of the row read
  // that record whatever a chain did to the cursor.
  TDataSet* FRowSet = nullptr;
  size_t FRowRecord = 0;
};
