// Host side of the platform's system loader and fault containment, which only
// the code that maps and runs modules needs.
#include <strings.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace platform {

// The system loader. A Linux process has no Windows modules, so the host
// serves a fixed set of stand-ins: "KERNEL32.DLL" (always loaded, like the
// real one) with GetTickCount, and "msvcrt.dll" (loaded on demand, counted)
// with a few string and memory functions. Names compare without regard to
// ASCII case, and a name without a dot gets ".dll" appended, as the system
// loader does. Everything else fails to load. The stand-ins realign the stack:
// Windows code keeps it 4-byte aligned, the host's code may expect 16.
namespace {

#define HOST_STDCALL __attribute__((stdcall)) VLM_CALLED_BY_MODULES
#define HOST_CDECL __attribute__((cdecl)) VLM_CALLED_BY_MODULES

uint32_t HOST_STDCALL StandInGetTickCount() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_sec * 1000u + now.tv_nsec / 1000000);
}
size_t HOST_CDECL StandInStrlen(const char* text) { return strlen(text); }
void* HOST_CDECL StandInMemset(void* target, int value, size_t count) { return memset(target, value, count); }
void* HOST_CDECL StandInMemcpy(void* target, const void* source, size_t count) { return memcpy(target, source, count); }
int HOST_CDECL StandInMemcmp(const void* a, const void* b, size_t count) { return memcmp(a, b, count); }

struct StandInFunction {
  const char* Name;
  void* Address;
};
struct StandInModule {
  const char* Name;
  bool Permanent;
  const StandInFunction* Functions;
  size_t Count;
  std::atomic<uint32_t> Loads;
};

const StandInFunction kKernelFunctions[] = {
    {"GetTickCount", reinterpret_cast<void*>(&StandInGetTickCount)},
};
const StandInFunction kCrtFunctions[] = {
    {"strlen", reinterpret_cast<void*>(&StandInStrlen)},
    {"memset", reinterpret_cast<void*>(&StandInMemset)},
    {"memcpy", reinterpret_cast<void*>(&StandInMemcpy)},
    {"memcmp", reinterpret_cast<void*>(&StandInMemcmp)},
};
StandInModule gStandIns[] = {
    {"kernel32.dll", true, kKernelFunctions, sizeof kKernelFunctions / sizeof kKernelFunctions[0], {0}},
    {"msvcrt.dll", false, kCrtFunctions, sizeof kCrtFunctions / sizeof kCrtFunctions[0], {0}},
};

// known is lower case; given matches it in any case, and without ".dll"
// when it has no dot (as the system loader takes "KERNEL32").
bool SameModuleName(const char* given, const char* known) {
  if (given == nullptr) return false;
  const size_t length = strlen(given);
  if (strncasecmp(given, known, length) != 0) return false;
  if (known[length] == '\0') return true;
  return strchr(given, '.') == nullptr && strcmp(known + length, ".dll") == 0;
}

StandInModule* FindStandIn(const char* name) {
  for (StandInModule& module : gStandIns)
    if (SameModuleName(name, module.Name)) return &module;
  return nullptr;
}

StandInModule* AsStandIn(void* handle) {
  for (StandInModule& module : gStandIns)
    if (handle == &module) return &module;
  return nullptr;
}

}  // namespace

bool CallContainingFaults(void (*call)(void* context), void* context, uint32_t*) {
  call(context);
  return true;
}

void* LoadSystemModule(const char* name) {
  StandInModule* module = FindStandIn(name);
  if (module != nullptr) module->Loads.fetch_add(1, std::memory_order_relaxed);
  return module;
}

void* FindSystemFunction(void* handle, const char* name) {
  StandInModule* module = AsStandIn(handle);
  if (module == nullptr || name == nullptr) return nullptr;
  // Ordinal lookups (values below 65536) find nothing among the stand-ins.
  if (reinterpret_cast<uintptr_t>(name) < 65536) return nullptr;
  for (size_t i = 0; i < module->Count; ++i)
    if (strcmp(module->Functions[i].Name, name) == 0) return module->Functions[i].Address;
  return nullptr;
}

void ReleaseSystemModule(void* handle) {
  StandInModule* module = AsStandIn(handle);
  if (module == nullptr) return;
  uint32_t loads = module->Loads.load(std::memory_order_relaxed);
  while (loads > 0 && !module->Loads.compare_exchange_weak(loads, loads - 1, std::memory_order_relaxed)) {
  }
}

void* FindLoadedSystemModule(const char* name) {
  StandInModule* module = FindStandIn(name);
  if (module == nullptr) return nullptr;
  return module->Permanent || module->Loads.load(std::memory_order_relaxed) > 0 ? module : nullptr;
}

}  // namespace platform
