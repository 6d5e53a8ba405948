// Request sequencing: direct mode, callback mode and the relay.
#include "dispatch/dispatch.h"

#include "platform/lock_guard.h"
#include "platform/platform.h"

namespace dispatch {

namespace {

// The relay is called by the module.
#define RELAY_CALL VLMCDECL VLM_CALLED_BY_MODULES

int RELAY_CALL Relay(ParmBlock* parm, int code);

void SetFlags(ParmBlock* parm, uint32_t bits) { parm->DispatchFlags |= bits; }
void ClearFlags(ParmBlock* parm, uint32_t bits) { parm->DispatchFlags &= ~bits; }

VlmCallback Saved(const ParmBlock* parm) { return reinterpret_cast<VlmCallback>(parm->SavedCallback); }

// A call is counted in Calls while its thread holds the CallLock. Only that
// thread steps Calls of an instance with a CallLock, so a plain store does
// (no locked instruction); the SharedOpcode instance, which many threads call
// at once, counts with atomic steps. Readers look at Calls only once they
// have read Sequences as 0, after every call's store (see modules::ModuleInstance).
void CountCallIn(modules::ModuleInstance* instance) VLM_REQUIRES(instance->CallLock) {
  if (instance->CallLock == nullptr) {
    platform::RaiseCount(&instance->Calls);
    return;
  }
  __atomic_store_n(&instance->Calls, __atomic_load_n(&instance->Calls, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}
void CountCallOut(modules::ModuleInstance* instance) VLM_REQUIRES(instance->CallLock) {
  if (instance->CallLock == nullptr) {
    platform::LowerCount(&instance->Calls);
    return;
  }
  const uint32_t calls = __atomic_load_n(&instance->Calls, __ATOMIC_RELAXED);
  if (calls > 0) __atomic_store_n(&instance->Calls, calls - 1, __ATOMIC_RELAXED);
}

// Undo steps for a fault contained outside the module's call (a module whose
// entry point or TLS callback, itself contained, made the call): the call's
// CallLock and count go as the unwind leaves CallModule; a call parked in the
// application's callback is first taken back, so that CallModule's step
// undoes it once.
// Each stands for the other half of a pair a fault cut short, so the
// analysis, which cannot see the pair, is left out of them.
void EndUnwoundCall(void* context) VLM_NO_THREAD_SAFETY_ANALYSIS {
  auto* instance = static_cast<modules::ModuleInstance*>(context);
  CountCallOut(instance);
  platform::LeaveLock(instance->CallLock);
}
void ResumeUnwoundCall(void* context) VLM_NO_THREAD_SAFETY_ANALYSIS {
  auto* instance = static_cast<modules::ModuleInstance*>(context);
  platform::EnterLock(instance->CallLock);
  CountCallIn(instance);
}

// The relay's work. insideCall: the module called it during a call into the
// module, so this thread holds the instance's CallLock and the call is
// counted in Calls; both are given up while the application's callback runs
// and taken back afterwards. Without insideCall (RunRequest answering a
// waiting result after the module returned) no lock is held and no call is
// counted: the lock and the count are left alone, so the CallLock stays free
// and Calls stays as it was. The lock is given up and taken back only with
// insideCall, which no annotation can express: the analysis is left out.
int RelayBody(ParmBlock* parm, int code, bool insideCall) VLM_NO_THREAD_SAFETY_ANALYSIS {
  parm->Callback = Saved(parm);
  int stop = 1;
  if (parm->Callback == nullptr) {
    parm->Status = VLM_STATUS_NO_CALLBACK;
  } else {
    auto* instance = static_cast<modules::ModuleInstance*>(parm->BoundModule);
    if (insideCall && instance != nullptr) {
      CountCallOut(instance);
      platform::LeaveLock(instance->CallLock);
    }
    SetFlags(parm, VLM_DISPATCH_IN_CALLBACK);
    const bool parked = insideCall && instance != nullptr;
    platform::UnwindAction resume{{}, &ResumeUnwoundCall, instance};
    if (parked) platform::PushUnwindAction(&resume);
    stop = parm->Callback(parm, code);
    if (parked) platform::PopUnwindAction(&resume);
    if (stop == 0 && (parm->DispatchFlags & VLM_DISPATCH_REENTRY_REFUSED) != 0) {
      stop = 1;
      if (parm->Status == VLM_STATUS_OK) parm->Status = VLM_STATUS_REENTRY;
    }
    ClearFlags(parm, VLM_DISPATCH_IN_CALLBACK | VLM_DISPATCH_REENTRY_REFUSED);
    if (insideCall && instance != nullptr) {
      platform::EnterLock(instance->CallLock);
      CountCallIn(instance);
    }
  }
  // A function the application stored in Callback during its callback stays
  // in force for the rest of the request and after it.
  parm->SavedCallback = reinterpret_cast<void*>(parm->Callback);
  parm->Callback = &Relay;
  return stop;
}

int RELAY_CALL Relay(ParmBlock* parm, int code) {
  if (parm == nullptr) return 1;
  return RelayBody(parm, code, true);
}

// Callback already holds the application's function again.
int32_t Finish(ParmBlock* parm, int32_t result) {
  parm->Callback = Saved(parm);
  parm->SavedCallback = nullptr;
  return result;
}

}  // namespace

VlmCallback RelayFunction() { return &Relay; }

int32_t CallModule(modules::ModuleInstance* instance, ParmBlock* parm, int32_t request) {
  if (!pePrepareThread(instance->Image)) {
    parm->Status = VLM_STATUS_NO_MEMORY;
    return VLM_RESULT_ERROR;
  }
  // No lock for the SharedOpcode instance. A contained fault skips the
  // guard's release (no destructor runs on that unwind): EndUnwoundCall
  // gives the lock back then.
  platform::LockGuard call(instance->CallLock);
  CountCallIn(instance);
  platform::UnwindAction unwound{{}, &EndUnwoundCall, instance};
  platform::PushUnwindAction(&unwound);
  const int32_t result = instance->Entry(parm, request);
  platform::PopUnwindAction(&unwound);
  CountCallOut(instance);
  return result;
}

int32_t RunRequest(modules::ModuleInstance* instance, ParmBlock* parm, int32_t request) {
  parm->SavedCallback = reinterpret_cast<void*>(parm->Callback);
  if ((parm->DispatchFlags & VLM_DISPATCH_CALLBACK_MODE) == 0) {
    int32_t result;
    if (request == VLM_REQUEST_BEGIN) {
      parm->DispatchReserved = nullptr;
      result = CallModule(instance, parm, VLM_REQUEST_BEGIN);
    } else if (request >= VLM_REQUEST_EXECUTE && request <= VLM_REQUEST_END) {
      result = CallModule(instance, parm, request);
    } else {
      CallModule(instance, parm, VLM_REQUEST_END);
      parm->Status = VLM_STATUS_BAD_REQUEST;
      result = VLM_RESULT_ERROR;
    }
    ClearFlags(parm, VLM_DISPATCH_CALLBACK_MODE);
    return Finish(parm, result);
  }
  // Callback mode: the request code goes to the module unchecked.
  parm->Callback = &Relay;
  int32_t r = CallModule(instance, parm, request);
  for (;;) {
    SetFlags(parm, VLM_DISPATCH_CALLBACK_MODE);
    if (r == VLM_RESULT_DONE || r == VLM_RESULT_ERROR) return Finish(parm, r);
    const int stop = RelayBody(parm, r, false);
    if (stop == 0) {
      r = CallModule(instance, parm, VLM_REQUEST_CONTINUE);
    } else {
      const int32_t status = parm->Status;
      CallModule(instance, parm, VLM_REQUEST_END);
      parm->Status = status;
      r = VLM_RESULT_ERROR;
    }
  }
}

}  // namespace dispatch
