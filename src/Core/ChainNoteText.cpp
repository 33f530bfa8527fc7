/*
 * Turns each note of a chain evaluation into one translated warning, in the notes' order. It picks
 * a language key per note kind and fills it with the marker as written, its place and the note's
 * details; an unreadable-filter note also gets a reason worded from its filter fault.
 */
#include "Core/ChainNoteText.h"

#include "Core/Translator.h"

namespace {

// Gives the reason part of an unreadable-filter warning: a fixed text per fault, with FaultDetail
// filled in for a missing operator, a missing value or an unknown field. It gives an empty string
// for ffNone.
std::string FilterWhy(const TChainNote& ANote) {
  switch (ANote.Fault) {
    case TFilterFault::ffEmptyCondition: return TF("filter.why.emptyCondition", {});
    case TFilterFault::ffParentheses: return TF("filter.why.parentheses", {});
    case TFilterFault::ffNoOperator: return TF("filter.why.noOperator", {ANote.FaultDetail});
    case TFilterFault::ffNoValue: return TF("filter.why.noValue", {ANote.FaultDetail});
    case TFilterFault::ffUnknownField: return TF("filter.why.unknownField", {ANote.FaultDetail});
    case TFilterFault::ffNone: break;
  }
  return std::string();
}

}  // namespace

std::vector<std::string> ChainNoteTexts(const TChainResult& AResult, const std::string& AMarker,
                                        const std::string& APlace) {
  std::vector<std::string> r;
  // There is one text per note, in the order the notes were made; a result with no notes gives an
  // empty list.
  for (const TChainNote& n : AResult.Notes) {
    switch (n.Kind) {
      case TChainNote::cnUnknownOperation:
        // Says what was written: nothing, or the value the rest of the chain gave.
        r.push_back(TF(AResult.LeftEmpty && AResult.Value.empty() ? "report.markerUnknownOperationEmpty"
                                                                   : "report.markerUnknownOperation",
                       {AMarker, APlace, n.Detail}));
        break;
      case TChainNote::cnUnknownField: r.push_back(TF("report.markerUnknownField", {AMarker, APlace, n.Detail})); break;
      case TChainNote::cnFilterUnreadable:
        r.push_back(TF("report.markerFilterUnreadable", {AMarker, APlace, n.Detail, FilterWhy(n)}));
        break;
      case TChainNote::cnFilterWord: r.push_back(TF("report.markerFilterWord", {AMarker, APlace, n.Detail})); break;
      case TChainNote::cnTrimRoundText:
        r.push_back(TF("report.markerTrimRoundText", {AMarker, APlace, n.Detail}));
        break;
      case TChainNote::cnValueOpsLeftOut:
        // This key takes the note's Other before its Detail, after the marker and the place.
        r.push_back(TF("report.markerValueOpsLeftOut", {AMarker, APlace, n.Other, n.Detail}));
        break;
      // The divide-by-zero warning names only the marker and its place, with no detail.
      case TChainNote::cnDividedByZero: r.push_back(TF("report.markerDivByZero", {AMarker, APlace})); break;
    }
  }
  return r;
}
