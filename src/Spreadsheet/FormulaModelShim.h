/*
 * Declares the A1 reference helpers and the types they share: each TsRelFlag is a bit position
 * within a TsRelFlags byte, and TsErrorValue lists error codes in the order of GetErrorValueStr's
 * table.
 */
#pragma once
// TEMPORARY stand-ins until the workbook model lands; removed at the merge.
#include <cstdint>
#include <string>
#include <string_view>

enum TsRelFlag { rfRelRow, rfRelCol, rfRelRow2, rfRelCol2 };
using TsRelFlags = uint8_t;
// The enum values are bit positions, not masks: rfRelCol is bit 1, value 2.
inline bool HasRelFlag(TsRelFlags f, TsRelFlag x) { return f & (1u << x); }
inline void AddRelFlag(TsRelFlags& f, TsRelFlag x) { f |= uint8_t(1u << x); }
// All four relative bits set: 1 + 2 + 4 + 8.
constexpr TsRelFlags rfAllRel = 15;

enum TsErrorValue { errOK, errEmptyIntersection, errDivideByZero, errWrongType, errIllegalRef, errWrongName,
                    errOverflow, errArgError, errFormulaNotSupported };

class TsWorksheet;
struct TCell;
using PCell = TCell*;

bool ParseCellString(std::string_view s, uint32_t& row, uint32_t& col, TsRelFlags& flags);
bool ParseCellRangeString(std::string_view s, uint32_t& r1, uint32_t& c1, uint32_t& r2, uint32_t& c2,
                          TsRelFlags& flags);
std::string GetCellString(uint32_t row, uint32_t col, TsRelFlags flags);
std::string GetCellRangeString(uint32_t r1, uint32_t c1, uint32_t r2, uint32_t c2, TsRelFlags flags,
                               bool compact);
std::string GetErrorValueStr(TsErrorValue e);
