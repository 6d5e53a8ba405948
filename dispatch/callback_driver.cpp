// VelmoraCB: a whole operation (VLM_REQUEST_BEGIN, EXECUTE, END) in one call,
// the module's waiting results answered through two service functions and
// VLM_REQUEST_CONTINUE.
#include "support/api.h"
#include "zuzu20.h"

namespace dispatch {

namespace {

// Answers waiting results until the module reports something else; returns
// the last result.
int32_t Serve(ParmBlock* parm, int32_t r, VlmService serviceA, VlmService serviceB) {
  for (;;) {
    if (r == VLM_RESULT_WAIT_A || r == VLM_RESULT_WAIT_A2) {
      if (serviceA != nullptr) serviceA(parm);
    } else if (r == VLM_RESULT_WAIT_B || r == VLM_RESULT_WAIT_B2) {
      if (serviceB != nullptr) serviceB(parm);
    } else {
      return r;
    }
    r = Velmora(parm, VLM_REQUEST_CONTINUE);
  }
}

int32_t Failed(ParmBlock* parm, int32_t r) {
  if (r != VLM_RESULT_ERROR) parm->Status = VLM_STATUS_BAD_CALLBACK_RESULT;
  return 0;
}

}  // namespace

extern "C" {

// Takes nothing itself; each request takes what Velmora takes.
VLM_EXPORTED int32_t VLMAPI VelmoraCB(ParmBlock* parm, VlmService serviceA, VlmService serviceB) {
  if (parm == nullptr) return 0;
  int32_t r = Serve(parm, Velmora(parm, VLM_REQUEST_BEGIN), serviceA, serviceB);
  if (r != VLM_RESULT_DONE) return Failed(parm, r);
  r = Serve(parm, Velmora(parm, VLM_REQUEST_EXECUTE), serviceA, serviceB);
  if (r != VLM_RESULT_DONE) return Failed(parm, r);
  Velmora(parm, VLM_REQUEST_END);
  return 1;
}

}  // extern "C"

}  // namespace dispatch
