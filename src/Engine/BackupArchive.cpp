#include "Engine/BackupArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>

#include <pugixml.hpp>

#include "Base/CodePage.h"
#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Base/XmlLoad.h"
#include "Base/XmlText.h"
#include "Base/ZipPackage.h"
#include "Core/AesCrypt.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/FileSizeText.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/NameProblem.h"
#include "Core/Translator.h"
#include "Engine/TemplateMgr.h"

namespace {

const char* const kConfigEntry = "config.xml";
const char* const kAliasEntry = "marker_aliases.json";
const char* const kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

bool LessNoCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(StrUtils::AsciiLower(x)) < static_cast<unsigned char>(StrUtils::AsciiLower(y));
  });
}

// Stable, so that records of one name keep their order and the last one still wins.
template <typename T, typename TKey>
void SortByName(std::vector<T>& AItems, TKey AKey) {
  std::stable_sort(AItems.begin(), AItems.end(), [&](const T& a, const T& b) { return LessNoCase(AKey(a), AKey(b)); });
}

std::string DataSourceRow(const TDataSourceInfo& AInfo) {
  return AInfo.Description.empty() ? AInfo.Name : AInfo.Name + " - " + AInfo.Description;
}

std::string AliasRow(const TMarkerAlias& AAlias) { return "&" + AAlias.Alias + "& -> " + AAlias.Target; }

TTransferGroup NewGroup(const char* AKey, TTransferGroupKind AKind) {
  TTransferGroup g;
  g.Title = T(AKey);
  g.Kind = AKind;
  return g;
}

void AddRow(TTransferGroup& AGroup, std::string AText, int32_t ARefID) {
  AGroup.Items.push_back(std::move(AText));
  AGroup.Selected.push_back(true);
  AGroup.RefIDs.push_back(ARefID);
}

// ---- config.xml, written

// Element text; a CR goes as a character reference, since a reader folds a raw one
// into the line break after it.
void AppendValue(std::string& AOut, std::string_view AText) {
  size_t start = 0;
  for (size_t cr = AText.find('\r'); cr != std::string_view::npos; cr = AText.find('\r', start)) {
    XmlText::AppendText(AOut, AText.substr(start, cr - start));
    AOut += "&#13;";
    start = cr + 1;
  }
  XmlText::AppendText(AOut, AText.substr(start));
}

void AppendElement(std::string& AOut, std::string_view AIndent, const char* AName, std::string_view AText) {
  AOut += AIndent;
  AOut += '<';
  AOut += AName;
  AOut += '>';
  AppendValue(AOut, AText);
  AOut += "</";
  AOut += AName;
  AOut += ">\n";
}

void WriteDataSource(std::string& AOut, const TDataSourceInfo& AInfo, const std::string& AKey) {
  const std::string_view in = "    ";
  AOut += "  <DataSource>\n";
  AppendElement(AOut, in, "ID", StrUtils::IntToStr(AInfo.ID));
  AppendElement(AOut, in, "Name", AInfo.Name);
  AppendElement(AOut, in, "DBType", AInfo.DBType);
  AppendElement(AOut, in, "Host", AInfo.Host);
  AppendElement(AOut, in, "Port", StrUtils::IntToStr(AInfo.Port));
  AppendElement(AOut, in, "User", AInfo.User);
  AppendElement(AOut, in, "EncryptedPassword", AesCrypt::EncryptString(AInfo.Password, AKey));
  AppendElement(AOut, in, "Database", AInfo.Database);
  AppendElement(AOut, in, "FilePath", AInfo.FilePath);
  AppendElement(AOut, in, "Description", AInfo.Description);
  AOut += "  </DataSource>\n";
}

void WriteParam(std::string& AOut, const TParamDef& AParam) {
  const std::string_view in = "        ";
  AOut += "      <Param>\n";
  AppendElement(AOut, in, "Name", AParam.Name);
  AppendElement(AOut, in, "DataType", AParam.DataType);
  AppendElement(AOut, in, "Options", AParam.Options);
  AppendElement(AOut, in, "DefaultValue", AParam.DefaultValue);
  AppendElement(AOut, in, "Required", AParam.Required ? "1" : "0");
  AppendElement(AOut, in, "Multi", AParam.Multi ? "1" : "0");
  AOut += "      </Param>\n";
}

void WriteDataSet(std::string& AOut, const TDataSetInfo& AInfo, const std::string& AOwnerName) {
  const std::string_view in = "    ";
  AOut += "  <DataSet>\n";
  AppendElement(AOut, in, "Name", AInfo.Name);
  AppendElement(AOut, in, "DataSourceID", StrUtils::IntToStr(AInfo.DataSourceID));
  AppendElement(AOut, in, "OwnerName", AOwnerName);
  AppendElement(AOut, in, "QuerySQL", AInfo.QuerySQL);
  AppendElement(AOut, in, "ReturnType", AInfo.ReturnType);
  AppendElement(AOut, in, "Description", AInfo.Description);
  if (!AInfo.Params.empty()) {
    AOut += "    <Params>\n";
    for (const TParamDef& p : AInfo.Params) WriteParam(AOut, p);
    AOut += "    </Params>\n";
  }
  AOut += "  </DataSet>\n";
}

// ---- The archive, read

std::string Quoted(const std::string& AText) { return "\"" + AText + "\""; }
std::string Shown(const std::string& AText) { return Quoted(StrUtils::ShowableText(AText)); }

// Refusals and skip lines are sentences of the language files: the window shows them
// as they are.
[[noreturn]] void ArchiveError(const std::string& AFileName, const std::string& AWhat) {
  throw EPackageError(TF("backup.refused", {StrUtils::ShowableText(AFileName), AWhat}));
}

const std::string kTemplatesFolder = "templates";

bool HasControlChar(std::string_view AText) {
  for (size_t i = 0; i < AText.size(); ++i) {
    const auto c = static_cast<unsigned char>(AText[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < AText.size() && (static_cast<unsigned char>(AText[i + 1]) & 0xE0) == 0x80) return true;  // C1
  }
  return false;
}

// What an entry of the archive is to the import: a template's file name, or why it is
// none. Both are empty for a folder entry, which holds nothing. The name is UTF-8.
struct TEntryKind {
  std::string FileName;
  std::string Why;
};

TEntryKind ClassifyEntry(const std::string& AName) {
  if (!AName.empty() && (AName.back() == '/' || AName.back() == '\\')) return {};
  // Both separators: the archives of other installations use the backslash.
  if (!StrUtils::StartsWith(AName, kTemplatesFolder + "\\") && !StrUtils::StartsWith(AName, kTemplatesFolder + "/"))
    return {"", T("backup.why.noBackupPart")};
  const std::string name = AName.substr(kTemplatesFolder.size() + 1);
  if (name.find_first_of("/\\") != std::string::npos) return {"", T("backup.why.entryPath")};
  if (!TTemplateMgr::IsListedFileName(name)) return {"", T("backup.why.entryKind")};
  // The name rule of rename and import: trimmed, and nothing blank or misleading.
  try {
    return {TTemplateMgr::ImportName(name), ""};
  } catch (const ETemplateRefused& e) {
    return {"", TTemplateMgr::FaultText(e)};
  }
}

// An entry's name as text: UTF-8 as it stands, else (without the UTF-8 flag) code page
// 936, in which Chinese Windows systems write names; nothing when it is neither.
std::optional<std::string> EntryText(const TZipReader& AZip, const std::string& AEntry) {
  if (StrUtils::IsValidUtf8(AEntry)) return AEntry;
  if (AZip.NameFlaggedUtf8(AEntry)) return std::nullopt;
  return Cp936ToUtf8(AEntry);
}

// A name as a line of the summary shows it: controls made visible, at most 60
// characters.
std::string ShownName(std::string_view AName) {
  const std::string_view cut = StrUtils::Utf8TruncateChars(AName, 60);
  return StrUtils::ShowableText(cut) + (cut.size() < AName.size() ? "..." : "");
}

// Why a data source's name cannot be one; empty when it can.
std::string DataSourceNameProblem(const std::string& AName) {
  if (!StrUtils::IsValidUtf8(AName)) return T("backup.why.nameNotText");
  if (HasControlChar(AName)) return T("backup.why.nameControl");
  if (StrUtils::Utf8Length(AName) > 255) return T("backup.why.nameTooLong");
  return "";
}

// All text of the child element (pieces split by comments or CDATA joined); empty
// when there is no such child.
std::string ChildText(const pugi::xml_node& AParent, const char* AName) {
  std::string s;
  for (pugi::xml_node n = AParent.child(AName).first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) s += n.value();
  return s;
}

// No field of a real data source or data set comes near this (a long SQL is some
// kilobytes); a record with a larger one is left out, named, instead of being stored,
// shown and decrypted.
constexpr size_t kMaxFieldBytes = 1024 * 1024;

// Why a record of config.xml is left out for the size of a field (its own or one of its
// parameters'); empty when every field is within kMaxFieldBytes.
std::string OversizedFieldProblem(const pugi::xml_node& ARecord) {
  for (pugi::xml_node field = ARecord.first_child(); field; field = field.next_sibling()) {
    if (field.type() != pugi::node_element) continue;
    size_t size = 0;
    bool nested = false;  // Params: each parameter's fields count alike
    for (pugi::xml_node n = field.first_child(); n; n = n.next_sibling()) {
      if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) size += std::strlen(n.value());
      nested = nested || n.type() == pugi::node_element;
    }
    if (size > kMaxFieldBytes)
      return TF("backup.why.fieldTooLarge",
                {std::string(field.name()), FormatByteCount(size), FormatByteCount(kMaxFieldBytes)});
    if (nested)
      if (std::string problem = OversizedFieldProblem(field); !problem.empty()) return problem;
  }
  return "";
}

int32_t ChildInt(const pugi::xml_node& AParent, const char* AName) {
  std::optional<int64_t> v = StrUtils::ParseInt(ChildText(AParent, AName));
  return v && *v >= INT32_MIN && *v <= INT32_MAX ? int32_t(*v) : 0;
}

TArchiveDataSource ReadDataSource(const pugi::xml_node& ANode, const std::string& AKey) {
  TArchiveDataSource a;
  TDataSourceInfo& i = a.Info;
  i.ID = ChildInt(ANode, "ID");
  i.Name = ChildText(ANode, "Name");
  i.DBType = ChildText(ANode, "DBType");
  i.Host = ChildText(ANode, "Host");
  i.Port = ChildInt(ANode, "Port");
  i.User = ChildText(ANode, "User");
  if (ANode.child("EncryptedPassword")) {
    std::optional<std::string> plain = AesCrypt::TryDecryptPassword(ChildText(ANode, "EncryptedPassword"), AKey);
    if (plain) {
      i.Password = std::move(*plain);
    } else {
      a.PasswordUnreadable = true;
      a.StoredPassword = ChildText(ANode, "EncryptedPassword");
    }
  } else {
    i.Password = ChildText(ANode, "Password");  // archives of earlier versions
  }
  i.Database = ChildText(ANode, "Database");
  i.FilePath = ChildText(ANode, "FilePath");
  i.Description = ChildText(ANode, "Description");
  return a;
}

TArchiveDataSet ReadDataSet(const pugi::xml_node& ANode) {
  TArchiveDataSet a;
  TDataSetInfo& i = a.Info;
  i.Name = ChildText(ANode, "Name");
  i.DataSourceID = ChildInt(ANode, "DataSourceID");
  i.QuerySQL = ChildText(ANode, "QuerySQL");
  i.ReturnType = ChildText(ANode, "ReturnType");
  i.Description = ChildText(ANode, "Description");
  for (pugi::xml_node p = ANode.child("Params").child("Param"); p; p = p.next_sibling("Param")) {
    TParamDef d;
    d.Name = ChildText(p, "Name");
    d.DataType = ChildText(p, "DataType");
    d.Options = ChildText(p, "Options");
    d.DefaultValue = ChildText(p, "DefaultValue");
    d.Required = ChildText(p, "Required") == "1";
    d.Multi = ChildText(p, "Multi") == "1";
    i.Params.push_back(std::move(d));
  }
  a.OwnerName = ChildText(ANode, "OwnerName");
  return a;
}

}  // namespace

// ---- Export

TExportContent CollectExport(const TBackupManagers& AMgrs) {
  TExportContent c;
  if (AMgrs.DataSources) c.DataSources = AMgrs.DataSources->GetAll();
  if (AMgrs.DataSets) c.DataSets = AMgrs.DataSets->GetAll();
  if (AMgrs.Aliases) c.Aliases = AMgrs.Aliases->GetAll();
  if (AMgrs.Templates) c.Templates = AMgrs.Templates->GetAll();
  // The managers give their records in hash order; ids first makes the order of
  // equal names the same on every run.
  auto byId = [](const auto& a, const auto& b) { return a.ID < b.ID; };
  std::sort(c.DataSources.begin(), c.DataSources.end(), byId);
  std::sort(c.DataSets.begin(), c.DataSets.end(), byId);
  std::sort(c.Templates.begin(), c.Templates.end(), byId);
  SortByName(c.DataSources, [](const TDataSourceInfo& i) -> std::string_view { return i.Name; });
  SortByName(c.DataSets, [](const TDataSetInfo& i) -> std::string_view { return i.Name; });
  SortByName(c.Aliases, [](const TMarkerAlias& i) -> std::string_view { return i.Alias; });
  SortByName(c.Templates, [](const TTemplateInfo& i) -> std::string_view { return i.Name; });
  return c;
}

namespace {

// Data-source id to name, over every data source the content holds.
std::unordered_map<int32_t, std::string> SourceNames(const TExportContent& AContent) {
  std::unordered_map<int32_t, std::string> names;
  for (const TDataSourceInfo& ds : AContent.DataSources) names.emplace(ds.ID, ds.Name);
  return names;
}

std::string NameOf(const std::unordered_map<int32_t, std::string>& ANames, int32_t AID) {
  auto it = ANames.find(AID);
  return it == ANames.end() ? std::string() : it->second;
}

}  // namespace

std::vector<TTransferGroup> BuildExportGroups(const TExportContent& AContent) {
  std::vector<TTransferGroup> groups;
  TTransferGroup ds = NewGroup("transfer.group.datasources", gkDS);
  for (const TDataSourceInfo& i : AContent.DataSources) AddRow(ds, DataSourceRow(i), i.ID);
  groups.push_back(std::move(ds));

  const auto names = SourceNames(AContent);
  TTransferGroup sets = NewGroup("transfer.group.datasets", gkDataSet);
  for (const TDataSetInfo& i : AContent.DataSets) AddRow(sets, i.Name + " (" + NameOf(names, i.DataSourceID) + ")", i.ID);
  groups.push_back(std::move(sets));

  if (!AContent.Aliases.empty()) {
    TTransferGroup aliases = NewGroup("transfer.group.aliases", gkAlias);
    for (size_t r = 0; r < AContent.Aliases.size(); ++r) AddRow(aliases, AliasRow(AContent.Aliases[r]), int32_t(r));
    groups.push_back(std::move(aliases));
  }
  if (!AContent.Templates.empty()) {
    TTransferGroup templates = NewGroup("transfer.group.templates", gkTemplate);
    // Templates of one name and other kinds are told apart by their file names.
    std::unordered_map<std::string, int> named;
    for (const TTemplateInfo& t : AContent.Templates) ++named[StrUtils::LowerCase(t.Name)];
    for (const TTemplateInfo& t : AContent.Templates)
      AddRow(templates, named[StrUtils::LowerCase(t.Name)] > 1 ? t.FileName : t.Name, t.ID);
    groups.push_back(std::move(templates));
  }
  return groups;
}

std::vector<size_t> TickedRows(const std::vector<TTransferGroup>& AGroups, TTransferGroupKind AKind, size_t ACount) {
  std::vector<size_t> rows;
  for (const TTransferGroup& g : AGroups) {
    if (g.Kind != AKind) continue;
    const size_t n = std::min({g.Items.size(), g.Selected.size(), ACount});
    for (size_t i = 0; i < n; ++i)
      if (g.Selected[i]) rows.push_back(i);
    break;
  }
  return rows;
}

std::string BuildConfigXml(const TExportContent& AContent, const std::vector<TTransferGroup>& AGroups,
                           const std::string& AKey) {
  std::string out = kXmlDeclaration;
  out += "<CalvendrixConfig>\n";
  for (size_t r : TickedRows(AGroups, gkDS, AContent.DataSources.size()))
    WriteDataSource(out, AContent.DataSources[r], AKey);
  const auto names = SourceNames(AContent);
  for (size_t r : TickedRows(AGroups, gkDataSet, AContent.DataSets.size())) {
    const TDataSetInfo& i = AContent.DataSets[r];
    WriteDataSet(out, i, NameOf(names, i.DataSourceID));
  }
  out += "</CalvendrixConfig>\n";
  return out;
}

namespace {

[[noreturn]] void RefuseExport(const std::string& AWhat) { throw EPackageError(TF("backup.exportRefused", {AWhat})); }


void CheckPart(const char* AName, uint64_t ASize, const TBackupLimits& ALimits) {
  if (ASize > ALimits.MaxPartSize)
    RefuseExport(TF("backup.exportRefused.partTooLarge", {AName, FormatByteCount(ASize), FormatByteCount(ALimits.MaxPartSize)}));
}

}  // namespace

TExportResult WriteArchive(const std::string& AFileName, const TExportContent& AContent,
                           const std::vector<TTransferGroup>& AGroups, const TBackupLimits& ALimits,
                           const TBackupProgress& AProgress) {
  TExportResult result;
  TZipWriter zip;
  std::string xml = BuildConfigXml(AContent, AGroups, AesCrypt::GetPasswordKey());
  CheckPart(kConfigEntry, xml.size(), ALimits);
  uint64_t total = xml.size(), entries = 1;
  zip.Add(kConfigEntry, std::move(xml));
  std::vector<TMarkerAlias> aliases;
  for (size_t r : TickedRows(AGroups, gkAlias, AContent.Aliases.size())) aliases.push_back(AContent.Aliases[r]);
  if (!aliases.empty()) {
    std::string json = TMarkerAliasMgr::FormatFile(aliases);
    CheckPart(kAliasEntry, json.size(), ALimits);
    total += json.size();
    ++entries;
    zip.Add(kAliasEntry, std::move(json));
  }
  std::unordered_map<std::string, std::string> taken;  // FileNameKey to the name exported
  uint64_t templateBytes = 0;
  for (size_t r : TickedRows(AGroups, gkTemplate, AContent.Templates.size())) {
    const TTemplateInfo& t = AContent.Templates[r];
    struct stat st;
    if (::stat(t.FilePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // gone since the listing
    // Only what the import takes back: a name it reads as the same template.
    // A backslash separator: the archives of other installations name them so.
    const std::string entry = kTemplatesFolder + "\\" + t.FileName;
    const TEntryKind kind = StrUtils::IsValidUtf8(t.FileName) ? ClassifyEntry(entry) : TEntryKind{"", T("backup.why.nameNotText")};
    if (!kind.Why.empty()) {
      result.Skipped.push_back(TF("backup.notExported", {StrUtils::ShowableText(t.FileName), kind.Why}));
      continue;
    }
    // Templates of one name and other kinds ("sales.txt", "sales.docx") all go in; only
    // names an import reads as one file clash.
    auto [it, added] = taken.emplace(TTemplateMgr::FileNameKey(kind.FileName), t.FileName);
    if (!added) {
      result.Skipped.push_back(TF("backup.notExported", {StrUtils::ShowableText(t.FileName),
                                                         TF("backup.why.sameTemplate", {StrUtils::ShowableText(it->second)})}));
      continue;
    }
    try {
      TTemplateMgr::CheckTemplateFileAt(t.FileName, t.FilePath);
    } catch (const ETemplateRefused& e) {
      result.Skipped.push_back(TF("backup.notExportedRefused", {TTemplateMgr::FaultText(e)}));
      continue;
    }
    const uint64_t size = uint64_t(st.st_size);
    if (size > ALimits.MaxTemplateSize)
      RefuseExport(TF("backup.exportRefused.templateTooLarge",
                      {StrUtils::ShowableText(t.FileName), FormatByteCount(size), FormatByteCount(ALimits.MaxTemplateSize)}));
    total += size;
    templateBytes += size;
    if (total > ALimits.MaxTotalSize)
      RefuseExport(TF("backup.exportRefused.tooLarge",
                      {StrUtils::ShowableText(t.FileName), FormatByteCount(total), FormatByteCount(ALimits.MaxTotalSize)}));
    if (++entries > ALimits.MaxEntryCount)
      RefuseExport(TF("backup.exportRefused.tooMany", {int64_t(ALimits.MaxEntryCount)}));
    zip.AddFile(entry, t.FilePath);
    ++result.Templates;
  }
  // Written beside the target and renamed over it: a failed export keeps an old archive.
  // Private, since it carries the data sources' logins. The last report comes when the
  // archive is whole: stopped there, it still replaces nothing.
  std::function<void()> beforeReplace;
  if (AProgress) {
    AProgress(0, templateBytes);
    zip.SetProgress([&AProgress, templateBytes](uint64_t ADone) { AProgress(ADone, templateBytes); });
    beforeReplace = [&AProgress, templateBytes] { AProgress(templateBytes, templateBytes); };
  }
  zip.SaveToFile(AFileName, FileUtils::PrivateFileMode(AFileName), beforeReplace);
  result.Written = true;
  result.DataSources = int(TickedRows(AGroups, gkDS, AContent.DataSources.size()).size());
  result.DataSets = int(TickedRows(AGroups, gkDataSet, AContent.DataSets.size()).size());
  result.Aliases = int(aliases.size());
  return result;
}

TExportResult ExportBackup(const std::string& AFileName, const TBackupManagers& AMgrs, ITransferUI& AUI,
                           const TBackupLimits& ALimits) {
  const TExportContent content = CollectExport(AMgrs);
  std::vector<TTransferGroup> groups = BuildExportGroups(content);
  if (!AUI.SelectItems(T("transfer.title.export"), groups)) return {};
  TExportResult result;
  if (!AUI.RunStep(tsWriteArchive, [&](const TBackupProgress& AProgress) {
        result = WriteArchive(AFileName, content, groups, ALimits, AProgress);
      }))
    return {};
  return result;
}

std::string TExportResult::Message() const {
  std::string out;
  for (const std::string& line : Skipped) out += line + "\n";
  if (!out.empty()) out.pop_back();
  return out;
}

// ---- Import

TBackupArchive::TBackupArchive() = default;
TBackupArchive::TBackupArchive(TBackupArchive&&) noexcept = default;
TBackupArchive::~TBackupArchive() = default;

void TBackupArchive::Refuse(const std::string& AWhat) const { ArchiveError(FFileName, AWhat); }

TBackupArchive TBackupArchive::Read(const std::string& AFileName, const TBackupLimits& ALimits,
                                    const TNamesInUse& AInUse) {
  TBackupArchive a;
  a.FFileName = AFileName;
  a.FLimits = ALimits;
  TZipLimits limits;
  limits.CheckNames = false;  // entries are taken by the names below only
  // The sizes are checked here, naming the limit, and again by what is inflated; no
  // ratio: a template of blanks compresses far better than any bomb guard allows.
  limits.MaxEntryCount = std::numeric_limits<uint64_t>::max();
  limits.MaxTotalSize = ALimits.MaxTotalSize;
  limits.MaxEntrySize = std::max(ALimits.MaxTemplateSize, ALimits.MaxPartSize);
  limits.MaxRatio = std::numeric_limits<uint64_t>::max();
  try {
    a.FZip = std::make_unique<TZipReader>(TZipReader::OpenFile(AFileName, limits));
  } catch (const EPackageError&) {
    ArchiveError(AFileName, T("backup.refused.notZip"));
  }
  if (a.FZip->Names().size() > ALimits.MaxEntryCount)
    ArchiveError(AFileName, TF("backup.refused.tooManyEntries",
                               {int64_t(a.FZip->Names().size()), int64_t(ALimits.MaxEntryCount)}));
  // Every backup this program writes carries its configuration part (an empty root
  // when no data source was ticked): a zip without it, and without any other part of a
  // backup, is some other file.
  const auto isPart = [](const std::string& AEntry) {
    return AEntry == kConfigEntry || AEntry == kAliasEntry || StrUtils::StartsWith(AEntry, kTemplatesFolder + "\\") ||
           StrUtils::StartsWith(AEntry, kTemplatesFolder + "/");
  };
  if (std::none_of(a.FZip->Names().begin(), a.FZip->Names().end(), isPart))
    ArchiveError(AFileName, T("backup.refused.noConfig"));
  // A part read whole into memory, or why it cannot be.
  auto readPart = [&](const char* AName, std::string& AWhy) -> std::optional<std::string> {
    const std::optional<uint64_t> size = a.FZip->EntrySize(AName);
    if (!size) return std::nullopt;
    if (*size > ALimits.MaxPartSize) {
      AWhy = TF("backup.why.partTooLarge", {AName, FormatByteCount(*size), FormatByteCount(ALimits.MaxPartSize)});
      return std::nullopt;
    }
    try {
      std::optional<std::string> data = a.FZip->Read(AName);
      a.FPartsSize += *size;
      return data;
    } catch (const EPackageError&) {
      AWhy = TF("backup.why.partDamaged", {AName});
      return std::nullopt;
    }
  };

  std::string why;
  if (std::optional<std::string> xml = readPart(kConfigEntry, why)) {
    pugi::xml_document doc;
    std::string problem;
    switch (LoadXmlDocument(doc, *xml, &problem)) {
      case TXmlLoad::xlOk:
        break;
      case TXmlLoad::xlMalformed:
        ArchiveError(AFileName, TF("backup.refused.xmlMalformed", {problem}));
      case TXmlLoad::xlDtd:
        ArchiveError(AFileName, T("backup.refused.xmlDtd"));
    }
    const std::string key = AesCrypt::GetPasswordKey();
    const pugi::xml_node root = doc.document_element();
    size_t nameless = 0;
    // A name that reads as one in use or an earlier one of its kind without being it is
    // left out, as the editors refuse it. Data sources are one name without regard to
    // ASCII case, data sets only as written.
    TNameLookAlikes sourceNames(AInUse.Sources, &StrUtils::LowerCase), setNames(AInUse.Sets);
    for (pugi::xml_node n = root.child("DataSource"); n; n = n.next_sibling("DataSource")) {
      if (const std::string tooLarge = OversizedFieldProblem(n); !tooLarge.empty()) {
        a.Skipped.push_back(TF("backup.skip.dataSource", {ShownName(ChildText(n, "Name")), tooLarge}));
        ++a.SkippedSources;
        continue;
      }
      TArchiveDataSource ds = ReadDataSource(n, key);
      if (StrUtils::TrimView(ds.Info.Name).empty()) {
        ++nameless;
        continue;
      }
      std::string problemName = DataSourceNameProblem(ds.Info.Name);
      if (problemName.empty()) {
        // Its data sets can name it, also when it stays out.
        a.FSourceNames.emplace(ds.Info.ID, ds.Info.Name);  // the first of an id wins
        problemName = sourceNames.Problem(ds.Info.Name);
      }
      if (!problemName.empty()) {
        a.Skipped.push_back(TF("backup.skip.dataSource", {ShownName(ds.Info.Name), problemName}));
        ++a.SkippedSources;
        continue;
      }
      sourceNames.Add(ds.Info.Name);
      a.DataSources.push_back(std::move(ds));
    }
    if (nameless) a.Skipped.push_back(TF("backup.skip.namelessSources", {int64_t(nameless)}));
    a.SkippedSources += int(nameless);
    nameless = 0;
    for (pugi::xml_node n = root.child("DataSet"); n; n = n.next_sibling("DataSet")) {
      if (const std::string tooLarge = OversizedFieldProblem(n); !tooLarge.empty()) {
        a.Skipped.push_back(TF("backup.skip.dataSet", {ShownName(ChildText(n, "Name")), tooLarge}));
        ++a.SkippedSets;
        continue;
      }
      TArchiveDataSet set = ReadDataSet(n);
      if (set.Info.Name.empty()) {
        ++nameless;
      } else if (const std::string problemName = setNames.Problem(set.Info.Name); !problemName.empty()) {
        a.Skipped.push_back(TF("backup.skip.dataSet", {ShownName(set.Info.Name), problemName}));
        ++a.SkippedSets;
      } else {
        setNames.Add(set.Info.Name);
        a.DataSets.push_back(std::move(set));
      }
    }
    if (nameless) a.Skipped.push_back(TF("backup.skip.namelessSets", {int64_t(nameless)}));
    a.SkippedSets += int(nameless);
  } else if (!why.empty()) {
    ArchiveError(AFileName, why);
  }

  // The aliases are the alias part's alone: what cannot be read costs only them.
  why.clear();
  if (std::optional<std::string> json = readPart(kAliasEntry, why)) {
    std::vector<TMarkerAliasMgr::TElement> elements;
    if (!TMarkerAliasMgr::ParseElements(*json, elements)) {
      a.Skipped.push_back(TF("backup.skip.aliasPart",
                             {TMarkerAliasMgr::NestsTooDeep(*json)
                                  ? TF("backup.why.aliasTooDeep", {int64_t(TMarkerAliasMgr::MaxNesting)})
                                  : T("backup.why.aliasNotArray")}));
      ++a.SkippedAliases;
    }
    // Of several aliases of one name (letter case not counted) the last wins, as it
    // does for the other kinds; the earlier ones are named.
    std::unordered_map<std::string, size_t> byName;
    for (size_t i = 0; i < elements.size(); ++i) {
      TMarkerAliasMgr::TElement& e = elements[i];
      const int64_t at = int64_t(i + 1);
      if (!e.IsObject) {
        a.Skipped.push_back(TF("backup.skip.aliasNoObject", {at, StrUtils::ShowableText(e.Json)}));
      } else if (!e.NameIsText) {
        a.Skipped.push_back(TF("backup.skip.aliasNameNoText", {at, StrUtils::ShowableText(e.Json)}));
      } else if (!TMarkerAliasMgr::IsValidAliasName(e.Item.Alias)) {
        a.Skipped.push_back(TF("backup.skip.aliasBadName", {StrUtils::ShowableText(e.Item.Alias)}));
      } else {
        auto [it, added] = byName.emplace(StrUtils::LowerCase(e.Item.Alias), a.Aliases.size());
        if (added) {
          a.Aliases.push_back(std::move(e.Item));
          continue;
        }
        TMarkerAlias& earlier = a.Aliases[it->second];
        a.Skipped.push_back(TF("backup.skip.aliasClash", {earlier.Alias, e.Item.Alias}));
        earlier = std::move(e.Item);
      }
      ++a.SkippedAliases;
    }
  } else if (!why.empty()) {
    a.Skipped.push_back(TF("backup.skip.aliasPart", {why}));
    ++a.SkippedAliases;
  }

  // One template per name as the library compares them; of several the last in the
  // archive wins, as it does for the other kinds.
  std::unordered_map<std::string, size_t> byKey;
  for (const std::string& entry : a.FZip->Names()) {
    if (entry == kConfigEntry || entry == kAliasEntry) continue;
    // A name marked as UTF-8 that is none, or no text in either encoding, costs only
    // its own entry.
    if (!StrUtils::IsValidUtf8(entry) && a.FZip->NameFlaggedUtf8(entry)) {
      a.Skipped.push_back(TF("backup.skip.entryMisflagged", {StrUtils::ShowableText(entry)}));
      ++a.SkippedTemplates;
      continue;
    }
    const std::optional<std::string> text = EntryText(*a.FZip, entry);
    if (!text) {
      a.Skipped.push_back(TF("backup.skip.entryNotText", {StrUtils::ShowableText(entry)}));
      ++a.SkippedTemplates;
      continue;
    }
    TEntryKind kind = ClassifyEntry(*text);
    if (kind.FileName.empty()) {
      if (!kind.Why.empty()) {
        a.Skipped.push_back(TF("backup.skip.entry", {StrUtils::ShowableText(*text), kind.Why}));
        ++a.SkippedTemplates;
      }
      continue;
    }
    TArchiveTemplate t{std::move(kind.FileName), entry, a.FZip->EntrySize(entry).value_or(0)};
    auto [it, added] = byKey.emplace(TTemplateMgr::FileNameKey(t.FileName), a.Templates.size());
    if (added) {
      a.Templates.push_back(std::move(t));
    } else {
      TArchiveTemplate& earlier = a.Templates[it->second];
      a.Skipped.push_back(TF("backup.skip.entrySame",
                             {StrUtils::ShowableText(EntryText(*a.FZip, earlier.EntryName).value_or(earlier.EntryName)),
                              StrUtils::ShowableText(*text)}));
      ++a.SkippedTemplates;
      earlier = std::move(t);
    }
  }

  // Of templates whose names read the same (another key, so no later entry replaced
  // the earlier) the first stays, and none that reads as one of the folder's.
  TNameLookAlikes templateNames(AInUse.Templates, &TTemplateMgr::FileNameKey);
  std::erase_if(a.Templates, [&](const TArchiveTemplate& t) {
    if (const std::string problem = templateNames.Problem(t.FileName); !problem.empty()) {
      a.Skipped.push_back(TF("backup.skip.template", {ShownName(t.FileName), problem}));
      ++a.SkippedTemplates;
      return true;
    }
    templateNames.Add(t.FileName);
    return false;
  });

  SortByName(a.DataSources, [](const TArchiveDataSource& i) -> std::string_view { return i.Info.Name; });
  SortByName(a.DataSets, [](const TArchiveDataSet& i) -> std::string_view { return i.Info.Name; });
  SortByName(a.Aliases, [](const TMarkerAlias& i) -> std::string_view { return i.Alias; });
  SortByName(a.Templates, [](const TArchiveTemplate& i) -> std::string_view { return i.FileName; });
  return a;
}

void TBackupArchive::ExtractTemplate(const TArchiveTemplate& ATemplate, const std::string& APath, uint64_t AMaxSize) {
  const std::string entry = Shown(EntryText(*FZip, ATemplate.EntryName).value_or(ATemplate.EntryName));
  std::unique_ptr<TZipEntryStream> in;
  try {
    in = FZip->OpenEntry(ATemplate.EntryName);
  } catch (const EPackageError&) {
    throw EPackageError(TF("backup.why.partDamaged", {entry}));
  }
  if (!in) throw EPackageError(TF("backup.why.entryMissing", {entry}));
  const int fd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int e = errno;
    throw EFileError("Cannot write file: " + APath + " (" + std::strerror(e) + ")", APath, e);
  }
  int err = 0;
  try {
    // As large as the entry says, up to 1 MiB: small templates must not each pay for
    // clearing a large buffer.
    std::string buf(size_t(std::min<uint64_t>(uint64_t(1) << 20, in->Size() + 1)), '\0');
    uint64_t written = 0;
    for (;;) {
      size_t n = 0;
      try {
        n = in->Read(buf.data(), buf.size());
      } catch (const EPackageError&) {
        throw EPackageError(TF("backup.why.partDamaged", {entry}));
      }
      if (n == 0) break;
      // Counted as it is inflated: nothing past the limit reaches the disk.
      if (written + n > AMaxSize) throw EPackageError(TF("backup.why.entryHoldsMore", {entry, FormatByteCount(AMaxSize)}));
      for (size_t off = 0; off < n && !err;) {
        const ssize_t w = ::write(fd, buf.data() + off, n - off);
        if (w >= 0)
          off += size_t(w);
        else if (errno != EINTR)
          err = errno;
      }
      if (err) break;
      written += n;
    }
  } catch (...) {
    ::close(fd);
    ::unlink(APath.c_str());
    throw;
  }
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    ::unlink(APath.c_str());
    throw EFileError("Cannot write file: " + APath + " (" + std::strerror(err) + ")", APath, err);
  }
}

std::string TBackupArchive::DataSourceName(int32_t AArchiveID) const {
  auto it = FSourceNames.find(AArchiveID);
  return it == FSourceNames.end() ? std::string() : it->second;
}

std::vector<TTransferGroup> BuildImportGroups(const TBackupArchive& AArchive) {
  std::vector<TTransferGroup> groups;
  auto add = [&groups](TTransferGroup&& g) {
    if (!g.Items.empty()) groups.push_back(std::move(g));
  };
  TTransferGroup ds = NewGroup("transfer.group.datasources", gkDS);
  for (size_t r = 0; r < AArchive.DataSources.size(); ++r) AddRow(ds, DataSourceRow(AArchive.DataSources[r].Info), int32_t(r));
  add(std::move(ds));

  TTransferGroup sets = NewGroup("transfer.group.datasets", gkDataSet);
  for (size_t r = 0; r < AArchive.DataSets.size(); ++r) {
    const TDataSetInfo& i = AArchive.DataSets[r].Info;
    const std::string owner = AArchive.DataSourceName(i.DataSourceID);  // never empty for a data source it holds
    AddRow(sets, owner.empty() ? i.Name : i.Name + " (" + owner + ")", int32_t(r));
  }
  add(std::move(sets));

  TTransferGroup aliases = NewGroup("transfer.group.aliases", gkAlias);
  for (size_t r = 0; r < AArchive.Aliases.size(); ++r) AddRow(aliases, AliasRow(AArchive.Aliases[r]), int32_t(r));
  add(std::move(aliases));

  TTransferGroup templates = NewGroup("transfer.group.templates", gkTemplate);
  for (size_t r = 0; r < AArchive.Templates.size(); ++r) AddRow(templates, AArchive.Templates[r].FileName, int32_t(r));
  add(std::move(templates));
  return groups;
}
