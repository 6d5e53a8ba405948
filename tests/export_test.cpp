// The DLL's binary interface as the system loader and applications see it:
// export names, decorations and ordinals, the import table, the version
// resource, and calls through the addresses the loader hands out.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "testing/pe_file.h"
#include "testing/stack_balance.h"
#include "testing/test_queue.h"
#include "zuzu20.h"

namespace {

// Checks the built DLL in two ways: as bytes on disk, for its tables, header flags and version,
// and as a loaded library whose functions are called through GetProcAddress. The kExports table
// feeds both the export table test and the name lookup on the loaded DLL, so a change to an export
// has to be made there once. Each test opens or loads the DLL for itself and shares no state with
// the others.
const std::string kDllPath = std::string(VLM_BIN_DIR) + "/ZUZU20.dll";

// One row describes three names for one function. argumentBytes is the stdcall suffix, the bytes
// the callee pops: Velmora takes two 4-byte arguments, so its names are Velmora, Velmora@8 and
// _Velmora@8, with ordinals 11, 29 and 6.
struct Export {
  const char* name;
  int argumentBytes;
  uint32_t plainOrdinal, decoratedOrdinal, underscoreOrdinal;
};

// Every function the library exports, each under its three names. VlmOp32
// has no plain name: its three names are those of "_VlmOp32".
const Export kExports[] = {
    {"Velmora", 8, 11, 29, 6},
    {"VelmoraCB", 12, 10, 28, 5},
    {"_VlmOp32", 8, 39, 38, 26},
    {"VelmoraQuery", 4, 9, 27, 4},
    {"VelmoraTrace", 4, 15, 32, 14},
    {"VelmoraLoad", 12, 12, 30, 7},
    {"VelmoraLoadFromRes", 16, 17, 33, 16},
    {"VelmoraUnload", 8, 13, 31, 8},
    {"VelmoraLibInit", 4, 19, 34, 18},
    {"VelmoraLibInitNest", 4, 44, 48, 40},
    {"VelmoraLibTerm", 0, 21, 35, 20},
    {"VelmoraLibTermNest", 0, 45, 49, 41},
    {"VelmoraLibThreadInit", 0, 23, 36, 22},
    {"VelmoraLibThreadInitNest", 0, 46, 50, 42},
    {"VelmoraLibThreadTerm", 0, 25, 37, 24},
    {"VelmoraLibThreadTermNest", 0, 47, 51, 43},
};

// Gives the middle form; callers prepend "_" for the third, which turns _VlmOp32@8 into
// __VlmOp32@8.
std::string Decorated(const Export& e) { return std::string(e.name) + "@" + std::to_string(e.argumentBytes); }

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TEST(ExportTable, EveryFunctionUnderItsThreeNamesAndOrdinals) {
  const PeFile dll = ReadPeFile(kDllPath);
  ASSERT_EQ(dll.error, "");
  const PeExports& exports = dll.exports;
  EXPECT_EQ(exports.ordinalBase, 4u);
  std::set<std::string> expectedNames;
  for (const Export& e : kExports) {
    const std::string names[] = {e.name, Decorated(e), "_" + Decorated(e)};
    // The order must match names[] above, since one index walks both arrays.
    const uint32_t ordinals[] = {e.plainOrdinal, e.decoratedOrdinal, e.underscoreOrdinal};
    for (int i = 0; i < 3; ++i) {
      expectedNames.insert(names[i]);
      const auto found = exports.nameToOrdinal.find(names[i]);
      // Fatal, because the next line dereferences the iterator.
      ASSERT_NE(found, exports.nameToOrdinal.end()) << names[i];
      EXPECT_EQ(found->second, ordinals[i]) << names[i];
      // Also fatal: the at() calls below would throw for an ordinal without an entry.
      ASSERT_EQ(exports.ordinalToRva.count(ordinals[i]), 1u) << names[i];
    }
    // All three names lead to the same code.
    EXPECT_EQ(exports.ordinalToRva.at(ordinals[0]), exports.ordinalToRva.at(ordinals[1])) << e.name;
    EXPECT_EQ(exports.ordinalToRva.at(ordinals[0]), exports.ordinalToRva.at(ordinals[2])) << e.name;
  }
  // The loop above proves that no expected name is missing; comparing the full sets also catches
  // an extra one.
  std::set<std::string> actualNames;
  for (const auto& entry : exports.nameToOrdinal) actualNames.insert(entry.first);
  EXPECT_EQ(actualNames, expectedNames) << "the DLL exports exactly the documented names";
  EXPECT_EQ(exports.ordinalToRva.size(), 3 * (sizeof kExports / sizeof kExports[0]));
  // 16 functions times 3 names make 48 ordinals. With 4 as the lowest and 51 as the highest, 48
  // distinct keys leave no gap in the range.
  EXPECT_EQ(exports.ordinalToRva.size(), 48u);
  EXPECT_EQ(exports.ordinalToRva.begin()->first, 4u);
  EXPECT_EQ(exports.ordinalToRva.rbegin()->first, 51u);
}

TEST(ImportTable, OnlyKernel32AndMsvcrt) {
  const PeFile dll = ReadPeFile(kDllPath);
  ASSERT_EQ(dll.error, "");
  ASSERT_FALSE(dll.importedModules.empty());
  for (const std::string& module : dll.importedModules) {
    EXPECT_TRUE(Lower(module) == "kernel32.dll" || Lower(module) == "msvcrt.dll") << module;
  }
}

// The library contains faults of a module's entry point with a handler frame
// of its own; the system runs handlers only of images that do not declare
// themselves free of them.
TEST(ImageHeaders, AllowTheLibrarysOwnExceptionHandlers) {
  std::ifstream file(kDllPath, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that could not be opened leaves bytes empty and stops here, before the read at 0x3C.
  ASSERT_GT(bytes.size(), 0x200u);
  uint32_t lfanew = 0;
  // The DOS header keeps the offset of the PE signature at 0x3C.
  memcpy(&lfanew, bytes.data() + 0x3C, 4);
  // The field read below ends at 24 + 70 + 2 = 96 bytes past the signature.
  ASSERT_LT(lfanew + 96u, bytes.size());
  uint16_t characteristics = 0;
  // 4 signature bytes and 20 of file header lead to the optional header, where DllCharacteristics
  // sits at offset 70.
  memcpy(&characteristics, bytes.data() + lfanew + 24 + 70, 2);
  EXPECT_EQ(characteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH, 0);
}

TEST(VersionResource, Is1_0_0_114) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(kDllPath.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::string data(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoA(kDllPath.c_str(), 0, size, &data[0]));
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // The root block "\\" holds the fixed version data. info points into data, so data has to
  // outlive it.
  ASSERT_TRUE(VerQueryValueA(&data[0], "\\", reinterpret_cast<void**>(&info), &length));
  // Each half packs two 16-bit numbers, high word first: 0x00010000 is 1.0 and 0x00000072 is
  // 0.114.
  EXPECT_EQ(info->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(info->dwFileVersionLS, 0x00000072u);
}

TEST(LoadedDll, NamesAndOrdinalsResolveToOneFunctionThatRemovesItsArgument) {
  HMODULE dll = LoadLibraryA(kDllPath.c_str());
  ASSERT_NE(dll, nullptr);
  for (const Export& e : kExports) {
    const FARPROC plain = GetProcAddress(dll, e.name);
    ASSERT_NE(plain, nullptr) << e.name;
    EXPECT_EQ(GetProcAddress(dll, Decorated(e).c_str()), plain);
    EXPECT_EQ(GetProcAddress(dll, ("_" + Decorated(e)).c_str()), plain);
    // An ordinal travels in the low word of the name pointer, which is how GetProcAddress tells it
    // from a string.
    EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(e.plainOrdinal)), plain);
    EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(e.underscoreOrdinal)), plain);
  }
  // A real query through the loader's address.
  ParmBlock parm = ZeroParm();
  TestQueue queue({0x42, 0x42, 0x42});
  queue.AttachTo(&parm);
  const void* query = reinterpret_cast<const void*>(GetProcAddress(dll, "VelmoraQuery"));
  // stdcall makes the callee remove its argument, so the stack pointer must come back with no
  // difference. The block's address is passed as a 32-bit value.
  EXPECT_EQ(StackBalanceOfCall(query, reinterpret_cast<uint32_t>(&parm)), 0);
  EXPECT_EQ(parm.Status, VLM_STATUS_NOT_IDENTIFIED);
  const void* trace = reinterpret_cast<const void*>(GetProcAddress(dll, "VelmoraTrace"));
  EXPECT_EQ(StackBalanceOfCall(trace, 0), 0);
  // The request entries answer a null record with 9.
  using Entry = int32_t(__stdcall*)(ParmBlock*, int32_t);
  using Driver = int32_t(__stdcall*)(ParmBlock*, VlmService, VlmService);
  for (const char* name : {"Velmora", "_VlmOp32"})
    EXPECT_EQ(reinterpret_cast<Entry>(GetProcAddress(dll, name))(nullptr, 1), VLM_RESULT_NO_PARM) << name;
  // VelmoraCB reports a null record as 0, unlike the two entries above.
  EXPECT_EQ(reinterpret_cast<Driver>(GetProcAddress(dll, "VelmoraCB"))(nullptr, nullptr, nullptr), 0);
  FreeLibrary(dll);
}

TEST(LoadedDll, StartsAtAttachAndLoadsByOpcode) {
  HMODULE dll = LoadLibraryA(kDllPath.c_str());
  ASSERT_NE(dll, nullptr);
  using Init = uint32_t(__stdcall*)(void*);
  using Term = void(__stdcall*)();
  using Load = int32_t(__stdcall*)(int32_t, uint32_t, const void*);
  using Unload = void(__stdcall*)(int32_t, uint32_t);
  auto init = reinterpret_cast<Init>(GetProcAddress(dll, "VelmoraLibInit"));
  auto term = reinterpret_cast<Term>(GetProcAddress(dll, "VelmoraLibTerm"));
  auto load = reinterpret_cast<Load>(GetProcAddress(dll, "VelmoraLoad"));
  auto unload = reinterpret_cast<Unload>(GetProcAddress(dll, "VelmoraUnload"));
  // The calls below go straight through these pointers, so a missing export has to end the test
  // here.
  ASSERT_TRUE(init && term && load && unload);
  EXPECT_EQ(init(nullptr), 1u);
  term();  // started by process attach: stays up
  EXPECT_EQ(load(10, 20, nullptr), VLM_STATUS_OPCODE_10);
  // This load comes after term(), so a proper module status also shows that the library still
  // answers.
  EXPECT_EQ(load(7000, 20, "Z:\\no-such-directory"), VLM_STATUS_MODULE_NOT_FOUND);
  // Unloading an opcode whose load has just failed must simply return; there is no result to
  // check.
  unload(7000, 20);
  FreeLibrary(dll);
}
