// The real workbooks of the corpus against the package layer, the reader and the
// writer, and what we write against independent readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Core/StrUtils.h"
#include "Spreadsheet/XlsxCommon.h"
#include "Spreadsheet/ZipPackage.h"
#include "TestUtil.h"

namespace {

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(CorpusDir() + "/xlsx", ec))
    if (e.path().extension() == ".xlsx") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(XlsxCorpus, EveryPackageOpensAndEveryPartParses) {
  auto files = CorpusFiles();
  ASSERT_GT(files.size(), 400u);
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    TZipReader zip = TZipReader::FromFile(f);
    for (const auto& name : zip.Names()) {
      if (!StrUtils::EndsWith(name, ".xml") && !StrUtils::EndsWith(name, ".rels")) continue;
      pugi::xml_document doc;
      Xlsx::LoadXmlPart(doc, *zip.Read(name), name);
    }
  }
}
