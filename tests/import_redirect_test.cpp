// The redirection table: which names are served by the library, the counts,
// and the KERNEL32 replacements themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "modules/import_redirect.h"
#include "testing/alloc_counter.h"
#include "testing/peld_modules.h"
#include "zuzu20.h"

using namespace modules;  // the layer under test

namespace {

// Exercises the lookup that stands in for LoadLibrary, GetProcAddress and FreeLibrary when a
// module's imports are resolved. The values 1 and 2 are markers for the library and for KERNEL32,
// not addresses; a lookup with a marker is tried against the library's own functions, and for
// KERNEL32 then against the system. The same values select the instance counts, which outlive a
// single test, so every load here is paired with a free.
void* const kLibrary = reinterpret_cast<void*>(1);
void* const kKernel = reinterpret_cast<void*>(2);

TEST(ImportRedirect, ModuleNamesCompareWithoutCase) {
  const struct {
    const char* name;
    uintptr_t handle;
  } cases[] = {{"KERNEL32.DLL", 2}, {"kernel32.dll", 2}, {"Kernel32.Dll", 2}, {"ZUZU20.dll", 1}, {"zuzu20.DLL", 1}};
  for (const auto& c : cases) {
    // Counts are compared with their value before the load, so the test does not depend on what
    // ran earlier.
    const uint32_t before = ImportInstances(c.handle);
    EXPECT_EQ(ImportLoadLibrary(c.name), reinterpret_cast<void*>(c.handle)) << c.name;
    EXPECT_EQ(ImportInstances(c.handle), before + 1);
    ImportFreeLibrary(c.name);
    EXPECT_EQ(ImportInstances(c.handle), before);
  }
}

TEST(ImportRedirect, KernelWithoutExtensionGoesToTheSystem) {
  const uint32_t before = ImportInstances(2);
  void* module = ImportLoadLibrary("KERNEL32");
  ASSERT_NE(module, nullptr);
  // The name without ".DLL" misses the table, so a real system handle comes back and the count for
  // marker 2 stays as it was.
  EXPECT_NE(module, kKernel);
  EXPECT_EQ(ImportInstances(2), before);
  // Nothing is redirected for it.
  EXPECT_NE(ImportGetProcAddress(module, "GlobalAlloc"), ImportGetProcAddress(kKernel, "GlobalAlloc"));
  ImportFreeLibrary("KERNEL32");
}

TEST(ImportRedirect, FunctionsResolveExactlyThenThroughTheSystem) {
  // A genuine system handle, used below to compare addresses with those found through the marker.
  void* system = ImportLoadLibrary("KERNEL32");
  using Trace = void(VLMAPI*)(const char*);
  for (const char* name : {"VelmoraTrace@4", "_VelmoraTrace@4"}) {
    auto trace = reinterpret_cast<Trace>(ImportGetProcAddress(kLibrary, name));
    ASSERT_NE(trace, nullptr) << name;
    // The log must exist before the call in order to catch its message.
    TraceLog log;
    trace(name);
    EXPECT_EQ(log.messages(), std::vector<std::string>{name});
  }
  // Not (yet) a service of the library, and the library is no system module here.
  EXPECT_EQ(ImportGetProcAddress(kLibrary, "VelmoraTrace"), nullptr);
  void* tick = ImportGetProcAddress(kKernel, "GetTickCount");
  EXPECT_NE(tick, nullptr);
  // Equal addresses show that GetTickCount is passed on to the system and not replaced.
  EXPECT_EQ(tick, ImportGetProcAddress(system, "GetTickCount"));
  // Function names compare exactly: a lower-case name is the system's business.
  EXPECT_NE(ImportGetProcAddress(kKernel, "GlobalAlloc"), nullptr);
  EXPECT_NE(ImportGetProcAddress(kKernel, "globalalloc"), ImportGetProcAddress(kKernel, "GlobalAlloc"));
  EXPECT_EQ(ImportGetProcAddress(kKernel, "NoSuchFunction"), nullptr);
  EXPECT_EQ(ImportLoadLibrary("NOSUCHMODULE.DLL"), nullptr);
  ImportFreeLibrary("KERNEL32");
}

TEST(ImportRedirect, GlobalMemoryIsTheProcessHeap) {
  using GlobalAlloc = void*(VLMAPI*)(uint32_t, uint32_t);
  using GlobalLock = void*(VLMAPI*)(void*);
  using GlobalReAlloc = void*(VLMAPI*)(void*, uint32_t, uint32_t);
  using GlobalFree = void*(VLMAPI*)(void*);
  auto alloc = reinterpret_cast<GlobalAlloc>(ImportGetProcAddress(kKernel, "GlobalAlloc"));
  auto lock = reinterpret_cast<GlobalLock>(ImportGetProcAddress(kKernel, "GlobalLock"));
  auto realloc = reinterpret_cast<GlobalReAlloc>(ImportGetProcAddress(kKernel, "GlobalReAlloc"));
  auto release = reinterpret_cast<GlobalFree>(ImportGetProcAddress(kKernel, "GlobalFree"));
  ASSERT_TRUE(alloc && lock && realloc && release);
  // 0x42: movable and zero-initialise.
  auto* zeroed = static_cast<uint8_t*>(alloc(0x42, 256));
  ASSERT_NE(zeroed, nullptr);
  // Even for a block asked for as movable, the handle is the memory address itself, so locking
  // returns it unchanged.
  EXPECT_EQ(lock(zeroed), zeroed);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  // A nonzero fill lets the check after the reallocation tell kept bytes from fresh zeroed ones.
  memset(zeroed, 0xAB, 256);
  auto* grown = static_cast<uint8_t*>(realloc(zeroed, 4096, 0));
  ASSERT_NE(grown, nullptr);
  // Index 255 is the last byte of the old 256-byte block, so the whole content must have been
  // carried over.
  EXPECT_EQ(grown[255], 0xAB);
  // GlobalFree reports success with null and failure by returning the handle.
  EXPECT_EQ(release(grown), nullptr);
  // Flag 0x2 alone does not ask for zeroed memory, so the content is not examined.
  void* plain = alloc(0x2, 16);
  EXPECT_NE(plain, nullptr);
  EXPECT_EQ(release(plain), nullptr);
}

// A block that has to move while the table of blocks cannot grow: the call
// fails and the original stays valid, with its bytes, and is still the
// library's to free.
TEST(ImportRedirect, GlobalReAllocThatCannotTrackTheMovedBlockKeepsTheOriginal) {
  using GlobalAlloc = void*(VLMAPI*)(uint32_t, uint32_t);
  using GlobalReAlloc = void*(VLMAPI*)(void*, uint32_t, uint32_t);
  using GlobalFree = void*(VLMAPI*)(void*);
  auto alloc = reinterpret_cast<GlobalAlloc>(ImportGetProcAddress(kKernel, "GlobalAlloc"));
  auto realloc = reinterpret_cast<GlobalReAlloc>(ImportGetProcAddress(kKernel, "GlobalReAlloc"));
  auto release = reinterpret_cast<GlobalFree>(ImportGetProcAddress(kKernel, "GlobalFree"));
  ASSERT_TRUE(alloc && realloc && release);
  auto* original = static_cast<uint8_t*>(alloc(0, 16));
  ASSERT_NE(original, nullptr);
  memset(original, 0x5A, 16);
  std::vector<void*> filling;
  {
    // With the library's heap refusing, a new block is tracked only while the
    // table has a free place: filling it leaves none.
    AllocationWatch watch;
    watch.FailAfter(0);
    for (void* block; filling.size() < 4096 && (block = alloc(0, 16)) != nullptr;) filling.push_back(block);
    EXPECT_EQ(realloc(original, 1 << 20, 0), nullptr) << "a moved block the table cannot hold";
  }
  for (int i = 0; i < 16; ++i) ASSERT_EQ(original[i], 0x5A) << i;
  EXPECT_EQ(release(original), nullptr) << "the original is still the library's block";
  for (void* block : filling) EXPECT_EQ(release(block), nullptr);
}

// A handle the replacements did not make (the clipboard's, OLE's) is the
// system's: locking it gives its memory, never the handle back as a pointer.
TEST(ImportRedirect, GlobalMemoryOfOthersGoesToTheSystem) {
  using GlobalLock = void*(VLMAPI*)(void*);
  using GlobalUnlock = int(VLMAPI*)(void*);
  using GlobalFree = void*(VLMAPI*)(void*);
  auto lock = reinterpret_cast<GlobalLock>(ImportGetProcAddress(kKernel, "GlobalLock"));
  auto unlock = reinterpret_cast<GlobalUnlock>(ImportGetProcAddress(kKernel, "GlobalUnlock"));
  auto release = reinterpret_cast<GlobalFree>(ImportGetProcAddress(kKernel, "GlobalFree"));
#if defined(_WIN32)
  HGLOBAL movable = ::GlobalAlloc(GMEM_MOVEABLE, 64);
  ASSERT_NE(movable, nullptr);
  // The leading :: is needed because the local aliases GlobalLock and GlobalUnlock hide the system
  // functions.
  void* memory = ::GlobalLock(movable);
  strcpy(static_cast<char*>(memory), "clipboard text");
  ::GlobalUnlock(movable);
  void* locked = lock(movable);
  EXPECT_EQ(locked, memory);
  ASSERT_NE(locked, movable) << "a movable handle is no pointer";
  EXPECT_STREQ(static_cast<const char*>(locked), "clipboard text");
  // Balances the lock taken through the replacement before the block is released.
  unlock(movable);
  EXPECT_EQ(release(movable), nullptr);
#else
  // The address of a local variable serves as a handle that no allocator handed out. Lock and
  // unlock answer null and 0, and release returns the handle to signal failure.
  int foreign = 0;
  EXPECT_EQ(lock(&foreign), nullptr) << "the host has no global memory but the library's";
  EXPECT_EQ(unlock(&foreign), 0);
  EXPECT_EQ(release(&foreign), &foreign);
#endif
}

TEST(ImportRedirect, DebugOutputGoesToTheTrace) {
  using Output = void(VLMAPI*)(const char*);
  auto output = reinterpret_cast<Output>(ImportGetProcAddress(kKernel, "OutputDebugStringA"));
  TraceLog log;
  output("from a module");
  EXPECT_EQ(log.messages(), std::vector<std::string>{"from a module"});
}

TEST(ImportRedirect, FreeWithoutAMatchingLoad) {
  // The first name is known but has no load to undo; the second is not a loaded module at all, so
  // it fails in the module lookup and gets a different message.
  const struct {
    const char* name;
    const char* message;
  } cases[] = {{"ZUZU20.dll", "VLMN: ImportFreeLibrary: instance count already 0"},
               {"NOSUCHMODULE.DLL", "VLMN: ImportFreeLibrary: GetModuleHandle error"}};
  for (const auto& c : cases) {
    // Relies on earlier tests having freed what they loaded; with a count above 0 the first case
    // would produce no message.
    ASSERT_EQ(ImportInstances(1), 0u);
    TraceLog log;
    ImportFreeLibrary(c.name);
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
    // The unsigned count must stay at 0 and not wrap round.
    EXPECT_EQ(ImportInstances(1), 0u);
  }
}

}  // namespace
