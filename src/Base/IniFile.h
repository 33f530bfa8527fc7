#pragma once
// INI files as Windows reads them: section and key names matched without regard to
// ASCII case, values trimmed, comments and unknown lines kept when the file is saved.
#include <string>
#include <vector>

class TIniFile {
 public:
  // Loads path when it exists; a missing file is an empty INI.
  explicit TIniFile(std::string path);

  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  bool SectionExists(const std::string& section) const;

  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value);
  void WriteBool(const std::string& section, const std::string& key, bool value);  // "1" / "0"

  // Writes the file atomically; throws EFileError on failure.
  void UpdateFile() const;
  const std::string& FileName() const { return FPath; }

 private:
  struct TLine {
    std::string Text;     // the raw line as read (kept for comments and unknown lines)
    std::string Key;      // non-empty for key=value lines
    std::string Value;
  };
  struct TSection {
    std::string Name;     // empty for lines before the first section header
    std::string Header;   // the raw header line
    std::vector<TLine> Lines;
  };
  const TSection* FindSection(const std::string& name) const;
  const TLine* FindKey(const std::string& section, const std::string& key) const;

  std::string FPath;
  std::vector<TSection> FSections;
};
