// The table pass of a .docx: rows driven by a data set are cloned once per record or
// filled one record per row, and a COLUMN cell spreads its projected values over copies
// of itself.
#include "Engine/DocTemplate.h"

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Engine/DocMarkerText.h"
#include "Engine/DocSegText.h"
#include "Engine/DocWordXml.h"
#include "Engine/DocXmlText.h"

using Doc::CleanForXml;
using Doc::DataSetNameOf;
using Doc::ForEachMarkerBody;
using Doc::HasExpandWord;
using Doc::JoinedText;
using Doc::kInsEnd;
using Doc::kInsStart;
using Doc::MatchBody;
using Doc::OwnText;
using Doc::TextChild;
using Doc::TSegText;
using StrUtils::IsBlank;
using StrUtils::Trim;
using StrUtils::TrimView;

namespace {

// Splits one comma-separated line into values: a comma inside double quotes is text, a doubled
// quote inside quotes gives one quote, and the quotes themselves are dropped. For example,
// `a,"b,c","d""e"` gives the three values a, b,c and d"e.
std::vector<std::string> ParseCsvValues(std::string_view s) {
  std::vector<std::string> r;
  std::string cur;
  bool inQuotes = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inQuotes) {
      if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
        cur.push_back('"');
        ++i;
      } else if (c == '"') {
        inQuotes = false;
      } else {
        cur.push_back(c);
      }
    } else if (c == '"') {
      inQuotes = true;
    } else if (c == ',') {
      r.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The last field is always pushed, so an empty line gives one empty value and "a," gives two
  // values.
  r.push_back(std::move(cur));
  return r;
}

// Null when there is no cache or the name has no entry; otherwise a pointer into the cache's own
// map.
const TFieldAliasMap* AliasMapIn(const TFieldAliasCache* ACache, const std::string& AName) {
  if (!ACache) return nullptr;
  auto it = ACache->find(AName);
  return it == ACache->end() ? nullptr : &it->second;
}

// The text of a row's cells without the tables nested in them.
void CollectOwnRowText(const pugi::xml_node& ANode, std::string& AOut) {
  for (pugi::xml_node c = ANode.first_child(); c; c = c.next_sibling()) {
    // Skips non-element nodes and whole nested w:tbl subtrees, so markers of a nested table never
    // count as this row's.
    if (c.type() != pugi::node_element || std::strcmp(c.name(), "w:tbl") == 0) continue;
    if (std::strcmp(c.name(), "w:t") == 0) {
      if (pugi::xml_node t = TextChild(c)) AOut += t.value();
      continue;
    }
    CollectOwnRowText(c, AOut);
  }
}

std::string OwnRowText(const pugi::xml_node& ARow) {
  std::string r;
  CollectOwnRowText(ARow, r);
  return OwnText(r);
}

// True for a w:tbl at any depth below the row, not only directly inside a cell.
bool HasNestedTable(const pugi::xml_node& ARow) { return static_cast<bool>(ARow.select_node(".//w:tbl").node()); }

// A marker that fills rows one record each: one of the set's record ({%ds%},
// {%ds.field%}) or a COLUMN. A bare operation ({%ds.ROWCOUNT%}) is a value of the whole
// set and fills no rows.
bool FillsRecordRows(std::string_view ABody, const std::string& AName) {
  // Without a set name no row can be driven.
  if (AName.empty()) return false;
  // Takes the text after the first occurrence of the name. For "ds.NAME" with AName "ds", rest is
  // ".NAME".
  std::string_view rest = TrimView(ABody.substr(std::min(ABody.find(AName), ABody.size()) + AName.size()));
  // Plain means nothing follows the name, or a single dotted token with no parentheses or blanks
  // that is not a bare operation. ".NAME" is plain unless IsBareOperation("NAME") holds.
  const bool plain = rest.empty() || (rest.size() >= 2 && rest[0] == '.' && rest.find('(') == std::string_view::npos &&
                                      std::none_of(rest.begin(), rest.end(), IsBlank) &&
                                      !IsBareOperation(rest.substr(1)));
  return plain || StrUtils::FindText(ABody, ".column(") != std::string_view::npos;
}

// The same body, keywords and blanks aside.
bool SameBody(std::string_view A, std::string_view B) { return StripChainKeywords(A) == StripChainKeywords(B); }

}  // namespace

// Builds one comma-separated line from the working set's current record, one field per column of
// the projection. It returns empty when the set is missing or empty, when the chain has no column
// spec, when the working set is empty, or when no record is kept. It passes no data sets, so no
// embedded markers are evaluated.
std::string TDocTemplateProcessor::ResolveColumnProjectedValues(const std::string& Body, TDataSet* DS,
                                                                const TParamDict* AParamValues,
                                                                const TFieldAliasMap* AliasMap) {
  if (!DS || DS->IsEmpty()) return "";
  TChainHooks hooks = ChainHooks(nullptr, AParamValues, AliasMap);
  // A row's cell shows the row's record.
  if (auto row = FRowRecords.find(DS); row != FRowRecords.end()) hooks.TableRowRecord = row->second.value_or(SIZE_MAX);
  TChainResult r = ApplyChainSetOperations(DS, Body, TChainEvaluator::ceDocument, hooks);
  if (r.Settings.ColumnSpec.empty() || r.WorkingSet.IsEmpty() || !r.Record) return "";
  std::string out;
  // FillRow later splits this line back into values with ParseCsvValues, one value per copy of the
  // cell.
  for (int f = 0; f < r.WorkingSet.FieldCount(); ++f) {
    if (f) out += ',';
    Doc::AppendCsvField(out, r.WorkingSet.StringAt(*r.Record, f), true);
  }
  return out;
}

// Collects up to AMax bodies between "{%" and the next "%}", without overlaps. It stops at the
// first opener that has no closer, so "{%a%}x{%b" gives only "a".
std::vector<std::string> TDocTemplateProcessor::ScanMarkerBodies(std::string_view AContent, size_t AMax) {
  std::vector<std::string> r;
  size_t pos = 0;
  while (r.size() < AMax) {
    size_t b = AContent.find("{%", pos);
    if (b == std::string_view::npos) break;
    size_t e = AContent.find("%}", b + 2);
    if (e == std::string_view::npos) break;
    r.emplace_back(AContent.substr(b + 2, e - b - 2));
    pos = e + 2;
  }
  return r;
}

bool TDocTemplateProcessor::HasExpansionMarkers(std::string_view AContent) {
  // A ".column(" anywhere in the content settles the answer without scanning marker bodies.
  if (StrUtils::FindText(AContent, ".column(") != std::string_view::npos) return true;
  for (const std::string& body : ScanMarkerBodies(AContent))
    if (HasExpandWord(body) || StrUtils::FindText(body, ".column(") != std::string::npos) return true;
  return false;
}

std::string TDocTemplateProcessor::DetectExpansionMarker(const pugi::xml_node& ATableRow) {
  std::string body = DetectExpansionBody(ATableRow);
  return body.empty() ? std::string() : DataSetNameOf(body);
}

// The first body carrying an expand word wins, even if it comes after a record-filling marker.
// Otherwise the first record-filling body is used. Bodies that begin with "=" are ignored.
std::string TDocTemplateProcessor::DetectExpansionBody(const pugi::xml_node& ATableRow) {
  std::string noted, result;
  ForEachMarkerBody(OwnRowText(ATableRow), [&](std::string_view body) {
    if (!result.empty() || (!body.empty() && body[0] == '=')) return;
    std::string name = DataSetNameOf(body);
    if (HasExpandWord(body)) {
      result = std::string(body);
      return;
    }
    if (noted.empty() && FillsRecordRows(body, name)) noted = std::string(body);
  });
  return result.empty() ? noted : result;
}

// Any non-"=" body with an expand word makes the row clone mode. Without one, ExpandTableRows
// fills existing rows instead.
bool TDocTemplateProcessor::HasExpansionFlag(const pugi::xml_node& ATableRow) {
  bool flag = false;
  ForEachMarkerBody(OwnRowText(ATableRow), [&](std::string_view body) {
    if (!body.empty() && body[0] != '=' && HasExpandWord(body)) flag = true;
  });
  return flag;
}

// Expansion bodies are deduplicated after StripChainKeywords, so the same chain written twice in a
// row gives one driver.
std::vector<TDocTemplateProcessor::TRowDriver> TDocTemplateProcessor::RowDrivers(
    std::string_view AText, TDataSetCache* ADataSets, const TParamDict* AParamValues,
    const TFieldAliasCache* AFieldAliasCache) {
  std::vector<std::string> bodies;
  ForEachMarkerBody(AText, [&](std::string_view body) {
    if (body.empty() || body[0] == '=' || !HasExpandWord(body)) return;
    std::string bare = StripChainKeywords(body);
    if (std::find(bodies.begin(), bodies.end(), bare) == bodies.end()) bodies.push_back(std::move(bare));
  });
  // The fallback runs only when no expand word is present, and it takes just the first
  // record-filling marker.
  if (bodies.empty()) {
    // No "v" or "vfill": the plain field or COLUMN marker that fills rows one by one.
    std::string noted;
    ForEachMarkerBody(AText, [&](std::string_view body) {
      if (!noted.empty() || body.empty() || body[0] == '=') return;
      if (FillsRecordRows(body, DataSetNameOf(body))) noted = std::string(body);
    });
    if (!noted.empty()) bodies.push_back(noted);
  }
  return DriversOf(std::move(bodies), ADataSets, AParamValues, AFieldAliasCache);
}

// Bodies naming no cached set are dropped, so the result can be shorter than ABodies.
std::vector<TDocTemplateProcessor::TRowDriver> TDocTemplateProcessor::DriversOf(
    std::vector<std::string> ABodies, TDataSetCache* ADataSets, const TParamDict* AParamValues,
    const TFieldAliasCache* AFieldAliasCache) {
  std::vector<TRowDriver> drivers;
  for (std::string& body : ABodies) {
    TRowDriver d;
    d.Name = DataSetNameOf(body);
    d.Set = FindCached(ADataSets, d.Name);
    if (!d.Set) continue;
    // The set is rewound before its records are chosen.
    d.Set->First();
    // The rows repeat over the driving marker's own records: its FILTER, SORTBY, FIRSTN
    // and MAXN decide which and in what order; the table's chains are narrowed once.
    TChainHooks hooks = ChainHooks(nullptr, AParamValues, AliasMapIn(AFieldAliasCache, d.Name));
    hooks.Narrowed = &FNarrowed;
    std::vector<TChainNote> notes;
    d.Records = ChainRecords(d.Set, body, TChainEvaluator::ceDocument, hooks, &notes);
    if (!notes.empty()) {
      TChainResult r;
      r.Notes = std::move(notes);
      r.LeftEmpty = true;
      WarnNotes(r, body);
    }
    // Stored stripped, so SameBody and the driving-marker check in ResolveDataSetValue compare
    // like with like.
    d.Body = StripChainKeywords(body);
    drivers.push_back(std::move(d));
  }
  return drivers;
}

// Returns the longest driver's record count. With drivers of 3 and 5 records there are 5 rows, and
// in rows 3 and 4 the first set has no record.
size_t TDocTemplateProcessor::RowCount(const std::vector<TRowDriver>& ADrivers) {
  size_t n = 0;
  for (const TRowDriver& d : ADrivers) n = std::max(n, d.Records.size());
  return n;
}

// When two drivers share a set, the earlier driver's record is used, because of the count check.
void TDocTemplateProcessor::EnterRow(const std::vector<TRowDriver>& ADrivers, size_t AK) {
  FRowRecords.clear();
  // A set's record of the row is its first driver's record k.
  for (const TRowDriver& d : ADrivers)
    if (!FRowRecords.count(d.Set))
      FRowRecords[d.Set] = AK < d.Records.size() ? std::optional<size_t>(d.Records[AK]) : std::nullopt;
}

void TDocTemplateProcessor::FillRow(pugi::xml_node ARow, TDataSetCache* ADataSets,
                                    const std::vector<TRowDriver>& ADrivers, size_t AK,
                                    const TParamDict* AParamValues, const TFieldAliasCache* AFieldAliasCache,
                                    bool AColumnSpread) {
  // A row with no drivers is left untouched, and FRowRecords is not changed.
  if (ADrivers.empty()) return;
  auto mapOf = [&](const std::string& name) { return AliasMapIn(AFieldAliasCache, name); };
  EnterRow(ADrivers, AK);
  // Each marker of the row reads the row's record, whatever an earlier chain did.
  auto position = [&](TDataSet* ds) {
    auto row = FRowRecords.find(ds);
    if (row != FRowRecords.end() && row->second) ds->SetRecNo(*row->second);
    else ds->First();
  };
  // A driving marker reads its own record k (none past the end of its records).
  auto asDriver = [&](std::string_view body, auto&& fn) {
    for (const TRowDriver& d : ADrivers)
      if (SameBody(d.Body, body)) {
        // Saves the set's row record, puts the driver's own record k in its place for the call,
        // and restores the saved record after it. FRowElseOwn is cleared during the call and set
        // to true afterwards.
        const std::optional<size_t> saved = FRowRecords[d.Set];
        FRowRecords[d.Set] = AK < d.Records.size() ? std::optional<size_t>(d.Records[AK]) : std::nullopt;
        FRowElseOwn = false;
        fn();
        FRowElseOwn = true;
        FRowRecords[d.Set] = saved;
        return true;
      }
    return false;
  };

  // Column spreading: the first cell holding a COLUMN marker.
  pugi::xml_node colCell;
  std::string colValues;
  if (AColumnSpread) {
    // Only the first cell whose text has a marker and ".column(" spreads. Its first marker body is
    // the one projected, and the set name is that body's text before the first ".", trimmed.
    for (pugi::xml_node c = ARow.child("w:tc"); c; c = c.next_sibling("w:tc")) {
      std::string text = OwnText(JoinedText(c));
      if (text.find("{%") == std::string::npos || StrUtils::FindText(text, ".column(") == std::string::npos) continue;
      colCell = c;
      std::string first;
      bool found = false;
      ForEachMarkerBody(text, [&](std::string_view body) {
        if (!found) first = std::string(body);
        found = true;
      });
      std::string name = Trim(std::string_view(first).substr(0, first.find('.')));
      if (TDataSet* ds = found ? FindCached(ADataSets, name) : nullptr) {
        position(ds);
        auto project = [&] { colValues = ResolveColumnProjectedValues(first, ds, AParamValues, mapOf(name)); };
        if (!asDriver(first, project)) project();
      }
      break;
    }
  }

  // Value references are swept before markers in each text node, and texts holding no "{%" are
  // skipped. Inserted values pass through CleanForXml.
  std::vector<std::string> texts;
  CollectTextNodes(ARow, texts);
  const Doc::TMarkerSweep refs{false, true}, markers{false, false};
  for (std::string& text : texts) {
    if (text.find("{%") == std::string::npos) continue;
    TSegText t = TSegText::From(text, false);
    t.Sweep([&](std::string_view s, TSegText& out) {
      refs.Run(s, out, [&](std::string_view m, TSegText& o) {
        std::string v = ResolveValueRef(MatchBody(m, 3, false), ADataSets, AParamValues, AFieldAliasCache, true);
        o.AddInserted(CleanForXml(std::move(v)));
        return true;
      });
    });
    t.Sweep([&](std::string_view s, TSegText& out) {
      markers.Run(s, out, [&](std::string_view m, TSegText& o) {
        // Markers beginning "{%=" are left in the text as written.
        if (m.size() > 2 && m[2] == '=') return false;
        std::string body = MatchBody(m, 2, false);
        std::string name = DataSetNameOf(body);
        TDataSet* ds = FindCached(ADataSets, name);
        std::string v;
        // A driving marker with an expand word shows a value only when its stripped body names a
        // field. A bare "{%ds v%}" inserts empty text, and it passes no data sets, so no embedded
        // chains are read.
        if (HasExpandWord(body)) {
          // The driving marker shows its field, if it names one.
          std::string bare = StripChainKeywords(body);
          if (ds && bare.find('.') != std::string::npos) {
            position(ds);
            auto read = [&] { v = ResolveDataSetValue(bare, ds, AParamValues, nullptr, mapOf(name)); };
            if (!asDriver(bare, read)) read();
          }
        } else if (ds) {
          position(ds);
          // A one-value marker with a chain of its own reads embedded chains as outside.
          auto read = [&] { v = ResolveDataSetValue(body, ds, AParamValues, ADataSets, mapOf(name)); };
          if (!asDriver(body, read)) read();
        } else if (AParamValues) {
          auto p = AParamValues->find(body);
          if (p != AParamValues->end()) v = p->second;
        }
        o.AddInserted(CleanForXml(std::move(v)));
        return true;
      });
    });
    // JoinMarked keeps the inserted values between the insertion delimiters for later passes.
    text = t.JoinMarked();
  }
  WriteTextsBack(ARow, texts);
  // Cleared so markers outside the table do not read this row's records.
  FRowRecords.clear();

  // The loop writes only values 1 and onwards. Copies are inserted one after another behind the
  // original cell, which keeps the values in order. A cell without a run holding w:t gets no
  // copies.
  if (!colCell || colValues.empty()) return;
  std::vector<std::string> values = ParseCsvValues(colValues);
  bool hasText = false;
  hasText = static_cast<bool>(colCell.select_node(".//w:r[w:t]").node());
  if (!hasText) return;
  pugi::xml_node last = colCell;
  for (size_t i = 1; i < values.size(); ++i) {
    pugi::xml_node copy = ARow.insert_copy_after(colCell, last);
    // In each copy only the first run's first w:t receives the value, with an empty text node
    // created when w:t has none. Other text in the copy stays as it was in the filled cell.
    pugi::xml_node t = copy.select_node(".//w:r[w:t]").node().child("w:t");
    pugi::xml_node c = TextChild(t);
    if (!c) c = t.prepend_child(pugi::node_pcdata);
    std::string v;
    v.push_back(kInsStart);
    v += CleanForXml(values[i]);
    v.push_back(kInsEnd);
    c.set_value(v.c_str());
    last = copy;
  }
}

namespace {

// Collects pugixml's printed output into a string.
struct TTextWriter : pugi::xml_writer {
  std::string Text;
  void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
};

// parse_ws_pcdata keeps text nodes holding only whitespace, so runs of spaces survive the reparse
// and the print.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;

// Rows filled between two checks of the abort flag.
constexpr size_t kAbortCheckRows = 1024;

}  // namespace

// ExpandTableRows returns the part as a single chunk when nothing changed, and that equal-size
// single chunk is taken as "nothing expanded".
void TDocTemplateProcessor::ProcessDocxTableExpansion(std::string& AContent, TDataSetCache* ADataSets,
                                                      const TParamDict* AParamValues,
                                                      const TFieldAliasCache* AFieldAliasCache) {
  Doc::TChunks chunks;
  ExpandTableRows(AContent, ADataSets, AParamValues, AFieldAliasCache, chunks);
  if (chunks.size() == 1 && chunks.front().size() == AContent.size()) return;  // nothing expanded
  std::string r;
  for (std::string& c : chunks) r += c;
  AContent = std::move(r);
}

void TDocTemplateProcessor::ExpandTableRows(std::string_view APart, TDataSetCache* ADataSets,
                                            const TParamDict* AParamValues,
                                            const TFieldAliasCache* AFieldAliasCache, Doc::TChunks& AOut) {
  AOut.clear();
  {
    // The rows are read one by one; the whole part must be well-formed first.
    pugi::xml_document doc;
    // The whole part is parsed only to check it. parse_doctype makes a DOCTYPE appear as a node so
    // it can be rejected. The parsed document is discarded at the end of the block.
    pugi::xml_parse_result res = doc.load_buffer(APart.data(), APart.size(), kParseOptions | pugi::parse_doctype,
                                                 pugi::encoding_utf8);
    if (!res) throw EPackageError(std::string("The document part is not well-formed: ") + res.description());
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
      if (n.type() == pugi::node_doctype) throw EPackageError("The document part carries a DTD");
  }
  // `copied` is the offset in APart up to which text has been written. Text between it and a
  // handled row passes through verbatim.
  Doc::TChunkWriter out(AOut);
  size_t copied = 0, filled = 0;
  bool dropped = false;
  // A filled row as text, its inserted values between the raw delimiters.
  auto emit = [&](const pugi::xml_node& ARow) {
    TTextWriter w;
    ARow.print(w, "", pugi::format_raw, pugi::encoding_utf8);
    out.Append(TSegText::From(w.Text, true).JoinMarked());
    out.SafeEnd();
    ++filled;
  };
  // Narrowed views are cleared before the first table, per table, and after the last.
  FNarrowed.Entries.clear();
  for (const std::vector<Doc::TXmlRange>& rows : Doc::FindTableRows(APart)) {
    // A table's narrowed views serve its rows only: the sets' cursors move between tables.
    FNarrowed.Entries.clear();
    for (size_t ri = 0; ri < rows.size() && !Aborted(); ++ri) {
      const Doc::TXmlRange& range = rows[ri];
      pugi::xml_document rowDoc;
      // A row that does not parse on its own stays in place: copied is not moved, so its text is
      // copied verbatim with the text that follows.
      if (!rowDoc.load_buffer(APart.data() + range.Begin, range.End - range.Begin, kParseOptions, pugi::encoding_utf8))
        continue;
      pugi::xml_node tr = rowDoc.first_child();
      // The tables inside the row's cells repeat their own rows first: the row of the
      // innermost table that holds a driving marker is the one that repeats.
      const bool nested = HasNestedTable(tr);
      if (nested) ExpandNestedRows(tr, ADataSets, AParamValues, AFieldAliasCache);
      const std::vector<TRowDriver> drivers = RowDrivers(OwnRowText(tr), ADataSets, AParamValues, AFieldAliasCache);
      // A row with nested tables but no drivers is written again, because ExpandNestedRows may
      // have changed it. Other rows without drivers stay in the raw text.
      if (drivers.empty()) {
        if (nested) {
          out.Append(APart.substr(copied, range.Begin - copied));
          emit(tr);
          copied = range.End;
        }
        continue;
      }
      const size_t n = RowCount(drivers);
      const bool clone = HasExpansionFlag(tr);
      // A fill-mode row with no records is left as written.
      if (n == 0 && !clone) continue;
      out.Append(APart.substr(copied, range.Begin - copied));
      copied = range.Begin;
      // Clone mode replaces the row with n copies. When n is 0 the row disappears, and `dropped`
      // records that the output changed.
      if (clone) {
        // A chain that keeps no record, or an empty set, repeats the row no time: no row
        // shows other records.
        dropped = dropped || n == 0;
        for (size_t k = 0; k < n; ++k) {
          // The abort flag is checked at k = 0, 1024, 2048 and so on.
          if (k % kAbortCheckRows == 0 && Aborted()) return;
          pugi::xml_document copy;
          pugi::xml_node c = copy.append_copy(tr);
          FillRow(c, ADataSets, drivers, k, AParamValues, AFieldAliasCache, false);
          emit(c);
        }
        copied = range.End;
        continue;
      }
      // Fill mode: this row and the rows below it, one record each. Each keeps the rows
      // its nested tables repeated (this row's are repeated already).
      for (size_t k = 0; k < n && ri + k < rows.size(); ++k) {
        const Doc::TXmlRange& r = rows[ri + k];
        pugi::xml_document fillDoc;
        out.Append(APart.substr(copied, r.Begin - copied));
        copied = r.End;
        pugi::xml_node fr = tr;
        if (k > 0) {
          if (!fillDoc.load_buffer(APart.data() + r.Begin, r.End - r.Begin, kParseOptions, pugi::encoding_utf8)) {
            out.Append(APart.substr(r.Begin, r.End - r.Begin));
            continue;
          }
          fr = fillDoc.first_child();
          if (HasNestedTable(fr)) ExpandNestedRows(fr, ADataSets, AParamValues, AFieldAliasCache);
        }
        // The log file is rewritten for each filled row, so it ends up holding the last one.
        WriteRowDebugLog(drivers.front().Name, k, fr);
        FillRow(fr, ADataSets, drivers, k, AParamValues, AFieldAliasCache, true);
        emit(fr);
      }
      // With n = 3, ri = 2 and 10 rows, ri becomes 4, and the loop's ++ moves it to 5, the first
      // unfilled row. With n = 10 and ri = 8, ri becomes 9, then 10.
      ri += std::min(n, rows.size() - ri) - 1;  // the filled rows are done
    }
  }
  FNarrowed.Entries.clear();
  // When no row was emitted and none dropped, the untouched part is returned as one chunk.
  if (filled == 0 && !dropped) {
    AOut.assign(1, std::string(APart));
    return;
  }
  // Copies the text after the last handled row.
  out.Append(APart.substr(copied));
}

// Repeats only rows marked for cloning inside tables nested in ARow. Fill-mode rows there stay as
// they are.
void TDocTemplateProcessor::ExpandNestedRows(pugi::xml_node ARow, TDataSetCache* ADataSets,
                                             const TParamDict* AParamValues,
                                             const TFieldAliasCache* AFieldAliasCache) {
  std::vector<pugi::xml_node> tables;
  // select_nodes lists tables in document order, and a nested table starts after the one holding
  // it, so walking backwards handles inner tables first.
  for (pugi::xpath_node t : ARow.select_nodes(".//w:tbl")) tables.push_back(t.node());
  // Innermost first: a table listed after one that holds it stands deeper.
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    std::vector<pugi::xml_node> rows;
    // Rows are listed before copying, so inserted copies are never visited.
    for (pugi::xml_node r = it->child("w:tr"); r; r = r.next_sibling("w:tr")) rows.push_back(r);
    for (pugi::xml_node r : rows) {
      if (!HasExpansionFlag(r)) continue;
      const std::vector<TRowDriver> drivers = RowDrivers(OwnRowText(r), ADataSets, AParamValues, AFieldAliasCache);
      if (drivers.empty()) continue;
      const size_t n = RowCount(drivers);
      for (size_t k = 0; k < n && !Aborted(); ++k) {
        // Copies go before the template row in order k = 0..n-1. The template row is then removed,
        // so n = 0 deletes it.
        pugi::xml_node c = it->insert_copy_before(r, r);
        FillRow(c, ADataSets, drivers, k, AParamValues, AFieldAliasCache, false);
      }
      it->remove_child(r);
    }
  }
}
