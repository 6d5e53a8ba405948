// The module search: files in a directory, the default order, PATH, image
// lists and resources, through VelmoraLoadFromRes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "modules/registry.h"
#include "modules/search.h"
#include "testing/image_list.h"
#include "support/vlmos.h"
#include "testing/library_threads.h"
#include "testing/peld_modules.h"
#include "zuzu20.h"

namespace {

namespace fs = std::filesystem;

// Runs the module search against real files, environment settings and in-memory images, and checks
// the status each load returns. The fixture gives every test two empty directories and a PATH that
// finds nothing, then starts the library and notes how many images are mapped. Tests plant a valid
// or a damaged module under the name the search builds, choose a source, and pass it to Load,
// which also checks the mapped count before and after the unload. PATH, the current directory and
// the search setting belong to the whole process, so they are put back for the tests that follow.
const std::string kBinDir = VLM_BIN_DIR;
const std::string kDir = kBinDir + "/search-test";
const std::string kOther = kBinDir + "/search-test-other";

// With an empty value, _putenv removes PATH on Windows, while setenv leaves it set but empty.
void SetPath(const std::string& value) {
#if defined(_WIN32)
  _putenv(("PATH=" + value).c_str());
#else
  setenv("PATH", value.c_str(), 1);
#endif
}

// A failed open ends only this helper, because ASSERT_NE returns from the function it stands in;
// the calling test records the failure and goes on.
void WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = getenv("PATH");
    // PATH is saved before the first assertion because TearDown runs even after a fatal failure in
    // SetUp. An unset PATH is saved as an empty string.
    savedPath = path != nullptr ? path : "";
    LibraryDown();
    ASSERT_FALSE(module.empty());
    fs::remove_all(kDir);
    fs::remove_all(kOther);
    fs::create_directories(kDir);
    fs::create_directories(kOther);
    SetPath(kOther);  // nothing there unless a test puts it
    ASSERT_EQ(VelmoraLibInit(nullptr), 1u);
    // Taken after start-up, so that Load counts only what its own call maps.
    baseline = peMappedBlocks();
  }
  void TearDown() override {
    LibraryDown();
    SetPath(savedPath);
    fs::remove_all(kDir);
    fs::remove_all(kOther);
  }
  // The status of a load of group 24; a success is undone at once.
  int32_t Load(const void* source, void* resources = nullptr) {
    const int32_t status = VelmoraLoadFromRes(24000, 20, source, resources);
    // A success must add exactly one mapped image and a failure none, so an image left behind by a
    // rejected candidate shows up here as well as a wrong status.
    EXPECT_EQ(peMappedBlocks(), baseline + (status == 0 ? 1 : 0));
    if (status == 0) VelmoraUnload(24000, 20);
    EXPECT_EQ(peMappedBlocks(), baseline);
    return status;
  }
  Bytes module = ReadModule("peld_plain");
  // Can be opened or matched by name like a module, but is no PE image. Tests use it to tell which
  // candidate the search settled on.
  Bytes garbage = Bytes(512, 0x5A);
  std::string savedPath;
  uint32_t baseline = 0;
};

TEST_F(Search, ModuleName) {
  struct Case {
    uint32_t group, version;
    const char* name;
  } cases[] = {{24, 20, "vlxn2420"}, {3, 20, "vlxn0320"}, {0, 0, "vlxn0000"}, {255, 4294967295u, "vlxn2554294967295"}};
  // Group and version are each padded to at least two digits and never cut: 3 becomes 03, while
  // 255 and 4294967295 keep all their digits, 17 characters with the prefix. The version must be
  // printed as unsigned.
  for (const Case& c : cases) {
    char* name = BuildModuleName(c.group, c.version);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.name);
    // The name is a library heap block that the caller owns.
    vlmosFree(name);
  }
}

TEST_F(Search, OneDirectory) {
  struct Case {
    const char* what;
    bool ssm, ssmValid, dll, dllValid;
    const char* suffix;
    int32_t status;
  } cases[] = {
      {"both: .SSM first", true, true, true, false, "", 0},
      {".SSM opens but does not map: .DLL not tried", true, false, true, true, "", VLM_STATUS_MODULE_NOT_FOUND},
      {".DLL only", false, false, true, true, "", 0},
      {"neither", false, false, false, false, "", VLM_STATUS_MODULE_NOT_FOUND},
      {"directory ending in a backslash", true, true, false, false, "\\", 0},
  };
  for (const Case& c : cases) {
    // Both files go before each case, or a valid one from the case before could satisfy this one.
    fs::remove(kDir + "/vlxn2420.SSM");
    fs::remove(kDir + "/vlxn2420.DLL");
    if (c.ssm) WriteFile(kDir + "/vlxn2420.SSM", c.ssmValid ? module : garbage);
    if (c.dll) WriteFile(kDir + "/vlxn2420.DLL", c.dllValid ? module : garbage);
    const std::string directory = kDir + c.suffix;
    EXPECT_EQ(Load(directory.c_str()), c.status) << c.what;
  }
}

TEST_F(Search, DefaultOrderAndPath) {
  // The executable's directory before PATH.
  WriteFile(kBinDir + "/vlxn2420.SSM", module);
  // The damaged copy on PATH makes the order visible: only the copy beside the executable can give
  // status 0.
  WriteFile(kDir + "/vlxn2420.SSM", garbage);
  SetPath(kDir);
  EXPECT_EQ(Load(nullptr), 0);
  // TearDown does not clear this directory, and a module left in it would be found by the default
  // search of later tests.
  fs::remove(kBinDir + "/vlxn2420.SSM");
  EXPECT_EQ(Load(nullptr), VLM_STATUS_MODULE_NOT_FOUND) << "PATH's damaged file";
  WriteFile(kDir + "/vlxn2420.SSM", module);
  const std::string missing = kBinDir + "/no-such-directory";
  // Pieces are separated by semicolons on every platform. In the second case the search passes a
  // missing directory and an empty piece before it reaches kDir.
  struct Case {
    std::string path;
    int32_t status;
  } cases[] = {
      {kDir, 0},
      {missing + ";;" + kDir, 0},
      {";" + kDir, 0},
      {missing + ";" + kDir + ";", 0},
      {missing + ";;", VLM_STATUS_MODULE_NOT_FOUND},
      {"", VLM_STATUS_MODULE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetPath(c.path);
    EXPECT_EQ(Load(nullptr), c.status) << c.path;
    EXPECT_EQ(Load(""), c.status) << "an empty directory string is the default order: " << c.path;
  }
}

void SetSetting(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv((std::string(name) + "=" + (value != nullptr ? value : "")).c_str());
#else
  if (value != nullptr) setenv(name, value, 1);
  else unsetenv(name);
#endif
}

// A module planted in the current directory (a document folder) is not
// mapped by the default search, neither as the third directory nor through
// an empty piece of PATH, unless the application asks for it.
TEST_F(Search, CurrentDirectoryOnlyWhenAskedFor) {
  const fs::path saved = fs::current_path();
  // The file is written after this change, so kDir has to be an absolute path to still name the
  // same directory.
  fs::current_path(kDir);
  WriteFile(kDir + "/vlxn2420.SSM", module);
  struct Case {
    const char* setting;  // VLM_SEARCH_CURRENT_DIRECTORY
    std::string path;
    int32_t status;
  } cases[] = {
      {nullptr, kOther, VLM_STATUS_MODULE_NOT_FOUND},
      {nullptr, kOther + ";", VLM_STATUS_MODULE_NOT_FOUND},
      {nullptr, ";;" + kOther, VLM_STATUS_MODULE_NOT_FOUND},
      {"0", kOther + ";", VLM_STATUS_MODULE_NOT_FOUND},
      {"1", kOther, 0},
      {"1", "", 0},
  };
  for (const Case& c : cases) {
    SetSetting("VLM_SEARCH_CURRENT_DIRECTORY", c.setting);
    SetPath(c.path);
    EXPECT_EQ(Load(nullptr), c.status) << (c.setting ? c.setting : "unset") << ", PATH " << c.path;
  }
  SetSetting("VLM_SEARCH_CURRENT_DIRECTORY", nullptr);
  // Named in ModuleSource, the directory is searched whatever the setting.
  EXPECT_EQ(Load("."), 0);
  // Leaves kDir before TearDown deletes it, since Windows refuses to remove a current directory.
  // The checks above are EXPECTs, so a failed case still gets here.
  fs::current_path(saved);
}

TEST_F(Search, ImageLists) {
  WriteFile(kDir + "/vlxn2420.SSM", module);
  const ModuleImageEntry good[] = {{"vlxn0520", garbage.data(), 512},
                                   {"VLXN2420", module.data(), static_cast<uint32_t>(module.size())}};
  // The valid second entry has the same name, so a search that went on past the damaged one would
  // succeed even with nothing on PATH.
  const ModuleImageEntry damaged[] = {{"vlxn2420", garbage.data(), 512},
                                      {"vlxn2420", module.data(), static_cast<uint32_t>(module.size())}};
  const ModuleImageList withCapitals = MakeImageList(good, 2, nullptr);
  const ModuleImageList damagedToDirectory = MakeImageList(damaged, 2, kDir.c_str());
  const ModuleImageList damagedToDefault = MakeImageList(damaged, 2, nullptr);
  // A length of 1 hides the matching second entry.
  const ModuleImageList noMatch = MakeImageList(good, 1, nullptr);
  ModuleImageList wrongMarker = MakeImageList(good, 2, nullptr);
  // As a directory string it replaces the default order, so the load fails although PATH leads to
  // the module; a list without a match would have gone on to PATH.
  wrongMarker.Marker[3] = 'v';  // read as a directory string then
  struct Case {
    const char* what;
    const ModuleImageList* list;
    const char* path;
    int32_t status;
  } cases[] = {
      {"name in capitals", &withCapitals, "", 0},
      {"damaged entry ends the list, its directory has the file", &damagedToDirectory, "", 0},
      {"damaged entry, no directory: default order", &damagedToDefault, kDir.c_str(), 0},
      {"damaged entry, no directory, nothing on PATH", &damagedToDefault, "", VLM_STATUS_MODULE_NOT_FOUND},
      {"no entry matches: default order", &noMatch, kDir.c_str(), 0},
      {"marker case differs: a directory string", &wrongMarker, kDir.c_str(), VLM_STATUS_MODULE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetPath(c.path);
    EXPECT_EQ(Load(c.list), c.status) << c.what;
  }
}

#if defined(_WIN32)
}  // namespace
#include <windows.h>
namespace {
TEST_F(Search, ResourceDll) {
  HMODULE dll = LoadLibraryA((std::string(VLM_MODULE_DIR) + "/ssm_resources.dll").c_str());
  ASSERT_NE(dll, nullptr);
  HMODULE none = LoadLibraryA((std::string(VLM_MODULE_DIR) + "/peld_noentry.dll").c_str());
  ASSERT_NE(none, nullptr);
  WriteFile(kDir + "/vlxn2420.SSM", module);
  // The module is within reach of the default order, so the second case can fail only if a
  // resource module without a source keeps the search off the disk.
  SetPath(kDir);
  struct Case {
    const char* what;
    const void* source;
    HMODULE resources;
    int32_t status;
  } cases[] = {
      {"from the resource", nullptr, dll, 0},
      {"resource module, no source: the disk is not searched", nullptr, none, VLM_STATUS_MODULE_NOT_FOUND},
      {"resource module and a directory", kDir.c_str(), none, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(c.source, c.resources), c.status) << c.what;
  // Released only after the loop, since the cases pass both handles to Load.
  FreeLibrary(none);
  FreeLibrary(dll);
}
#else
TEST_F(Search, HostResourceModules) {
  WriteFile(kDir + "/vlxn2420.SSM", module);
  SetPath(kDir);
  const platform::HostResource resources[] = {
      {"ssm", "VLXN2420", module.data(), static_cast<uint32_t>(module.size())},
      {"SSM", "vlxn0520", module.data(), static_cast<uint32_t>(module.size())},
  };
  platform::HostResourceModule withIt{platform::kHostResourceMagic, 2, resources};
  // Starts at the second entry, so it offers only vlxn0520 and no match for group 24.
  platform::HostResourceModule without{platform::kHostResourceMagic, 1, resources + 1};
  struct Case {
    const char* what;
    const void* source;
    platform::HostResourceModule* resources;
    int32_t status;
  } cases[] = {
      {"from the resource", nullptr, &withIt, 0},
      {"resource module, no source: the disk is not searched", nullptr, &without, VLM_STATUS_MODULE_NOT_FOUND},
      {"resource module and a directory", kDir.c_str(), &without, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(c.source, c.resources), c.status) << c.what;
}
#endif

using namespace modules;  // the layer under test

}  // namespace
