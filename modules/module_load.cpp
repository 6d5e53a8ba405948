// Loading and unloading by opcode: the holds of a thread on module instances.
#include "modules/registry.h"
#include "modules/search.h"
#include "platform/lock_guard.h"
#include "support/vlmos.h"
#include "zuzu20.h"

namespace modules {

namespace {

// Adds a hold on `instance` to the record (Holds 0; the caller counts it).
// Null without memory.
ModuleHold* InsertHold(ThreadRecord* record, uint32_t key, ModuleInstance* instance) VLM_REQUIRES(record->Lock) {
  auto* hold = static_cast<ModuleHold*>(vlmosCalloc(1, sizeof(ModuleHold)));
  if (hold == nullptr) return nullptr;
  hold->Instance = instance;
  if (!vlmmapInsert(record->HoldTable, key, hold)) {
    vlmosFree(hold);
    return nullptr;
  }
  record->LastKey = key;
  record->LastHold = hold;
  return hold;
}

// Under the group lock and ModuleTableLock: the first acceptable instance of
// the key with its Users raised, or null.
ModuleInstance* TakeOver(uint32_t key, bool shared) VLM_REQUIRES(gRegistry.ModuleTableLock) {
  int32_t position = -1;
  auto* instance = static_cast<ModuleInstance*>(vlmmapFind(gRegistry.ModuleTable, key, &position));
  for (; instance != nullptr;
       instance = static_cast<ModuleInstance*>(vlmmapFindNext(gRegistry.ModuleTable, key, &position))) {
    platform::LockGuard instanceLock(instance->Lock);
    if (shared || (instance->Users == 0 && NoCallsNorSequences(instance))) {
      ++instance->Users;
      return instance;
    }
  }
  return nullptr;
}

// A new instance of the image with its one user, or null without memory; a
// lock that could not be made is left null for the caller to see. No other
// thread can reach the instance yet: Users is set without its Lock.
ModuleInstance* NewInstance(PeInstance* image, void* entry, bool shared) VLM_NO_THREAD_SAFETY_ANALYSIS {
  auto* instance = static_cast<ModuleInstance*>(vlmosCalloc(1, sizeof(ModuleInstance)));
  if (instance == nullptr) return nullptr;
  instance->Image = image;
  instance->Entry = reinterpret_cast<VlmOpcodeEntry>(entry);
  instance->Users = 1;
  instance->Lock = platform::CreateRecursiveLock();
  if (!shared) instance->CallLock = platform::CreateRecursiveLock();
  return instance;
}

// The one way back out of a failed load: gives back what it made, in the
// reverse order of making. Hold and instance may be null.
int32_t AbandonLoad(ThreadRecord* record, uint32_t key, ModuleHold* hold, ModuleInstance* instance, PeInstance* image,
                    int32_t status) VLM_REQUIRES(record->Lock) {
  if (hold != nullptr) {
    vlmmapRemove(record->HoldTable, key, hold);
    if (record->LastHold == hold) record->LastHold = nullptr;
    vlmosFree(hold);
  }
  if (instance != nullptr) {
    platform::DestroyRecursiveLock(instance->CallLock);
    platform::DestroyRecursiveLock(instance->Lock);
    vlmosFree(instance);
  }
  peFreeLibrary(image);
  return status;
}

// Maps the image and registers a new instance with a hold of the record.
// Runs under the group lock; status 0 or negative, nothing left on failure.
int32_t LoadNewInstance(ThreadRecord* record, uint32_t key, bool shared, const void* source, void* resources,
                        const char* name, ModuleHold** outHold) VLM_REQUIRES(record->Lock) {
  PeInstance* image = FindAndMapModule(source, resources, name);
  if (image == nullptr) return VLM_STATUS_MODULE_NOT_FOUND;
  void* entry = peGetProcAddress(image, reinterpret_cast<const char*>(static_cast<uintptr_t>(VLM_ENTRY_ORDINAL)));
  if (entry == nullptr) return AbandonLoad(record, key, nullptr, nullptr, image, VLM_STATUS_NO_ENTRY);
  ModuleInstance* instance = NewInstance(image, entry, shared);
  if (instance == nullptr || instance->Lock == nullptr || (!shared && instance->CallLock == nullptr))
    return AbandonLoad(record, key, nullptr, instance, image, VLM_STATUS_NO_MEMORY);
  // The hold goes into the thread's table before the instance becomes
  // visible in ModuleTable, so a failure here undoes what no other thread
  // can have seen.
  ModuleHold* hold = InsertHold(record, key, instance);
  if (hold == nullptr) return AbandonLoad(record, key, nullptr, instance, image, VLM_STATUS_NO_MEMORY);
  bool registered;
  {
    platform::LockGuard table(gRegistry.ModuleTableLock);
    registered = vlmmapInsert(gRegistry.ModuleTable, key, instance) != 0;
  }
  if (!registered) return AbandonLoad(record, key, hold, instance, image, VLM_STATUS_NO_MEMORY);
  *outHold = hold;
  return VLM_STATUS_OK;
}

// Under the record's Lock: the record's hold on the key, counted up, found,
// taken over from an idle instance or made by a new load.
int32_t AcquireLocked(ThreadRecord* record, int32_t opcode, uint32_t version, const void* source, void* resources,
                      ModuleHold** acquired) VLM_REQUIRES(record->Lock) {
  const uint32_t group = ModuleGroupOf(opcode);
  const uint32_t key = ModuleKeyOf(opcode, version);
  // A hold the thread has is counted up: nothing to search, name or allocate.
  ModuleHold* hold = FindHold(record, key);
  if (hold != nullptr) {
    ++hold->Holds;
    *acquired = hold;
    return VLM_STATUS_OK;
  }
  char* name = BuildModuleName(group, version);
  if (name == nullptr) return VLM_STATUS_NO_MEMORY;
  const bool shared = opcode == kSharedOpcode;
  if (shared) {
    bool made;
    {
      platform::LockGuard guard(gRegistry.GroupLockGuard);
      if (gRegistry.GroupLocks[kSharedGroup] == nullptr)
        __atomic_store_n(&gRegistry.GroupLocks[kSharedGroup], platform::CreateRecursiveLock(), __ATOMIC_RELEASE);
      made = gRegistry.GroupLocks[kSharedGroup] != nullptr;
    }
    if (!made) {
      vlmosFree(name);
      return VLM_STATUS_NO_MEMORY;
    }
  }
  platform::RecursiveLock* groupLock = GroupLockOf(group);
  platform::EnterLock(groupLock);
  ModuleInstance* taken;
  {
    platform::LockGuard table(gRegistry.ModuleTableLock);
    taken = TakeOver(key, shared);
  }
  int32_t status = VLM_STATUS_OK;
  if (taken != nullptr) {
    platform::LeaveLock(groupLock);
    hold = InsertHold(record, key, taken);
    if (hold == nullptr) {
      // The instance keeps its former Users; an idle one stays for others.
      platform::LockGuard instanceLock(taken->Lock);
      Lower(taken->Users);
      status = VLM_STATUS_NO_MEMORY;
    }
  } else {
    status = LoadNewInstance(record, key, shared, source, resources, name, &hold);
    platform::LeaveLock(groupLock);
  }
  vlmosFree(name);
  if (status != VLM_STATUS_OK) return status;
  ++hold->Holds;
  *acquired = hold;
  return VLM_STATUS_OK;
}

}  // namespace

int32_t AcquireModuleHold(uint32_t threadNumber, int32_t opcode, uint32_t version, const void* source, void* resources,
                          ModuleInstance** bound) {
  if (opcode == kNeverLoadedOpcode) return VLM_STATUS_OPCODE_10;
  ThreadRecord* record = GetThreadRecord(threadNumber);
  if (record == nullptr) return VLM_STATUS_NO_MEMORY;
  platform::LockGuard own(record->Lock);
  ModuleHold* hold = nullptr;
  const int32_t status = AcquireLocked(record, opcode, version, source, resources, &hold);
  if (status == VLM_STATUS_OK && bound != nullptr) *bound = BindOperation(hold);
  return status;
}

void DropModuleHold(uint32_t threadNumber, int32_t opcode, uint32_t version) {
  if (threadNumber == 0 || opcode == kNeverLoadedOpcode) return;
  ThreadRecord* record = OwnThreadRecord(threadNumber);
  if (record == nullptr) record = FindThreadRecord(threadNumber);
  if (record == nullptr) return;
  platform::LockGuard own(record->Lock);
  ReleaseHold(record, opcode, version);
}

}  // namespace modules
