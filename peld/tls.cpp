// TLS directory checks and callbacks.
#include "peld/tls.h"

#include "peld/instance.h"
#include "support/trace.h"

namespace peld {
namespace {

// The callbacks' array is bounded: a table that runs on past this many is
// damaged, not long.
constexpr uint32_t kCallbackLimit = 256;

// A virtual address of the image as an RVA, or false when outside it.
bool ToRva(const uint8_t* base, const RvaView& image, uint32_t address, uint32_t* rva) {
  *rva = address - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base));
  return image.Contains(*rva, 1);
}

}  // namespace

LoadError StartModuleTls(PeInstance* instance, uint8_t* base, const RvaView& image, uint32_t rva, uint32_t size) {
  instance->TlsCallbacks = 0;
  if (rva == 0 || size == 0) return kLoaded;
  if (!image.Contains(rva, kTlsDirectorySize)) return kInvalidImage;
  const uint8_t* directory = image.At(rva);
  const uint32_t start = Dword(directory + kTlsStartOfRawData);
  const uint32_t end = Dword(directory + kTlsEndOfRawData);
  const uint32_t zeroFill = Dword(directory + kTlsSizeOfZeroFill);
  if (end < start) return kInvalidImage;
  if (end != start || zeroFill != 0) {
    TraceMessage("PELD: peLoadLibrary: thread-local data is not supported");
    return kInvalidImage;
  }
  const uint32_t callbacks = Dword(directory + kTlsAddressOfCallBacks);
  if (callbacks == 0) return kLoaded;
  uint32_t callbacksRva;
  if (!ToRva(base, image, callbacks, &callbacksRva)) return kInvalidImage;
  // Every callback must lie in the image before any is called.
  for (uint32_t i = 0;; ++i) {
    uint32_t callback;
    if (i == kCallbackLimit || !image.ReadDword(callbacksRva + 4 * i, &callback)) return kInvalidImage;
    if (callback == 0) break;
    uint32_t callbackRva;
    if (!ToRva(base, image, callback, &callbackRva)) return kInvalidImage;
  }
  instance->TlsCallbacks = callbacksRva;
  return kLoaded;
}

void NotifyModuleTls(PeInstance* instance, uint32_t reason) {
  if (instance->TlsCallbacks == 0) return;
  uint8_t* base = ImageBaseOf(instance);
  for (uint32_t at = instance->TlsCallbacks;; at += 4) {
    const uint32_t callback = Dword(base + at);
    if (callback == 0) return;
    reinterpret_cast<DllEntry>(static_cast<uintptr_t>(callback))(base, reason, nullptr);
  }
}

void StopModuleTls(PeInstance* instance) { instance->TlsCallbacks = 0; }

}  // namespace peld
