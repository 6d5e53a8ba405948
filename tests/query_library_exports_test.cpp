// The 64-bit Windows query library's binary interface: the names and
// ordinals exports/zuzu20query.def gives it and nothing more, and no import
// beyond KERNEL32 and msvcrt, read from the DLL file itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "testing/pe_file.h"

namespace {

const std::string kLibrary = std::string(VLM_BIN_DIR) + "/zuzu20query.dll";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST(QueryLibraryExports, TheQueryAndTheTraceSinkUnderTheirOrdinals) {
  const PeFile file = ReadPeFile(kLibrary);
  ASSERT_EQ(file.error, "");
  EXPECT_TRUE(file.wide);
  const std::map<std::string, uint32_t> expected = {{"VelmoraQuery", 9}, {"VelmoraTrace", 15}};
  EXPECT_EQ(file.exports.nameToOrdinal, expected);
  EXPECT_EQ(file.exports.ordinalBase, 9u);
  EXPECT_EQ(file.exports.ordinalToRva.size(), 2u);
  EXPECT_TRUE(file.exports.forwarders.empty());
}

TEST(QueryLibraryExports, ImportsOnlyKernel32AndMsvcrt) {
  const PeFile file = ReadPeFile(kLibrary);
  ASSERT_EQ(file.error, "");
  for (const std::string& module : file.importedModules)
    EXPECT_TRUE(Lower(module) == "kernel32.dll" || Lower(module) == "msvcrt.dll") << module;
}

}  // namespace
