// The loader on modules built the way their authors build them
// (tests/modules/README.md): resources, static TLS, no relocations,
// forwarders, imports by ordinal, imports bound in advance, and mingw's
// default C and C++ runtime. Each is mapped from its file's bytes, run, and
// freed with nothing left behind. Where the system loader can load the same
// file, its answers are the expected ones, which also shows the module itself
// is sound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "modules/import_redirect.h"
#include "peld/peld.h"
#include "testing/image_list.h"
#include "testing/library_threads.h"
#include "testing/pe_file.h"
#include "testing/peld_modules.h"
#include "zuzu20.h"

#if defined(_WIN32)
#include <windows.h>

#include "testing/dll_search_path.h"
#endif

using namespace modules;  // the layer under test

namespace {

using IntFunction = int32_t (*)();
using IntArgFunction = int32_t (*)(int32_t);
using EntryFunction = int32_t(VLMAPI*)(ParmBlock*, int32_t);

const char* Ordinal(uintptr_t ordinal) { return reinterpret_cast<const char*>(ordinal); }

std::string ModulePath(const char* name) { return std::string(VLM_MODULE_DIR) + "/" + name + ".dll"; }

// A test module mapped from its file's bytes through the library's resolver,
// as the dispatcher maps one. Freeing it must take the mapped-block count back
// to where it was before the load.
class MappedModule {
 public:
  explicit MappedModule(const char* name) : name_(name), bytes_(ReadModule(name)), blocks_(peMappedBlocks()) {
    if (!bytes_.empty())
      instance_ = peLoadLibrary(name, bytes_.data(), uint32_t(bytes_.size()), LibraryImportResolver());
  }
  ~MappedModule() { Free(); }
  MappedModule(const MappedModule&) = delete;
  MappedModule& operator=(const MappedModule&) = delete;

  void Free() {
    if (instance_ == nullptr) return;
    peFreeLibrary(instance_);
    instance_ = nullptr;
    EXPECT_EQ(peMappedBlocks(), blocks_) << name_ << " left image blocks behind";
  }
  PeInstance* get() const { return instance_; }
  const Bytes& bytes() const { return bytes_; }
  uint8_t* base() const { return static_cast<uint8_t*>(peImageBase(instance_)); }
  template <typename Function>
  Function Export(const char* nameOrOrdinal) const {
    return reinterpret_cast<Function>(peGetProcAddress(instance_, nameOrOrdinal));
  }

 private:
  const char* name_;
  Bytes bytes_;
  uint32_t blocks_;
  PeInstance* instance_ = nullptr;
};

// What the loader traces while it loads the module (and frees it again), for
// the message of a failed expectation.
std::string LoadTrace(const char* name) {
  TraceLog log;
  { MappedModule again(name); }
  std::string text;
  for (const std::string& message : log.messages()) text += "\n  " + message;
  return text.empty() ? " (no trace)" : text;
}

// A mapped image keeps its headers as in the file: the runtime start-up of a
// C or C++ module and resource lookups read them. (The runtime modules check
// theirs in their own tests, where broken headers abort the process.)
TEST(RealModules, HeadersStayAsInTheFile) {
  std::vector<const char*> modules = {"peld_forwarders", "peld_ordinal_library", "peld_bound"};
#if defined(_WIN32)
  for (const char* windowsOnly : {"peld_resources", "peld_tls", "peld_ordinal_system"}) modules.push_back(windowsOnly);
#endif
  for (const char* name : modules) {
    SCOPED_TRACE(name);
    MappedModule module(name);
    ASSERT_FALSE(module.bytes().empty());
    if (module.get() == nullptr) continue;  // refused: nothing mapped to check
    EXPECT_TRUE(HeadersAsInFile(module.base(), module.bytes()));
  }
}

// An image without relocations can only be right at its preferred base: it is
// mapped there, or refused with a message. It never runs anywhere else.
TEST(FixedBaseModules, RunAtTheirPreferredBaseOrNotAtAll) {
  struct Case {
    const char* module;
    uintptr_t preferredBase;  // the /base of tests/modules/CMakeLists.txt
  };
  const Case cases[] = {{"peld_fixed", 0x63400000}, {"peld_fixed_low", 0x400000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    TraceLog log;
    MappedModule module(c.module);
    ASSERT_FALSE(module.bytes().empty());
    if (module.get() == nullptr) {
      EXPECT_FALSE(log.messages().empty()) << "refused without a message";
      RecordProperty(c.module, "refused");
      continue;
    }
    ASSERT_EQ(reinterpret_cast<uintptr_t>(module.base()), c.preferredBase) << "mapped elsewhere without relocations";
    RecordProperty(c.module, "mapped at its preferred base");
    // Absolute addresses in data and code, and the attach the entry point saw.
    EXPECT_EQ(module.Export<IntFunction>("ReadPointer")(), 33);
    EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(peGetProcAddress(module.get(), "CallTable"))(1, 7), 49);
    EXPECT_EQ(reinterpret_cast<char (*)(int)>(peGetProcAddress(module.get(), "GreetingChar"))(2), 'l');
    ParmBlock parm;
    EXPECT_EQ(module.Export<EntryFunction>(Ordinal(6))(&parm, 2), 211);
  }
}

// Every export of the forwarder module, by name and by ordinal: functions of
// the module, forwarders by name and by ordinal resolved to the function they
// name, and null for unused ordinal slots, ordinals past the table, and
// forwarders to a function or a DLL that does not exist.
TEST(Forwarders, ResolveAsTheSystemLoaderDoes) {
  MappedModule module("peld_forwarders");
  ASSERT_NE(module.get(), nullptr) << LoadTrace("peld_forwarders");
  const PeFile file = ReadPeFile(ModulePath("peld_forwarders"));
  ASSERT_EQ(file.error, "");
  std::vector<const char*> keys = {"Sum",        "ReadPointer", "Entry",    "TickCount",  "AllocText",
                                   "TextLength", "NoFunction",  "NoModule", "NotExported"};
  for (uintptr_t ordinal = 0; ordinal <= 12; ++ordinal) keys.push_back(Ordinal(ordinal));
  std::set<std::string> resolved;  // names whose lookup gave the expected function
#if defined(_WIN32)
  HMODULE system = LoadLibraryA(WindowsPath(ModulePath("peld_forwarders")).c_str());
  ASSERT_NE(system, nullptr);
  const uintptr_t systemBase = reinterpret_cast<uintptr_t>(system);
  for (const char* key : {"TickCount", "AllocText", "TextLength"})
    EXPECT_NE(GetProcAddress(system, key), nullptr) << key << ": the system loader resolves it";
#endif
  for (const char* key : keys) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(key) < 65536
                     ? "ordinal " + std::to_string(reinterpret_cast<uintptr_t>(key))
                     : std::string(key));
    void* expected = nullptr;
#if defined(_WIN32)
    // The system's answer; an address inside its copy of the module is the
    // same function at the same offset in ours.
    const uintptr_t answer = reinterpret_cast<uintptr_t>(GetProcAddress(system, key));
    const uint32_t imageSize = GetDword(module.bytes(), PeLayout(module.bytes()).SizeOfImage());
    expected =
        answer - systemBase < imageSize ? module.base() + (answer - systemBase) : reinterpret_cast<void*>(answer);
#else
    // The host has no system loader: functions are the file's, the one
    // forwarder into a stand-in resolves through the library's resolver, the
    // rest cannot be resolved.
    uint32_t ordinal = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
    if (ordinal >= 65536) ordinal = file.exports.nameToOrdinal.count(key) ? file.exports.nameToOrdinal.at(key) : 0;
    const auto rva = file.exports.ordinalToRva.find(ordinal);
    const auto forwarder = file.exports.forwarders.find(ordinal);
    if (forwarder != file.exports.forwarders.end()) {
      if (forwarder->second == "KERNEL32.GetTickCount") {
        const PeImportResolver* resolver = LibraryImportResolver();
        void* kernel = resolver->AcquireModule(resolver->Context, "KERNEL32.dll");
        expected = resolver->FindFunction(resolver->Context, kernel, "GetTickCount");
        resolver->ReleaseModule(resolver->Context, "KERNEL32.dll");
      }
    } else if (rva != file.exports.ordinalToRva.end()) {
      expected = module.base() + rva->second;
    }
#endif
    const void* got = peGetProcAddress(module.get(), key);
    EXPECT_EQ(got, expected);
    if (got == expected && expected != nullptr && reinterpret_cast<uintptr_t>(key) >= 65536) resolved.insert(key);
  }
  // What the forwarders lead to runs (called only where the lookup was right).
  using TickFunction = uint32_t(VLMAPI*)();
  if (resolved.count("TickCount")) module.Export<TickFunction>("TickCount")();
#if defined(_WIN32)
  using AllocFunction = wchar_t*(VLMAPI*)(const wchar_t*);
  using LengthFunction = uint32_t(VLMAPI*)(wchar_t*);
  auto allocText = module.Export<AllocFunction>("AllocText");
  auto textLength = module.Export<LengthFunction>("TextLength");
  if (resolved.count("AllocText") && resolved.count("TextLength")) {
    wchar_t* text = allocText(L"forwarded");
    EXPECT_EQ(textLength(text), 9u);
    auto freeText = reinterpret_cast<void(VLMAPI*)(wchar_t*)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("oleaut32.dll"), "SysFreeString")));
    freeText(text);
  }
  FreeLibrary(system);
#endif
}

// ZUZU20.dll by ordinal binds to the functions of those ordinals of the
// library's export table (exports/ZUZU20.def: 15 and 32 are VelmoraTrace).
TEST(OrdinalImports, FromTheLibrary) {
  TraceLog log;
  MappedModule module("peld_ordinal_library");
  ASSERT_NE(module.get(), nullptr) << LoadTrace("peld_ordinal_library");
  using TraceTwiceFunction = void (*)(const char*, const char*);
  module.Export<TraceTwiceFunction>("TraceTwice")("through ordinal 15", "through ordinal 32");
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"through ordinal 15", "through ordinal 32"}));
}

// The import address table holds addresses from an older build of each DLL;
// the lookup tables still name every function, so the image binds as if it
// had never been bound.
TEST(BoundImports, AreBoundAgainFromTheLookupTables) {
  TraceLog log;
  MappedModule module("peld_bound");
  ASSERT_NE(module.get(), nullptr) << LoadTrace("peld_bound");
  EXPECT_EQ(log.messages(), std::vector<std::string>{"testmod: attach"});
  EXPECT_EQ(module.Export<IntFunction>("ReadPointer")(), 33);
  EXPECT_EQ(module.Export<IntArgFunction>("UseHeap")(100), 4950);
  log.Clear();
  module.Free();
  EXPECT_EQ(log.messages(), std::vector<std::string>{"testmod: detach"});
}

#if defined(_WIN32)

class SystemModule {
 public:
  explicit SystemModule(const char* name) : module_(LoadLibraryA(WindowsPath(ModulePath(name)).c_str())) {}
  ~SystemModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  SystemModule(const SystemModule&) = delete;
  SystemModule& operator=(const SystemModule&) = delete;
  HMODULE get() const { return module_; }
  template <typename Function>
  Function Export(const char* name) const {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_;
};

// OLEAUT32 by ordinal (SysAllocString 2, SysFreeString 6, SysStringLen 7),
// as MSVC-built modules import it.
TEST(OrdinalImports, FromASystemDll) {
  using CopyLengthFunction = int32_t (*)(const wchar_t*);
  SystemModule system("peld_ordinal_system");
  ASSERT_NE(system.get(), nullptr);
  EXPECT_EQ(system.Export<CopyLengthFunction>("CopyLength")(L"ordinal text"), 12);
  MappedModule module("peld_ordinal_system");
  ASSERT_NE(module.get(), nullptr) << LoadTrace("peld_ordinal_system");
  EXPECT_EQ(module.Export<CopyLengthFunction>("CopyLength")(L"ordinal text"), 12);
  ParmBlock parm;
  memset(&parm, 0, sizeof parm);
  auto entry = module.Export<EntryFunction>(Ordinal(6));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(&parm, VLM_REQUEST_BEGIN), VLM_RESULT_DONE);
  EXPECT_EQ(entry(&parm, VLM_REQUEST_EXECUTE), VLM_RESULT_DONE);
  int32_t work;
  memcpy(&work, parm.Reserved1932, sizeof work);
  EXPECT_EQ(work, 7);  // the length of "ordinal"
  EXPECT_EQ(entry(&parm, VLM_REQUEST_END), VLM_RESULT_DONE);
}

// The module's own string table and RCDATA (tests/modules/resources.rc),
// looked up with the handle its entry point received, under either loader.
TEST(ResourceModule, FindsItsOwnStringsAndData) {
  using OwnStringFunction = int (*)(uint32_t, char*, int);
  using OwnDataFunction = const void* (*)(const char*, uint32_t*);
  static const char kData[] = "RCDATA of the module itself\0\x34\x12\x78\x56";
  const std::string data(kData, sizeof kData - 1);
  SystemModule system("peld_resources");
  MappedModule mapped("peld_resources");
  struct Loader {
    const char* name;
    OwnStringFunction ownString;
    OwnDataFunction ownData;
  };
  const Loader loaders[] = {
      {"system loader", system.Export<OwnStringFunction>("OwnString"), system.Export<OwnDataFunction>("OwnData")},
      {"peld", mapped.Export<OwnStringFunction>("OwnString"), mapped.Export<OwnDataFunction>("OwnData")},
  };
  for (const Loader& loader : loaders) {
    SCOPED_TRACE(loader.name);
    ASSERT_NE(loader.ownString, nullptr);
    char text[64] = {};
    EXPECT_EQ(loader.ownString(101, text, sizeof text), 36);
    EXPECT_STREQ(text, "a string from the module's own table");
    EXPECT_EQ(loader.ownString(102, text, sizeof text), 16);
    EXPECT_STREQ(text, "and a second one");
    EXPECT_EQ(loader.ownString(103, text, sizeof text), 0);
    uint32_t size = 0;
    const void* bytes = loader.ownData("MODULEDATA", &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes), size), data);
    EXPECT_EQ(loader.ownData("NOSUCHDATA", &size), nullptr);
  }
}

// What a thread sees of the TLS module's variables, read on that thread.
struct TlsExports {
  explicit TlsExports(const MappedModule& module)
      : read(module.Export<IntFunction>("ReadValue")),
        write(module.Export<void (*)(int32_t)>("WriteValue")),
        rowSum(module.Export<IntFunction>("RowSum")),
        address(module.Export<int32_t* (*)()>("ValueAddress")),
        eventCount(module.Export<IntFunction>("EventCount")),
        eventAt(module.Export<IntArgFunction>("EventAt")),
        watch(module.Export<void (*)(int32_t*, int32_t)>("WatchEvents")) {}
  bool complete() const { return read && write && rowSum && address && eventCount && eventAt && watch; }
  std::vector<int32_t> Events() const {
    std::vector<int32_t> events;
    for (int32_t i = 0; i < eventCount(); ++i) events.push_back(eventAt(i));
    return events;
  }
  IntFunction read;
  void (*write)(int32_t);
  IntFunction rowSum;
  int32_t* (*address)();
  IntFunction eventCount;
  IntArgFunction eventAt;
  void (*watch)(int32_t*, int32_t);
};

// tls_module.c: 0x10 | reason from the TLS callback, 0x20 | reason from the entry point.
constexpr int32_t kCallbackAttach = 0x11, kEntryAttach = 0x21, kCallbackDetach = 0x10, kEntryDetach = 0x20;

struct ThreadCopy {
  int32_t first = 0;    // the value before this thread wrote: the template's 1234
  int32_t rowSum = 0;   // 5 + 6 + 7 + 8 and the zero-filled variable
  int32_t written = 0;  // the value after writing this thread's mark
  int32_t* address = nullptr;
};

// Reads the calling thread's copy, then writes mark into it and reads it back;
// only a copy that shows the template is written, so that a module reaching
// another module's TLS block reads wrong but writes nothing there.
ThreadCopy UseThreadCopy(const TlsExports& tls, int32_t mark) {
  ThreadCopy copy;
  copy.first = tls.read();
  copy.rowSum = tls.rowSum();
  copy.address = tls.address();
  if (copy.first == 1234) {
    tls.write(mark);
    copy.written = tls.read();
  }
  return copy;
}

// A thread running when the module is loaded, one started after, and the
// loading thread each have their own copy, initialised from the template;
// the TLS callback gets the notifications the entry point gets, first.
TEST(TlsModule, EachThreadHasItsOwnCopyFromTheTemplate) {
  std::promise<void> earlyStarted, loaded;
  std::shared_future<void> loadDone = loaded.get_future().share();
  const TlsExports* shared = nullptr;
  ThreadCopy early;
  std::thread earlyThread([&] {
    platform::DeliverLibraryNotification(platform::LibraryHandle(), platform::kThreadAttach);
    earlyStarted.set_value();
    loadDone.wait();
    if (shared != nullptr) early = UseThreadCopy(*shared, 7);
    platform::DeliverLibraryNotification(platform::LibraryHandle(), platform::kThreadDetach);
  });
  earlyStarted.get_future().wait();

  int32_t watched[64] = {};
  MappedModule module("peld_tls");
  const TlsExports tls(module);
  const bool usable = module.get() != nullptr && tls.complete();
  ThreadCopy main;
  std::vector<int32_t> atLoad;
  if (usable) {
    atLoad = tls.Events();
    tls.watch(watched, 64);
    main = UseThreadCopy(tls, 99);
    shared = &tls;
  }
  loaded.set_value();
  earlyThread.join();
  ASSERT_TRUE(usable) << LoadTrace("peld_tls");

  ThreadCopy late;
  RunNotifiedThread([&] { late = UseThreadCopy(tls, 8); });

  EXPECT_EQ(atLoad, (std::vector<int32_t>{kCallbackAttach, kEntryAttach}));
  struct Seen {
    const char* thread;
    const ThreadCopy& copy;
    int32_t mark;
  };
  for (const Seen& seen : {Seen{"loading thread", main, 99}, Seen{"thread before the load", early, 7},
                           Seen{"thread after the load", late, 8}}) {
    SCOPED_TRACE(seen.thread);
    EXPECT_EQ(seen.copy.first, 1234);
    EXPECT_EQ(seen.copy.rowSum, 26);
    EXPECT_EQ(seen.copy.written, seen.mark);
  }
  // (The early thread has ended before the late one starts: their blocks may
  // share an address, as heap blocks of different times do.)
  EXPECT_NE(main.address, early.address);
  EXPECT_NE(main.address, late.address);
  EXPECT_EQ(tls.read(), 99) << "another thread's write reached the loading thread's copy";
  // Threads came and went: the entry point gets no thread notifications, so
  // neither does the callback.
  EXPECT_EQ(tls.Events(), (std::vector<int32_t>{kCallbackAttach, kEntryAttach}));

  module.Free();
  EXPECT_EQ(watched[2], kCallbackDetach);
  EXPECT_EQ(watched[3], kEntryDetach);
  EXPECT_EQ(watched[4], 0);
}

// A module loaded again after an unload starts from its template, not from
// what the thread's copy held before.
TEST(TlsModule, ALoadAfterAnUnloadStartsFromTheTemplate) {
  for (int32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    MappedModule module("peld_tls");
    ASSERT_NE(module.get(), nullptr) << LoadTrace("peld_tls");
    const TlsExports tls(module);
    ASSERT_TRUE(tls.complete());
    const ThreadCopy copy = UseThreadCopy(tls, 55);
    EXPECT_EQ(copy.first, 1234);
    EXPECT_EQ(copy.written, 55);
  }
}

// A TLS callback that faults at process attach fails the load as a refusal
// would; the module's TLS index is free again for the next module.
TEST(TlsModule, FaultInACallbackFailsTheLoadAndFreesTheIndex) {
  const uint32_t blocks = peMappedBlocks();
  {
    TraceLog log;
    MappedModule faulting("peld_tls_fault");
    EXPECT_EQ(faulting.get(), nullptr);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "PELD: peLoadLibrary: a TLS callback raised exception 0xC0000005 at process attach",
                                  "PELD:peld_tls_fault:peLoadLibrary:error 1"}));
  }
  EXPECT_EQ(peMappedBlocks(), blocks);
  MappedModule module("peld_tls");
  ASSERT_NE(module.get(), nullptr) << LoadTrace("peld_tls");
  const TlsExports tls(module);
  ASSERT_TRUE(tls.complete());
  EXPECT_EQ(UseThreadCopy(tls, 9).first, 1234);
}

// Threads start and end all the time while the module is loaded and unloaded
// over and over: every load's visit of the other threads meets threads in
// their attach, in their first use and in their end, and every new thread's
// attach meets loads and unloads. Each new thread reads its block's first
// word (the template's 1234 while the module is loaded); the loading thread's
// copy is the template after every load. A block freed twice, a copy from an
// unloaded image or a write into an ended thread's array shows as a fault
// here or as heap damage in the loads after.
TEST(TlsModule, ThreadsComeAndGoDuringLoadsAndUnloads) {
  const uint32_t recordsBefore = peTlsBlockRecords();
  std::atomic<bool> done{false};
  std::atomic<uint32_t> threads{0}, wrongCopies{0};
  std::vector<std::thread> churners;
  for (int i = 0; i < 3; ++i)
    churners.emplace_back([&] {
      while (!done) {
        std::thread([&] {
          platform::DeliverLibraryNotification(platform::LibraryHandle(), platform::kThreadAttach);
          void** element = platform::LibraryTlsElement();
          // Only a block the attach made can read other than the system's.
          const int32_t first = element != nullptr && *element != nullptr ? *static_cast<int32_t*>(*element) : 0;
          if (first != 0 && first != 1234) wrongCopies.fetch_add(1);
          platform::DeliverLibraryNotification(platform::LibraryHandle(), platform::kThreadDetach);
          // Other modules' detach work: the system frees the thread's blocks
          // and array only after it.
          platform::SleepMilliseconds(1);
          threads.fetch_add(1);
        }).join();
      }
    });
  uint32_t loads = 0;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
       std::chrono::steady_clock::now() < end && !HasFailure(); ++loads) {
    MappedModule module("peld_tls");
    ASSERT_NE(module.get(), nullptr) << LoadTrace("peld_tls");
    const TlsExports tls(module);
    const ThreadCopy copy = UseThreadCopy(tls, 5);
    EXPECT_EQ(copy.first, 1234) << "load " << loads;
    EXPECT_EQ(copy.rowSum, 26) << "load " << loads;
  }
  done = true;
  for (std::thread& churner : churners) churner.join();
  EXPECT_EQ(wrongCopies.load(), 0u);
  // Every thread that ended after its detach took its block's record along;
  // what is added are the blocks of this thread and of the churners, which
  // ended unannounced.
  EXPECT_LE(peTlsBlockRecords(), recordsBefore + 1u + churners.size()) << "records of blocks placed into ended threads";
  EXPECT_GT(threads.load(), 10u);
  printf("%u loads, %u threads\n", loads, threads.load());
  // What the churn left is sound: a new load and a new thread see the template.
  MappedModule module("peld_tls");
  const TlsExports tls(module);
  ASSERT_TRUE(tls.complete());
  ThreadCopy late;
  RunNotifiedThread([&] { late = UseThreadCopy(tls, 8); });
  EXPECT_EQ(late.first, 1234);
}

// The module under the system loader: every thread reads the template, and
// the callback runs before the entry point for every notification.
TEST(TlsModule, SystemLoaderGivesEveryThreadTheTemplate) {
  SystemModule system("peld_tls");
  ASSERT_NE(system.get(), nullptr);
  auto read = system.Export<IntFunction>("ReadValue");
  auto eventCount = system.Export<IntFunction>("EventCount");
  auto eventAt = system.Export<IntArgFunction>("EventAt");
  EXPECT_EQ(read(), 1234);
  int32_t onThread = 0;
  std::thread([&] { onThread = read(); }).join();
  EXPECT_EQ(onThread, 1234);
  std::vector<int32_t> events;
  for (int32_t i = 0; i < eventCount(); ++i) events.push_back(eventAt(i));
  EXPECT_EQ(events, (std::vector<int32_t>{kCallbackAttach, kEntryAttach, 0x12, 0x22, 0x13, 0x23}));
}

// Runs an operation of group 24 on the module served from an image list, as
// an application runs one, and gives the int the module stored at 1932
// (opcode_entry.h). The hold is given back at the end.
int32_t RunOperation(const char* module, int32_t* result) {
  ImageList images(ReadModule(module));
  ParmBlock parm;
  memset(&parm, 0, sizeof parm);
  parm.ParmVersion = VLM_PARM_VERSION;
  parm.Opcode = 24001;
  parm.ModuleSource = &images.list;
  int32_t work = 0;
  *result = Velmora(&parm, VLM_REQUEST_BEGIN);
  if (*result == VLM_RESULT_DONE) {
    *result = Velmora(&parm, VLM_REQUEST_EXECUTE);
    memcpy(&work, parm.Reserved1932, sizeof work);
    const int32_t end = Velmora(&parm, VLM_REQUEST_END);
    if (*result == VLM_RESULT_DONE) *result = end;
  }
  VelmoraUnload(24001, VLM_PARM_VERSION);
  return work;
}

// The mingw runtime DLLs the runtime modules import lie beside the compiler.
class RuntimeModules : public ::testing::Test {
 protected:
  void SetUp() override { AddDllSearchDirectories({DirectoryOf(VLM_REAL_LIBGCC), DirectoryOf(VLM_REAL_WINPTHREAD)}); }
};

// mingw's default C++ DLL: start-up patches the auto-imported std::cout and
// constructs globals; exceptions unwind through the module's frames.
TEST_F(RuntimeModules, CxxRuntimeModuleRuns) {
  MappedModule module("peld_cxx_runtime");
  ASSERT_NE(module.get(), nullptr) << LoadTrace("peld_cxx_runtime");
  EXPECT_TRUE(HeadersAsInFile(module.base(), module.bytes()));
  EXPECT_EQ(module.Export<IntFunction>("GreetingLength")(), 23);  // "constructed at start-up"
  EXPECT_EQ(module.Export<IntArgFunction>("CatchThrown")(42), 42);
  EXPECT_EQ(module.Export<IntArgFunction>("NothrowNew")(9), 9);
  HMODULE runtime = GetModuleHandleA("libstdc++-6.dll");
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(module.Export<const void* (*)()>("ConsoleStream")(),
            reinterpret_cast<const void*>(GetProcAddress(runtime, "_ZSt4cout")));
}

// mingw's default C DLL reading msvcrt's __argc and __argv through auto-imports.
TEST_F(RuntimeModules, AutoImportedDataModuleRuns) {
  MappedModule module("peld_auto_import");
  ASSERT_NE(module.get(), nullptr) << LoadTrace("peld_auto_import");
  EXPECT_TRUE(HeadersAsInFile(module.base(), module.bytes()));
  EXPECT_EQ(module.Export<IntFunction>("ArgumentCount")(), __argc);
  EXPECT_EQ(module.Export<char** (*)()>("ArgumentVector")(), __argv);
}

TEST_F(RuntimeModules, RunThroughVelmora) {
  struct Case {
    const char* module;
    int32_t work;  // what the module's request 2 stores
  };
  const Case cases[] = {{"peld_cxx_runtime", 23 * 1000 + 7}, {"peld_auto_import", __argc}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const uint32_t blocks = peMappedBlocks();
    int32_t result = 0;
    EXPECT_EQ(RunOperation(c.module, &result), c.work);
    EXPECT_EQ(result, VLM_RESULT_DONE);
    EXPECT_EQ(peMappedBlocks(), blocks);
  }
}

#endif  // _WIN32

}  // namespace
