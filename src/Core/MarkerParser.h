#pragma once
// The marker language's text readers. TMarkerParser holds no state: every operation is
// a pure function of its arguments and may run on any thread. Bad marker text never
// throws; it yields no marker, a shorter chain or empty fields.
//
// Terms: a marker is "{%" ... "%}", a value reference "{%=" ... "%}". Expand keywords
// "vfill", "hfill", "fill", "v", "h"; empty-value keywords "dash", "zero" (lower case,
// matched exactly; their one table is Core/MarkerKeywords.h). Positions count bytes of
// UTF-8; a byte of 128 or more counts as a letter wherever letters are tested.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Core/GenericTypes.h"

class TDataSet;
class TDBConnectionBase;
enum class TSqlDialect : uint8_t;  // Database/DBBase.h

// One value reference found in a text: the whole match, unchanged, and its expression
// without the surrounding blanks.
using TValueRefPair = std::pair<std::string, std::string>;

// One marker of a text and where it stands: Len bytes from Pos, its "{%" through its "%}".
struct TCellMarker {
  TMarkerInfo Info;
  size_t Pos = 0;
  size_t Len = 0;
};

class TMarkerParser {
 public:
  TMarkerParser() = delete;

  // ----- marker scan -----

  // Every marker of the text, in text order (value references are not markers here).
  // Each record carries DataSetName (marker text without keywords), ExpandType and
  // EmptyType; the position fields are left for the caller.
  static std::vector<TMarkerInfo> ParseCellText(std::string_view text);
  // The same markers with their places in the text.
  static std::vector<TCellMarker> FindCellMarkers(std::string_view text);
  // The same markers handed over one by one, for a scan that keeps few of them. Time
  // and memory are linear in the text, however many markers it holds or how many
  // "{%" never close.
  static void ForEachMarker(std::string_view text, const std::function<void(TCellMarker&)>& AVisit);
  // The same marker: equal body, expand keyword and empty-value keyword.
  static bool SameMarker(const TMarkerInfo& a, const TMarkerInfo& b);
  // The text with every marker that AValueOf answers replaced by the answer, in one
  // pass (what is put in is never read again); other text and markers stay.
  static std::string ReplaceCellMarkers(
      std::string_view text, const std::function<std::optional<std::string>(const TMarkerInfo&)>& AValueOf);

  // Reads the marker that starts at the first "{%" of the text. True when there is one
  // with a usable name. EndPos is the 1-based position, counted from that "{%", of the
  // character after the closing "}" (so the marker occupies EndPos - 1 bytes).
  static bool ScanMarkerBody(std::string_view text, std::string& markerText,
                             std::string& expandText, std::string& tailText, size_t& endPos,
                             std::string& emptyType);

  // The text holds an ASCII letter or a byte of 128 or more.
  static bool HasChineseOrEnglish(std::string_view text);
  // The first character is an ASCII letter, "_" or a byte of 128 or more.
  static bool IsValidParamName(std::string_view text);

  // Every "{%=" expr "%}" of the text, in order; the first "%}" ends a reference.
  static std::vector<TValueRefPair> FindValueRefs(std::string_view text);
  // Every parameter reference "${name}" of the text in the form documents replace (a
  // letter, "_" or a CJK ideograph U+4E00..U+9FFF, then those, digits and "-"), in
  // order: the whole reference and its name.
  static std::vector<TValueRefPair> FindParamRefs(std::string_view text);

  // ----- chain parser -----

  // Splits one marker (with or without "{%" "%}") into data-set name, operations and
  // keywords; a value reference gives IsValueRef and Expression.
  static TMarkerChain ParseMarkerChain(std::string_view markerText);
  // Splits the text between the parentheses of one operation into its arguments.
  static std::vector<TFuncArg> ParseFuncArgs(std::string_view argText);
  // Trimmed, less one pair of matching outer double or single quotes.
  static std::string StripQuotes(std::string_view text);

  // ----- data-set lookup -----

  // The VALUE lookup: the first-record value of the field the key names (through the
  // alias map when one is given), else the key looked up in column 0 (column 1 when
  // swapped) returning the other column of the first exact match. Empty text for a
  // missing set or no match. The set and its cursor stay as they are.
  static std::string ApplyValueToDataSet(TDataSet* ds, std::string_view key, bool swap,
                                         const TStringDict* aliasMap);

  // ----- parameter references and resolution (MarkerParams.cpp) -----
  // The dictionary is matched exactly, with case; a null dictionary knows no parameter.
  // Every substitution is one pass over the given text: an inserted value is never
  // scanned, replaced or unescaped again.

  // Splits "name", "name:type" or "name:type(options)"; returns the name.
  static std::string ParseParamRef(std::string_view ref, std::string& dataType, std::string& options,
                                   bool& multi);
  // Adds the parameter of a reference text ("name", "name:type(options)") unless the list
  // holds its name: a "-" digit suffix is cut from the name ("month-1" gives month).
  static void AddParamRef(std::vector<TParamDef>& list, std::string_view ref);
  // The parameters that "${...}" references and value references of the SQL ask for.
  static std::vector<TParamDef> ExtractSQLParamNames(std::string_view sql);
  // Every known "${...}" reference replaced by its value as a quoted SQL literal
  // (quoter: the dialect's escape; null means standard doubling).
  static std::string ResolveSQLParams(std::string_view text, const TParamDict* dict,
                                      const TSqlQuoter& quoter = nullptr);
  // Pipe parameters replaced (and, with runFuncs, inline function calls run).
  static std::string ResolveInlineParams(std::string_view text, const TParamDict* dict, bool runFuncs);
  // The value of one value reference's expression.
  static std::string ResolveValueExpression(std::string_view expression, const TParamDict* dict);
  // Every value reference of the text replaced by its value.
  static std::string ReplaceValueRefs(std::string_view text, const TParamDict* dict);
  // The SQL with all three kinds of reference resolved, ready to run, read as the
  // dialect's server reads it. Values are quoted with the quoter (null: standard
  // doubling). A value that could change what the statement does throws
  // EMarkerError "Parameter '<name>': value not allowed here": in an unquoted
  // position anything but a plain number, an identifier (not from a value reference),
  // or a list of those or of quoted literals; for a reference typed as a number
  // anything but a plain number, for one with options anything but one of them (a
  // list of them for a multi-select); inside a comment a value that would end it.
  static std::string ResolveSQLWithParams(std::string_view sql, const TParamDict* dict,
                                          const TSqlQuoter& quoter, TSqlDialect dialect);
  // The value of a value reference that the caller evaluates itself (the editors look
  // up other data sets): given the expression as written and with its parameters put
  // in; nullopt leaves it to the expression evaluator. Its value goes in as any value
  // reference's value does, checked the same way.
  using TValueLookup = std::function<std::optional<std::string>(std::string_view expr, const std::string& resolved)>;
  static std::string ResolveSQLWithParams(std::string_view sql, const TParamDict* dict, const TSqlQuoter& quoter,
                                          TSqlDialect dialect, const TValueLookup& lookup);
  // The connection's escape and dialect.
  static std::string ResolveSQLWithParams(std::string_view sql, const TParamDict* dict, TDBConnectionBase& conn);
  // The quoter alone: MySQL's reading when it escapes backslashes, else sdStandard.
  static std::string ResolveSQLWithParams(std::string_view sql, const TParamDict* dict,
                                          const TSqlQuoter& quoter);
  // The items of a reference's options text, as the parameter dialog offers them:
  // separated by commas and blanks, a double-quoted item kept whole, one pair of
  // enclosing quotes dropped, empty items left out.
  static std::vector<std::string> SplitOptions(std::string_view options);
  // Every pipe parameter replaced by its bare name.
  static std::string RemovePipeParams(std::string_view text);
};
