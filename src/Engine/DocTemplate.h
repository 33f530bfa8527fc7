#pragma once
// TDocTemplateProcessor turns one document template into one report: a text template
// (".txt", ".csv", ".log", ".ini", ".json", ".xml", ".html", ".htm") read and written
// as text, or a .docx of which the text parts are rewritten ("word/document.xml", then
// every header, footer, footnote and endnote part its relationships name, in their
// order) while every other part of the package is copied byte for byte.
//
// The pipeline of Process, for each text part: load, the repair of markers split
// across runs (the whole part, tables and text boxes included), (for a .docx) the
// table-row expansion, alias expansion, then three replacement passes (markers, value
// references, parameter references), then save. Chains are evaluated by EvaluateChain
// (Core/ChainEval.h) in its document reading. In a ".csv" template a value holding a
// comma, a double quote, CR or LF goes in as a quoted CSV field.
//
// Memory: the expanded rows are written once, into pieces (Doc::TChunks) that each
// pass rewrites one at a time, so a large report is held about once. The report is
// written under a temporary name and renamed into place after the last check of
// AbortFlag: an aborted run leaves no file.
//
// Every replacement pass is one sweep over the text, and text put in by any step (a
// row value, a marker value) is never scanned again: a database value holding "{%",
// "${x}" or "&alias&" stays as it is. In a .docx a match never crosses a paragraph end,
// inserted text is XML-escaped and the document's own entities are kept.
//
// One processor serves one Process call on the run's worker thread. The data-set cache
// and the field alias cache belong to the run; the processor moves the cached sets'
// cursors (a table row's markers read its record), and chains only read the sets. A data
// set that an embedded chain names and the loader loads joins the cache for the rest of
// the run.
//
// Sources: DocTemplate.cpp (pipeline), DocTemplateFiles.cpp (reading and writing),
// DocTemplateRepair.cpp (split markers), DocTemplateAliases.cpp, DocTemplateMarkers.cpp
// (replacement passes), DocTemplateRows.cpp (table rows), DocTemplateLines.cpp (text
// lines of records), DocTemplateLog.cpp (diagnostic log); helpers in DocSegText, DocMarkerText, DocWordXml and DocXmlText.
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Core/ChainEval.h"  // TDataSetCache, TFieldAliasMap, TFieldAliasCache, TDataSetLoader
#include "Core/GenericTypes.h"
#include "Database/DataSet.h"
#include "Engine/DocSegText.h"  // Doc::TChunks

class TMarkerAliasMgr;
class TZipReader;
namespace pugi { class xml_node; }

// The main part of a .docx package.
inline constexpr const char* kMainPart = "word/document.xml";

class TDocTemplateProcessor {
 public:
  // The kind of template (text, .docx or none) follows the source file's extension.
  TDocTemplateProcessor(std::string ASrcFile, std::string AOutFile);
  virtual ~TDocTemplateProcessor() = default;

  // True when the report file was written. On false, LastError says why: a missing
  // template, an unknown extension, no text, a package or file error (worded for a
  // document), "aborted" after an abort. Errors of alias expansion and marker
  // replacement are raised.
  bool Process(TDataSetCache* ADataSets, const TParamDict* AParamValues,
               const TFieldAliasCache* AFieldAliasCache, const TMarkerAliasMgr* AAliasMgr,
               TDataSetLoader ALoader = {});
  const std::string& LastError() const { return FLastError; }
  // The template's own fault behind a false, when it was one (a package that is none,
  // a part malformed or missing, a file that cannot be read), for the window to word
  // (TTemplateMgr::ReadFaultText); null otherwise.
  const std::exception_ptr& LastFault() const { return FLastFault; }
  // The system's reason (errno) when the report file could not be written; 0 otherwise.
  int LastErrno() const { return FLastErrno; }
  // What the user should know although the report was written: markers left empty
  // because a step of their chain is no operation. Each text once.
  const std::vector<std::string>& Warnings() const { return FWarnings; }
  // The main text after Process (a .docx main part moves into the package when saved).
  const std::string& Content() const { return FContent; }

  // The run's abort flag, owned by the caller: row expansion stops when it is set, and
  // nothing is written after it was set.
  std::atomic<bool>* AbortFlag = nullptr;

  // ----- files -----
  void LoadTxtFile(const std::string& AFile);
  // Both saves write nothing and raise EReportError "aborted" when the abort flag is set.
  void SaveTxtFile(const std::string& AFile);
  // The main part into FContent, as PreparePart makes it.
  void LoadDocxFile(const std::string& AFile);
  // A copy of the template package with "word/document.xml" replaced by FContent and
  // each processed text part by its new text.
  void SaveDocxFile(const std::string& AFile);

  // Lines split at CR LF, LF or a lone CR, each followed by CR LF (the last one too).
  static std::string NormalizeLines(std::string_view AText);
  // The header, footer, footnote and endnote parts that the relationships of the main
  // part name, in relationship order, each once (external targets and targets outside
  // the package skipped).
  static std::vector<std::string> TextPartNames(TZipReader& AZip);
  // One .docx text part as every step reads it: byte-order mark dropped, lines ending
  // in CR LF, CDATA sections made text, split markers joined. A DTD raises EPackageError.
  static std::string PreparePart(std::string_view ARaw, const std::string& APartName);
  // The main part "word/document.xml" as PreparePart makes it; EPackageError when the
  // package has none.
  static std::string PreparedMainPart(TZipReader& AZip);

  // A message of the package layer, which speaks of workbooks, as it reads for a .docx.
  static std::string DocumentWording(std::string_view AMessage);

  // ----- split-marker repair (one pass; tags that would not pair up stay) -----
  static std::string NormalizeDocxMarkers(const std::string& AContent);

  // ----- marker resolution (values XML-escaped for a .docx, as they are for text) -----
  std::string ReplaceMarkers(const std::string& AContent, TDataSetCache* ADataSets,
                             const TParamDict* AParamValues);
  // The same passes over a part held in pieces.
  void ReplaceMarkersInChunks(Doc::TChunks& AChunks, TDataSetCache* ADataSets, const TParamDict* AParamValues);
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
  // Expands the table rows of a .docx text part. Values put into rows are wrapped in
  // the private delimiters that the later steps read as "already inserted". Text
  // outside the expanded rows stays byte for byte.
  void ProcessDocxTableExpansion(std::string& AContent, TDataSetCache* ADataSets,
                                 const TParamDict* AParamValues, const TFieldAliasCache* AFieldAliasCache);
  // The same, writing the part into pieces (the part itself as one piece when no row
  // expands). Raises for a part that is not well-formed.
  void ExpandTableRows(std::string_view APart, TDataSetCache* ADataSets, const TParamDict* AParamValues,
                       const TFieldAliasCache* AFieldAliasCache, Doc::TChunks& AOut);
  static std::string DetectExpansionMarker(const pugi::xml_node& ATableRow);
  // The body of the marker that DetectExpansionMarker takes the row's data set from;
  // empty text when there is none.
  static std::string DetectExpansionBody(const pugi::xml_node& ATableRow);
  static bool HasExpansionFlag(const pugi::xml_node& ATableRow);
  static void CollectTextNodes(const pugi::xml_node& ANode, std::vector<std::string>& AList);
  static void WriteTextsBack(pugi::xml_node ANode, std::vector<std::string> ATexts);

  // The markers of a text in scan order ("{%" up to the first "%}" after it; the scan
  // stops at the first "{%" without one): the bodies, untrimmed.
  static std::vector<std::string> ScanMarkerBodies(std::string_view AContent, size_t AMax = SIZE_MAX);

 private:
  // One driving marker of a table row (or a text line) and the records it repeats over.
  struct TRowDriver {
    std::string Body;  // without keywords
    std::string Name;
    TDataSet* Set = nullptr;
    std::vector<size_t> Records;
  };
  enum TKind { tkNone, tkText, tkDocx };

  bool IsDocx() const { return FKind == tkDocx; }
  bool IsCsv() const { return FCsv; }
  bool Aborted() const { return AbortFlag && AbortFlag->load(std::memory_order_relaxed); }
  // Runs the steps after loading over one .docx text part; false when aborted.
  bool ProcessDocxPart(const std::string& AName, std::string& AText, TDataSetCache* ADataSets,
                       const TParamDict* AParamValues, const TFieldAliasCache* AFieldAliasCache,
                       const TMarkerAliasMgr* AAliasMgr);
  void WriteDocxDebugLog(const std::string& AContent);
  void WriteRowDebugLog(const std::string& ADsName, size_t ARowIdx, const pugi::xml_node& ARow);
  std::string ExpandAliases(const std::string& AText, const TMarkerAliasMgr& AAliasMgr) const;
  // Fills row k of the drivers: each driving marker reads its own record k, every other
  // marker of a driving set that set's record of row k.
  void FillRow(pugi::xml_node ARow, TDataSetCache* ADataSets, const std::vector<TRowDriver>& ADrivers, size_t AK,
               const TParamDict* AParamValues, const TFieldAliasCache* AFieldAliasCache, bool AColumnSpread);
  std::string ResolveValueRef(const std::string& ABody, TDataSetCache* ADataSets, const TParamDict* AParamValues,
                              const TFieldAliasCache* AFieldAliasCache, bool AInRow);
  // What the chain evaluator gets from this run; without ADataSets no embedded chain.
  TChainHooks ChainHooks(TDataSetCache* ADataSets, const TParamDict* AParamValues,
                         const TFieldAliasMap* AliasMap);
  const TFieldAliasMap* AliasMapOf(const std::string& ADsName) const;
  static TDataSet* FindCached(TDataSetCache* ADataSets, const std::string& AName);
  // Adds a warning of the run once.
  void Warn(std::string AWarning);
  // The warnings of a chain's notes, for the marker of that body.
  void WarnNotes(const TChainResult& AResult, const std::string& ABody);

  std::string FSourceFile;
  std::string FOutputFile;
  std::string FContent;
  std::string FLastError;
  std::exception_ptr FLastFault;
  int FLastErrno = 0;
  std::vector<std::string> FWarnings;
  TKind FKind = tkNone;
  bool FCsv = false;
  // The processed text parts other than the main part, by package name.
  std::map<std::string, std::string> FPartTexts;
  const TFieldAliasCache* FAliasCache = nullptr;
  TDataSetLoader FLoader;
  // The drivers of a row whose own text (nested tables aside) is AText: its markers with
  // "v" or "vfill", else the one DetectExpansionBody names.
  std::vector<TRowDriver> RowDrivers(std::string_view AText, TDataSetCache* ADataSets,
                                     const TParamDict* AParamValues, const TFieldAliasCache* AFieldAliasCache);
  // The drivers of those marker bodies (keywords stripped), with their records.
  std::vector<TRowDriver> DriversOf(std::vector<std::string> ABodies, TDataSetCache* ADataSets,
                                    const TParamDict* AParamValues, const TFieldAliasCache* AFieldAliasCache);
  // The number of rows the drivers make: the most records of any.
  static size_t RowCount(const std::vector<TRowDriver>& ADrivers);
  // Puts row k's records in place (FRowRecords) for the drivers' sets.
  void EnterRow(const std::vector<TRowDriver>& ADrivers, size_t AK);
  // The rows of tables nested in ARow's cells, expanded in place (innermost first).
  void ExpandNestedRows(pugi::xml_node ARow, TDataSetCache* ADataSets, const TParamDict* AParamValues,
                        const TFieldAliasCache* AFieldAliasCache);
  // The lines of a text template that hold a marker of many records, one per record.
  std::string ExpandTextLines(const std::string& AText, TDataSetCache* ADataSets, const TParamDict* AParamValues);

  // The row being filled: the record of row k of each driving set (nullopt past the end
  // of its driver's records). Markers of those sets read that record whatever their
  // chains or an earlier chain did; empty outside a row.
  std::map<const TDataSet*, std::optional<size_t>> FRowRecords;
  // A marker of the row's set that is not the row's driving one: when its own chain
  // leaves the row's record out, it gives what it gives outside the table.
  bool FRowElseOwn = true;
  // The drivers of the text line being written and its record number: a marker that is
  // one of them reads its own record.
  const std::vector<TRowDriver>* FLineDrivers = nullptr;
  size_t FLineRecord = 0;
  // A text template's pass leaves its inserted values marked (the lines of records,
  // which the whole text's passes then leave alone).
  bool FKeepMarks = false;
  // The narrowed views of the chains of the table being filled: each is made once per
  // table, not once per row.
  TChainHooks::TNarrowCache FNarrowed;
  // The chains of the document read once each, however often their markers are filled.
  TChainHooks::TParseCache FParsed;
  // The values of the text line being written that do not follow its record (the
  // markers of sets that drive none of its records): each is evaluated once per line.
  std::unordered_map<std::string, std::string> FLineValues;
  // The markers and value references of a text line, found once per line: while set, the
  // replacement passes note each one here and put a stand-in where its value goes, so
  // that each record's line is its values put into that one pattern.
  struct TLineSlot {
    bool Ref = false;  // a value reference ("{%=...%}"), else a marker
    std::string Body;
  };
  std::vector<TLineSlot>* FLineSlots = nullptr;
  // A marker's value as the replacement passes find it, and a value as a text template
  // (not a .docx) writes it.
  std::string MarkerValue(const std::string& ABody, TDataSetCache* ADataSets, const TParamDict* AParamValues);
  std::string TextValue(std::string AValue) const;
};
