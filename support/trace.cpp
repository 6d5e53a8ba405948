#include "support/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "platform/platform.h"
#include "support/api.h"
#include "support/format_text.h"
#include "support/vlmos.h"

namespace {
struct ObserverSlot {
  TraceObserver Observer;
  void* Context;
};
std::atomic<const ObserverSlot*> gObserver{nullptr};
ObserverSlot gObserverSlot;

constexpr uint32_t kFormatHeadroom = 4096;
}  // namespace

void SetTraceObserver(TraceObserver observer, void* context) {
  if (observer == nullptr) {
    gObserver.store(nullptr, std::memory_order_release);
    return;
  }
  // The slot is filled before its pointer is published with release order, so a thread that loads
  // the pointer with acquire sees both fields.
  gObserverSlot = {observer, context};
  gObserver.store(&gObserverSlot, std::memory_order_release);
}

void TraceMessage(const char* message) {
  const ObserverSlot* slot = gObserver.load(std::memory_order_acquire);
  if (slot != nullptr) slot->Observer(slot->Context, message);
  VelmoraTrace(message);
}

extern "C" {

VLM_EXPORTED void VLMAPI VLM_CALLED_BY_MODULES VelmoraTrace(const char* message) { (void)message; }

void VLMCDECL VLM_CALLED_BY_MODULES _VlmTracePrintf(const char* format, ...) {
  const uint32_t length = format == nullptr ? 0 : static_cast<uint32_t>(strlen(format));
  char* buffer = static_cast<char*>(vlmosMalloc(length + kFormatHeadroom));
  if (buffer == nullptr) {
    // A fixed string is traced here because there is no buffer to format into.
    TraceMessage("internal error:_VlmTracePrintf:memory allocation error");
    return;
  }
  if (format == nullptr) {
    buffer[0] = '\0';
  } else {
    va_list args;
    va_start(args, format);
    FormatText(buffer, format, args);
    va_end(args);
  }
  TraceMessage(buffer);
  vlmosFree(buffer);
}

}  // extern "C"
