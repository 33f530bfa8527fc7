/*
 * Holds an INI file as a list of sections, each keeping its raw lines, so UpdateFile writes
 * comments, blank lines and unrecognised text back as read. FSections[0] is an unnamed section for
 * lines before the first header; lookups start at index 1, so keys there are never found. Reads
 * scan sections and then keys linearly, ignoring case and taking the first match. Writes change
 * the matching line in place or insert a new one, and nothing reaches disk until UpdateFile.
 */
#include "Base/IniFile.h"

#include "Base/FileUtils.h"
#include "Base/StrUtils.h"

using StrUtils::SameText;

TIniFile::TIniFile(std::string path) : FPath(std::move(path)) {
  // Creating the unnamed section first keeps FSections.back() valid while parsing.
  FSections.push_back(TSection{});
  if (!FileUtils::FileExists(FPath)) return;
  std::string data;
  try {
    data = FileUtils::ReadFile(FPath);
  } catch (...) {
    return;  // unreadable: treated as empty, as a missing file
  }
  // A UTF-8 byte-order mark is dropped so it does not stick to the first line; UpdateFile does not
  // write it back.
  if (StrUtils::StartsWith(data, "\xEF\xBB\xBF")) data.erase(0, 3);
  for (auto& raw : StrUtils::Split(data, '\n')) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string_view t = StrUtils::TrimView(raw);
    // Headers are recognised on trimmed text, so "[ Main ]" is named "Main"; the raw line is kept
    // for saving.
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      FSections.push_back(TSection{StrUtils::Trim(t.substr(1, t.size() - 2)), raw, {}});
      continue;
    }
    TLine line{raw, "", ""};
    size_t eq = t.find('=');
    // Lines starting with ';' or '#', and lines beginning with '=', stay text with an empty Key.
    // "a=b=c" splits at the first '=': key "a", value "b=c".
    if (!t.empty() && t[0] != ';' && t[0] != '#' && eq != std::string_view::npos && eq > 0) {
      line.Key = StrUtils::Trim(t.substr(0, eq));
      line.Value = StrUtils::Trim(t.substr(eq + 1));
    }
    FSections.back().Lines.push_back(std::move(line));
  }
  // A trailing newline yields one empty line too many; drop it.
  auto& last = FSections.back().Lines;
  if (!last.empty() && last.back().Text.empty() && last.back().Key.empty()) last.pop_back();
}

const TIniFile::TSection* TIniFile::FindSection(const std::string& name) const {
  for (size_t i = 1; i < FSections.size(); ++i)
    if (SameText(FSections[i].Name, name)) return &FSections[i];
  return nullptr;
}

const TIniFile::TLine* TIniFile::FindKey(const std::string& section, const std::string& key) const {
  const TSection* s = FindSection(section);
  if (!s) return nullptr;
  for (const auto& l : s->Lines)
    if (!l.Key.empty() && SameText(l.Key, key)) return &l;
  return nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  const TLine* l = FindKey(section, key);
  return l ? l->Value : def;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
  const TLine* l = FindKey(section, key);
  if (!l) return def;
  auto v = StrUtils::ParseInt(l->Value);
  // Values outside the int range, such as 3000000000, fall back to def.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return def;
  return int(*v);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  const TLine* l = FindKey(section, key);
  if (!l) return def;
  auto v = StrUtils::ParseInt(l->Value);
  // Any non-zero number is true, so "2" reads true; "yes" gives def.
  if (v) return *v != 0;
  if (SameText(l->Value, "true")) return true;
  if (SameText(l->Value, "false")) return false;
  return def;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  return FindKey(section, key) != nullptr;
}

bool TIniFile::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  TSection* s = const_cast<TSection*>(FindSection(section));
  if (!s) {
    // A new section goes at the end of the file, with its header built from the name as given.
    FSections.push_back(TSection{section, "[" + section + "]", {}});
    s = &FSections.back();
  }
  for (auto& l : s->Lines)
    if (!l.Key.empty() && SameText(l.Key, key)) {
      l.Value = value;
      // The line is rebuilt, so "Key = old ; note" becomes "Key=new". The stored key keeps its
      // original case.
      l.Text = l.Key + "=" + value;
      return;
    }
  // New keys go after the section's last key, before trailing blank lines.
  size_t pos = s->Lines.size();
  while (pos > 0 && StrUtils::TrimView(s->Lines[pos - 1].Text).empty()) --pos;
  s->Lines.insert(s->Lines.begin() + long(pos), TLine{key + "=" + value, key, value});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, StrUtils::IntToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::UpdateFile() const {
  std::string out;
  for (size_t i = 0; i < FSections.size(); ++i) {
    const auto& s = FSections[i];
    // The unnamed section has no header line, and every line gets "\n", so the saved file always
    // ends in a newline.
    if (i > 0) out += s.Header + "\n";
    for (const auto& l : s.Lines) out += l.Text + "\n";
  }
  FileUtils::WriteFileAtomic(FPath, out, 0644);
}
