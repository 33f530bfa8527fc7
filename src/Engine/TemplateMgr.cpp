#include "Engine/TemplateMgr.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>


#include "Base/AppPaths.h"
#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/NameText.h"
#include "Base/StrUtils.h"
#include "Base/ZipPackage.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/MarkerParser.h"
#include "Core/NameProblem.h"
#include "Core/RegexUtil.h"
#include "Core/Translator.h"
#include "Engine/DocTemplate.h"
#include "Engine/ExcelEngine.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kListedExtensions[] = {".xlsx", ".docx", ".txt"};


std::string NameWithoutExt(std::string_view AFileName) {
  size_t dot = AFileName.rfind('.');
  return std::string(dot == std::string_view::npos ? AFileName : AFileName.substr(0, dot));
}

// Every "<...>" of the text removed; a "<" without a closing ">" stays with the rest.
std::string RemoveTags(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t lt = s.find('<', i);
    size_t gt = lt == std::string_view::npos ? lt : s.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    r.append(s.substr(i, lt - i));
    i = gt + 1;
  }
  r.append(s.substr(std::min(i, s.size())));
  return r;
}

bool HasAliases(const TMarkerAliasMgr* AAliasMgr) { return AAliasMgr && AAliasMgr->Count() > 0; }

bool IsAliasNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A document part stores "&name&" as "&amp;name&amp;": such a reference to a known
// alias becomes its target; every other entity stays as it is. A name that is no alias
// keeps its text, and its second delimiter may open the next reference.
std::string ExpandDocxAliases(std::string AText, const TMarkerAliasMgr* AAliasMgr) {
  static constexpr std::string_view kAmp = "&amp;";
  if (!HasAliases(AAliasMgr)) return AText;
  std::string r;
  r.reserve(AText.size());
  size_t i = 0, from = 0;
  for (size_t b; (b = AText.find(kAmp, from)) != std::string::npos;) {
    size_t s = b + kAmp.size(), e = s;
    while (e < AText.size() && IsAliasNameChar(AText[e])) ++e;
    std::string target;
    if (e > s && AText.compare(e, kAmp.size(), kAmp) == 0) target = AAliasMgr->GetTarget(AText.substr(s, e - s));
    if (target.empty()) {
      from = b + 1;
      continue;
    }
    r.append(AText, i, b - i).append(target);
    i = from = e + kAmp.size();
  }
  return r.append(AText, i);
}

// A character a name must not hold: folder separators, control characters, line
// separators, and the marks, embeddings, overrides and isolates that make a name read
// otherwise than it is.
bool IsForbiddenNameChar(uint32_t c) {
  return c == '/' || c == '\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The first thing that makes AName (a template's name without its extension, trimmed)
// no name; nothing when it is one. The one rule of rename, import and backup import.
std::optional<ETemplateRefused> NameFault(const std::string& AName, const std::string& AFileName) {
  for (size_t i = 0; i < AName.size();) {
    const auto first = static_cast<unsigned char>(AName[i]);
    size_t len = 0;
    const uint32_t c = NameText::CodePointAt(AName, i, len);
    char code[16];
    if (len == 0) {
      std::snprintf(code, sizeof code, "0x%02X", unsigned(first));
      return ETemplateRefused(ETemplateRefused::trNameNotText, AFileName, code);
    }
    if (IsForbiddenNameChar(c) || NameText::IsNoncharacter(c)) {
      std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
      return ETemplateRefused(ETemplateRefused::trNameCharacter, AFileName,
                              c > 0x20 && c < 0x7F ? "\"" + std::string(1, char(c)) + "\"" : std::string(code));
    }
    i += len;
  }
  if (NameText::Trim(AName).empty() || AName == "." || AName == "..")
    return ETemplateRefused(ETemplateRefused::trNameBlank, AFileName);
  if (AName.size() > TTemplateMgr::MaxNameBytes)
    return ETemplateRefused(ETemplateRefused::trNameTooLong, AFileName, StrUtils::IntToStr(int64_t(AName.size())));
  return std::nullopt;
}

void CheckTemplateName(const std::string& AName, const std::string& AFileName) {
  if (std::optional<ETemplateRefused> fault = NameFault(AName, AFileName)) throw *fault;
}

}  // namespace

std::string TTemplateMgr::ImportName(const std::string& ASourceName) {
  const size_t dot = ASourceName.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : ASourceName.substr(dot);
  const std::string name = NameText::Trim(dot == std::string::npos ? ASourceName : ASourceName.substr(0, dot));
  CheckTemplateName(name, ASourceName);
  return name + ext;
}

namespace {

// Renames without ever replacing an existing file: the kernel's no-replace rename, or
// a hard link and an unlink where the file system lacks it.
bool RenameNoReplace(const std::string& AFrom, const std::string& ATo) {
  if (::renameat2(AT_FDCWD, AFrom.c_str(), AT_FDCWD, ATo.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(AFrom.c_str(), ATo.c_str()) != 0) return false;
  if (::unlink(AFrom.c_str()) != 0) {
    ::unlink(ATo.c_str());
    return false;
  }
  return true;
}

bool PathExists(const std::string& APath) {
  struct stat st;
  return ::lstat(APath.c_str(), &st) == 0;
}

}  // namespace

std::string TTemplateMgr::LowerExt(std::string_view AFileName) {
  size_t dot = AFileName.rfind('.');
  size_t slash = AFileName.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return StrUtils::LowerCase(AFileName.substr(dot));
}

bool TTemplateMgr::IsTextTemplate(std::string_view AFileName) {
  std::string ext = LowerExt(AFileName);
  return std::find(TextTemplateExtensions.begin(), TextTemplateExtensions.end(), ext) != TextTemplateExtensions.end();
}

bool TTemplateMgr::IsListedFileName(std::string_view AFileName) {
  std::string ext = LowerExt(AFileName);
  return std::find(std::begin(kListedExtensions), std::end(kListedExtensions), ext) != std::end(kListedExtensions);
}

bool TTemplateMgr::IsOfficeLockFile(std::string_view AFileName) {
  return StrUtils::StartsWith(AFileName, "~$") || StrUtils::StartsWith(AFileName, ".~lock.");
}

std::string TTemplateMgr::FileNameKey(std::string_view AFileName) {
  // A name that is no text (put in by hand) folds its ASCII letters only.
  return StrUtils::IsValidUtf8(AFileName) ? NameText::Key(AFileName) : StrUtils::LowerCase(AFileName);
}

TTemplateMgr::TTemplateMgr(std::string ADir)
    : FDir(ADir.empty() ? GetAppPaths().TemplatesDir() : std::move(ADir)) {
  while (FDir.size() > 1 && FDir.back() == '/') FDir.pop_back();
  ScanDirectory();
}

std::string TTemplateMgr::GetTemplateDir() const {
  std::error_code ec;
  if (!fs::is_directory(FDir, ec)) fs::create_directories(FDir, ec);
  return FDir;
}

TTemplateMgr::TTemplateMap TTemplateMgr::ListFolder() const {
  const std::string dir = GetTemplateDir();
  std::vector<std::pair<std::string, std::string>> files;  // folded name, file name
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string fileName = it->path().filename().string();
    std::error_code fec;
    if (!IsListedFileName(fileName) || IsOfficeLockFile(fileName) || !it->is_regular_file(fec)) continue;
    files.emplace_back(StrUtils::LowerCase(NameWithoutExt(fileName)), std::move(fileName));
  }
  std::sort(files.begin(), files.end());
  TTemplateMap map;
  for (auto& [folded, fileName] : files) {
    TTemplateInfo info;
    info.ID = NextIDOf(map);
    info.Name = NameWithoutExt(fileName);
    // A name put in by hand that the library would refuse is listed, with the reason.
    if (std::optional<ETemplateRefused> fault = NameFault(info.Name, fileName)) info.NameWarning = FaultText(*fault);
    info.FilePath = dir + "/" + fileName;
    info.FileName = std::move(fileName);
    map.emplace(info.ID, std::move(info));
  }
  return map;
}

TTemplateMgr::TTemplateMap TTemplateMgr::Relist() {
  TTemplateMap map = ListFolder();
  std::lock_guard<std::mutex> lock(FLock);
  FTemplates = map;
  return map;
}

void TTemplateMgr::ScanDirectory() { Relist(); }

int32_t TTemplateMgr::NextIDOf(const TTemplateMap& AMap) { return AMap.empty() ? 1 : AMap.rbegin()->first + 1; }

int32_t TTemplateMgr::NextID() const {
  std::lock_guard<std::mutex> lock(FLock);
  return NextIDOf(FTemplates);
}

std::vector<TTemplateInfo> TTemplateMgr::GetAll() {
  TTemplateMap map = Relist();
  std::vector<TTemplateInfo> r;
  r.reserve(map.size());
  for (auto& [id, info] : map) r.push_back(std::move(info));
  return r;
}

bool TTemplateMgr::Get(int32_t AID, TTemplateInfo& AInfo) {
  TTemplateMap map = Relist();
  auto it = map.find(AID);
  if (it == map.end()) {
    AInfo = TTemplateInfo{};
    return false;
  }
  AInfo = std::move(it->second);
  return true;
}

bool TTemplateMgr::GetListed(int32_t AID, TTemplateInfo& AInfo) const {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FTemplates.find(AID);
  AInfo = it == FTemplates.end() ? TTemplateInfo{} : it->second;
  return it != FTemplates.end();
}

struct TTemplateMgr::TFolderNames {
  std::unordered_set<std::string> Exact;
  std::unordered_map<std::string, std::string> ByKey;  // FileNameKey to a name on disk
  TNameLookAlikes LookAlikes{&TTemplateMgr::FileNameKey};  // case folded, as files are one
  void Add(std::string AName) {
    if (!Exact.insert(AName).second) return;
    ByKey.emplace(FileNameKey(AName), AName);
    LookAlikes.Add(AName);
  }
};

TTemplateMgr::TFolderNames TTemplateMgr::FolderNames(const std::string& AExcept) const {
  TFolderNames names;
  std::error_code ec;
  fs::directory_iterator it(GetTemplateDir(), ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (std::string name = it->path().filename().string(); name != AExcept) names.Add(std::move(name));
  return names;
}

std::pair<std::string, std::string> TTemplateMgr::StageImport(const std::string& ASourcePath, TFolderNames& ANames,
                                                              bool ASync, bool AMove) const {
  const std::string sourceName = fs::path(ASourcePath).filename().string();
  // A file of the same name by the library's comparison is replaced under its own
  // spelling, so that "Report.TXT" never becomes a second "report.txt". Names differ
  // only where file names do: "sales.txt" and "sales.docx" are two templates.
  std::string fileName = ImportName(sourceName);
  if (!ANames.Exact.count(fileName)) {
    if (auto it = ANames.ByKey.find(FileNameKey(fileName)); it != ANames.ByKey.end())
      fileName = it->second;
    else if (std::string holder = ANames.LookAlikes.ReadsAs(fileName); !holder.empty())
      // A second file that reads as one in the list ("a\u200Bb.txt" beside "ab.txt").
      throw ETemplateRefused(ETemplateRefused::trNameReadsAs, fileName, holder);
  }
  const std::string target = GetTemplateDir() + "/" + fileName;
  // Importing the folder's own file must not truncate it; anything else is copied to a
  // temporary name beside the target, so a failed copy keeps the old file.
  std::error_code ec;
  if (fs::equivalent(ASourcePath, target, ec)) return {target, std::string()};
  CheckTemplateFileAt(sourceName, ASourcePath);
  CheckWorkbookReads(sourceName, ASourcePath);
  // A file of the caller's on the folder's file system is renamed in as it is: no copy,
  // and nothing left to delete (which costs as much as the copy on many disks).
  std::string staged;
  struct stat from, to;
  if (AMove && ::stat(ASourcePath.c_str(), &from) == 0 && S_ISREG(from.st_mode) &&
      ::stat(GetTemplateDir().c_str(), &to) == 0 && from.st_dev == to.st_dev && ::chmod(ASourcePath.c_str(), 0644) == 0)
    staged = ASourcePath;
  else
    staged = FileUtils::StageFile(target, [&](int AFd) { return FileUtils::CopyFileInto(ASourcePath, AFd); }, 0644,
                                  ASync);
  ANames.Add(fileName);
  return {target, staged};
}

std::vector<std::string> TTemplateMgr::FilesReplacedBy(const std::vector<std::string>& ASourcePaths) const {
  const TFolderNames names = FolderNames();
  std::vector<std::string> replaced;
  for (const std::string& source : ASourcePaths) {
    std::string fileName;
    try {
      fileName = ImportName(fs::path(source).filename().string());
    } catch (const ETemplateRefused&) {
      replaced.emplace_back();  // refused when imported, naming why
      continue;
    }
    // The same key as StageImport picks its target by.
    if (!names.Exact.count(fileName)) {
      auto it = names.ByKey.find(FileNameKey(fileName));
      fileName = it == names.ByKey.end() ? std::string() : it->second;
    }
    std::error_code ec;
    if (!fileName.empty() && fs::equivalent(source, GetTemplateDir() + "/" + fileName, ec)) fileName.clear();
    replaced.push_back(std::move(fileName));
  }
  return replaced;
}

TTemplateInfo TTemplateMgr::ImportTemplate(const std::string& ASourcePath) {
  std::error_code ec;
  if (!fs::exists(ASourcePath, ec)) return TTemplateInfo{};
  std::vector<TTemplateImport> r = ImportTemplates({ASourcePath});
  if (r[0].Failure) std::rethrow_exception(r[0].Failure);
  return r[0].Info;
}

std::vector<TTemplateImport> TTemplateMgr::ImportTemplates(const std::vector<std::string>& ASourcePaths,
                                                           bool AMoveSources) {
  std::vector<TTemplateImport> results(ASourcePaths.size());
  std::vector<std::pair<std::string, std::string>> staged(ASourcePaths.size());  // target, staged copy
  // One listing for the whole batch: the names it checks against are kept up to date
  // as the files come in, so the time grows with the files, not with their square.
  TFolderNames names = FolderNames();
  // One file is synced as it is written; a batch is synced once, before any copy
  // replaces its target, which costs one flush instead of one per file.
  const bool one = ASourcePaths.size() == 1;
  bool anyStaged = false;
  for (size_t i = 0; i < ASourcePaths.size(); ++i) {
    results[i].SourcePath = ASourcePaths[i];
    try {
      staged[i] = StageImport(ASourcePaths[i], names, one, AMoveSources);
      anyStaged = anyStaged || !staged[i].second.empty();
    } catch (...) {
      results[i].Failure = std::current_exception();
    }
  }
  if (anyStaged && (!one || AMoveSources)) {
    try {
      FileUtils::SyncFileSystem(GetTemplateDir());
    } catch (...) {
      // Nothing replaced yet: every staged copy goes, each file failing with the cause.
      for (size_t i = 0; i < staged.size(); ++i)
        if (!results[i].Failure && !staged[i].second.empty()) {
          if (staged[i].second != ASourcePaths[i]) ::unlink(staged[i].second.c_str());
          results[i].Failure = std::current_exception();
        }
    }
  }
  for (size_t i = 0; i < staged.size(); ++i) {
    if (results[i].Failure || staged[i].second.empty()) continue;
    try {
      FileUtils::CommitStagedFile(staged[i].second, staged[i].first);
    } catch (...) {
      results[i].Failure = std::current_exception();
    }
  }
  const TTemplateMap map = Relist();
  std::unordered_map<std::string, int32_t> ids;
  for (const auto& [id, info] : map) ids.emplace(info.FileName, id);
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].Failure) continue;
    const std::string fileName = fs::path(staged[i].first).filename().string();
    auto it = ids.find(fileName);
    TTemplateInfo& info = results[i].Info;
    info.ID = it != ids.end() ? it->second : NextIDOf(map);
    info.Name = NameWithoutExt(fileName);
    info.FileName = fileName;
    info.FilePath = staged[i].first;
  }
  return results;
}

bool TTemplateMgr::Remove(int32_t AID) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FTemplates.find(AID);
    if (it == FTemplates.end()) return false;
    path = it->second.FilePath;
  }
  // unlink, not remove: a folder that took the file's name is never deleted.
  ::unlink(path.c_str());
  if (PathExists(path)) return false;
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FTemplates.find(AID);
  if (it != FTemplates.end() && it->second.FilePath == path) FTemplates.erase(it);
  return true;
}

bool TTemplateMgr::Rename(int32_t AID, const std::string& ANewName) {
  const std::string name = NameText::Trim(ANewName);
  if (name.empty() || name == "." || name == "..") return false;
  TTemplateInfo old;
  {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FTemplates.find(AID);
    if (it == FTemplates.end()) return false;
    old = it->second;
  }
  const size_t dot = old.FileName.rfind('.');
  const std::string newFileName = name + (dot == std::string::npos ? std::string() : old.FileName.substr(dot));
  CheckTemplateName(name, newFileName);
  if (!NameTakenBy(name, old.FileName).empty()) return false;
  if (std::string holder = FolderNames(old.FileName).LookAlikes.ReadsAs(newFileName); !holder.empty())
    throw ETemplateRefused(ETemplateRefused::trNameReadsAs, newFileName, holder);
  const std::string newPath = FDir + "/" + newFileName;
  if (!RenameNoReplace(old.FilePath, newPath)) return false;
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FTemplates.find(AID);
  if (it != FTemplates.end() && it->second.FilePath == old.FilePath) {
    it->second.Name = name;
    it->second.FileName = newFileName;
    it->second.FilePath = newPath;
    it->second.NameWarning.clear();
  }
  return true;
}

std::string TTemplateMgr::NameTakenBy(const std::string& AName, const std::string& AOwnFileName) {
  const size_t dot = AOwnFileName.rfind('.');
  const std::string key =
      FileNameKey(NameText::Trim(AName) + (dot == std::string::npos ? std::string() : AOwnFileName.substr(dot)));
  // Every file of the folder, listed or not: a rename never replaces one.
  std::error_code ec;
  fs::directory_iterator it(GetTemplateDir(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name != AOwnFileName && FileNameKey(name) == key) return name;
  }
  return "";
}

void TTemplateMgr::CheckTemplateKind(const std::string& AFileName, bool AEmpty,
                                     const std::function<TZipReader()>& AOpenPackage) {
  const std::string ext = LowerExt(AFileName);
  if (ext == ".xls") throw ETemplateRefused(ETemplateRefused::trLegacyWorkbook, AFileName);
  // A text template may be empty; a package never is.
  if (ext != ".xlsx" && ext != ".docx") return;
  if (AEmpty) throw ETemplateRefused(ETemplateRefused::trEmpty, AFileName);
  // The part each reader starts from: without it the reader has nothing to fill.
  const bool workbook = ext == ".xlsx";
  const char* const mainPart = workbook ? "xl/workbook.xml" : "word/document.xml";
  bool ok = false;
  try {
    ok = AOpenPackage().Has(mainPart);
  } catch (const EPackageError& e) {
    // A package that is one, but that the reader refuses (two entries of one name, an
    // unsafe name), is refused for what the reader says.
    if (e.Fault != EPackageError::pfNotPackage && e.Fault != EPackageError::pfNoMainPart)
      throw ETemplateRefused(ETemplateRefused::trUnreadable, AFileName, ReadFaultText(e, AFileName));
    ok = false;
  }
  if (!ok) throw ETemplateRefused(workbook ? ETemplateRefused::trNotWorkbook : ETemplateRefused::trNotDocument, AFileName);
}

void TTemplateMgr::CheckTemplateFile(const std::string& AFileName, const std::string& AData) {
  CheckTemplateKind(AFileName, AData.empty(), [&AData] { return TZipReader::FromBuffer(AData); });
}

void TTemplateMgr::CheckTemplateFileAt(const std::string& AFileName, const std::string& APath) {
  // Opened once, as a copy would read it: a folder or an unreadable file fails here as
  // it would there, naming the file.
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFileError("Cannot open file: " + APath + " (" + std::strerror(errno) + ")");
  struct stat st;
  const int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  ::close(fd);
  if (err) throw EFileError("Cannot read file: " + APath + " (" + std::strerror(err) + ")");
  CheckTemplateKind(AFileName, st.st_size == 0, [&APath] { return TZipReader::OpenFile(APath); });
}

void TTemplateMgr::CheckWorkbookReads(const std::string& AFileName, const std::string& APath) {
  if (LowerExt(AFileName) != ".xlsx") return;
  TExcelEngine engine;
  engine.ReadCarried = false;
  try {
    engine.SafeOpenWorkbook(APath);
  } catch (const ETemplateRefused&) {
    throw;
  } catch (const EFileError&) {
    throw;
  } catch (const std::exception& e) {
    throw ETemplateRefused(ETemplateRefused::trUnreadable, AFileName, ReadFaultText(e, AFileName));
  }
}

std::string TTemplateMgr::FaultText(const ETemplateRefused& AError) {
  // Names are shown as they are only where they are text without controls.
  const std::string file = StrUtils::ShowableText(AError.FileName);
  switch (AError.Reason) {
    case ETemplateRefused::trEmpty: return TF("template.fault.empty", {file});
    case ETemplateRefused::trLegacyWorkbook: return TF("template.fault.legacy", {file});
    case ETemplateRefused::trNotWorkbook: return TF("template.fault.notWorkbook", {file});
    case ETemplateRefused::trNotDocument: return TF("template.fault.notDocument", {file});
    // The name itself is not repeated: it may be what misleads.
    case ETemplateRefused::trNameNotText: return TF("template.fault.nameNotText", {AError.Holder});
    case ETemplateRefused::trNameCharacter: return TF("template.fault.nameCharacter", {AError.Holder});
    case ETemplateRefused::trNameBlank: return TF("template.fault.nameBlank", {file});
    case ETemplateRefused::trNameTooLong:
      return TF("template.fault.nameTooLong", {AError.Holder, int64_t(MaxNameBytes)});
    case ETemplateRefused::trNameReadsAs: return NameProblem(AError.FileName, {AError.Holder}, &FileNameKey);
    case ETemplateRefused::trUnreadable: return AError.Holder;
  }
  return AError.what();
}

std::string TTemplateMgr::ReadFaultText(const std::exception& AError, const std::string& AFileName) {
  if (const auto* refused = dynamic_cast<const ETemplateRefused*>(&AError)) return FaultText(*refused);
  const std::string file = StrUtils::ShowableText(AFileName);
  if (dynamic_cast<const EFileError*>(&AError)) return TF("template.fault.unreadable", {file});
  if (const auto* big = dynamic_cast<const ESpreadsheetError*>(&AError);
      big && big->Reason == ESpreadsheetError::srTooLarge) {
    // What is too large, as the reader says it.
    std::string_view what = big->what();
    if (StrUtils::StartsWith(what, "Workbook is too large: ")) what.remove_prefix(23);
    return big->Sheet.empty() ? TF("template.fault.workbookTooLarge", {file, std::string(what)})
                              : TF("template.fault.sheetTooLarge", {file, StrUtils::QuotedText(big->Sheet), std::string(what)});
  }
  const auto* package = dynamic_cast<const EPackageError*>(&AError);
  if (!package) return AError.what();
  const std::string part = StrUtils::QuotedText(package->Part), sheet = StrUtils::QuotedText(package->Sheet);
  switch (package->Fault) {
    case EPackageError::pfDamagedEntry:
      return sheet.empty() ? TF("template.fault.partDamaged", {file, part}) : TF("template.fault.sheetDamaged", {file, sheet});
    case EPackageError::pfTooCompressed:
      return sheet.empty() ? TF("template.fault.partTooCompressed", {file, part})
                           : TF("template.fault.sheetTooCompressed", {file, sheet});
    default: break;
  }
  switch (package->Fault) {
    case EPackageError::pfNotPackage:
    case EPackageError::pfNoMainPart:
      // As an import would refuse it: not the package its extension names.
      return FaultText(ETemplateRefused(
          LowerExt(AFileName) == ".xlsx" ? ETemplateRefused::trNotWorkbook : ETemplateRefused::trNotDocument, AFileName));
    case EPackageError::pfMalformedPart: return TF("template.fault.partMalformed", {file, part});
    case EPackageError::pfDtd: return TF("template.fault.partDtd", {file, part});
    case EPackageError::pfTooLarge:
      return sheet.empty() ? TF("template.fault.tooLarge", {file})
                           : TF("template.fault.sheetTooLarge", {file, sheet, T("template.fault.partLimit")});
    case EPackageError::pfBadEntryName: return TF("template.fault.badEntryName", {file});
    case EPackageError::pfDamagedEntry:
    case EPackageError::pfTooCompressed:
    case EPackageError::pfWriteFailed:
    case EPackageError::pfOther: break;
  }
  return AError.what();
}

std::string TTemplateMgr::MissingOrFaultText(const std::string& AFilePath, const std::string& AFileName,
                                             const std::string& AError) {
  if (!FileUtils::FileExists(AFilePath)) return TF("template.fault.missing", {StrUtils::ShowableText(AFileName)});
  return AError;
}

std::string TTemplateMgr::ReportName(const std::string& AName) {
  if (!NameFault(AName, AName)) return AName;
  // Every byte that is no text and every character a name may not hold becomes "_".
  std::string r;
  for (size_t i = 0; i < AName.size();) {
    size_t len = 0;
    const uint32_t c = NameText::CodePointAt(AName, i, len);
    if (len == 0) {
      r += '_';
      ++i;
      continue;
    }
    if (IsForbiddenNameChar(c) || NameText::IsNoncharacter(c))
      r += '_';
    else
      r.append(AName, i, len);
    i += len;
  }
  r = std::string(StrUtils::Utf8TruncateBytes(NameText::Trim(r), MaxNameBytes));
  return r.empty() || r == "." || r == ".." ? "template" : r;
}

std::string TTemplateMgr::LoadTextContent(const std::string& AFilePath) {
  // The report run's own reader, so scan and run see the same text.
  TDocTemplateProcessor reader(AFilePath, "");
  reader.LoadTxtFile(AFilePath);
  return reader.Content();
}

std::string TTemplateMgr::LoadDocxContent(const std::string& AFilePath) {
  try {
    TZipReader zip = TZipReader::OpenFile(AFilePath);
    // The parts the report run fills, each read as the run reads it.
    std::string content = TDocTemplateProcessor::PreparedMainPart(zip);
    for (const std::string& name : TDocTemplateProcessor::TextPartNames(zip))
      if (std::optional<std::string> part = zip.Read(name)) content += TDocTemplateProcessor::PreparePart(*part, name);
    return content;
  } catch (const EPackageError& e) {
    throw EPackageError(e.Fault, TDocTemplateProcessor::DocumentWording(e.what()), e.Part);
  }
}

std::string TTemplateMgr::NormalizeDocxMarkers(const std::string& AContent) {
  return TDocTemplateProcessor::NormalizeDocxMarkers(AContent);
}

void TTemplateMgr::ScanTextMarkers(TTemplateInfo& AInfo, const std::string& AContent,
                                   const TMarkerAliasMgr* AAliasMgr) {
  AInfo.Markers.clear();
  if (AContent.empty()) return;
  const std::string text = HasAliases(AAliasMgr) ? RemoveTags(AAliasMgr->ExpandText(AContent)) : RemoveTags(AContent);
  std::set<std::string> seen;
  auto add = [&](const std::string& name, bool valueRef) {
    if (name.empty() || !seen.insert(name).second) return;
    TMarkerInfo m;
    m.DataSetName = name;
    m.Params[name] = "";
    m.IsValueRef = valueRef;
    AInfo.Markers.push_back(std::move(m));
  };
  TMarkerParser::ForEachMarker(text, [&](const TCellMarker& m) { add(m.Info.DataSetName, false); });
  for (const TValueRefPair& ref : TMarkerParser::FindValueRefs(text)) add(ref.second, true);
  for (const TValueRefPair& ref : TMarkerParser::FindParamRefs(text)) add(ref.second, false);
}

bool TTemplateMgr::ScanWorkbookMarkers(TTemplateInfo& AInfo, const TMarkerAliasMgr* AAliasMgr,
                                       const std::atomic<bool>* AAbort) {
  auto aborted = [AAbort] { return AAbort && AAbort->load(std::memory_order_relaxed); };
  TExcelEngine engine;
  engine.ReadCarried = false;  // the cells' texts are all a scan reads
  // A workbook the reader refuses is refused with its reason: "no markers" is said only
  // of one read whole.
  if (!engine.SafeOpenWorkbook(AInfo.FilePath)) return false;
  size_t seen = 0;
  for (int32_t i = 0; i < engine.GetWorksheetCount(); ++i) {
    TsWorksheet* ws = engine.GetWorksheetByIndex(i);
    if (!ws) continue;
    // The cells that exist, in (row, column) order.
    const TsCells& cells = ws->Cells();
    for (TsRowColPos p = cells.First(); p.Valid(); p = cells.Next(p)) {
      if ((seen++ & 1023) == 0 && aborted()) return false;
      const TCell* cell = cells.GetData(p);
      std::string text;
      try {
        text = ws->ReadAsUTF8Text(cell);
      } catch (const std::exception&) {
        continue;
      }
      // Aliases first: a cell holding only "&name&" yields its target's markers.
      if (HasAliases(AAliasMgr)) text = AAliasMgr->ExpandText(text);
      if (text.find("{%") == std::string::npos) continue;
      TMarkerInfo pos;
      pos.Row = int32_t(cell->Row);
      pos.Col = int32_t(cell->Col);
      pos.SheetIndex = i;
      pos.CellRef = GetCellString(cell->Row, cell->Col);
      for (TMarkerInfo m : TMarkerParser::ParseCellText(text)) {
        m.Row = pos.Row;
        m.Col = pos.Col;
        m.SheetIndex = pos.SheetIndex;
        m.CellRef = pos.CellRef;
        m.IsValueRef = false;
        AInfo.Markers.push_back(std::move(m));
      }
      for (const TValueRefPair& ref : TMarkerParser::FindValueRefs(text)) {
        TMarkerInfo m = pos;
        m.DataSetName = ref.second;
        m.IsValueRef = true;
        AInfo.Markers.push_back(std::move(m));
      }
    }
    // The page headers and footers name data sets and parameters too: the run must
    // read those sets and ask for those parameters.
    const TsPageLayout& page = ws->PageLayout;
    for (const std::array<std::string, 3>* texts : {&page.Headers, &page.Footers})
      for (const std::string& written : *texts) {
        const std::string text = HasAliases(AAliasMgr) ? AAliasMgr->ExpandText(written) : written;
        if (text.find("{%") == std::string::npos) continue;
        for (TMarkerInfo m : TMarkerParser::ParseCellText(text)) {
          m.SheetIndex = i;
          m.IsValueRef = false;
          m.InPageText = true;
          AInfo.Markers.push_back(std::move(m));
        }
        for (const TValueRefPair& ref : TMarkerParser::FindValueRefs(text)) {
          TMarkerInfo m;
          m.SheetIndex = i;
          m.DataSetName = ref.second;
          m.IsValueRef = true;
          m.InPageText = true;
          AInfo.Markers.push_back(std::move(m));
        }
      }
  }
  return true;
}

void TTemplateMgr::ScanMarkers(TTemplateInfo& AInfo, const TMarkerAliasMgr* AAliasMgr,
                               const std::atomic<bool>* AAbort) {
  auto aborted = [AAbort] { return AAbort && AAbort->load(std::memory_order_relaxed); };
  AInfo.Markers.clear();
  if (aborted() || !FileUtils::FileExists(AInfo.FilePath)) return;
  if (IsTextTemplate(AInfo.FilePath)) {
    std::string text = LoadTextContent(AInfo.FilePath);
    if (aborted()) return;
    ScanTextMarkers(AInfo, text, AAliasMgr);
  } else if (LowerExt(AInfo.FilePath) == ".docx") {
    std::string text = LoadDocxContent(AInfo.FilePath);
    if (aborted()) return;
    // Aliases in their document form; a part never holds a bare "&".
    ScanTextMarkers(AInfo, ExpandDocxAliases(text, AAliasMgr), nullptr);
  } else {
    if (!ScanWorkbookMarkers(AInfo, AAliasMgr, AAbort)) {
      AInfo.Markers.clear();
      return;
    }
  }
  if (aborted()) {
    AInfo.Markers.clear();
    return;
  }
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FTemplates.find(AInfo.ID);
  if (it != FTemplates.end() && it->second.FilePath == AInfo.FilePath) it->second = AInfo;
}
