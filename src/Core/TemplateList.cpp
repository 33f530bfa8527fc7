/*
 * Derives the templates list's extension and search text from a template's fields, and orders two
 * rows by the chosen column.
 */
#include "Core/TemplateList.h"

#include "Core/ListSearch.h"

std::string TemplateFileExt(const TTemplateInfo& AInfo) {
  // The last dot wins, so "a.b.xlsx" gives ".xlsx".
  const size_t dot = AInfo.FileName.rfind('.');
  return dot == std::string::npos ? std::string() : AInfo.FileName.substr(dot);
}

std::string TemplateSearchFields(const TTemplateInfo& AInfo) { return AInfo.Name + AInfo.FileName + AInfo.Description; }

int CompareTemplateItems(const TTemplateInfo& A, const TTemplateInfo& B, int32_t ACol, bool AAsc) {
  int r = 0;
  if (ACol == tcName) r = CompareListText(A.Name, B.Name);
  else if (ACol == tcFileExt) r = CompareListText(TemplateFileExt(A), TemplateFileExt(B));
  return AAsc ? r : -r;
}
