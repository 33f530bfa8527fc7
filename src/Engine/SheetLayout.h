#pragma once
// Where the template's rows and columns stand in a workbook being filled. Every run of
// rows or columns inserted into a sheet is recorded here once, in the order it is made
// (the engine records each insertion before it moves cells, merges, formulas and the
// carried blocks, so all of them follow the same record). A position the fill still
// needs is kept as the template's and asked of this record when it is used: run k
// moves what stands at or beyond its first new row (column) on its sheet, nothing
// above or left of it. A run may carry the tag of the block it was made for, so that
// the rows (columns) a block made can be asked for as they stand now.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class TSheetLayout {
 public:
  struct TRun {
    int32_t Sheet = 0;
    bool Rows = true;    // rows, or columns when false
    uint32_t At = 0;     // the first new row (column), as the sheet stood when the run was made
    uint32_t Count = 0;
    int64_t Block = -1;  // the block the run was made for, or -1
  };
  // A stretch of rows (columns) as it stands now: the first and the count.
  struct TSpan {
    uint32_t First = 0;
    uint32_t Count = 0;
  };

  // The run's number (runs are numbered from 0 in the order made).
  size_t Record(int32_t ASheet, bool ARows, uint32_t AAt, uint32_t ACount);
  void Clear() { FRuns.clear(); }
  size_t Count() const { return FRuns.size(); }
  const TRun& Run(size_t AIndex) const { return FRuns[AIndex]; }
  // The runs from AFirst on were made for block ABlock.
  void Tag(size_t AFirst, int64_t ABlock);

  // Where row (ARows) or column AIndex of sheet ASheet stands now, when it stood at
  // AIndex once the first AAfter runs were made (0: the template's position).
  uint32_t Now(int32_t ASheet, bool ARows, uint32_t AIndex, size_t AAfter = 0) const;
  // The template's cell (ARow, ACol) of sheet ASheet now: (row, column).
  std::pair<uint32_t, uint32_t> Cell(int32_t ASheet, uint32_t ARow, uint32_t ACol) const {
    return {Now(ASheet, true, ARow), Now(ASheet, false, ACol)};
  }
  // The rows (columns) the runs of block ABlock made, each run's as it stands now, in
  // the order made.
  std::vector<TSpan> Made(int64_t ABlock) const;
  // The number of rows (columns) block ABlock made.
  uint32_t MadeCount(int64_t ABlock) const;

 private:
  std::vector<TRun> FRuns;
};
