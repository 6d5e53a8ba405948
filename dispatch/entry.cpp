// The dispatch entry: Velmora and VlmOp32.
#include "dispatch/dispatch.h"

#include "lifecycle/lifecycle.h"
#include "modules/services.h"
#include "platform/platform.h"
#include "support/api.h"
#include "support/vlmmap.h"

namespace {

// Request 1: checks the block, binds the module, records the owner. Returns
// 0 when the request may go to the module, else the result (2) with Status
// set. Takes what VelmoraLoadFromRes takes, then the instance's Lock.
int32_t Begin(ParmBlock* parm) {
  parm->DispatchFlags &= ~static_cast<uint32_t>(VLM_DISPATCH_IN_CALLBACK | VLM_DISPATCH_REENTRY_REFUSED);
  parm->DispatcherVersion[0] = 114;
  parm->DispatcherVersion[1] = 0;
  parm->DispatcherVersion[2] = 0;
  parm->DispatcherVersion[3] = 1;
  parm->Services = Services();
  if (parm->ParmVersion != VLM_PARM_VERSION) {
    parm->Status = VLM_STATUS_BAD_VERSION;
    return VLM_RESULT_ERROR;
  }
  if (parm->OpState != 0) {
    parm->Status = VLM_STATUS_OPERATION_ACTIVE;
    return VLM_RESULT_ERROR;
  }
  parm->Status = VelmoraLoadFromRes(parm->Opcode, VLM_PARM_VERSION, parm->ModuleSource, parm->ResourceModule);
  if (parm->Status != VLM_STATUS_OK) return VLM_RESULT_ERROR;
  ThreadRecord* record = GetThreadRecord();
  if (record == nullptr) {
    VelmoraUnload(parm->Opcode, parm->ParmVersion);
    parm->Status = VLM_STATUS_NO_MEMORY;
    return VLM_RESULT_ERROR;
  }
  auto* hold = static_cast<ModuleHold*>(
      vlmmapFind(record->HoldTable, ModuleKeyOf(parm->Opcode, parm->ParmVersion), nullptr));
  if (hold == nullptr) {
    VelmoraUnload(parm->Opcode, parm->ParmVersion);
    parm->Status = VLM_STATUS_NO_HOLD;
    return VLM_RESULT_ERROR;
  }
  ModuleInstance* instance = hold->Instance;
  parm->BoundModule = instance;
  parm->OwnerThread = ThreadNumber();
  platform::EnterLock(instance->Lock);
  ++instance->Sequences;
  platform::LeaveLock(instance->Lock);
  // The load counted 1 for a hold it created; the extra count keeps the
  // module loaded for this thread once the operation is over.
  if (hold->Holds == 1) hold->Holds = 2;
  return 0;
}

// Requests 2 and above: the block's state and the owner-thread check.
int32_t Continue(ParmBlock* parm) {
  if (parm->OpState == 0 || parm->BoundModule == nullptr) {
    parm->Status = VLM_STATUS_NO_OPERATION;
    return VLM_RESULT_ERROR;
  }
  if ((parm->DispatchFlags & VLM_DISPATCH_IN_CALLBACK) != 0) {
    parm->DispatchFlags |= VLM_DISPATCH_REENTRY_REFUSED;
    parm->Status = VLM_STATUS_REENTRY;
    return VLM_RESULT_ERROR;
  }
  const bool lifted = (parm->DispatchFlags & VLM_DISPATCH_THREAD_RELAX) != 0 &&
                      (parm->ThreadRelax1326 > 1 || parm->ThreadRelax1324 != 0 || parm->ThreadRelax1322 != 0);
  if (!lifted && ThreadNumber() != parm->OwnerThread) {
    parm->Status = VLM_STATUS_WRONG_THREAD;
    return VLM_RESULT_ERROR;
  }
  return 0;
}

// The operation is over: drops its Sequences count and one hold of the owner
// thread (all of them after -2104 on a request other than 4). Takes the
// instance's Lock, then ThreadTableLock handed over to the owner record's
// Lock, then what ReleaseHold takes. Changes neither Status nor the result.
void EndOperation(ParmBlock* parm, ModuleInstance* instance, int32_t request) {
  platform::EnterLock(instance->Lock);
  Lower(instance->Sequences);
  platform::LeaveLock(instance->Lock);
  platform::EnterLock(gRegistry.ThreadTableLock);
  ThreadRecord* record = FindThreadRecord(parm->OwnerThread);
  if (record == nullptr) {
    platform::LeaveLock(gRegistry.ThreadTableLock);
    return;  // no record: releasing a hold of none does nothing
  }
  platform::EnterLock(record->Lock);
  platform::LeaveLock(gRegistry.ThreadTableLock);
  auto* hold = static_cast<ModuleHold*>(
      vlmmapFind(record->HoldTable, ModuleKeyOf(parm->Opcode, parm->ParmVersion), nullptr));
  if (hold != nullptr && hold->Instance == instance) {
    if (request != VLM_REQUEST_END && parm->Status == VLM_STATUS_DROP_HOLDS) hold->Holds = 1;
    ReleaseHold(record, parm->Opcode, parm->ParmVersion);
  }
  platform::LeaveLock(record->Lock);
}

}  // namespace

extern "C" {

VLM_EXPORTED int32_t VLMAPI Velmora(ParmBlock* parm, int32_t request) {
  if (!LibInitialised() && VelmoraLibInit(nullptr) != 1) {
    if (parm == nullptr) return VLM_RESULT_NO_PARM;
    parm->Status = VLM_STATUS_INIT_FAILED;
    return VLM_RESULT_ERROR;
  }
  if (parm == nullptr) return VLM_RESULT_NO_PARM;
  const int32_t refused = request == VLM_REQUEST_BEGIN ? Begin(parm) : Continue(parm);
  if (refused != 0) return refused;
  auto* instance = static_cast<ModuleInstance*>(parm->BoundModule);
  parm->CallTicks = platform::TickCount();
  const int32_t result = RunRequest(instance, parm, request);
  if (result == VLM_RESULT_ERROR || request == VLM_REQUEST_END) EndOperation(parm, instance, request);
  return result;
}

// Modules call it from Windows code; on the host it realigns the stack.
#if !defined(_WIN32)
__attribute__((force_align_arg_pointer))
#endif
VLM_EXPORTED int32_t VLMAPI VlmOp32(ParmBlock* parm, int32_t request) {
  if (parm == nullptr) return VLM_RESULT_NO_PARM;
  const int32_t origin = parm->CallOrigin;
  parm->CallOrigin = -11;
  const int32_t result = Velmora(parm, request);
  parm->CallOrigin = origin;
  return result;
}

}  // extern "C"
