#pragma once
// Where the template's rows and columns stand in a workbook being filled. Every run of
// rows or columns inserted into a sheet is recorded here once, in the order it is made
// (the engine records each insertion before it moves cells, merges and the carried
// blocks, so all of them follow the same record; formulas follow it when the workbook
// is written). A position the fill still needs is kept as the template's and asked of
// this record when it is used: run k moves what stands at or beyond its first new row
// (column) on its sheet, nothing above or left of it. A run may carry the tag of the
// block it was made for, so that the rows (columns) a block made can be asked for as
// they stand now.
//
// A template position is answered from sorted offsets, one list per sheet and
// direction: each run moves every template row (column) from some template row on, so
// it is kept as that row and its count, and the answer is a search and a sum, whatever
// the number of runs.
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Spreadsheet/RowColInsertion.h"

class TSheetLayout {
 public:
  using TRun = TsInsertionRun;
  // A stretch of rows (columns) as it stands now: the first and the count.
  struct TSpan {
    uint32_t First = 0;
    uint32_t Count = 0;
  };

  // The run's number (runs are numbered from 0 in the order made). AGrow: an expansion
  // of the row (column) just before AAt.
  size_t Record(int32_t ASheet, bool ARows, uint32_t AAt, uint32_t ACount, bool AGrow = false);
  void Clear();
  size_t Count() const { return FRuns.size(); }
  const TRun& Run(size_t AIndex) const { return FRuns[AIndex]; }
  // Every run, in the order made.
  const std::vector<TRun>& Runs() const { return FRuns; }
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
  // The template rows (columns) of one sheet and direction that runs moved: from
  // From[i] on (sorted, each once), every one moved by Sum[i] (the counts of the runs
  // at From[0] ... From[i] together).
  struct TAxis {
    std::vector<uint32_t> From;
    std::vector<uint64_t> Sum;
  };
  // The template row (column) now at AAt or below it first, as the axis stands.
  static uint64_t FirstMovedBy(const TAxis& AAxis, uint32_t AAt);

  std::vector<TRun> FRuns;
  std::vector<int64_t> FBlocks;  // per run: the block it was made for, or -1
  std::map<int64_t, uint64_t> FMade;  // per block: the rows (columns) its runs made
  std::map<std::pair<int32_t, bool>, TAxis> FAxes;
};
