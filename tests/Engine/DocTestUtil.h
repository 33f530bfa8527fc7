/*
 * Builds small Word packages as zip files, reads their parts back and flattens the XML into
 * strings that tests can compare. Body markup is built from the Para, Cell, Row and Table strings
 * and wrapped by DocumentXml. PackageParts turns it into the fixed set of parts, and WriteDocx
 * zips them; MakeDocx chains these three steps. On the reading side, pugixml parses each part and
 * whitespace-only text is kept. For data, CreateDatabase fills a SQLite file with raw SQL, then
 * CacheQuery reopens that file through the driver, so the database must exist before any query is
 * cached.
 */
#pragma once
// Fixtures for the document template tests: small .docx packages zipped by the test,
// and the run's cached data sets built from a SQLite file through the driver, as the
// report run copies them (text fields; a non-ASCII column becomes "p_" + pinyin).
#include <pugixml.hpp>
#include <sqlite3.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/PinyinUtils.h"
#include "Database/SQLite.h"
#include "Engine/DocTemplate.h"
#include "Base/ZipPackage.h"

namespace DocTest {

// Both prefixes are declared on the document and header roots, so w: elements and the r:id
// attribute in sectPr resolve.
inline const char* kNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A paragraph with one run per piece of text.
inline std::string Para(const std::vector<std::string>& runs) {
  std::string r = "<w:p>";
  // Text goes in unescaped, so callers pass markup that is already escaped (for example "&amp;").
  // xml:space="preserve" keeps leading and trailing spaces.
  for (const auto& t : runs) r += "<w:r><w:t xml:space=\"preserve\">" + t + "</w:t></w:r>";
  return r + "</w:p>";
}
inline std::string Para(const std::string& text) { return Para(std::vector<std::string>{text}); }
inline std::string Cell(const std::string& inner) { return "<w:tc><w:tcPr/>" + inner + "</w:tc>"; }
// Each cell holds one paragraph with a single run of the given text.
inline std::string Row(const std::vector<std::string>& cells) {
  std::string r = "<w:tr>";
  for (const auto& c : cells) r += Cell(Para(c));
  return r + "</w:tr>";
}
inline std::string Table(const std::vector<std::string>& rows) {
  // Readers take the column count from the grid.
  std::string r = "<w:tbl><w:tblPr/><w:tblGrid>";
  // Counts "<w:tc>" in the first row only, restarting the search one past each hit: a three-cell
  // row gives three gridCol entries, and no rows give an empty grid. The empty test comes first,
  // so rows[0] is never read when rows is empty.
  for (size_t p = 0; !rows.empty() && (p = rows[0].find("<w:tc>", p)) != std::string::npos; ++p)
    r += "<w:gridCol w:w=\"2000\"/>";
  r += "</w:tblGrid>";
  for (const auto& row : rows) r += row;
  return r + "</w:tbl>";
}

inline std::string DocumentXml(const std::string& body) {
  // sectPr comes after the body content and points at rId1, which document.xml.rels maps to
  // header1.xml, so every generated document has the header.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document ") + kNs +
         "><w:body>" + body +
         "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId1\"/></w:sectPr></w:body></w:document>";
}

// Keys are zip entry paths, and std::map keeps them sorted by name, which is the order WriteDocx
// adds them.
inline std::map<std::string, std::string> PackageParts(const std::string& documentXml) {
  std::map<std::string, std::string> parts;
  parts["[Content_Types].xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"png\" ContentType=\"image/png\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "<Override PartName=\"/word/header1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>"
      "</Types>";
  parts["_rels/.rels"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/></Relationships>";
  parts["word/_rels/document.xml.rels"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
      "Target=\"header1.xml\"/></Relationships>";
  // The header holds a placeholder and escaped ampersands, so tests can check header filling and
  // that entities survive it.
  parts["word/header1.xml"] = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:hdr ") +
                              kNs + ">" + Para("Header {%people.name%} &amp;x&amp;") + "</w:hdr>";
  // The explicit length of 16 keeps the embedded zero bytes, which would end a plain C string, and
  // 64 filler bytes follow.
  parts["word/media/image1.png"] = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(64, '\x07');
  parts["word/document.xml"] = documentXml;
  return parts;
}

inline void WriteDocx(const std::string& path, const std::map<std::string, std::string>& parts) {
  TZipWriter w;
  for (const auto& [name, data] : parts) w.Add(name, data);
  w.SaveToFile(path);
}

inline void MakeDocx(const std::string& path, const std::string& body) {
  WriteDocx(path, PackageParts(DocumentXml(body)));
}

inline std::string ReadPart(const std::string& path, const std::string& part) {
  TZipReader r = TZipReader::OpenFile(path);
  auto data = r.Read(part);
  // A missing entry throws with the part name instead of yielding empty text.
  if (!data) throw std::runtime_error("no part " + part);
  return *data;
}

// The text of each paragraph of the main part ("w:t" texts joined); table paragraphs
// included, in document order.
inline std::vector<std::string> Paragraphs(const std::string& xml) {
  pugi::xml_document d;
  // parse_ws_pcdata keeps whitespace-only w:t text, so a run holding just " " is not dropped from
  // the joined string.
  if (!d.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata))
    throw std::runtime_error("report is not well-formed");
  std::vector<std::string> r;
  // Names are matched as written, prefix included, at any depth, so paragraphs inside table cells
  // come out in document order.
  for (pugi::xpath_node p : d.select_nodes("//w:p")) {
    std::string t;
    for (pugi::xpath_node x : p.node().select_nodes(".//w:t")) t += x.node().text().get();
    r.push_back(t);
  }
  return r;
}

// The texts of each table row's cells joined with "|".
inline std::vector<std::string> TableRows(const std::string& xml) {
  pugi::xml_document d;
  if (!d.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata))
    throw std::runtime_error("report is not well-formed");
  std::vector<std::string> r;
  // Only tables directly under the body are listed. A nested table's text joins its enclosing cell
  // through ".//w:t".
  for (pugi::xpath_node tr : d.select_nodes("/w:document/w:body/w:tbl/w:tr")) {
    std::string line;
    bool first = true;
    // Only direct w:tc children are walked: cells "A", "" and "C" give "A||C".
    for (pugi::xml_node tc = tr.node().child("w:tc"); tc; tc = tc.next_sibling("w:tc")) {
      if (!first) line += "|";
      first = false;
      for (pugi::xpath_node x : tc.select_nodes(".//w:t")) line += x.node().text().get();
    }
    r.push_back(line);
  }
  return r;
}

inline void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  // On failure err points to an allocated message, which is copied before sqlite3_free.
  // sqlite3_free does nothing with a null pointer.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : "sqlite error";
    sqlite3_free(err);
    throw std::runtime_error(m);
  }
}

// The sql may hold several statements; sqlite3_exec runs them in order.
inline void CreateDatabase(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  Exec(db, sql);
  sqlite3_close(db);
}

// Any byte with its high bit set, which includes every byte of a UTF-8 multi-byte sequence, makes
// the name non-ASCII. The cast keeps signed chars from comparing as negative.
inline bool IsAscii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Runs the query and copies its rows into the cache as the report run does.
inline void CacheQuery(const std::string& dbFile, const std::string& name, const std::string& sql,
                       TDataSetCache& cache, TFieldAliasCache& aliases) {
  TSQLiteConnection conn(dbFile);
  if (!conn.Connect()) throw std::runtime_error(conn.LastError());
  TDataSetPtr rs = conn.ExecuteQuery(sql);
  auto table = std::make_unique<TDataSet>();
  // The map for this name is created or reused. It maps each source column to its cache field: an
  // ASCII name maps to itself, any other to "p_" plus the ChineseToPinyin result.
  TFieldAliasMap& map = aliases[name];
  for (int f = 0; f < rs->FieldCount(); ++f) {
    std::string col = rs->FieldDef(f).Name;
    std::string field = IsAscii(col) ? col : "p_" + ChineseToPinyin(col);
    map[col] = field;
    // Every field is a 255-character string, whatever the source column type.
    table->AddField(field, TFieldType::ftString, 255);
  }
  for (size_t r = 0; r < rs->RecordCount(); ++r) {
    table->Append();
    // Index f works for both sides because the cache fields were added in source column order.
    // NULL becomes an empty string.
    for (int f = 0; f < rs->FieldCount(); ++f) table->SetText(f, rs->IsNullAt(r, f) ? "" : rs->StringAt(r, f));
  }
  // Rewinds to the first record, so readers start at the top.
  table->First();
  // Replaces any data set cached earlier under the same name, while the alias map keeps entries
  // for columns that are not redefined.
  cache[name] = std::move(table);
}

}  // namespace DocTest
