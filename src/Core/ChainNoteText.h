#pragma once
// The run's warnings about one marker's chain, worded alike for a workbook cell, a letter
// and a text: what a chain evaluation noted (TChainResult::Notes) as user texts.
#include <string>
#include <vector>

#include "Core/ChainEval.h"

// One text per note of AResult, naming the marker as written (AMarker) and where it
// stands (APlace: a cell, a template's file name).
std::vector<std::string> ChainNoteTexts(const TChainResult& AResult, const std::string& AMarker,
                                        const std::string& APlace);
