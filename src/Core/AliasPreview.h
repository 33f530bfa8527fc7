#pragma once
// The marker-alias editor's preview, without widgets: what a target is (one value
// reference, one data-set marker, or text with several markers), which parameters it
// asks for, and its text against live data. Chains are applied by the one chain
// evaluator in the reading of a letter (ChainEval.h, ceDocument), so that the preview
// shows what a report shows.
//
// Threading: PlanAliasPreview reads the managers (any thread); RunAliasPreview and the
// pieces below run on the preview's worker.
#include <string>
#include <string_view>
#include <vector>

#include "Core/GenericTypes.h"
#include "Core/PreviewEval.h"

class TDataSet;

enum class TAliasPreviewKind {
  apValueRef,         // one value reference "{%= ... %}"
  apDataSet,          // one marker, or a chain without braces, naming a known data set
  apMixed,            // text with markers in it, or several markers
  apNoDataSet,        // one marker without a data-set name
  apDataSetNotFound,  // one marker naming a data set that is unknown or has no SQL
};

struct TAliasPreviewPlan {
  TAliasPreviewKind Kind = TAliasPreviewKind::apNoDataSet;
  std::string Text;      // the target, trimmed, its aliases expanded
  TMarkerChain Chain;    // the single marker, parsed
  TDataSetInfo DataSet;  // apDataSet: the data set the marker names
  // What the parameter dialog asks for (none: an empty dictionary serves).
  std::vector<TParamDef> Params;
};

// Reads a non-empty target: expands its aliases (with AEnv.Aliases), classifies it and
// collects its parameters. A single marker's parameters are those of its value
// reference, or its own pipe parameters and those of its data set's SQL; text with
// markers asks for the pipe parameters
// of each marker, the parameters of the SQL of every data set a marker names, and
// the bare name of a value reference that is one.
TAliasPreviewPlan PlanAliasPreview(std::string_view ATarget, const TPreviewEnv& AEnv);

// The preview's text. apDataSet raises EDBError "dsetedit.connectFailed" or
// "dsetedit.previewFailed" when it gets no connection or no result; elsewhere a missing
// data set, connection or result gives empty text (or the marker's own text). Driver
// errors pass on.
std::string RunAliasPreview(const TAliasPreviewPlan& APlan, const TParamDict& ADict, const TPreviewEnv& AEnv);

// ----- the pieces, for the preview and its tests -----

// The parameters of text with markers in it (see PlanAliasPreview).
std::vector<TParamDef> MixedPreviewParams(std::string_view AText, const TPreviewEnv& AEnv);

// A chain applied to a query result as a letter reads it: its pipe parameters are put
// in, embedded chains and markers are evaluated by EvaluateAliasMarker. A chain that
// gives a whole set shows its first 50 records (a tab between fields, CR LF between
// records).
std::string ApplyChainResult(TDataSet* ADataSet, std::string_view ABody, const TParamDict& ADict,
                             const TPreviewEnv& AEnv);

// An embedded chain or marker text ("{%= sales.SUM(x) %}", "sales.SUM(x)"): the chain
// applied to its data set (known by exact name, with SQL) when a connection and a
// result are had, else the body itself.
std::string EvaluateAliasMarker(std::string_view AText, const TParamDict& ADict, const TPreviewEnv& AEnv);
