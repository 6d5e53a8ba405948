// Project rules held by the source tree itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;

// Win32 stays behind the platform layer: only platform/win32 includes windows.h.
TEST(SourceLayout, OnlyThePlatformLayerIncludesWindowsH) {
  const fs::path root = VLM_SOURCE_DIR;
  const std::regex include(R"(#\s*include\s*[<"]windows\.h[>"])", std::regex::icase);
  const char* libraryFolders[] = {"dispatch", "modules", "lifecycle",     "peld",
                                  "support",  "query",   "platform/host", "include"};
  int scanned = 0;
  for (const char* folder : libraryFolders) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path());
      const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_FALSE(std::regex_search(text, include)) << entry.path();
      ++scanned;
    }
  }
  EXPECT_GT(scanned, 0);
}
