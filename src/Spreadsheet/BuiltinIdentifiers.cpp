/*
 * Builds and queries the table of functions that formulas may name. AddFunction checks the name
 * against an upper-cased index and checks every type letter through CharToResultType before it
 * appends, so a raise leaves the table as it was. Lookups by name go through that index, while
 * lookups by code scan the list. The shared table is created lazily and RegisterFunction adds to
 * it; RegisterStdBuiltins fills whichever table it is given from a fixed list, in that list's
 * order.
 */
#include "Spreadsheet/BuiltinIdentifiers.h"

#include "Base/StrUtils.h"
#include "Base/FormatText.h"

const char* ResultTypeName(TsResultType t) {
  static const char* const Names[] = {"rtEmpty",    "rtBoolean",  "rtInteger",   "rtFloat",
                                      "rtDateTime", "rtString",   "rtCell",      "rtCellRange",
                                      "rtHyperlink", "rtError",   "rtMissingArg", "rtAny"};
  // Names is in the enum's order, so the value indexes it directly; a value outside rtEmpty..rtAny
  // gives an empty string.
  return (t >= rtEmpty && t <= rtAny) ? Names[t] : "";
}

TsResultType CharToResultType(char c) {
  // Upper-casing lets the lower-case letters that mark optional arguments give the same type: 'i'
  // and 'I' both yield rtInteger.
  switch (StrUtils::AsciiUpper(c)) {
    case '?': return rtAny;
    case 'B': return rtBoolean;
    case 'C': return rtCell;
    case 'D': return rtDateTime;
    case 'F': return rtFloat;
    case 'I': return rtInteger;
    case 'R': return rtCellRange;
    case 'S': return rtString;
  }
  throw ESpreadsheetError(FormatText("\"%s\" is not a valid return type indicator", {std::string(1, c)}));
}

int TsExprIdentifierDef::ArgumentCount() const {
  int n = int(FArgumentTypes.size());
  // Trace: AND's "B+" was stored as "B", so it gives -1; SUBSTITUTE's "SSSi" gives 4.
  return FVariableArgumentCount ? -n : n;
}

bool TsExprIdentifierDef::IsOptionalArgument(int pos) const {
  if (pos < 1 || size_t(pos) > FArgumentTypes.size()) return false;
  char c = FArgumentTypes[pos - 1];
  // Only a lower-case letter marks an optional argument: for "Si", position 2 is optional and
  // position 1 is not, and '?' never is.
  return c >= 'a' && c <= 'z';
}

bool TsExprIdentifierDef::HasFixedArgumentCount() const {
  // True only with no trailing "+" and no lower-case letter: "FF" is fixed, while "Ff" and "F+"
  // are not.
  if (FVariableArgumentCount) return false;
  for (int i = 1; i <= int(FArgumentTypes.size()); ++i)
    if (IsOptionalArgument(i)) return false;
  return true;
}

TsBuiltInExprIdentifierDef& TsBuiltInExpressionManager::AddFunction(
    TsBuiltInExprCategory category, std::string_view name, char resultType, std::string_view argTypes,
    int32_t excelCode, TsExprFunctionCallback callback) {
  // The upper-cased name is the index key, so "sum" and "SUM" clash; the duplicate check runs
  // before anything is built.
  std::string key = StrUtils::UpperCase(name);
  if (FIndex.count(key))
    throw ESpreadsheetError(FormatText("An identifier with name \"%s\" already exists.", {std::string(name)}));
  auto def = std::make_unique<TsBuiltInExprIdentifierDef>();
  def->FName = std::string(name);
  def->FIDType = itFunctionCallBack;
  def->FResultType = CharToResultType(resultType);
  def->FExcelCode = excelCode;
  def->FOnGetValueCB = std::move(callback);
  // The "+" is cut before the letters are checked, since CharToResultType would raise on it; only
  // a final "+" counts.
  if (!argTypes.empty() && argTypes.back() == '+') {
    argTypes.remove_suffix(1);
    def->FVariableArgumentCount = true;
  }
  // Validation only: each letter must parse, and any raise comes before FDefs or FIndex change.
  for (char c : argTypes) CharToResultType(c);
  def->FArgumentTypes = std::string(argTypes);
  def->FCategory = category;
  FDefs.push_back(std::move(def));
  // The stored index is the new entry's position in FDefs, which FindIdentifier and
  // Identifiers(index) read back.
  FIndex.emplace(std::move(key), int(FDefs.size()) - 1);
  return *FDefs.back();
}

int TsBuiltInExpressionManager::IndexOfIdentifier(std::string_view name) const {
  auto it = FIndex.find(StrUtils::UpperCase(name));
  return it == FIndex.end() ? -1 : it->second;
}

const TsBuiltInExprIdentifierDef* TsBuiltInExpressionManager::FindIdentifier(std::string_view name) const {
  int i = IndexOfIdentifier(name);
  return i < 0 ? nullptr : FDefs[i].get();
}

const TsBuiltInExprIdentifierDef& TsBuiltInExpressionManager::IdentifierByName(std::string_view name) const {
  if (auto* def = FindIdentifier(name)) return *def;
  throw ESpreadsheetError(FormatText("Unknown identifier: %s", {std::string(name)}));
}

const TsBuiltInExprIdentifierDef* TsBuiltInExpressionManager::IdentifierByExcelCode(int32_t code) const {
  // Scans from the end, so when two entries share a code, the one added later is returned.
  for (size_t i = FDefs.size(); i-- > 0;)
    if (FDefs[i]->FExcelCode == code) return FDefs[i].get();
  return nullptr;
}

namespace {
std::unique_ptr<TsBuiltInExpressionManager> GBuiltins;
}

TsBuiltInExpressionManager& BuiltinIdentifiers() {
  // Created on the first call. After FreeBuiltinIdentifiers, references handed out earlier,
  // including those returned by AddFunction, no longer refer to a live table.
  if (!GBuiltins) GBuiltins = std::make_unique<TsBuiltInExpressionManager>();
  return *GBuiltins;
}

void FreeBuiltinIdentifiers() { GBuiltins.reset(); }

void RegisterFunction(std::string_view name, char resultType, std::string_view argTypes, int32_t excelCode,
                      TsExprFunctionCallback callback) {
  // Goes into the shared table with category bcUser; a name already in that table raises.
  BuiltinIdentifiers().AddFunction(bcUser, name, resultType, argTypes, excelCode, std::move(callback));
}

void RegisterStdBuiltins(TsBuiltInExpressionManager& table) {
  struct TStd {
    TsBuiltInExprCategory Category;
    const char* Name;
    char Result;
    const char* Args;
    int32_t Code;
  };
  // Each row gives category, name, result letter, argument letters and code. The letters follow
  // CharToResultType; a lower-case letter marks an optional argument and a final "+" a variable
  // count, as in "B?+" for IF.
  static const TStd Std[] = {
      {bcMath, "ABS", 'F', "F", 24},           {bcMath, "ACOS", 'F', "F", 99},
      {bcMath, "ACOSH", 'F', "F", 233},        {bcMath, "ASIN", 'F', "F", 98},
      {bcMath, "ASINH", 'F', "F", 232},        {bcMath, "ATAN", 'F', "F", 18},
      {bcMath, "ATANH", 'F', "F", 234},        {bcMath, "CEILING", 'F', "FF", 288},
      {bcMath, "COS", 'F', "F", 16},           {bcMath, "COSH", 'F', "F", 230},
      {bcMath, "DEGREES", 'F', "F", 343},      {bcMath, "EVEN", 'I', "F", 279},
      {bcMath, "EXP", 'F', "F", 21},           {bcMath, "FACT", 'F', "I", 184},
      {bcMath, "FLOOR", 'F', "FF", 285},       {bcMath, "INT", 'I', "F", 25},
      {bcMath, "LN", 'F', "F", 22},            {bcMath, "LOG", 'F', "Ff", 109},
      {bcMath, "LOG10", 'F', "F", 23},         {bcMath, "MOD", 'I', "II", 39},
      {bcMath, "ODD", 'I', "F", 298},          {bcMath, "PI", 'F', "", 19},
      {bcMath, "POWER", 'F', "FF", 337},       {bcMath, "RADIANS", 'F', "F", 342},
      {bcMath, "RAND", 'F', "", 63},           {bcMath, "ROUND", 'F', "FF", 27},
      {bcMath, "SIGN", 'F', "F", 26},          {bcMath, "SIN", 'F', "F", 15},
      {bcMath, "SINH", 'F', "F", 229},         {bcMath, "SQRT", 'F', "F", 20},
      {bcMath, "TAN", 'F', "F", 17},           {bcMath, "TANH", 'F', "F", 231},
      {bcDateTime, "DATE", 'D', "III", 65},    {bcDateTime, "DATEDIF", 'F', "DDS", 351},
      {bcDateTime, "DATEVALUE", 'D', "S", 140}, {bcDateTime, "DAY", 'I', "?", 67},
      {bcDateTime, "HOUR", 'I', "?", 71},      {bcDateTime, "MINUTE", 'I', "?", 72},
      {bcDateTime, "MONTH", 'I', "?", 68},     {bcDateTime, "NOW", 'D', "", 74},
      {bcDateTime, "SECOND", 'I', "?", 73},    {bcDateTime, "TIME", 'D', "III", 66},
      {bcDateTime, "TIMEVALUE", 'D', "S", 141}, {bcDateTime, "TODAY", 'D', "", 221},
      {bcDateTime, "WEEKDAY", 'I', "?i", 70},  {bcDateTime, "YEAR", 'I', "?", 69},
      {bcStrings, "CHAR", 'S', "I", 111},      {bcStrings, "CODE", 'I', "S", 121},
      {bcStrings, "CONCATENATE", 'S', "S+", 336}, {bcStrings, "EXACT", 'B', "SS", 117},
      {bcStrings, "LEFT", 'S', "Si", 115},     {bcStrings, "LEN", 'I', "S", 32},
      {bcStrings, "LOWER", 'S', "S", 112},     {bcStrings, "MID", 'S', "SII", 31},
      {bcStrings, "REPLACE", 'S', "SIIS", 119}, {bcStrings, "REPT", 'S', "SI", 30},
      {bcStrings, "RIGHT", 'S', "Si", 116},    {bcStrings, "SUBSTITUTE", 'S', "SSSi", 120},
      {bcStrings, "TEXT", 'S', "?S", 48},      {bcStrings, "TRIM", 'S', "S", 118},
      {bcStrings, "UPPER", 'S', "S", 113},     {bcStrings, "VALUE", 'F', "S", 33},
      {bcLogical, "AND", 'B', "B+", 36},       {bcLogical, "FALSE", 'B', "", 35},
      {bcLogical, "IF", 'B', "B?+", 1},        {bcLogical, "NOT", 'B', "B", 38},
      {bcLogical, "OR", 'B', "B+", 37},        {bcLogical, "TRUE", 'B', "", 34},
      {bcStatistics, "AVEDEV", 'F', "F+", 269}, {bcStatistics, "AVERAGE", 'F', "F+", 5},
      {bcStatistics, "COUNT", 'I', "?+", 0},   {bcStatistics, "COUNTA", 'I', "?+", 169},
      {bcStatistics, "COUNTBLANK", 'I', "R", 347}, {bcStatistics, "MAX", 'F', "F+", 7},
      {bcStatistics, "MIN", 'F', "F+", 6},     {bcStatistics, "PRODUCT", 'F', "F+", 183},
      {bcStatistics, "STDEV", 'F', "F+", 12},  {bcStatistics, "STDEVP", 'F', "F+", 193},
      {bcStatistics, "SUM", 'F', "F+", 4},     {bcStatistics, "SUMSQ", 'F', "F+", 321},
      {bcStatistics, "SUBTOTAL", 'F', "IF+", 344}, {bcStatistics, "VAR", 'F', "F+", 46},
      {bcStatistics, "VARP", 'F', "F+", 194},  {bcInfo, "ERROR.TYPE", 'I', "?", 261},
      {bcInfo, "ISBLANK", 'B', "?", 129},      {bcInfo, "ISERR", 'B', "?", 126},
      {bcInfo, "ISERROR", 'B', "?", 3},        {bcInfo, "ISLOGICAL", 'B', "?", 198},
      {bcInfo, "ISNA", 'B', "?", 2},           {bcInfo, "ISNONTEXT", 'B', "?", 190},
      {bcInfo, "ISNUMBER", 'B', "?", 128},     {bcInfo, "ISREF", 'B', "?", 105},
      {bcInfo, "ISTEXT", 'B', "?", 127},       {bcLookup, "HYPERLINK", 'S', "Ss", 359},
  };
  // Entries are added in list order, which fixes their indices, and their callbacks stay empty.
  // Running this twice on one table raises at the first name.
  for (const TStd& f : Std) table.AddFunction(f.Category, f.Name, f.Result, f.Args, f.Code);
}
