// The failure message of a load.
#include "peld/load_error.h"

#include <cstring>

#include "support/format_text.h"
#include "support/trace.h"
#include "support/vlmos.h"

namespace peld {

// A stack buffer for usual names, the heap for long ones, and the name cut to
// fit only when that allocation fails.
void TraceLoadError(const char* name, uint32_t error) {
  static const char kMiddle[] = ":peLoadLibrary:error ";
  char local[256];
  const size_t fixed = 5 + sizeof kMiddle + 10;  // "PELD:", the middle and NUL, digits
  size_t length = strlen(name);
  char* message = local;
  if (length > sizeof local - fixed) {
    message =
        length < UINT32_MAX - fixed ? static_cast<char*>(vlmosMalloc(static_cast<uint32_t>(length + fixed))) : nullptr;
    if (message == nullptr) {
      message = local;
      length = sizeof local - fixed;
    }
  }
  char* out = message;
  memcpy(out, "PELD:", 5);
  out += 5;
  memcpy(out, name, length);
  out += length;
  memcpy(out, kMiddle, sizeof kMiddle - 1);
  out += sizeof kMiddle - 1;
  out += WriteDecimal(out, error);
  *out = '\0';
  TraceMessage(message);
  if (message != local) vlmosFree(message);
}

}  // namespace peld
