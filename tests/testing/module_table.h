// The registry's ModuleTable as tests walk it. Call with no other thread
// changing the table, or under its ModuleTableLock: which of the two, the
// lock analysis cannot tell, so the walks are left out of it.
#pragma once

#include <cstdint>

#include "modules/registry.h"
#include "support/vlmmap.h"

using namespace modules;  // the test helpers name the layer unqualified

// visit(key, instance) for every instance in the table.
template <typename Visit>
void ForEachModuleInstance(Visit visit) VLM_NO_THREAD_SAFETY_ANALYSIS {
  uint32_t key = 0;
  int32_t position = -1;
  for (void* v = vlmmapFirst(gRegistry.ModuleTable, &key, &position); v != nullptr;
       v = vlmmapNext(gRegistry.ModuleTable, &key, &position))
    visit(key, *static_cast<ModuleInstance*>(v));
}

// visit(instance) for every instance of one key.
template <typename Visit>
void ForEachModuleInstanceOf(uint32_t key, Visit visit) VLM_NO_THREAD_SAFETY_ANALYSIS {
  int32_t position = -1;
  for (void* v = vlmmapFind(gRegistry.ModuleTable, key, &position); v != nullptr;
       v = vlmmapFindNext(gRegistry.ModuleTable, key, &position))
    visit(*static_cast<ModuleInstance*>(v));
}

inline uint32_t InstancesOf(uint32_t key) {
  uint32_t count = 0;
  ForEachModuleInstanceOf(key, [&](const ModuleInstance&) { ++count; });
  return count;
}
