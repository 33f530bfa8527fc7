#pragma once
// Records shared across the subsystems.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Language.h"

// The parameter dictionary: parameter name to value, names matched exactly, with case.
// Resolvers take it by pointer; a null pointer means no parameters are known.
using TParamDict = std::map<std::string, std::string>;
using TStringDict = std::map<std::string, std::string>;

// Turns a text into the body of a single-quoted SQL string literal (without the
// quotes) in one database's dialect; IDBConnection::EscapeStringLiteral is one.
using TSqlQuoter = std::function<std::string(std::string_view)>;

struct TParamDef {
  std::string Name;
  std::string DataType;
  std::string Options;
  std::string DefaultValue;
  bool Required = false;
  bool Multi = false;
};

struct TDataSourceInfo {
  int32_t ID = 0;
  std::string Name;
  std::string DBType;   // compared without regard to case
  std::string Host;
  int32_t Port = 0;
  std::string User;
  std::string Password;  // plain in memory, encrypted only in the configuration database
  std::string Database;
  std::string FilePath;
  std::string Description;
};

struct TDataSetInfo {
  int32_t ID = 0;
  // -1: stored without a data source; 0: a backup import found none.
  int32_t DataSourceID = -1;
  std::string Name;
  std::string QuerySQL;
  std::string ReturnType;
  std::vector<TParamDef> Params;
  std::string Description;
};

struct TMarkerInfo {
  std::string DataSetName;  // the body without keywords: data-set name + chain, or the expression
  std::string ExpandType;
  std::string EmptyType;
  std::string CellRef;
  int32_t Row = 0;
  int32_t Col = 0;
  int32_t SheetIndex = 0;
  TStringDict Params;
  bool IsValueRef = false;
  // In a sheet's page header or footer (one value, no cell): its sheet is SheetIndex.
  bool InPageText = false;
};

struct TTemplateInfo {
  int32_t ID = 0;
  std::string Name;
  std::string FileName;
  std::string FilePath;
  std::string Description;
  std::vector<int32_t> DataSetIDs;
  std::vector<TMarkerInfo> Markers;
  // Why the library would refuse the file's name (put into the folder by hand), in the
  // window's language; empty for a good name.
  std::string NameWarning;
};

struct TFuncArg {
  std::string Value;  // trimmed, without enclosing quotes
  bool IsString = false;
};

struct TFuncCall {
  std::string Name;  // as written; evaluators compare it upper-cased
  std::vector<TFuncArg> Args;
};

struct TMarkerChain {
  std::string DataSetName;
  std::vector<TFuncCall> FuncCalls;
  std::string ExpandType;
  std::string EmptyType;
  bool IsValueRef = false;
  std::string Expression;
};

struct TArithOp {
  std::string OpName;
  double OpValue = 0;
  bool IsEmbeddedChain = false;
  std::string ChainExpr;
};

struct TMarkerAlias {
  std::string Alias;
  std::string Target;
};
