#pragma once
// The process-wide table of functions that cell formulas may call. The parser accepts
// a function name only when it is here, and the argument letters decide how many
// arguments a call takes. Formulas are never calculated, so the callbacks stay empty.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include "Base/Errors.h"

enum TsResultType {
  rtEmpty, rtBoolean, rtInteger, rtFloat, rtDateTime, rtString, rtCell, rtCellRange,
  rtHyperlink, rtError, rtMissingArg, rtAny
};
// The value's name as it appears in messages ("rtString").
const char* ResultTypeName(TsResultType t);

enum TsBuiltInExprCategory { bcMath, bcStatistics, bcStrings, bcLogical, bcDateTime, bcLookup, bcInfo, bcUser };
// A set of categories, one bit per value.
using TsBuiltInExprCategories = uint32_t;
constexpr TsBuiltInExprCategories CategoryBit(TsBuiltInExprCategory c) { return 1u << c; }
constexpr TsBuiltInExprCategories AllBuiltInCategories = (1u << (bcUser + 1)) - 1;

enum TsExprIdentifierType { itVariable, itFunctionCallBack, itFunctionHandler };

struct TsExpressionResult;
using TsExprFunctionCallback =
    std::function<void(TsExpressionResult& result, const std::vector<TsExpressionResult>& args)>;

// "?", "B", "C", "D", "F", "I", "R", "S" in either case; any other letter raises.
TsResultType CharToResultType(char c);

class TsExprIdentifierDef {
 public:
  std::string FStringValue;     // value of a variable; functions leave it empty
  std::string FArgumentTypes;   // one letter per argument, without the trailing "+"
  TsExprIdentifierType FIDType = itFunctionCallBack;
  std::string FName;            // as registered
  TsResultType FResultType = rtAny;
  int32_t FExcelCode = 0;
  bool FVariableArgumentCount = false;
  TsExprFunctionCallback FOnGetValueCB;

  const std::string& Name() const { return FName; }
  TsResultType ResultType() const { return FResultType; }
  // Number of letters, negated when the count is variable.
  int ArgumentCount() const;
  // 1-based; a position past the letters is not optional.
  bool IsOptionalArgument(int pos) const;
  bool HasFixedArgumentCount() const;
};

class TsBuiltInExprIdentifierDef : public TsExprIdentifierDef {
 public:
  TsBuiltInExprCategory FCategory = bcUser;
};

class TsBuiltInExpressionManager {
 public:
  // Appends a function; raises on a duplicate name (ignoring ASCII case) or a bad letter.
  TsBuiltInExprIdentifierDef& AddFunction(TsBuiltInExprCategory category, std::string_view name,
                                          char resultType, std::string_view argTypes,
                                          int32_t excelCode, TsExprFunctionCallback callback = {});
  // Index of the entry with this name (ignoring ASCII case), or -1.
  int IndexOfIdentifier(std::string_view name) const;
  const TsBuiltInExprIdentifierDef* FindIdentifier(std::string_view name) const;
  // Raises "Unknown identifier: %s" when absent.
  const TsBuiltInExprIdentifierDef& IdentifierByName(std::string_view name) const;
  const TsBuiltInExprIdentifierDef* IdentifierByExcelCode(int32_t code) const;
  int Count() const { return int(FDefs.size()); }
  const TsBuiltInExprIdentifierDef& Identifiers(int index) const { return *FDefs.at(index); }

 private:
  std::vector<std::unique_ptr<TsBuiltInExprIdentifierDef>> FDefs;
  // Upper-cased name to index; names are unique, so a lookup needs no scan.
  std::unordered_map<std::string, int> FIndex;
};

// The table, created on first use.
TsBuiltInExpressionManager& BuiltinIdentifiers();
// Frees the table at shut-down; the next BuiltinIdentifiers call starts an empty one.
void FreeBuiltinIdentifiers();

// Adds a function of category bcUser to BuiltinIdentifiers (how the inline functions
// add "IFERROR" and "IFNA").
void RegisterFunction(std::string_view name, char resultType, std::string_view argTypes,
                      int32_t excelCode, TsExprFunctionCallback callback = {});
// Adds the 94 standard functions in their fixed order.
void RegisterStdBuiltins(TsBuiltInExpressionManager& table);
