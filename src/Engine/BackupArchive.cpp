#include "Engine/BackupArchive.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <pugixml.hpp>

#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Base/XmlLoad.h"
#include "Base/XmlText.h"
#include "Base/ZipPackage.h"
#include "Core/AesCrypt.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/MarkerAliasMgr.h"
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

[[noreturn]] void ArchiveError(const std::string& AFileName, const std::string& AWhat) {
  throw EPackageError("Backup archive " + Quoted(AFileName) + ": " + AWhat);
}

// "templates\X" or "templates/X", X a plain file name; empty for every other entry.
std::string TemplateFileName(const std::string& AEntry) {
  if (!StrUtils::StartsWith(AEntry, "templates\\") && !StrUtils::StartsWith(AEntry, "templates/")) return "";
  std::string name = AEntry.substr(10);
  if (name.empty() || name == "." || name == ".." || !StrUtils::IsValidUtf8(name)) return "";
  for (unsigned char c : name)
    if (c < 32 || c == 127 || c == '/' || c == '\\') return "";
  return name;
}

// All text of the child element (pieces split by comments or CDATA joined); empty
// when there is no such child.
std::string ChildText(const pugi::xml_node& AParent, const char* AName) {
  std::string s;
  for (pugi::xml_node n = AParent.child(AName).first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) s += n.value();
  return s;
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
    if (plain)
      i.Password = std::move(*plain);
    else
      a.PasswordUnreadable = true;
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
    for (const TTemplateInfo& t : AContent.Templates) AddRow(templates, t.Name, t.ID);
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

std::string BuildArchive(const TExportContent& AContent, const std::vector<TTransferGroup>& AGroups) {
  TZipWriter zip;
  zip.Add(kConfigEntry, BuildConfigXml(AContent, AGroups, AesCrypt::GetPasswordKey()));
  std::vector<TMarkerAlias> aliases;
  for (size_t r : TickedRows(AGroups, gkAlias, AContent.Aliases.size())) aliases.push_back(AContent.Aliases[r]);
  if (!aliases.empty()) zip.Add(kAliasEntry, TMarkerAliasMgr::FormatFile(aliases));
  for (size_t r : TickedRows(AGroups, gkTemplate, AContent.Templates.size())) {
    const TTemplateInfo& t = AContent.Templates[r];
    if (!FileUtils::FileExists(t.FilePath)) continue;  // gone since the listing
    // A backslash separator: the archives of other installations name them so.
    zip.Add("templates\\" + t.FileName, FileUtils::ReadFile(t.FilePath));
  }
  return zip.SaveToString();
}

bool ExportBackup(const std::string& AFileName, const TBackupManagers& AMgrs, ITransferUI& AUI) {
  const TExportContent content = CollectExport(AMgrs);
  std::vector<TTransferGroup> groups = BuildExportGroups(content);
  if (!AUI.SelectItems(T("transfer.title.export"), groups)) return false;
  // Written beside the target and renamed over it: a failed export keeps an old archive.
  // Private, since it carries the data sources' logins.
  FileUtils::WritePrivateFileAtomic(AFileName, BuildArchive(content, groups));
  return true;
}

// ---- Import

TBackupArchive::TBackupArchive() = default;
TBackupArchive::TBackupArchive(TBackupArchive&&) noexcept = default;
TBackupArchive::~TBackupArchive() = default;

TBackupArchive TBackupArchive::Read(const std::string& AFileName) {
  TBackupArchive a;
  a.FFileName = AFileName;
  TZipLimits limits;
  limits.CheckNames = false;  // entries are taken by the names below only
  try {
    a.FZip = std::make_unique<TZipReader>(TZipReader::FromFile(AFileName, limits));
  } catch (const EPackageError&) {
    ArchiveError(AFileName, "not a zip archive, or damaged (truncated, or with duplicate or too many entries).");
  }
  auto readEntry = [&](const char* AName) -> std::optional<std::string> {
    try {
      return a.FZip->Read(AName);
    } catch (const EPackageError&) {
      ArchiveError(AFileName, std::string("the entry ") + AName + " is damaged or too large.");
    }
  };

  if (std::optional<std::string> xml = readEntry(kConfigEntry)) {
    pugi::xml_document doc;
    std::string problem;
    switch (LoadXmlDocument(doc, *xml, &problem)) {
      case TXmlLoad::xlOk:
        break;
      case TXmlLoad::xlMalformed:
        ArchiveError(AFileName, std::string(kConfigEntry) + " is not well-formed XML (" + problem + ").");
      case TXmlLoad::xlDtd:
        ArchiveError(AFileName, std::string(kConfigEntry) + " carries a DTD, which is not allowed.");
    }
    const std::string key = AesCrypt::GetPasswordKey();
    const pugi::xml_node root = doc.document_element();
    for (pugi::xml_node n = root.child("DataSource"); n; n = n.next_sibling("DataSource")) {
      TArchiveDataSource ds = ReadDataSource(n, key);
      if (ds.Info.Name.empty()) continue;
      a.FSourceNames.emplace(ds.Info.ID, ds.Info.Name);  // the first of an id wins
      a.DataSources.push_back(std::move(ds));
    }
    for (pugi::xml_node n = root.child("DataSet"); n; n = n.next_sibling("DataSet")) {
      TArchiveDataSet set = ReadDataSet(n);
      if (!set.Info.Name.empty()) a.DataSets.push_back(std::move(set));
    }
  }

  if (std::optional<std::string> json = readEntry(kAliasEntry)) {
    if (!TMarkerAliasMgr::ParseFile(*json, a.Aliases))
      ArchiveError(AFileName, std::string(kAliasEntry) + " is not a JSON array of aliases.");
  }

  for (const std::string& entry : a.FZip->Names()) {
    std::string name = TemplateFileName(entry);
    if (!name.empty()) a.Templates.push_back({std::move(name), entry});
  }

  SortByName(a.DataSources, [](const TArchiveDataSource& i) -> std::string_view { return i.Info.Name; });
  SortByName(a.DataSets, [](const TArchiveDataSet& i) -> std::string_view { return i.Info.Name; });
  SortByName(a.Aliases, [](const TMarkerAlias& i) -> std::string_view { return i.Alias; });
  SortByName(a.Templates, [](const TArchiveTemplate& i) -> std::string_view { return i.FileName; });
  return a;
}

std::string TBackupArchive::ReadTemplate(const TArchiveTemplate& ATemplate) {
  std::optional<std::string> data;
  try {
    data = FZip->Read(ATemplate.EntryName);
  } catch (const EPackageError&) {
    ArchiveError(FFileName, "the entry " + Quoted(ATemplate.EntryName) + " is damaged or too large.");
  }
  if (!data) ArchiveError(FFileName, "the entry " + Quoted(ATemplate.EntryName) + " is missing.");
  return std::move(*data);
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
