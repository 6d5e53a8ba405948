#include "peld/module_code.h"

#include <cstdarg>

#include "peld/pe_image.h"
#include "platform/platform.h"
#include "support/format_text.h"
#include "support/trace.h"

namespace peld {
namespace {

struct ModuleCall {
  DllEntry Function;
  uint8_t* Base;
  uint32_t Reason;
  int Result;
};

void WriteFormatted(char* message, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  FormatText(message, format, arguments);
  va_end(arguments);
}

void Call(void* context) {
  ModuleCall* call = static_cast<ModuleCall*>(context);
  call->Result = call->Function(call->Base, call->Reason, nullptr);
}

// Formatted on the stack: after a fault in the module the heap may be what
// it damaged.
void TraceFault(const char* caller, const char* what, uint32_t code, uint32_t reason) {
  char message[kFormattedTextMax + 1];
  WriteFormatted(message, "PELD: %s: %s raised exception 0x%08X at process %s", caller, what, code,
                 reason == platform::kProcessAttach ? "attach" : "detach");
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
  *result = call.Result;
  return true;
}

}  // namespace peld
