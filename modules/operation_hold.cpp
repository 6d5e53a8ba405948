// An operation's hold on its module instance, from request 1 to the end.
#include "modules/registry.h"
#include "platform/lock_guard.h"
#include "zuzu20.h"

namespace modules {

// Under the record's Lock (see ThreadRecord).
ModuleInstance* BindOperation(ModuleHold* hold) {
  platform::RaiseCount(&hold->Instance->Sequences);
  // The load counted 1 for a hold it created; the extra count keeps the
  // module loaded for this thread once the operation is over.
  if (hold->Holds == 1) hold->Holds = 2;
  return hold->Instance;
}

namespace {

// Under the record's Lock.
void ReleaseOperationHold(ThreadRecord* record, ModuleInstance* instance, int32_t opcode, uint32_t version,
                          bool dropAll) VLM_REQUIRES(record->Lock) {
  ModuleHold* hold = FindHold(record, ModuleKeyOf(opcode, version));
  if (hold == nullptr || hold->Instance != instance) return;
  if (dropAll) hold->Holds = 1;
  ReleaseHold(record, opcode, version);
}

}  // namespace

void EndOperationHold(uint32_t callerThread, uint32_t ownerThread, ModuleInstance* instance, int32_t opcode,
                      uint32_t version, bool dropAll) {
  platform::LowerCount(&instance->Sequences);
  // Only the owner's thread and shut-down release the owner's record, so the
  // owner ending its own operation needs no table lock to keep the record;
  // its Lock orders the change against another thread's end of an operation
  // the owner handed over.
  ThreadRecord* own = callerThread == ownerThread ? OwnThreadRecord(callerThread) : nullptr;
  if (own != nullptr) {
    platform::LockGuard ownLock(own->Lock);
    ReleaseOperationHold(own, instance, opcode, version, dropAll);
    return;
  }
  platform::EnterLock(gRegistry.ThreadTableLock);
  ThreadRecord* record = FindThreadRecord(ownerThread);
  if (record == nullptr) {
    platform::LeaveLock(gRegistry.ThreadTableLock);
    return;  // no record: releasing a hold of none does nothing
  }
  platform::EnterLock(record->Lock);
  platform::LeaveLock(gRegistry.ThreadTableLock);
  ReleaseOperationHold(record, instance, opcode, version, dropAll);
  platform::LeaveLock(record->Lock);
}

}  // namespace modules
