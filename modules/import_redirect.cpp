// The redirection table and the replacements it hands to in-memory modules.
#include "modules/import_redirect.h"

#include <atomic>
#include <cstring>

#include "modules/global_memory.h"
#include "modules/library_ordinals.h"
#include "platform/platform.h"
#include "support/ascii_case.h"
#include "support/trace.h"
#include "zuzu20.h"

namespace modules {

namespace {

// Answers the imports of in-memory modules from a fixed table of replacements before the system
// gets a say. A load by name that matches a table row raises that row's instance count and yields
// a small pseudo-handle; other names go to the system loader. Function lookups with a
// pseudo-handle search the row's entries first and then the really loaded module of that name.
// Release works by name as well, so each successful load needs one matching release. The resolver
// near the end offers these three steps as callbacks.
struct RedirectEntry {
  const char* ImportName;
  void* Replacement;
};

// Only Instances changes at run time: loads minus releases, atomic so that no lock is needed.
struct RedirectModule {
  const char* Name;
  uint16_t Count;
  const RedirectEntry* Entries;
  std::atomic<uint32_t> Instances;
};

// KERNEL32 heap functions on the process heap (global memory: global_memory.h).

void* REPLACEMENT RedirectHeapAlloc(void* heap, uint32_t flags, uint32_t size) {
  return platform::HeapAllocate(heap, flags, size);
}
int REPLACEMENT RedirectHeapFree(void* heap, uint32_t flags, void* block) {
  return platform::HeapRelease(heap, flags, block) ? 1 : 0;
}
void* REPLACEMENT RedirectHeapReAlloc(void* heap, uint32_t flags, void* block, uint32_t size) {
  return platform::HeapResize(heap, flags, block, size);
}
void* REPLACEMENT RedirectGetProcessHeap() { return platform::ProcessHeap(); }
void REPLACEMENT RedirectOutputDebugStringA(const char* text) { TraceMessage(text); }

// The library's services. Each replacement calls the export with the same
// arguments; the trace goes through TraceMessage, which ends in VelmoraTrace.
void REPLACEMENT RedirectVelmoraTrace(const char* message) { TraceMessage(message); }
int32_t REPLACEMENT RedirectVelmoraLoadFromRes(int32_t opcode, uint32_t version, const void* source, void* resources) {
  return VelmoraLoadFromRes(opcode, version, source, resources);
}
void REPLACEMENT RedirectVelmoraUnload(int32_t opcode, uint32_t version) { VelmoraUnload(opcode, version); }
int32_t REPLACEMENT RedirectVlmOp32(ParmBlock* parm, int32_t request) { return VlmOp32(parm, request); }

// Drops the signature so that unlike functions fit one table. The compiler can no longer check
// them: a replacement must match its import's arguments and calling convention, or the caller's
// stack is left unbalanced.
template <typename Function>
void* Address(Function* function) {
  return reinterpret_cast<void*>(function);
}

// The library's own services, by their import names.
const RedirectEntry kLibraryEntries[] = {
    {"VelmoraTrace@4", Address(&RedirectVelmoraTrace)},
    {"_VelmoraTrace@4", Address(&RedirectVelmoraTrace)},
    {"VelmoraLoadFromRes@16", Address(&RedirectVelmoraLoadFromRes)},
    {"_VelmoraLoadFromRes@16", Address(&RedirectVelmoraLoadFromRes)},
    {"VelmoraUnload@8", Address(&RedirectVelmoraUnload)},
    {"_VelmoraUnload@8", Address(&RedirectVelmoraUnload)},
    {"_VlmOp32@8", Address(&RedirectVlmOp32)},
    {"__VlmOp32@8", Address(&RedirectVlmOp32)},
};

// Names are matched exactly, case included. One that is absent here, such as HeapCreate, resolves
// to the real KERNEL32 function.
const RedirectEntry kKernelEntries[] = {
    {"HeapAlloc", Address(&RedirectHeapAlloc)},
    {"HeapFree", Address(&RedirectHeapFree)},
    {"HeapReAlloc", Address(&RedirectHeapReAlloc)},
    {"GetProcessHeap", Address(&RedirectGetProcessHeap)},
    {"GlobalAlloc", Address(&RedirectGlobalAlloc)},
    {"GlobalFree", Address(&RedirectGlobalFree)},
    {"GlobalHandle", Address(&RedirectGlobalHandle)},
    {"GlobalLock", Address(&RedirectGlobalLock)},
    {"GlobalReAlloc", Address(&RedirectGlobalReAlloc)},
    {"GlobalUnlock", Address(&RedirectGlobalUnlock)},
    {"OutputDebugStringA", Address(&RedirectOutputDebugStringA)},
};

template <size_t N>
constexpr uint16_t CountOf(const RedirectEntry (&)[N]) {
  return static_cast<uint16_t>(N);
}

// The pseudo-handle of a record is its position plus 1.
RedirectModule gRedirectTable[] = {
    {"ZUZU20.dll", CountOf(kLibraryEntries), kLibraryEntries, {0}},
    {"KERNEL32.DLL", CountOf(kKernelEntries), kKernelEntries, {0}},
};
constexpr uintptr_t kRedirectModules = sizeof gRedirectTable / sizeof gRedirectTable[0];
// Tied to the library being the first row of RedirectTable; reordering the rows would break lookup
// by ordinal.
constexpr uintptr_t kLibraryHandle = 1;

std::atomic<bool> gDetaching{false};

RedirectModule* FindRedirected(const char* name) {
  if (name == nullptr) return nullptr;
  for (RedirectModule& module : gRedirectTable)
    if (SameNameIgnoringCase(name, module.Name)) return &module;
  return nullptr;
}

// By the Windows convention a value below 65536 is an ordinal, not a pointer, and must not be read
// as a string.
bool IsName(const char* name) { return reinterpret_cast<uintptr_t>(name) >= 65536; }

}  // namespace

void* ImportLoadLibrary(const char* name) {
  RedirectModule* module = FindRedirected(name);
  if (module == nullptr) return name == nullptr ? nullptr : platform::LoadSystemModule(name);
  module->Instances.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(module - gRedirectTable) + 1);
}

void* ImportGetProcAddress(void* handle, const char* name) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if (value >= 1 && value <= kRedirectModules) {
    const RedirectModule& module = gRedirectTable[value - 1];
    // An export of the library by ordinal is the function of its name: the
    // replacement of any served name for the same function.
    if (!IsName(name) && value == kLibraryHandle) {
      name = LibraryExportName(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name)));
      if (name == nullptr) return nullptr;
      for (uint16_t i = 0; i < module.Count; ++i)
        if (SameLibraryFunction(module.Entries[i].ImportName, name)) return module.Entries[i].Replacement;
    }
    if (IsName(name))
      for (uint16_t i = 0; i < module.Count; ++i)
        if (strcmp(module.Entries[i].ImportName, name) == 0) return module.Entries[i].Replacement;
    void* real = platform::FindLoadedSystemModule(module.Name);
    return real == nullptr ? nullptr : platform::FindSystemFunction(real, name);
  }
  if (handle == nullptr) return nullptr;
  return platform::FindSystemFunction(handle, name);
}

void ImportFreeLibrary(const char* name) {
  RedirectModule* module = FindRedirected(name);
  if (module != nullptr) {
    uint32_t count = module->Instances.load(std::memory_order_relaxed);
    // A failed exchange reloads count, so the zero test is repeated on each try. If two threads
    // release at count 1, one stores 0 and the other traces, where a plain decrement would wrap to
    // 4294967295.
    do {
      if (count == 0) {
        TraceMessage("VLMN: ImportFreeLibrary: instance count already 0");
        return;
      }
    } while (!module->Instances.compare_exchange_weak(count, count - 1, std::memory_order_relaxed));
    return;
  }
  void* real = name == nullptr ? nullptr : platform::FindLoadedSystemModule(name);
  if (real == nullptr) {
    TraceMessage("VLMN: ImportFreeLibrary: GetModuleHandle error");
    return;
  }
  // While the flag is set, system modules keep their reference; the instance counts above still go
  // down.
  if (!gDetaching.load(std::memory_order_relaxed)) platform::ReleaseSystemModule(real);
}

void ImportSetDetaching(bool detaching) { gDetaching.store(detaching, std::memory_order_relaxed); }

namespace {
// The adapters ignore their first argument, since the table is shared by the whole process.
void* AcquireImport(void*, const char* name) { return ImportLoadLibrary(name); }
void* FindImport(void*, void* module, const char* nameOrOrdinal) { return ImportGetProcAddress(module, nameOrOrdinal); }
void ReleaseImport(void*, const char* name) { ImportFreeLibrary(name); }
const PeImportResolver kLibraryResolver = {AcquireImport, FindImport, ReleaseImport, nullptr};
}  // namespace

const PeImportResolver* LibraryImportResolver() { return &kLibraryResolver; }

uint32_t ImportInstances(uintptr_t handle) {
  if (handle < 1 || handle > kRedirectModules) return 0;
  return gRedirectTable[handle - 1].Instances.load(std::memory_order_relaxed);
}

}  // namespace modules
