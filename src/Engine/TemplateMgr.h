#pragma once
// The template library: the files of the folder "templates", listed, imported, renamed
// and removed, and the marker scan that reads a template's markers (text templates and
// .docx documents as text, workbooks cell by cell through the Excel engine).
//
// Ids are not stable: every listing numbers the listed files 1..n in folder order, so
// an id is valid only until the next listing, and markers stored by a scan are lost
// with it.
//
// Threading. The scan runs on worker threads and stores into the dictionary while the
// UI thread lists, renames and removes. FLock guards the dictionary and is never held
// while a file or the folder is read, so every operation behaves as if it ran alone.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Errors.h"
#include "Core/GenericTypes.h"

class TMarkerAliasMgr;
class TZipReader;

// Extensions (lower case) of the templates that are read and filled as plain text: the
// marker scan reads them as text and the report run hands them to the document
// processor. Only ".txt" of them is listed.
inline constexpr std::array<std::string_view, 8> TextTemplateExtensions = {
    ".txt", ".csv", ".log", ".ini", ".json", ".xml", ".html", ".htm"};

// One file of a batch import: where it came from and, unless it failed, the record the
// listing after the batch gave it.
struct TTemplateImport {
  std::string SourcePath;
  TTemplateInfo Info;
  std::exception_ptr Failure;  // what ImportTemplate would have raised for this file
};

class TTemplateMgr {
 public:
  // ADir: the templates folder; by default "templates" beside the executable. It is
  // made when missing, then listed.
  explicit TTemplateMgr(std::string ADir = "");
  TTemplateMgr(const TTemplateMgr&) = delete;
  TTemplateMgr& operator=(const TTemplateMgr&) = delete;

  // The folder, without a trailing separator; made when missing.
  std::string GetTemplateDir() const;

  // Lists the folder again: the regular files with a listed extension (".xlsx",
  // ".docx", ".txt" in any case), numbered 1..n by name (ASCII case folded, then the
  // file name), so that the folder's own order never shows. A file whose name the
  // library would refuse is listed with its NameWarning.
  void ScanDirectory();
  // The largest listed id + 1 (1 when nothing is listed).
  int32_t NextID() const;
  // Both list the folder first.
  std::vector<TTemplateInfo> GetAll();
  bool Get(int32_t AID, TTemplateInfo& AInfo);
  // The record as the last listing and the scans since left it, without listing.
  bool GetListed(int32_t AID, TTemplateInfo& AInfo) const;

  // Copies the file into the folder under its own name (trimmed as Rename trims it),
  // replacing a file of that name by FileNameKey under that file's spelling (a failed
  // copy keeps the old file), and lists the folder. A missing source gives a record
  // with id 0; a copy error is raised, naming the file. A file that is no template
  // (CheckTemplateFile), or whose name a template may not have (see Rename), raises
  // ETemplateRefused and is not copied. Templates of one name and other kinds
  // ("sales.txt", "sales.docx") live side by side. The result's id is the one the
  // listing gave the file (NextID for an extension that is not listed).
  TTemplateInfo ImportTemplate(const std::string& ASourcePath);
  // Many files at once, each as ImportTemplate takes it (the same checks, the same
  // copy), with the folder listed once at the end and the copies made durable together:
  // the time grows with the files, not with their square. A file that fails is
  // reported in its entry and the others still come in; a later file of the same name
  // (by FileNameKey) replaces an earlier one. AMoveSources: the files are the caller's
  // own copies, moved in (not copied) where they lie on the folder's file system.
  std::vector<TTemplateImport> ImportTemplates(const std::vector<std::string>& ASourcePaths, bool AMoveSources = false);
  // For each of ASourcePaths, the file of the folder that importing it would replace,
  // as the folder spells it (by FileNameKey: "Orders.TXT" replaces "orders.txt"); empty
  // when it replaces none, is the folder's own file or has a name the import refuses.
  // So the user can be asked first. Files of the batch itself are not counted.
  std::vector<std::string> FilesReplacedBy(const std::vector<std::string>& ASourcePaths) const;
  // False for an unknown id, and when the path still exists after the delete (the
  // record is then kept).
  bool Remove(int32_t AID);
  // The name trimmed (NameText::Trim: Unicode blanks and invisible characters) + the
  // old extension, in the folder. False for an unknown id, a name blank after
  // trimming, "." and "..", a file name that is taken (NameTakenBy; never replaced,
  // even in a race) or a refused rename. A name that is not UTF-8 text, holds "/",
  // "\", a control character, a line separator, a text direction control or a
  // noncharacter, or is longer than MaxNameBytes raises ETemplateRefused with the
  // reason, and so does a file name that reads the same as another file's of the
  // folder without being it (trNameReadsAs: an invisible character inside, another
  // blank, another Unicode form). Import and backup import refuse the same names (a
  // blank one raising).
  bool Rename(int32_t AID, const std::string& ANewName);
  // The file of the folder, other than AOwnFileName, whose name is the file name
  // AName (trimmed) with AOwnFileName's extension would have, by FileNameKey; empty
  // when there is none. Only file names clash: "sales" is free for "sales.docx"
  // beside "sales.txt".
  std::string NameTakenBy(const std::string& AName, const std::string& AOwnFileName);
  // The most bytes of UTF-8 a template's name (without its extension) may have, so
  // that the report's file name and the temporary names beside it fit the file system.
  static constexpr size_t MaxNameBytes = 200;
  // The file name an import gives a file named AFileName: its name trimmed as Rename
  // trims it, then its extension. Raises ETemplateRefused for a name Rename refuses.
  static std::string ImportName(const std::string& AFileName);
  // A refusal in the window's language.
  static std::string FaultText(const ETemplateRefused& AError);
  // Why the template file AFileName could not be read, in the window's language: a
  // refusal, a package that is none or is damaged (which part), a file the system
  // would not give; any other error's own text.
  static std::string ReadFaultText(const std::exception& AError, const std::string& AFileName);
  // The same for a template file that is gone, or AError's text when it is there.
  static std::string MissingOrFaultText(const std::string& AFilePath, const std::string& AFileName,
                                        const std::string& AError);
  // The name a report file takes from a template named AName: AName itself, or for a
  // name the library would refuse (put into the folder by hand) one with "_" for every
  // byte and character a name may not hold, cut to MaxNameBytes.
  static std::string ReportName(const std::string& AName);

  // Whether AData, the bytes of a file named AFileName, is a template of the kind its
  // extension names: raises ETemplateRefused for a legacy ".xls" workbook, an ".xlsx"
  // that is no workbook package and a ".docx" that is no document package (an empty
  // one included). Any other extension is taken as text, which may be empty. Any thread.
  static void CheckTemplateFile(const std::string& AFileName, const std::string& AData);
  // The same check of the file at APath, which is never read whole (a package only as
  // far as its directory). A file that is gone raises EFileError naming it.
  static void CheckTemplateFileAt(const std::string& AFileName, const std::string& APath);
  // An ".xlsx" at APath read as a run reads its cells: one the reader refuses (a damaged
  // or encrypted sheet, one past its limits) raises ETemplateRefused with the reader's
  // reason, worded. Other files pass.
  static void CheckWorkbookReads(const std::string& AFileName, const std::string& APath);

  // The file's text (a byte-order mark selects UTF-8 or UTF-16), the lines joined
  // with CR LF after each. Read errors are raised.
  static std::string LoadTextContent(const std::string& AFilePath);
  // The text parts of a .docx, read in memory: "word/document.xml" and every header,
  // footer, footnote and endnote part its relationships name, each read as the report
  // run reads it (TDocTemplateProcessor::PreparePart: CDATA made text, split markers
  // joined). A package that cannot be read, has no main part or carries a DTD raises.
  static std::string LoadDocxContent(const std::string& AFilePath);
  // Joins markers that Word split across XML tags (entities stay encoded): the same
  // repair the report run makes, so scan and run see the same markers.
  static std::string NormalizeDocxMarkers(const std::string& AContent);

  // The markers of a template text, once per name: markers, value references and
  // "${name}" references, after alias expansion and with XML tags removed.
  static void ScanTextMarkers(TTemplateInfo& AInfo, const std::string& AContent, const TMarkerAliasMgr* AAliasMgr);
  // Fills AInfo.Markers from its file and stores the record, while the dictionary's
  // entry of AInfo.ID still names AInfo.FilePath. A missing file or a workbook that
  // cannot be opened gives no markers and stores nothing; text and .docx read errors
  // are raised. AAbort, when given, is looked at between reading and scanning and every
  // 1024 cells; once it is set the scan stops, storing nothing. Any thread.
  void ScanMarkers(TTemplateInfo& AInfo, const TMarkerAliasMgr* AAliasMgr,
                   const std::atomic<bool>* AAbort = nullptr);

  // The extension of a file name or path from the name's last ".", lower-cased ("" without one).
  static std::string LowerExt(std::string_view AFileName);
  static bool IsTextTemplate(std::string_view AFileName);
  // A file name the library lists (".xlsx", ".docx", ".txt" in any case).
  static bool IsListedFileName(std::string_view AFileName);
  // What an office program leaves beside a document it has open ("~$regional.xlsx",
  // ".~lock.regional.xlsx#"): never listed, whatever its extension.
  static bool IsOfficeLockFile(std::string_view AFileName);
  // How the library compares file names: two names with one key are one template (NFC
  // normalised and case folded, NameText::Key; ASCII case only for a name that is no
  // UTF-8). An import over a file of the same key replaces that file, which keeps
  // its own spelling.
  static std::string FileNameKey(std::string_view AFileName);

 private:
  using TTemplateMap = std::map<int32_t, TTemplateInfo>;
  // Reads the folder into a new dictionary (no lock held).
  TTemplateMap ListFolder() const;
  // Lists the folder and makes the result the dictionary; returns what was listed.
  TTemplateMap Relist();
  // False when the file cannot be opened as a workbook, or on an abort.
  static bool ScanWorkbookMarkers(TTemplateInfo& AInfo, const TMarkerAliasMgr* AAliasMgr,
                                  const std::atomic<bool>* AAbort);
  static int32_t NextIDOf(const TTemplateMap& AMap);
  // The two template checks in one: AEmpty tells that the file has no bytes,
  // AOpenPackage opens it as a zip package.
  static void CheckTemplateKind(const std::string& AFileName, bool AEmpty,
                                const std::function<TZipReader()>& AOpenPackage);
  // The names in the folder, exact, by key and by how they read, as an import picks
  // its target.
  struct TFolderNames;
  // The folder's file names, AExcept left out.
  TFolderNames FolderNames(const std::string& AExcept = "") const;
  // One file of an import: checked, then copied under a temporary name beside the file
  // it is to replace (ASync: synced to disk at once), or with AMove, where it can be,
  // left to be renamed over it. Returns the target and the file to rename over it (empty
  // for the folder's own file, which is left as it is).
  std::pair<std::string, std::string> StageImport(const std::string& ASourcePath, TFolderNames& ANames, bool ASync,
                                                  bool AMove) const;

  std::string FDir;
  mutable std::mutex FLock;
  TTemplateMap FTemplates;
};
