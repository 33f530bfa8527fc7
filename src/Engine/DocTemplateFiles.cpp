// Reading and writing the two kinds of template: text files (any byte-order mark, line
// ends made CR LF) and the text parts of a .docx package.
#include "Engine/DocTemplate.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>

#include "Base/CodePage.h"
#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Base/ZipPackage.h"
#include "Engine/DocXmlText.h"

namespace {

constexpr const char* kMainRels = "word/_rels/document.xml.rels";
// Relationship types (the last segment, so strict and transitional names both match)
// of the parts that carry document text besides the main part.
constexpr std::string_view kTextPartTypes[] = {"/header", "/footer", "/footnotes", "/endnotes"};

std::string_view LocalName(const char* AName) {
  std::string_view n(AName);
  size_t c = n.find(':');
  return c == std::string_view::npos ? n : n.substr(c + 1);
}

// The package name a relationship of the main part points to: relative to "word/", or
// from the package root with a leading "/". Empty when it leaves the package.
std::string ResolvePartName(std::string_view ATarget) {
  std::string path = StrUtils::StartsWith(ATarget, "/") ? std::string(ATarget.substr(1)) : "word/" + std::string(ATarget);
  std::vector<std::string> segments;
  for (const std::string& seg : StrUtils::Split(path, '/')) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (segments.empty()) return "";
      segments.pop_back();
    } else {
      segments.push_back(seg);
    }
  }
  std::string r;
  for (const std::string& seg : segments) r += (r.empty() ? "" : "/") + seg;
  return r;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::string_view s, bool bigEndian) {
  std::string r;
  r.reserve(s.size());
  auto unit = [&](size_t i) -> uint32_t {
    auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    return bigEndian ? (uint32_t(a) << 8 | b) : (uint32_t(b) << 8 | a);
  };
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < s.size()) {
      uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        AppendUtf8(r, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;  // a lone surrogate
    AppendUtf8(r, u);
  }
  return r;
}

// Mostly no UTF-8: more bytes outside valid sequences than multi-byte characters. A
// UTF-8 file with a stray byte is not; text in another code page is.
bool MostlyNoUtf8(std::string_view v) {
  size_t bad = 0, wide = 0;
  for (size_t i = 0; i < v.size();) {
    const size_t n = StrUtils::Utf8SeqLen(v, i);
    if (n == 0) ++bad;
    else if (n > 1) ++wide;
    i += n == 0 ? 1 : n;
  }
  return bad > wide;
}

// The file's bytes as UTF-8: a byte-order mark selects UTF-8 or UTF-16 and is dropped.
// Without one, a file that is mostly no UTF-8 but reads whole as the Chinese code page
// (what Windows editors save as "ANSI" there) is taken in that code page, so that its
// text is not lost to replacement characters.
std::string DecodeTextFile(const std::string& raw) {
  std::string_view v(raw);
  if (v.size() >= 3 && v.substr(0, 3) == "\xEF\xBB\xBF") return StrUtils::SanitizeUtf8(v.substr(3));
  if (v.size() >= 2 && v.substr(0, 2) == "\xFF\xFE") return Utf16ToUtf8(v.substr(2), false);
  if (v.size() >= 2 && v.substr(0, 2) == "\xFE\xFF") return Utf16ToUtf8(v.substr(2), true);
  if (StrUtils::IsValidUtf8(v)) return raw;
  if (MostlyNoUtf8(v))
    if (std::optional<std::string> gbk = Cp936ToUtf8(v)) return *gbk;
  return StrUtils::SanitizeUtf8(v);
}

}  // namespace

std::string TDocTemplateProcessor::NormalizeLines(std::string_view s) {
  std::string r;
  r.reserve(s.size() + s.size() / 32 + 2);
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\r' && c != '\n') continue;
    r.append(s.substr(start, i - start));
    r += "\r\n";
    if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < s.size()) r.append(s.substr(start)).append("\r\n");
  return r;
}

std::vector<std::string> TDocTemplateProcessor::TextPartNames(TZipReader& AZip) {
  std::vector<std::string> names;
  std::optional<std::string> rels = AZip.Read(kMainRels);
  if (!rels) return names;
  pugi::xml_document doc;
  const unsigned opts = pugi::parse_default | pugi::parse_doctype;
  if (!doc.load_buffer(rels->data(), rels->size(), opts, pugi::encoding_utf8))
    throw EPackageError(EPackageError::pfMalformedPart, std::string("Malformed XML in document part ") + kMainRels + ".",
                        kMainRels);
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_doctype)
      throw EPackageError(EPackageError::pfDtd, std::string("Document part ") + kMainRels + " carries a DTD, which is not allowed.",
                          kMainRels);
  for (pugi::xml_node r : doc.document_element().children()) {
    if (r.type() != pugi::node_element || LocalName(r.name()) != "Relationship") continue;
    if (StrUtils::SameText(r.attribute("TargetMode").value(), "External")) continue;
    std::string_view type = r.attribute("Type").value();
    bool text = std::any_of(std::begin(kTextPartTypes), std::end(kTextPartTypes),
                            [&](std::string_view t) { return StrUtils::EndsWith(type, t); });
    if (!text) continue;
    std::string name = ResolvePartName(r.attribute("Target").value());
    if (!name.empty() && name != kMainPart && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }
  return names;
}

std::string TDocTemplateProcessor::PreparePart(std::string_view ARaw, const std::string& APartName) {
  if (StrUtils::StartsWith(ARaw, "\xEF\xBB\xBF")) ARaw.remove_prefix(3);
  std::string text = NormalizeLines(ARaw);
  Doc::PrepareMarkup(text, APartName);
  return NormalizeDocxMarkers(text);
}

void TDocTemplateProcessor::LoadTxtFile(const std::string& AFile) {
  FContent = NormalizeLines(DecodeTextFile(FileUtils::ReadFile(AFile)));
}

void TDocTemplateProcessor::SaveTxtFile(const std::string& AFile) {
  std::string text = NormalizeLines(FContent);
  if (Aborted()) throw EReportError("aborted");
  FileUtils::WriteFileAtomic(AFile, text);
}

std::string TDocTemplateProcessor::PreparedMainPart(TZipReader& AZip) {
  std::optional<std::string> main = AZip.Read(kMainPart);
  if (!main) throw EPackageError(EPackageError::pfNoMainPart, "The package has no main document part \"word/document.xml\"", kMainPart);
  return PreparePart(*main, kMainPart);
}

void TDocTemplateProcessor::LoadDocxFile(const std::string& AFile) {
  FContent.clear();
  TZipReader zip = TZipReader::OpenFile(AFile);
  FContent = PreparedMainPart(zip);
}

void TDocTemplateProcessor::SaveDocxFile(const std::string& AFile) {
  std::string package;
  {
    TZipReader src = TZipReader::OpenFile(FSourceFile);
    TZipWriter out;
    for (const std::string& name : src.Names()) {
      if (!name.empty() && name.back() == '/') continue;  // folders get no entries of their own
      auto part = FPartTexts.find(name);
      if (name == kMainPart) out.Add(name, std::move(FContent));
      else if (part != FPartTexts.end()) out.Add(name, std::move(part->second));
      else out.Add(name, std::move(*src.Read(name)));
    }
    FContent.clear();
    FPartTexts.clear();
    package = out.SaveToString();
  }
  if (Aborted()) throw EReportError("aborted");
  FileUtils::WriteFileAtomic(AFile, package);
}
