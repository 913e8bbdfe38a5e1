// The shared library exports the entry points and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Runs nm on the library and keeps the last field of each output line. When the pipe can't be
// opened the set comes back empty, which can't equal the expected names, so the test fails instead
// of passing unchecked.
std::set<std::string> DefinedDynamicSymbols(const std::string &library) {
  std::set<std::string> symbols;
  // The single quotes keep a library path with spaces together as one shell argument.
  std::string command = "nm -D --defined-only '" + library + "'";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return symbols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The name follows the last space: "0000000000001139 T CmNewThk" gives "CmNewThk". A line
    // without a space holds no such entry and is skipped.
    size_t space = text.rfind(' ');
    if (space == std::string::npos) continue;
    std::string name = text.substr(space + 1);
    // A versioned symbol is printed with its version attached, so "CmNewThk@@VIRUDOZI" is cut at
    // the first '@' to compare as "CmNewThk".
    size_t at = name.find('@');
    if (at != std::string::npos) name = name.substr(0, at);
    if (!name.empty()) symbols.insert(name);
  }
  pclose(pipe);
  return symbols;
}

TEST(Exports, SharedLibraryExportsTheEntryPointsOnly) {
  std::set<std::string> expected = {"CmNewThk",
                                    "CmSetResourceThk",
                                    "CmTranslateColorsThk",
                                    "CmGetLutThk",
                                    "CmDeleteThk",
                                    "HalftoneNewThk",
                                    "HalftoneSetResourceThk",
                                    "HalftoneThk",
                                    "HalftoneDeleteThk",
                                    "PreviewNewThk",
                                    "PreviewTranslateColorsThk",
                                    "PreviewDeleteThk",
                                    "CmSetResourceSized",
                                    "HalftoneSetResourceSized"};
  std::set<std::string> symbols = DefinedDynamicSymbols(VIRUDOZI_SHARED_LIBRARY);
  // The version node of the export map shows up as an absolute symbol on
  // some linkers; it is not code.
  symbols.erase("VIRUDOZI");
  // Equality checks both directions: a missing entry point fails, and so does an extra symbol.
  EXPECT_EQ(symbols, expected);
}

}  // namespace
