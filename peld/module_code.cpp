#include "peld/module_code.h"

#include <cstring>

#include "peld/pe_image.h"
#include "platform/platform.h"
#include "support/trace.h"

namespace peld {
namespace {

struct ModuleCall {
  DllEntry function;
  uint8_t* base;
  uint32_t reason;
  int result;
};

void Call(void* context) {
  ModuleCall* call = static_cast<ModuleCall*>(context);
  call->result = call->function(call->base, call->reason, nullptr);
}

char* Append(char* out, const char* text) {
  const size_t length = strlen(text);
  memcpy(out, text, length);
  return out + length;
}

void TraceFault(const char* caller, const char* what, uint32_t code, uint32_t reason) {
  char message[160];
  char* out = Append(Append(Append(Append(Append(message, "PELD: "), caller), ": "), what), " raised exception 0x");
  for (int shift = 28; shift >= 0; shift -= 4) *out++ = "0123456789ABCDEF"[(code >> shift) & 15];
  out = Append(out, reason == kDllProcessAttach ? " at process attach" : " at process detach");
  *out = '\0';
  TraceMessage(message);
}

}  // namespace

bool CallModuleCode(const char* caller, const char* what, uintptr_t address, uint8_t* base, uint32_t reason,
                    int* result) {
  ModuleCall call = {reinterpret_cast<DllEntry>(address), base, reason, 0};
  uint32_t code = 0;
  if (!platform::CallContainingFaults(Call, &call, &code)) {
    TraceFault(caller, what, code, reason);
    return false;
  }
  *result = call.result;
  return true;
}

}  // namespace peld
