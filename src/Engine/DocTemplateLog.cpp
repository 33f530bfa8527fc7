// The diagnostic log of a .docx run, "docx_debug.log" in the output folder: what the
// loaded document holds, and what the table pass saw in each row it filled.
#include "Engine/DocTemplate.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>

#include "Base/AppPaths.h"
#include "Base/StrUtils.h"
#include "Engine/DocSegText.h"
#include "Engine/DocWordXml.h"

namespace fs = std::filesystem;
using Doc::JoinedText;
using Doc::OwnText;
using Doc::TextChild;

namespace {

// Rewrites "docx_debug.log" in the output folder (made when missing). A log that cannot
// be written is left out: it never fails a report.
void WriteDebugLog(const std::string& text) {
  try {
    std::string dir = GetAppPaths().OutputDir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream f(dir + "/docx_debug.log", std::ios::binary | std::ios::trunc);
    f.write(text.data(), std::streamsize(text.size()));
  } catch (...) {
  }
}

}  // namespace

void TDocTemplateProcessor::WriteDocxDebugLog(const std::string& AContent) {
  std::string log = "=== Process .docx ===\r\n";
  log += std::string("HasExpansionMarkers: ") + (HasExpansionMarkers(AContent) ? "TRUE" : "FALSE") + "\r\n";
  log += "Content length: " + StrUtils::IntToStr(int64_t(AContent.size())) + "\r\n";
  std::vector<std::string> bodies = ScanMarkerBodies(AContent, 10);
  for (size_t i = 0; i < bodies.size(); ++i)
    log += "  marker[" + StrUtils::IntToStr(int64_t(i)) + "]: " +
           std::string(StrUtils::Utf8TruncateBytes(bodies[i], 120)) + "\r\n";
  WriteDebugLog(log);
}

void TDocTemplateProcessor::WriteRowDebugLog(const std::string& ADsName, size_t ARowIdx, const pugi::xml_node& ARow) {
  std::string log = "=== FillExistingRow pre-scan ===\r\n";
  log += "ADsName: " + ADsName + "  ARowIdx: " + StrUtils::IntToStr(int64_t(ARowIdx)) + "\r\n";
  size_t count = 0;
  for (pugi::xml_node c = ARow.first_child(); c; c = c.next_sibling()) ++count;
  log += std::string("Row nodeName: ") + ARow.name() + "  childCount: " + StrUtils::IntToStr(int64_t(count)) + "\r\n";
  for (pugi::xml_node c = ARow.first_child(); c; c = c.next_sibling()) {
    log += std::string("  child: ") + c.name() + "\r\n";
    if (std::strcmp(c.name(), "w:tc") != 0) continue;
    log += "    text: [" + std::string(StrUtils::Utf8TruncateBytes(OwnText(JoinedText(c)), 200)) + "]\r\n";
    for (pugi::xpath_node r : c.select_nodes(".//w:r"))
      for (pugi::xml_node t = r.node().child("w:t"); t; t = t.next_sibling("w:t")) {
        pugi::xml_node tc = TextChild(t);
        log += tc ? "      w:r > w:t: [" + OwnText(tc.value()) + "]\r\n" : std::string("      w:r > w:t: <nil firstChild>\r\n");
      }
  }
  WriteDebugLog(log);
}
