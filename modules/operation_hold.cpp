// An operation's hold on its module instance, from request 1 to the end.
#include "modules/registry.h"
#include "zuzu20.h"

int32_t BeginOperationHold(uint32_t threadNumber, int32_t opcode, uint32_t version, ModuleInstance** instance) {
  ThreadRecord* record = GetThreadRecord(threadNumber);
  if (record == nullptr) {
    DropModuleHold(threadNumber, opcode, version);
    return VLM_STATUS_NO_MEMORY;
  }
  auto* hold = static_cast<ModuleHold*>(vlmmapFind(record->HoldTable, ModuleKeyOf(opcode, version), nullptr));
  if (hold == nullptr) {
    DropModuleHold(threadNumber, opcode, version);
    return VLM_STATUS_NO_HOLD;
  }
  *instance = hold->Instance;
  platform::EnterLock(hold->Instance->Lock);
  ++hold->Instance->Sequences;
  platform::LeaveLock(hold->Instance->Lock);
  // The load counted 1 for a hold it created; the extra count keeps the
  // module loaded for this thread once the operation is over.
  if (hold->Holds == 1) hold->Holds = 2;
  return VLM_STATUS_OK;
}

void EndOperationHold(uint32_t ownerThread, ModuleInstance* instance, int32_t opcode, uint32_t version,
                      bool dropAll) {
  platform::EnterLock(instance->Lock);
  Lower(instance->Sequences);
  platform::LeaveLock(instance->Lock);
  platform::EnterLock(gRegistry.ThreadTableLock);
  ThreadRecord* record = FindThreadRecord(ownerThread);
  if (record == nullptr) {
    platform::LeaveLock(gRegistry.ThreadTableLock);
    return;  // no record: releasing a hold of none does nothing
  }
  platform::EnterLock(record->Lock);
  platform::LeaveLock(gRegistry.ThreadTableLock);
  auto* hold = static_cast<ModuleHold*>(vlmmapFind(record->HoldTable, ModuleKeyOf(opcode, version), nullptr));
  if (hold != nullptr && hold->Instance == instance) {
    if (dropAll) hold->Holds = 1;
    ReleaseHold(record, opcode, version);
  }
  platform::LeaveLock(record->Lock);
}
