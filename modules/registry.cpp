// The module registry: thread records, holds, instances and their teardown.
#include "modules/registry.h"

#include <atomic>

#include "modules/import_redirect.h"
#include "platform/lock_guard.h"
#include "support/vlmos.h"

namespace modules {

Registry gRegistry;

namespace {
constexpr int32_t kTableGrowth = 16;

// The thread slot of each thread's own ThreadRecord, plus 1; 0 while there is
// none. A slot reads 0 in every thread when it is allocated, and the
// registry's slot lives as long as the registry, so a value in it is a
// record of this registry (set and cleared by the record's thread). One
// atomic word, apart from gRegistry: shut-down clears it before it frees the
// records and releases the slot, so a thread never takes a slot that may
// belong to another part of the process by then for its own.
std::atomic<uint32_t> gRecordSlotTag{0};

void DestroyInstance(ModuleInstance* instance) {
  platform::DestroyRecursiveLock(instance->CallLock);
  platform::DestroyRecursiveLock(instance->Lock);
  peFreeLibrary(instance->Image);
  vlmosFree(instance);
}
}  // namespace

// Loads read a group's lock slot without GroupLockGuard while the first
// SharedOpcode load may be filling it: the slot is read and written whole.
platform::RecursiveLock* GroupLockOf(uint32_t group) {
  return group < kGroupLockSlots ? __atomic_load_n(&gRegistry.GroupLocks[group], __ATOMIC_ACQUIRE) : nullptr;
}

// Start-up, under LibSpinLock: the new registry is filled before any thread
// can see it, so its guarded fields are set without their locks.
bool CreateRegistry(void* libModule) VLM_NO_THREAD_SAFETY_ANALYSIS {
  Registry made{};
  made.LibModule = libModule;
  uint32_t recordSlot = 0;
  if (!platform::AllocateThreadSlot(&recordSlot)) return false;
  made.ThreadTableLock = platform::CreateRecursiveLock();
  made.GroupLockGuard = platform::CreateRecursiveLock();
  made.ModuleTableLock = platform::CreateRecursiveLock();
  made.ThreadTable = vlmmapCreate(kTableGrowth);
  made.ModuleTable = vlmmapCreate(kTableGrowth);
  if (made.ThreadTableLock == nullptr || made.GroupLockGuard == nullptr || made.ModuleTableLock == nullptr ||
      made.ThreadTable == nullptr || made.ModuleTable == nullptr) {
    vlmmapDestroy(made.ModuleTable);
    vlmmapDestroy(made.ThreadTable);
    platform::DestroyRecursiveLock(made.ModuleTableLock);
    platform::DestroyRecursiveLock(made.GroupLockGuard);
    platform::DestroyRecursiveLock(made.ThreadTableLock);
    platform::ReleaseThreadSlot(recordSlot);
    return false;
  }
  gRegistry = made;
  gRecordSlotTag.store(recordSlot + 1, std::memory_order_release);
  return true;
}

// Shut-down, under LibSpinLock, with no other thread in the library: the
// tables and group locks are read and cleared without their locks.
void TearDownRegistry(bool processDetach) VLM_NO_THREAD_SAFETY_ANALYSIS {
  const uint32_t recordSlotTag = gRecordSlotTag.exchange(0, std::memory_order_acq_rel);
  ImportSetDetaching(processDetach);
  uint32_t key = 0;
  while (vlmmapFirst(gRegistry.ThreadTable, &key, nullptr) != nullptr) ReleaseThreadRecord(key);
  vlmmapDestroy(gRegistry.ThreadTable);
  // Every instance goes, whatever its counts: shut-down does not wait.
  void* value;
  while ((value = vlmmapFirst(gRegistry.ModuleTable, &key, nullptr)) != nullptr) {
    vlmmapRemove(gRegistry.ModuleTable, key, value);
    DestroyInstance(static_cast<ModuleInstance*>(value));
  }
  vlmmapDestroy(gRegistry.ModuleTable);
  for (platform::RecursiveLock*& slot : gRegistry.GroupLocks) {
    platform::DestroyRecursiveLock(slot);
    slot = nullptr;
  }
  platform::DestroyRecursiveLock(gRegistry.ModuleTableLock);
  platform::DestroyRecursiveLock(gRegistry.GroupLockGuard);
  platform::DestroyRecursiveLock(gRegistry.ThreadTableLock);
  // Other threads' slots still name their freed records: the slot goes, and
  // the next registry's slot reads 0 everywhere.
  if (recordSlotTag != 0) platform::ReleaseThreadSlot(recordSlotTag - 1);
  gRegistry = Registry{};
  ImportSetDetaching(false);
}

ThreadRecord* FindThreadRecord(uint32_t threadNumber) {
  return static_cast<ThreadRecord*>(vlmmapFind(gRegistry.ThreadTable, threadNumber, nullptr));
}

namespace {
// The registry's record slot, or false while the registry is down (its former
// slot number may belong to another part of the process by then).
bool RecordSlot(uint32_t* slot) {
  const uint32_t tag = gRecordSlotTag.load(std::memory_order_acquire);
  *slot = tag - 1;
  return tag != 0;
}
}  // namespace

ThreadRecord* OwnThreadRecord(uint32_t threadNumber) {
  uint32_t slot;
  if (threadNumber == 0 || !RecordSlot(&slot)) return nullptr;
  auto* record = reinterpret_cast<ThreadRecord*>(platform::GetThreadSlot(slot));
  return record != nullptr && record->Number == threadNumber ? record : nullptr;
}

namespace {
// A record not yet in ThreadTable, which no other thread can reach: its
// fields are set without its Lock. Null without memory.
ThreadRecord* NewThreadRecord(uint32_t number) VLM_NO_THREAD_SAFETY_ANALYSIS {
  auto* record = static_cast<ThreadRecord*>(vlmosCalloc(1, sizeof(ThreadRecord)));
  if (record == nullptr) return nullptr;
  record->Number = number;
  record->Lock = platform::CreateRecursiveLock();
  record->HoldTable = record->Lock == nullptr ? nullptr : vlmmapCreate(kTableGrowth);
  if (record->HoldTable == nullptr) {
    platform::DestroyRecursiveLock(record->Lock);
    vlmosFree(record);
    return nullptr;
  }
  return record;
}

// A record out of ThreadTable, whose Lock was taken and given back after the
// removal: no other thread can reach it, so it goes without its Lock.
void DestroyThreadRecord(ThreadRecord* record) VLM_NO_THREAD_SAFETY_ANALYSIS {
  vlmmapDestroy(record->HoldTable);
  platform::DestroyRecursiveLock(record->Lock);
  vlmosFree(record);
}
}  // namespace

ThreadRecord* GetThreadRecord(uint32_t number) {
  if (number == 0) return nullptr;
  ThreadRecord* record = OwnThreadRecord(number);
  if (record != nullptr) return record;
  uint32_t slot;
  if (!RecordSlot(&slot)) return nullptr;
  record = FindThreadRecord(number);
  if (record != nullptr) {
    platform::SetThreadSlot(slot, reinterpret_cast<uintptr_t>(record));
    return record;
  }
  record = NewThreadRecord(number);
  if (record == nullptr) return nullptr;
  if (!vlmmapInsert(gRegistry.ThreadTable, number, record)) {
    DestroyThreadRecord(record);
    return nullptr;
  }
  // A slot that cannot be written leaves the record to the table lookup.
  platform::SetThreadSlot(slot, reinterpret_cast<uintptr_t>(record));
  return record;
}

namespace {
// Takes the thread's record out of ThreadTable: the record, or null for none.
// Once out, with the Lock taken and given back in turn, no other thread can
// reach the record.
ThreadRecord* UnlinkThreadRecord(uint32_t threadNumber) {
  platform::LockGuard table(gRegistry.ThreadTableLock);
  ThreadRecord* record = FindThreadRecord(threadNumber);
  if (record == nullptr) return nullptr;
  platform::LockGuard own(record->Lock);
  vlmmapRemove(gRegistry.ThreadTable, threadNumber, record);
  return record;
}

// Gives back every hold of an unlinked record and destroys it. The holds
// are the record's alone by now: they are read without its Lock.
void DestroyHolds(ThreadRecord* record) VLM_NO_THREAD_SAFETY_ANALYSIS {
  uint32_t key = 0;
  int32_t position = -1;
  void* value = vlmmapFirst(record->HoldTable, &key, &position);
  while (value != nullptr) {
    auto* hold = static_cast<ModuleHold*>(value);
    {
      platform::LockGuard instanceLock(hold->Instance->Lock);
      Lower(hold->Instance->Users);
    }
    vlmmapRemove(record->HoldTable, key, hold);
    vlmosFree(hold);
    value = vlmmapNext(record->HoldTable, &key, &position);
  }
}
}  // namespace

void ReleaseThreadRecord(uint32_t threadNumber) {
  ThreadRecord* record = UnlinkThreadRecord(threadNumber);
  if (record == nullptr) return;
  // The record's own thread forgets it; at shut-down other threads' slots
  // go with the registry's slot.
  uint32_t slot;
  if (RecordSlot(&slot) && platform::GetThreadSlot(slot) == reinterpret_cast<uintptr_t>(record))
    platform::SetThreadSlot(slot, 0);
  // The holds go; the instances stay loaded (idle ones are taken over later).
  DestroyHolds(record);
  DestroyThreadRecord(record);
}

ModuleHold* FindHold(ThreadRecord* record, uint32_t key) {
  if (record->LastHold != nullptr && record->LastKey == key) return record->LastHold;
  auto* hold = static_cast<ModuleHold*>(vlmmapFind(record->HoldTable, key, nullptr));
  if (hold != nullptr) {
    record->LastKey = key;
    record->LastHold = hold;
  }
  return hold;
}

void ReleaseHold(ThreadRecord* record, int32_t opcode, uint32_t version) {
  if (record == nullptr) return;
  const uint32_t key = ModuleKeyOf(opcode, version);
  ModuleHold* hold = FindHold(record, key);
  if (hold == nullptr) return;
  Lower(hold->Holds);
  if (hold->Holds > 0) return;
  ModuleInstance* instance = hold->Instance;
  vlmmapRemove(record->HoldTable, key, hold);
  if (record->LastHold == hold) record->LastHold = nullptr;
  vlmosFree(hold);
  bool idle;
  {
    platform::LockGuard group(GroupLockOf(ModuleGroupOf(opcode)));
    // ModuleTableLock keeps a load's walk from reaching the instance while it
    // is removed and destroyed here.
    platform::LockGuard table(gRegistry.ModuleTableLock);
    platform::LockGuard instanceLock(instance->Lock);
    Lower(instance->Users);
    idle = instance->Users == 0 && NoCallsNorSequences(instance);
    if (idle) vlmmapRemove(gRegistry.ModuleTable, key, instance);
  }
  if (idle) DestroyInstance(instance);
}

// A test seam, read while no load runs: the count without ModuleTableLock.
uint32_t RegistryInstanceCount() VLM_NO_THREAD_SAFETY_ANALYSIS {
  if (gRegistry.ModuleTable == nullptr) return 0;
  return gRegistry.ModuleTable->len;
}

}  // namespace modules
