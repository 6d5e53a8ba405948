// The dispatch entry: Velmora and VlmOp32.
#include "dispatch/dispatch.h"

#include "lifecycle/lifecycle.h"
#include "lifecycle/thread_numbers.h"
#include "modules/services.h"
#include "platform/platform.h"
#include "support/api.h"
#include "vlm_version.h"

namespace dispatch {

namespace {

// Request 1 of the calling thread (number): checks the block, binds the
// module, records the owner. Returns 0 when the request may go to the module,
// else the result (2) with Status set. Takes what AcquireModuleHold takes.
int32_t Begin(ParmBlock* parm, uint32_t number) {
  parm->DispatchFlags &= ~static_cast<uint32_t>(VLM_DISPATCH_IN_CALLBACK | VLM_DISPATCH_REENTRY_REFUSED);
  parm->DispatcherVersion[0] = VLM_VERSION_TWEAK;
  parm->DispatcherVersion[1] = VLM_VERSION_PATCH;
  parm->DispatcherVersion[2] = VLM_VERSION_MINOR;
  parm->DispatcherVersion[3] = VLM_VERSION_MAJOR;
  parm->Services = modules::Services();
  if (parm->ParmVersion != VLM_PARM_VERSION) {
    parm->Status = VLM_STATUS_BAD_VERSION;
    return VLM_RESULT_ERROR;
  }
  if (parm->OpState != 0) {
    parm->Status = VLM_STATUS_OPERATION_ACTIVE;
    return VLM_RESULT_ERROR;
  }
  // The load's hold itself is bound, under the same lock of the record.
  modules::ModuleInstance* bound = nullptr;
  parm->Status =
      AcquireModuleHold(number, parm->Opcode, VLM_PARM_VERSION, parm->ModuleSource, parm->ResourceModule, &bound);
  if (parm->Status != VLM_STATUS_OK) return VLM_RESULT_ERROR;
  // A shut-down on another thread meanwhile has torn the holds down.
  if (!lifecycle::LibInitialised()) {
    parm->Status = VLM_STATUS_NO_HOLD;
    return VLM_RESULT_ERROR;
  }
  parm->BoundModule = bound;
  parm->OwnerThread = number;
  return 0;
}

// Requests 2 and above: the block's state and the owner-thread check. *number
// is the calling thread's number; a thread without one gets one only when the
// check is made (numbers go to threads in the order they first use them, so a
// thread that only goes on with handed-over operations takes none).
int32_t Continue(ParmBlock* parm, uint32_t* number) {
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
  *number = lifted ? lifecycle::KnownThreadNumber() : lifecycle::ThreadNumber();
  if (!lifted && *number != parm->OwnerThread) {
    parm->Status = VLM_STATUS_WRONG_THREAD;
    return VLM_RESULT_ERROR;
  }
  return 0;
}

// The operation of a request whose frames a contained fault unwinds (a
// module's entry point or TLS callback made the request and a module it
// reached faulted): it is over, as after result 2, and the block keeps no
// module, so a later request on it is refused rather than sent to an
// instance that may be gone.
struct UnwoundRequest {
  ParmBlock* Parm;
  uint32_t Number;
};
void EndUnwoundOperation(void* context) {
  auto* request = static_cast<UnwoundRequest*>(context);
  ParmBlock* parm = request->Parm;
  auto* instance = static_cast<modules::ModuleInstance*>(parm->BoundModule);
  parm->BoundModule = nullptr;
  EndOperationHold(request->Number, parm->OwnerThread, instance, parm->Opcode, parm->ParmVersion, false);
}

}  // namespace

extern "C" {

VLM_EXPORTED int32_t VLMAPI Velmora(ParmBlock* parm, int32_t request) {
  if (!lifecycle::LibInitialised() && VelmoraLibInit(nullptr) != 1) {
    if (parm == nullptr) return VLM_RESULT_NO_PARM;
    parm->Status = VLM_STATUS_INIT_FAILED;
    return VLM_RESULT_ERROR;
  }
  if (parm == nullptr) return VLM_RESULT_NO_PARM;
  uint32_t number = 0;
  if (request == VLM_REQUEST_BEGIN) {
    number = lifecycle::ThreadNumber();
    if (const int32_t refused = Begin(parm, number); refused != 0) return refused;
  } else if (const int32_t refused = Continue(parm, &number); refused != 0) {
    return refused;
  }
  auto* instance = static_cast<modules::ModuleInstance*>(parm->BoundModule);
  parm->CallTicks = platform::TickCount();
  UnwoundRequest unwoundRequest{parm, number};
  platform::UnwindAction unwound{{}, &EndUnwoundOperation, &unwoundRequest};
  platform::PushUnwindAction(&unwound);
  const int32_t result = RunRequest(instance, parm, request);
  platform::PopUnwindAction(&unwound);
  // The operation is over: its hold goes (all of the owner's holds after
  // VLM_STATUS_DROP_HOLDS on a request other than VLM_REQUEST_END). Changes
  // neither Status nor the result.
  if (result == VLM_RESULT_ERROR || request == VLM_REQUEST_END)
    EndOperationHold(number, parm->OwnerThread, instance, parm->Opcode, parm->ParmVersion,
                     request != VLM_REQUEST_END && parm->Status == VLM_STATUS_DROP_HOLDS);
  return result;
}

VLM_EXPORTED int32_t VLMAPI VLM_CALLED_BY_MODULES VlmOp32(ParmBlock* parm, int32_t request) {
  if (parm == nullptr) return VLM_RESULT_NO_PARM;
  const int32_t origin = parm->CallOrigin;
  parm->CallOrigin = kCalledThroughVlmOp32;
  const int32_t result = Velmora(parm, request);
  parm->CallOrigin = origin;
  return result;
}

}  // extern "C"

}  // namespace dispatch
