// Reading and writing the two kinds of template: text files (any byte-order mark, line
// ends made CR LF) and the main document part of a .docx package.
#include "Engine/DocTemplate.h"

#include <cstdint>
#include <optional>

#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Base/ZipPackage.h"

namespace {

constexpr const char* kMainPart = "word/document.xml";

// Lines split at CR LF, LF or a lone CR, each followed by CR LF (the last one too).
std::string NormalizeLines(std::string_view s) {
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
  if (start < s.size()) r.append(s.substr(start));
  if (!s.empty() && start < s.size()) r += "\r\n";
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

// The file's bytes as UTF-8: a byte-order mark selects UTF-8 or UTF-16 and is dropped.
std::string DecodeTextFile(const std::string& raw) {
  std::string_view v(raw);
  if (v.size() >= 3 && v.substr(0, 3) == "\xEF\xBB\xBF") return StrUtils::SanitizeUtf8(v.substr(3));
  if (v.size() >= 2 && v.substr(0, 2) == "\xFF\xFE") return Utf16ToUtf8(v.substr(2), false);
  if (v.size() >= 2 && v.substr(0, 2) == "\xFE\xFF") return Utf16ToUtf8(v.substr(2), true);
  return StrUtils::SanitizeUtf8(v);
}

}  // namespace

void TDocTemplateProcessor::LoadTxtFile(const std::string& AFile) {
  FContent = NormalizeLines(DecodeTextFile(FileUtils::ReadFile(AFile)));
}

void TDocTemplateProcessor::SaveTxtFile(const std::string& AFile) const {
  FileUtils::WriteFileAtomic(AFile, NormalizeLines(FContent));
}

void TDocTemplateProcessor::LoadDocxFile(const std::string& AFile) {
  FContent.clear();
  TZipReader zip = TZipReader::FromFile(AFile);
  std::optional<std::string> main = zip.Read(kMainPart);
  if (!main) throw EZipPackageError("The package has no main document part \"word/document.xml\"");
  std::string_view v(*main);
  if (v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
  FContent = NormalizeLines(v);
}

void TDocTemplateProcessor::SaveDocxFile(const std::string& AFile) const {
  TZipReader src = TZipReader::FromFile(FSourceFile);
  TZipWriter out;
  for (const std::string& name : src.Names()) {
    if (!name.empty() && name.back() == '/') continue;  // folders get no entries of their own
    if (name == kMainPart) out.Add(name, NormalizeLines(FContent));
    else out.Add(name, std::move(*src.Read(name)));
  }
  out.SaveToFile(AFile);
}
