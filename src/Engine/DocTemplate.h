#pragma once
// TDocTemplateProcessor turns one document template into one report: a text template
// (".txt", ".csv", ".log", ".ini", ".json", ".xml", ".html", ".htm") read and written
// as text, or a .docx of which only "word/document.xml" is rewritten while every other
// part of the package is copied as it is.
//
// The pipeline of Process: load, (for a .docx) the table-row expansion, the repair of
// markers split across runs, alias expansion, then three replacement passes (markers,
// value references, parameter references), then save.
//
// Every replacement pass is one sweep over the text, and text put in by any step (a
// row value, a marker value) is never scanned again: a database value holding "{%",
// "${x}" or "&alias&" stays as it is. In a .docx a match never crosses a paragraph end,
// inserted text is XML-escaped and the document's own entities are kept.
//
// One processor serves one Process call on the run's worker thread. The data-set cache
// and the field alias cache belong to the run; chains move the cached sets' cursors and
// SORTBY/FIRSTN/MAXN without FILTER change the cached sets in place.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Core/GenericTypes.h"
#include "Database/DataSet.h"

class TMarkerAliasMgr;
namespace pugi { class xml_node; }

// Data-set name (exact) to the run's in-memory copy of it.
using TDataSetCache = std::map<std::string, TDataSetPtr>;
// Column name as the SQL returned it to the field name in the cached copy.
using TFieldAliasMap = std::map<std::string, std::string>;
// Data-set name to its column map.
using TFieldAliasCache = std::map<std::string, TFieldAliasMap>;
// Loads a data set named inside an embedded marker that the run has not cached (the
// run fills it from the data-set and data-source managers). Returns null when there is
// no such data set or it cannot be queried; may throw, which counts the same.
using TDataSetLoader = std::function<TDataSetPtr(const std::string& name, const TParamDict* params)>;

// "S" trimmed, less one pair of matching outer double or single quotes.
std::string StripQuotes(std::string_view S);
// "S" trimmed; "{%" body "%}" gives the body trimmed, less one leading "=".
std::string StripBraces(std::string_view S);

// The field of the current record named FieldName (through the alias map when given,
// else directly, each exact first then ignoring case); empty text when none.
std::string GetFieldValue(TDataSet* DS, std::string_view FieldName, const TFieldAliasMap* AliasMap);
std::string ApplyValueToDataSet(TDataSet* DS, std::string_view Key, bool UseSecondColAsKey,
                                const TFieldAliasMap* AliasMap);
// A new set of the listed fields (indexes or names), or null when nothing is selected
// (the caller keeps DS).
TDataSetPtr ApplyColumn(TDataSet* DS, std::string_view ColumnSpec, const TFieldAliasMap* AliasMap = nullptr);
// A copy whose first field of the first record is rounded to Digits decimals; null when
// DS is missing or has no records or fields.
TDataSetPtr ApplyTrimRound(TDataSet* DS, int Digits);

class TDocTemplateProcessor {
 public:
  // The working text with the ranges that steps put in, which no later step scans.
  struct TSegText;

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
  std::string ResolveDataSetValue(const std::string& Body, TDataSet* DS, const TParamDict* AParamValues,
                                  TDataSetCache* ADataSets, const TFieldAliasMap* AliasMap);
  std::string EvaluateEmbeddedMarker(const std::string& InnerExpr, TDataSetCache* ADataSets,
                                     const TParamDict* AParamValues);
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
  const TFieldAliasMap* AliasMapOf(const std::string& ADsName) const;
  TDataSet* FindCached(TDataSetCache* ADataSets, const std::string& AName) const;
  std::string FieldNameFor(TDataSet* DS, std::string_view AName, const TFieldAliasMap* AliasMap) const;
  std::string MapFilterFields(TDataSet* DS, const std::string& AFilter, const TFieldAliasMap* AliasMap) const;
  std::string MapFieldList(TDataSet* DS, const std::string& AList, const TFieldAliasMap* AliasMap) const;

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
