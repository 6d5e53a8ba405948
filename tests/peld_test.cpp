// The loader on real modules: map, relocate, bind, run exported code, look up
// exports, report the name, free; and what a failed load leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "modules/import_redirect.h"
#include "peld/peld.h"
#include "platform/platform.h"
#include "testing/alloc_counter.h"
#include "testing/peld_modules.h"
#include "zuzu20.h"
#include "zuzu20_module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdio>
#endif

using namespace modules;  // the layer under test

namespace {

using SumFunction = int (*)(int, int);
using IntFunction = int (*)(void);
using CallTableFunction = int (*)(int, int);
using CharFunction = char (*)(int);
using IntArgFunction = int (*)(int);
using EntryFunction = int(VLMAPI*)(void*, int);

// Stand for two import modules whose use is counted: ImportInstances takes them as keys, and cast
// to a pointer they serve as the module handle for ImportGetProcAddress. The counts and
// peMappedBlocks outlive a single load, so the tests read them before loading and compare
// differences afterwards; a load that is not freed would shift the figures by one.
constexpr uintptr_t kLibrary = 1, kKernel = 2;

// Looks up an export and casts the untyped address to Function. Nothing checks that the signature
// or calling convention fits the export, so the type given must match the module's code. A failed
// lookup yields a null function pointer, and calling it crashes the test program.
template <typename Function>
Function Export(PeInstance* instance, const char* name) {
  return reinterpret_cast<Function>(peGetProcAddress(instance, name));
}
// Carries the number in the pointer value itself, as GetProcAddress on Windows accepts it. The
// result is no string and must not be dereferenced or printed as text.
const char* Ordinal(uintptr_t ordinal) { return reinterpret_cast<const char*>(ordinal); }

// The handle contract: the first word leads to the image base, modulo 2^32
// (the record may lie above the image).
uint8_t* ImageBase(PeInstance* instance) {
  // Copied out with memcpy because the record's type gives no access to its words here.
  uint32_t offset;
  memcpy(&offset, instance, 4);
  // The offset is unsigned, so an image below its record is reached by wrapping. With 32-bit
  // addresses, a record at 0x00500000 and an image at 0x00400000 give the offset 0xFFF00000; the
  // sum 0x100400000 loses its top bit and leaves 0x00400000.
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(reinterpret_cast<uintptr_t>(instance) + offset));
}

TEST(PeLoad, RunsRelocatedBoundCodeAndDetachesOnFree) {
  const Bytes image = ReadModule("peld_plain");
  ASSERT_FALSE(image.empty());
  const uint32_t blocks = peMappedBlocks();
  const uint32_t library = ImportInstances(kLibrary), kernel = ImportInstances(kKernel);
  TraceLog log;
  PeInstance* module = peLoadLibrary("peld_plain", image.data(), uint32_t(image.size()), LibraryImportResolver());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"testmod: attach"});
  EXPECT_EQ(ImportInstances(kLibrary), library + 1);
  EXPECT_EQ(ImportInstances(kKernel), kernel + 1);
  EXPECT_EQ(peMappedBlocks(), blocks + 1);
  // The handle's first word leads to the image, whose headers are exactly
  // those of the file: the module's own code and the system's resource
  // functions read them at the image base.
  EXPECT_EQ(ImageBase(module), peImageBase(module));
  const PeLayout layout(image);
  EXPECT_EQ(memcmp(ImageBase(module), image.data(), GetDword(image, layout.SizeOfHeaders())), 0);
  char* fileName;
  memcpy(&fileName, reinterpret_cast<uint8_t*>(module) + 4, sizeof fileName);
  EXPECT_STREQ(fileName, "peld_plain");

  // The opcode entry (stdcall) sees the attach.
  auto entry = Export<EntryFunction>(module, Ordinal(VLM_ENTRY_ORDINAL));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(&log, 2), 211);
  EXPECT_EQ(Export<SumFunction>(module, "Sum")(40, 2), 42);
  // Absolute addresses in data, code and a table of function pointers.
  EXPECT_EQ(Export<IntFunction>(module, "ReadPointer")(), 33);
  EXPECT_EQ(Export<CallTableFunction>(module, "CallTable")(0, 7), 14);
  EXPECT_EQ(Export<CallTableFunction>(module, "CallTable")(1, 7), 49);
  EXPECT_EQ(Export<CharFunction>(module, "GreetingChar")(2), 'l');
  // Redirected KERNEL32 heap and global memory, debug output to the trace.
  EXPECT_EQ(Export<IntArgFunction>(module, "UseHeap")(100), 4950);
  EXPECT_TRUE(log.Has("testmod: debug output"));

  log.Clear();
  peFreeLibrary(module);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"testmod: detach"});
  EXPECT_EQ(ImportInstances(kLibrary), library);
  EXPECT_EQ(ImportInstances(kKernel), kernel);
  EXPECT_EQ(peMappedBlocks(), blocks);
}

// Loads the same bytes twice while the first instance is still mapped, then frees the first and
// goes on using the second.
TEST(PeLoad, TwoInstancesOfOneImageRunSideBySide) {
  const Bytes image = ReadModule("peld_plain");
  PeInstance* first = peLoadLibrary("one", image.data(), uint32_t(image.size()), LibraryImportResolver());
  PeInstance* second = peLoadLibrary("two", image.data(), uint32_t(image.size()), LibraryImportResolver());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // At most one of them can sit at the preferred base: relocation matters.
  EXPECT_EQ(Export<IntFunction>(first, "ReadPointer")(), 33);
  EXPECT_EQ(Export<IntFunction>(second, "ReadPointer")(), 33);
  // Different addresses for the same export prove that the second load made its own mapping and
  // did not hand out the first.
  EXPECT_NE(peGetProcAddress(first, "Sum"), peGetProcAddress(second, "Sum"));
  peFreeLibrary(first);
  // Runs after the first instance is gone: slot 1 must still give 5 * 5 = 25, so the second
  // instance may not lean on the first one's memory or imports.
  EXPECT_EQ(Export<CallTableFunction>(second, "CallTable")(1, 5), 25);
  peFreeLibrary(second);
}

TEST(PeLoad, ImageBaseAlignedWithItsHeaders) {
  const Bytes image = ReadModule("peld_aligned");
  ASSERT_FALSE(image.empty());
  PeInstance* module = peLoadLibrary("peld_aligned", image.data(), uint32_t(image.size()), LibraryImportResolver());
  ASSERT_NE(module, nullptr);
  uint8_t* base = ImageBase(module);
  // The base must be a multiple of 64K, so its low 16 bits are zero.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 0x10000, 0u);
  EXPECT_EQ(memcmp(base, "MZ", 2), 0);
  char name[32];
  // The result counts characters without the terminator: "peld_aligned" has 12.
  EXPECT_EQ(peGetModuleFileName(module, name, sizeof name), 12u);
  EXPECT_EQ(Export<IntFunction>(module, "ReadPointer")(), 33);
  // Opened only after the load, so the attach is not in it and the detach is the one message
  // expected.
  TraceLog log;
  peFreeLibrary(module);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"testmod: detach"});
}

TEST(PeLoad, LookupAndFreeWithoutMemory) {
  const Bytes image = ReadModule("peld_plain");
  const uint32_t blocks = peMappedBlocks();
  const uint32_t library = ImportInstances(kLibrary), kernel = ImportInstances(kKernel);
  PeInstance* module = peLoadLibrary("peld_plain", image.data(), uint32_t(image.size()), LibraryImportResolver());
  ASSERT_NE(module, nullptr);
  TraceLog log;
  {
    AllocationWatch watch;
    watch.FailAfter(0);
    EXPECT_EQ(peGetProcAddress(module, Ordinal(VLM_ENTRY_ORDINAL)), nullptr);
    peFreeLibrary(module);
  }
  // The unload needs no memory: every import is given back.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"PELD: peGetProcAddress: vlmosMalloc error", "testmod: detach"}));
  EXPECT_EQ(peMappedBlocks(), blocks);
  EXPECT_EQ(ImportInstances(kLibrary), library);
  EXPECT_EQ(ImportInstances(kKernel), kernel);
}

// Four threads each load and free the module 50 times, so 200 loads overlap in changing the shared
// import counts. A lost or doubled step would leave a count off its starting value.
TEST(PeLoad, ConcurrentLoadsKeepTheCountsExact) {
  const Bytes image = ReadModule("peld_plain");
  const uint32_t library = ImportInstances(kLibrary), kernel = ImportInstances(kKernel);
  std::vector<std::thread> threads;
  // One int for each thread: a thread writes only its own element, so the counters need no lock.
  // The element type must stay a separate object; packed bits, as in a vector of bool, would make
  // neighbouring writes race.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        PeInstance* module = peLoadLibrary("threaded", image.data(), uint32_t(image.size()), LibraryImportResolver());
        // The null test comes first, so a failed load is counted without calling through a null
        // instance.
        if (module == nullptr || Export<IntFunction>(module, "ReadPointer")() != 33) ++failures[t];
        if (module != nullptr) peFreeLibrary(module);
      }
    });
  // Joining makes the threads' writes visible and their frees complete; before it, neither the
  // failures nor the import counts may be read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  EXPECT_EQ(ImportInstances(kLibrary), library);
  EXPECT_EQ(ImportInstances(kKernel), kernel);
}

TEST(PeLoad, ModuleVariants) {
  struct Case {
    const char* module;
    bool loads;
    std::vector<std::string> messages;  // traced during the load
  };
  const Case cases[] = {
    {"peld_noentry", true, {}},
    {"peld_crt", true, {"testmod: attach"}},
    {"peld_refuse", false, {"testmod: attach refused", "PELD:peld_refuse:peLoadLibrary:error 1"}},
#if defined(_WIN32)
    // An import by ordinal from a system module binds as the system binds it.
    {"peld_ordinal", true, {"testmod: attach"}},
    // A fault of the entry point fails the load as a refusal would, and the
    // process goes on.
    {"peld_fault_write",
     false,
     {"testmod: about to fault", "PELD: peLoadLibrary: the entry point raised exception 0xC0000005 at process attach",
      "PELD:peld_fault_write:peLoadLibrary:error 1"}},
    {"peld_fault_illegal",
     false,
     {"testmod: about to fault", "PELD: peLoadLibrary: the entry point raised exception 0xC000001D at process attach",
      "PELD:peld_fault_illegal:peLoadLibrary:error 1"}},
    {"peld_fault_raise",
     false,
     {"testmod: about to fault", "PELD: peLoadLibrary: the entry point raised exception 0xE0564C4D at process attach",
      "PELD:peld_fault_raise:peLoadLibrary:error 1"}},
#else
    // The host's stand-in system modules export nothing by ordinal. The
    // ordinal import comes first: KERNEL32 was acquired and is given back.
    {"peld_ordinal", false, {"PELD:peld_ordinal:peLoadLibrary:error 6"}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const Bytes image = ReadModule(c.module);
    ASSERT_FALSE(image.empty());
    const uint32_t blocks = peMappedBlocks();
    const uint32_t library = ImportInstances(kLibrary), kernel = ImportInstances(kKernel);
    TraceLog log;
    PeInstance* module = peLoadLibrary(c.module, image.data(), uint32_t(image.size()), LibraryImportResolver());
    EXPECT_EQ(module != nullptr, c.loads);
    EXPECT_EQ(log.messages(), c.messages);
    if (module != nullptr) {
      EXPECT_EQ(Export<SumFunction>(module, "Sum")(2, 3), 5);
      peFreeLibrary(module);
    }
    EXPECT_EQ(peMappedBlocks(), blocks);
    EXPECT_EQ(ImportInstances(kLibrary), library);
    EXPECT_EQ(ImportInstances(kKernel), kernel);
  }
}

#if defined(_WIN32)
TEST(PeLoad, FaultAtDetachIsTracedAndTheUnloadGoesOn) {
  const Bytes image = ReadModule("peld_fault_detach");
  const uint32_t blocks = peMappedBlocks();
  const uint32_t library = ImportInstances(kLibrary);
  for (int round = 0; round < 2; ++round) {
    PeInstance* module =
        peLoadLibrary("peld_fault_detach", image.data(), uint32_t(image.size()), LibraryImportResolver());
    ASSERT_NE(module, nullptr);
    TraceLog log;
    peFreeLibrary(module);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "testmod: about to fault",
                  "PELD: peFreeLibrary: the entry point raised exception 0xC0000005 at process detach"}));
    EXPECT_EQ(peMappedBlocks(), blocks);
    EXPECT_EQ(ImportInstances(kLibrary), library);
  }
}
#endif

#if defined(_WIN32)
// The guard page an overflow uses up is set again: every overflow is caught,
// not only the first of the thread.
TEST(PeLoad, StackOverflowAtAttachIsContainedEveryTime) {
  const Bytes image = ReadModule("peld_fault_overflow");
  ASSERT_FALSE(image.empty());
  const uint32_t blocks = peMappedBlocks();
  for (int round = 0; round < 3; ++round) {
    TraceLog log;
    EXPECT_EQ(peLoadLibrary("peld_fault_overflow", image.data(), uint32_t(image.size()), LibraryImportResolver()),
              nullptr);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "testmod: about to fault",
                                  "PELD: peLoadLibrary: the entry point raised exception 0xC00000FD at process attach",
                                  "PELD:peld_fault_overflow:peLoadLibrary:error 1"}))
        << "round " << round;
    EXPECT_EQ(peMappedBlocks(), blocks);
  }
}
#endif

TEST(PeLoad, SystemModuleImportRunsAndIsReleased) {
  const Bytes image = ReadModule("peld_crt");
  // Spans load and free, so that a trace message from any step in between would break the
  // comparison at the end.
  TraceLog log;
  PeInstance* module = peLoadLibrary("peld_crt", image.data(), uint32_t(image.size()), LibraryImportResolver());
  ASSERT_NE(module, nullptr);
  using LengthFunction = int (*)(const char*);
  // The text has 9 + 1 + 7 = 17 characters.
  EXPECT_EQ(Export<LengthFunction>(module, "Length")("seventeen letters"), 17);
  peFreeLibrary(module);
  // msvcrt was released by its name, once: no "GetModuleHandle error".
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"testmod: attach", "testmod: detach"}));
}

TEST(PeExports, LookupByOrdinalAndName) {
  const Bytes image = ReadModule("peld_plain");
  PeInstance* module = peLoadLibrary("peld_plain", image.data(), uint32_t(image.size()), LibraryImportResolver());
  ASSERT_NE(module, nullptr);
  uint8_t* base = ImageBase(module);
  // Base 1 and 11 functions (testmod.def).
  struct Case {
    uintptr_t ordinal;
    const char* name;  // the export with that ordinal, or null
  };
  const Case cases[] = {{1, "Sum"},   {5, "DupA"},   {6, "Entry"},    {7, "DupB"},
                        {0, nullptr}, {12, nullptr}, {65535, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ordinal);
    void* byOrdinal = peGetProcAddress(module, Ordinal(c.ordinal));
    if (c.name == nullptr) {
      EXPECT_EQ(byOrdinal, nullptr);
    } else {
      EXPECT_NE(byOrdinal, nullptr);
      EXPECT_EQ(byOrdinal, peGetProcAddress(module, c.name));
    }
  }
  TraceLog log;
  EXPECT_EQ(peGetProcAddress(module, "NotExported"), nullptr);
  EXPECT_EQ(peGetProcAddress(module, "sum"), nullptr);
  EXPECT_TRUE(log.messages().empty());
  // A forwarder ("KERNEL32.GetTickCount") is the function it names, never
  // the address of its text; the module it names stays acquired (once,
  // however often it is looked up) until the instance goes.
  const PeLayout layout(image);
  const uint32_t exportRva = GetDword(image, layout.Directory(0)),
                 exportSize = GetDword(image, layout.Directory(0) + 4);
  const uint32_t kernel = ImportInstances(kKernel);
  auto* forwarder = static_cast<uint8_t*>(peGetProcAddress(module, "Forwarded"));
  ASSERT_NE(forwarder, nullptr);
  EXPECT_FALSE(forwarder >= base + exportRva && forwarder < base + exportRva + exportSize);
  EXPECT_EQ(forwarder, ImportGetProcAddress(reinterpret_cast<void*>(kKernel), "GetTickCount"));
  EXPECT_EQ(peGetProcAddress(module, "Forwarded"), forwarder);
  EXPECT_EQ(ImportInstances(kKernel), kernel + 1);
  peFreeLibrary(module);
  EXPECT_EQ(ImportInstances(kKernel), kernel - 1) << "the module's own import and the forwarder's are given back";
}

// Renames the second of two exports in the file, so that two name entries read "DupA" and lead to
// different functions.
TEST(PeExports, NameListedTwiceResolvesToTheFirst) {
  Bytes image = ReadModule("peld_plain");
  // The explicit length 5 keeps the terminator in the pattern. Old and new text are equally long,
  // so no offset in the file moves.
  ASSERT_TRUE(ReplaceBytes(image, std::string("DupB\0", 5), std::string("DupA\0", 5)));
  PeInstance* module = peLoadLibrary("dup", image.data(), uint32_t(image.size()), LibraryImportResolver());
  ASSERT_NE(module, nullptr);
  // Ordinal 5 is the original "DupA"; the renamed entry must not take its place.
  EXPECT_EQ(peGetProcAddress(module, "DupA"), peGetProcAddress(module, Ordinal(5)));
  EXPECT_EQ(Export<IntFunction>(module, "DupA")(), 1);
  EXPECT_EQ(peGetProcAddress(module, "DupB"), nullptr);
  peFreeLibrary(module);
}

// A function address beyond the image used to come back as base + address
// (wrapping around the address space for large ones): no export of this
// module lies there. Address 0 is an unused ordinal slot: no function either.
TEST(PeExports, FunctionAddressBeyondTheImageIsNone) {
  const Bytes original = ReadModule("peld_plain");
  const PeLayout layout(original);
  const uint32_t directory = layout.FileOffset(GetDword(original, layout.Directory(0)));
  const uint32_t firstFunction = layout.FileOffset(GetDword(original, directory + 28));
  const uint32_t imageSize = GetDword(original, layout.SizeOfImage());
  for (uint32_t address : {imageSize, imageSize - 1, 0xC0000000u, 0u}) {
    SCOPED_TRACE(address);
    Bytes image = original;
    PutDword(image, firstFunction, address);  // ordinal 1, "Sum"
    PeInstance* module = peLoadLibrary("far", image.data(), uint32_t(image.size()), LibraryImportResolver());
    ASSERT_NE(module, nullptr);
    void* expected = address != 0 && address < imageSize ? ImageBase(module) + address : nullptr;
    EXPECT_EQ(peGetProcAddress(module, "Sum"), expected);
    EXPECT_EQ(peGetProcAddress(module, Ordinal(1)), expected);
    peFreeLibrary(module);
  }
}

// Pins the limit from both sides: a size of 65536 is refused with a message and 65535 is not. Only
// the lookup objects; the load itself succeeds in both cases.
TEST(PeExports, ExportTableOf64KIsRefused) {
  const struct {
    uint32_t size;
    bool message;
  } cases[] = {{65536, true}, {65535, false}};
  for (const auto& c : cases) {
    Bytes image = ReadModule("peld_noentry");
    // Overwrites the size field alone, four bytes into the directory entry. The table itself stays
    // as it was.
    PutDword(image, PeLayout(image).Directory(0) + 4, c.size);
    PeInstance* module = peLoadLibrary("big", image.data(), uint32_t(image.size()), LibraryImportResolver());
    ASSERT_NE(module, nullptr);
    TraceLog log;
    // The result is left unused, since the case is decided by the trace.
    peGetProcAddress(module, "Sum");
    EXPECT_EQ(log.Has("PELD: peGetProcAddress: export section >= 64K"), c.message) << c.size;
    peFreeLibrary(module);
  }
}

TEST(PeExports, ModuleFileNameIsCutToTheBuffer) {
  const Bytes image = ReadModule("peld_noentry");
  PeInstance* module = peLoadLibrary("ABCDEFGH", image.data(), uint32_t(image.size()), LibraryImportResolver());
  ASSERT_NE(module, nullptr);
  const struct {
    uint32_t size;
    uint32_t result;
    const char* stored;
  } cases[] = {{0, 0, "untouched"}, {1, 0, ""},         {5, 4, "ABCD"},
               {8, 7, "ABCDEFG"},   {9, 8, "ABCDEFGH"}, {64, 8, "ABCDEFGH"}};
  for (const auto& c : cases) {
    char buffer[64] = "untouched";
    EXPECT_EQ(peGetModuleFileName(module, buffer, c.size), c.result) << c.size;
    EXPECT_STREQ(buffer, c.stored) << c.size;
  }
  peFreeLibrary(module);
}

TEST(PeExports, DamagedHandleIsRefusedByEveryOperation) {
  // A block whose image lost its "PE" signature.
  alignas(4) uint8_t block[512] = {};
  block[60] = 64;  // e_lfanew
  memcpy(block + 64, "PX\0\0", 4);
  auto* handle = reinterpret_cast<PeInstance*>(block);
  TraceLog log;
  char buffer[8];
  EXPECT_EQ(peGetProcAddress(handle, Ordinal(VLM_ENTRY_ORDINAL)), nullptr);
  EXPECT_EQ(peGetModuleFileName(handle, buffer, sizeof buffer), 0u);
  peFreeLibrary(handle);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"PELD: peGetProcAddress: invalid instance handle or corrupt memory image",
                                      "PELD: peGetModuleFileName: invalid instance handle or corrupt memory image",
                                      "PELD: peFreeLibrary: invalid instance handle or corrupt memory image"}));
}

// The access each page of a mapped module has: code read+execute, data
// read+write, headers read-only; never writable and executable at once.
enum Access { kNone, kRead, kReadWrite, kReadExecute, kReadWriteExecute };
Access AccessAt(const void* address) {
#if defined(_WIN32)
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(address, &info, sizeof info) == 0) return kNone;
  switch (info.Protect & 0xFF) {
    case PAGE_READONLY: return kRead;
    case PAGE_READWRITE: return kReadWrite;
    case PAGE_EXECUTE_READ: return kReadExecute;
    case PAGE_EXECUTE_READWRITE: return kReadWriteExecute;
    default: return kNone;
  }
#else
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == nullptr) return kNone;
  char line[512];
  Access access = kNone;
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  while (fgets(line, sizeof line, maps) != nullptr) {
    unsigned long start, end;
    char flags[5];
    if (sscanf(line, "%lx-%lx %4s", &start, &end, flags) != 3 || at < start || at >= end) continue;
    const bool w = flags[1] == 'w', x = flags[2] == 'x';
    access = w && x ? kReadWriteExecute : w ? kReadWrite : x ? kReadExecute : kRead;
    break;
  }
  fclose(maps);
  return access;
#endif
}

#if !defined(_WIN32)
// Whether the protections read back are the ones set on pages that run code.
// qemu-user keeps protections of its own: a code page that follows a
// read-only page in one reservation, as .text follows a module's headers,
// reads back with the read-only page's access. There the comparison below
// says nothing about the loader. The control holds one `ret` in the second
// of two such pages and calls it.
bool CodePagesReadBackAsSet(Access* seen) {
  const uint32_t page = platform::PageSize();
  uint8_t* block = static_cast<uint8_t*>(platform::ReserveImageMemory(2 * page, 0));
  if (block == nullptr) return false;
  block[page] = 0xC3;
  const bool set = platform::ProtectImageMemory(block, page, platform::PageAccess::kReadOnly) &&
                   platform::ProtectImageMemory(block + page, page, platform::PageAccess::kReadExecute);
  if (set) reinterpret_cast<void (*)()>(block + page)();
  *seen = AccessAt(block + page);
  platform::ReleaseImageMemory(block, 2 * page);
  return set && *seen == kReadExecute;
}
#endif

TEST(PeLoad, SectionsGetTheAccessTheyAskFor) {
#if !defined(_WIN32)
  Access seen = kNone;
  if (!CodePagesReadBackAsSet(&seen)) {
    GTEST_SKIP() << "this machine reads a code page set read+execute back as access " << seen
                 << " (an emulator such as qemu-user keeps protections of its own), so the loader's "
                    "protections cannot be read here";
  }
#endif
  const Bytes image = ReadModule("peld_plain");
  PeInstance* module = peLoadLibrary("peld_plain", image.data(), uint32_t(image.size()), LibraryImportResolver());
  ASSERT_NE(module, nullptr);
  const PeLayout layout(image);
  uint8_t* base = ImageBase(module);
  EXPECT_EQ(AccessAt(base), kRead);
  const struct {
    const char* section;
    Access access;
  } cases[] = {
      {".text", kReadExecute}, {".data", kReadWrite}, {".rdata", kRead}, {".idata", kReadWrite}, {".edata", kRead}};
  for (const auto& c : cases) {
    const uint32_t header = layout.Section(c.section);
    if (header == 0) continue;  // the linker may merge it away
    EXPECT_EQ(AccessAt(base + GetDword(image, header + 12)), c.access) << c.section;
  }
  peFreeLibrary(module);
}

// A section without data in the file must still read as zeros once mapped.
TEST(PeLoad, SectionWithoutFileDataIsZero) {
  // Without an entry call nothing has written to .bss yet.
  Bytes image = ReadModule("peld_noentry");
  const PeLayout layout(image);
  const uint32_t bss = layout.Section(".bss");
  ASSERT_NE(bss, 0u);
  // PointerToRawData, at offset 20, is zero when the file holds nothing for the section. The test
  // would prove nothing otherwise.
  ASSERT_EQ(GetDword(image, bss + 20), 0u);
  // Sets the section to 512 bytes, the same length that is compared below, so the whole range read
  // belongs to it.
  PutDword(image, bss + 8, 0x200);  // VirtualSize, within the section's page
  PeInstance* module = peLoadLibrary("bss", image.data(), uint32_t(image.size()), LibraryImportResolver());
  ASSERT_NE(module, nullptr);
  const uint8_t* zeros = ImageBase(module) + GetDword(image, bss + 12);
  EXPECT_EQ(Bytes(zeros, zeros + 0x200), Bytes(0x200, 0));
  peFreeLibrary(module);
}

// Repeats the load with one more allocation allowed each time, so that every allocation in turn is
// the one that fails. Each failure must report error 4 and leave no block and no import behind.
TEST(PeLoad, EveryAllocationFailureIsClean) {
  const Bytes image = ReadModule("peld_plain");
  const uint32_t blocks = peMappedBlocks();
  const uint32_t kernel = ImportInstances(kKernel);
  // Has no condition of its own: the loop ends at the first load that succeeds, or at the limit of
  // 20 below.
  for (int allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    TraceLog log;
    // Declared outside the block, so that the watch is over before the result is used and the
    // checks can allocate.
    PeInstance* module;
    {
      AllocationWatch watch;
      watch.FailAfter(allowed);
      module = peLoadLibrary("peld_plain", image.data(), uint32_t(image.size()), LibraryImportResolver());
    }
    if (module != nullptr) {
      peFreeLibrary(module);
      // The loads with 0 and 1 allowed allocations must have failed; otherwise the loop would have
      // exercised hardly any failure.
      EXPECT_GT(allowed, 1);
      break;
    }
    EXPECT_TRUE(log.Has("PELD:peld_plain:peLoadLibrary:error 4"));
    EXPECT_EQ(peMappedBlocks(), blocks);
    EXPECT_EQ(ImportInstances(kKernel), kernel);
    // Stops the test if the load keeps failing however much it is allowed, which would otherwise
    // loop forever.
    ASSERT_LT(allowed, 20);
  }
}

}  // namespace
