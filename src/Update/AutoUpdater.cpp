// Addresses, versions and the service's answer.
#include "Update/AutoUpdater.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Base/IniFile.h"
#include "Base/StrUtils.h"

// Each key falls back to the value already in the struct, so a missing file or key leaves Host,
// Publisher and CAFile at their declared defaults; NoProxy is never read here.
TUpdateSettings LoadUpdateSettings(const std::string& AConfigIni) {
  TUpdateSettings s;
  TIniFile ini(AConfigIni);
  s.Host = ini.ReadString("Settings", "UpdateHost", s.Host);
  s.Publisher = ini.ReadString("Settings", "UpdatePublisher", s.Publisher);
  s.CAFile = ini.ReadString("Settings", "UpdateCAFile", s.CAFile);
  return s;
}

std::string GetLangCode(TLanguage ALang) { return ALang == langZH ? "zh" : "en"; }

std::string BuildVersionUrl(const std::string& AHost, const std::string& ALocale) {
  return AHost + "/api/calvendrix/version?locale=" + ALocale;
}

std::string BuildDownloadUrl(const TUpdateInfo& AUpdateInfo, const std::string& ALocale, const std::string& AHost) {
  std::string u = AUpdateInfo.DownloadUrl;
  if (!StrUtils::StartsWith(u, "http")) {
    if (!StrUtils::StartsWith(u, "/")) u.insert(0, "/");
    u.insert(0, AHost);
  }
  u += (u.find('?') == std::string::npos ? "?locale=" : "&locale=") + ALocale;
  return u;
}

std::string SignatureUrlOf(const std::string& ADownloadUrl) {
  std::string u = ADownloadUrl;
  u.insert(std::min(u.find_first_of("?#"), u.size()), ".p7s");
  return u;
}

// Only letters, digits, ".", "_" and "-" pass, so no "/" can get in, and with ".." refused the
// text stays inside one file name; BuildDownloadTarget applies the same test to the locale.
bool IsSafeVersionText(std::string_view AVersion) {
  if (AVersion.empty() || AVersion.size() > 64 || AVersion.find("..") != std::string_view::npos) return false;
  for (char c : AVersion) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

// The leading decimal digits of one version part, without leading zeros.
std::string_view PartDigits(std::string_view APart) {
  // Example: "007rc" yields "7", while both "0" and "rc" yield "", so they compare equal to a
  // missing part.
  size_t end = 0;
  while (end < APart.size() && APart[end] >= '0' && APart[end] <= '9') ++end;
  size_t begin = 0;
  while (begin < end && APart[begin] == '0') ++begin;
  return APart.substr(begin, end - begin);
}

// Part AIndex of a version text ("" when missing: it counts as 0).
std::string_view VersionPart(std::string_view AVersion, int AIndex) {
  // Each pass drops the text up to and including the next dot; running out of dots early means the
  // part is missing.
  for (int i = 0; i < AIndex; ++i) {
    size_t dot = AVersion.find('.');
    if (dot == std::string_view::npos) return {};
    AVersion.remove_prefix(dot + 1);
  }
  return AVersion.substr(0, AVersion.find('.'));
}

// Digit strings compare by length first, so parts of any length never overflow.
int CompareDigits(std::string_view A, std::string_view B) {
  // Once leading zeros are gone, equal-length digit strings compare lexically in numeric order;
  // "10" against "9" is decided by length alone.
  if (A.size() != B.size()) return A.size() > B.size() ? 1 : -1;
  int c = A.compare(B);
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

std::string_view WithoutV(std::string_view S) {
  if (!S.empty() && (S[0] == 'v' || S[0] == 'V')) S.remove_prefix(1);
  return S;
}

}  // namespace

int32_t CompareVersions(std::string_view ARemote, std::string_view ALocal) {
  ARemote = WithoutV(ARemote);
  ALocal = WithoutV(ALocal);
  for (int i = 0; i < 3; ++i) {
    int c = CompareDigits(PartDigits(VersionPart(ARemote, i)), PartDigits(VersionPart(ALocal, i)));
    if (c != 0) return c;
  }
  return 0;
}

namespace {

// The value of the "\uXXXX" at APos, or -1.
long EscapeAt(std::string_view S, size_t APos) {
  if (APos >= S.size() || S.size() - APos < 6 || S[APos] != '\\' || S[APos + 1] != 'u') return -1;
  long v = 0;
  for (size_t i = APos + 2; i < APos + 6; ++i) {
    const int h = StrUtils::HexDigitValue(S[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

std::string UnescapeJsonUnicode(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  size_t i = 0;
  while (i < S.size()) {
    const long code = EscapeAt(S, i);
    if (code < 0) {
      // Characters that start no complete escape, such as a backslash with fewer than six
      // characters from it to the end, are copied unchanged.
      out += S[i++];
      continue;
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      const long low = EscapeAt(S, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        StrUtils::AppendUtf8(out, uint32_t((code - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000));
        i += 12;
        continue;
      }
    }
    StrUtils::AppendUtf8(out, uint32_t(code));
    i += 6;
  }
  return out;
}

bool CheckForUpdate(const std::string& ALocale, std::unique_ptr<TUpdateInfo>& AInfo, std::string& AError,
                    const TUpdateSettings& ASettings, const std::atomic<bool>* AStop) {
  // Both outputs are cleared first, so a failure never leaves an earlier answer behind.
  AInfo.reset();
  AError.clear();
  std::string body;
  if (!HttpGet(BuildVersionUrl(ASettings.Host, ALocale), body, ASettings, AStop)) {
    AError = kUpdateHttpError;
    return false;
  }
  // HttpGet returns true whatever the status, so the body of an error page ends in the parser's
  // message or in "Invalid JSON", not here.
  if (body.empty()) {
    AError = "Empty response";
    return false;
  }
  // The parser decodes "\u" escapes itself; unescaping first would let an escaped
  // quote or backslash change the document.
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    AError = e.what();
    return false;
  }
  if (!doc.is_object()) {
    AError = "Invalid JSON";
    return false;
  }
  auto text = [&doc](const char* AName) -> std::string {
    auto it = doc.find(AName);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // An "error" member that is not a string still fails the check, but with an empty AError.
  if (doc.contains("error")) {
    AError = text("error");
    return false;
  }
  auto info = std::make_unique<TUpdateInfo>();
  info->Product = text("product");
  info->CurrentVersion = text("current_version");
  info->ReleaseDate = text("release_date");
  info->ReleaseNotes = text("release_notes");
  info->DownloadUrl = text("download_url");
  // A missing or non-string current_version reads as "", with every part 0, so it is older than
  // the program's version and HasUpdate is false.
  info->HasUpdate = CompareVersions(info->CurrentVersion, kProgramVersion) > 0;
  AInfo = std::move(info);
  return true;
}
