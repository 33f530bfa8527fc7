#pragma once
// The formulas that every user of the formula reference scanner is checked against,
// with what each makes of them: a formula copied Rows rows and Cols columns away (the
// engine's row and column copies, a shared formula's spread), and the same formula
// after one row is inserted before row 1 of sheet "Sheet1" (the fallback of an
// insertion for formulas the parser rejects, the moved conditional formats).

struct TFormulaRefCase {
  const char* In;
  int Rows, Cols;
  const char* Copied;
  const char* Inserted;  // nullptr: the text cannot be read and stays as it is
};

inline constexpr TFormulaRefCase FormulaRefCases[] = {
    {"A1+$B$2", 1, 0, "A2+$B$2", "A2+$B$3"},
    {"SUM(A1:A3)", 1, 0, "SUM(A2:A4)", "SUM(A2:A4)"},
    {"Sheet2!C5", 1, 0, "Sheet2!C6", "Sheet2!C5"},
    {"'Q 1'!B2", 1, 0, "'Q 1'!B3", "'Q 1'!B2"},
    {"LOG10(2)", 1, 0, "LOG10(2)", "LOG10(2)"},
    {"\"A1\"&A1", 1, 0, "\"A1\"&A2", "\"A1\"&A2"},
    {"B4*2", 1, 0, "B5*2", "B5*2"},
    {"SUM($A$1:A1)", 1, 0, "SUM($A$1:A2)", "SUM($A$2:A2)"},
    {"=A1", 2, 0, "=A3", "=A2"},
    {"A$1+$A1", 3, 2, "C$1+$A4", "A$2+$A2"},
    {"a1+b2", 0, 1, "B1+C2", "A2+B3"},
    {"A1", -5, -5, "A1", "A2"},  // a copy never goes below row 1 or column A
    {"XFD1", 0, 1, "XFE1", "XFD2"},
    // A reference never starts inside a name or a number, nor ends before one.
    {"1E5+A1", 1, 0, "1E5+A2", "1E5+A2"},
    {"Price1*A1", 1, 0, "Price1*A2", "Price1*A2"},
    {"A1.5", 1, 0, "A1.5", "A1.5"},
    {"my_A1+A1", 1, 0, "my_A1+A2", "my_A1+A2"},
    {"A1_x", 1, 0, "A1_x", "A1_x"},
    {"ABCD1", 1, 0, "ABCD1", "ABCD1"},
    // A quote that opens no sheet name: a copy keeps it and goes on.
    {"'abc+A1", 1, 0, "'abc+A2", nullptr},
    {"'Q 1'B2", 1, 0, "'Q 1'B3", nullptr},
    {"VLOOKUP(A5,B1:C9,2,FALSE)", 1, 0, "VLOOKUP(A6,B2:C10,2,FALSE)", "VLOOKUP(A6,B2:C10,2,FALSE)"},
    {"SUMIF(A1:A10,\">0\",B1:B10)", 0, 1, "SUMIF(B1:B10,\">0\",C1:C10)", "SUMIF(A2:A11,\">0\",B2:B11)"},
    // Names keep their case; so do the parts a move leaves alone.
    {"sum(a1)+$a$1+b$2", 1, 1, "sum(B2)+$a$1+C$2", "sum(A2)+$A$2+B$3"},
    {"_xlfn.STDEV.S(A1)*1.5E3", 1, 0, "_xlfn.STDEV.S(A2)*1.5E3", "_xlfn.STDEV.S(A2)*1.5E3"},
    {"\xE4\xBB\xB7" "A1+A1", 1, 0, "\xE4\xBB\xB7" "A1+A2", "\xE4\xBB\xB7" "A1+A2"},  // after a letter of any script
    {"'It''s'!A1+[1]Sheet1!A1", 1, 0, "'It''s'!A2+[1]Sheet1!A2", "'It''s'!A1+[1]Sheet1!A1"},
    {"Table1[[#This Row],[A1]]+A1", 1, 0, "Table1[[#This Row],[A1]]+A2", "Table1[[#This Row],[A1]]+A2"},
    // Whole columns and rows: a copy leaves them, an insertion moves rows.
    {"SUM(A:A)+SUM(1:1)", 1, 1, "SUM(A:A)+SUM(1:1)", "SUM(A:A)+SUM(2:2)"},
    {"\"A1", 1, 0, "\"A1", nullptr},
};
