#pragma once
// Writes marker results into the cells of a workbook open in an Excel engine: one
// value into a marker's cell, a data set as a grid into rows and columns the caller
// made, or one text per record where a marker stands inside a longer
// cell text. Also keys the markers of every sheet by marker text and cell. Every
// write goes through TExcelEngine::SetCellValue (SetCellTyped for a value the data's
// field kind types, SetCellComposed for a text made of a cell's text and its markers' values), so
// values are typed alike everywhere and formula cells are never overwritten.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Core/DataSetView.h"
#include "Core/GenericTypes.h"
#include "Spreadsheet/ExcelValueTyping.h"

class TExcelEngine;

class TExcelTemplateProcessor {
 public:
  // The engine is borrowed, not freed.
  explicit TExcelTemplateProcessor(TExcelEngine* AEngine);
  virtual ~TExcelTemplateProcessor() = default;

  // Rebuilds the marker dictionary from every sheet (the last sheet is active after).
  void ScanMarkers();
  const std::map<std::string, TMarkerInfo>& Markers() const { return FMarkers; }

  // Value into the marker's cell, AEmptyText when Value is empty. ATyped: the typed
  // value Value stands for (TypedFieldValue of the cell it came from), written as it is.
  void FillSingleValue(const TMarkerInfo& Marker, const std::string& Value, const std::string& AEmptyText,
                       std::optional<TTypedValue> ATyped = std::nullopt);
  // The fills read a view of the data (a data set converts to one) from its first record.
  // Record k goes into row Marker.Row + k * ARowStep (a data row that is a band of
  // ARowStep rows takes one record per band).
  void FillDataSet(const TMarkerInfo& Marker, const TDataSetView& Data, const std::string& AEmptyText,
                   uint32_t ARowStep = 1);
  // One marker of a cell that holds several, with its records.
  struct TInlineSet {
    TMarkerInfo Marker;
    TDataSetView Data;
    std::string EmptyText;
  };
  // Several markers of one cell (AAt, whose text is CellText) with records of their own,
  // on rows the caller made (shared with its data row's other markers): one text per
  // record of the longest, into row AAt.Row + k * ARowStep, CellText with every
  // occurrence of each marker (found by its parsed extent, whatever its spacing and
  // keywords) replaced by its k-th record's first field, its empty text past its last
  // record; other text and other markers stay.
  void FillInlineDataSets(const TMarkerInfo& AAt, const std::vector<TInlineSet>& ASets, const std::string& CellText,
                          uint32_t ARowStep = 1);

  // The cells (row, column) that the last grid fill wrote over while they held
  // something, the marker's own cell left out; emptied by the next grid fill.
  const std::vector<std::pair<uint32_t, uint32_t>>& Overwritten() const { return FOverwritten; }

  // "ds.name_B3" for a marker, "valref_" + expression + "_B3" for a value reference.
  static std::string MarkerKey(const TMarkerInfo& AMarker);

 private:
  void WriteGrid(const TMarkerInfo& Marker, const TDataSetView& Data, const std::string& AEmptyText,
                 uint32_t ARowStep = 1);

  TExcelEngine* FEngine;
  std::map<std::string, TMarkerInfo> FMarkers;
  std::vector<std::pair<uint32_t, uint32_t>> FOverwritten;
};
