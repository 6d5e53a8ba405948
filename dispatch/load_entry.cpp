// The loader exports: VelmoraLoad, VelmoraLoadFromRes and VelmoraUnload start
// the library on demand and act for the calling thread.
#include "lifecycle/lifecycle.h"
#include "lifecycle/thread_numbers.h"
#include "modules/registry.h"
#include "platform/platform.h"
#include "support/api.h"
#include "zuzu20.h"

namespace dispatch {

extern "C" {

// Takes what AcquireModuleHold takes.
VLM_EXPORTED int32_t VLMAPI VLM_CALLED_BY_MODULES VelmoraLoadFromRes(int32_t opcode, uint32_t version,
                                                                     const void* source, void* resources) {
  if (!lifecycle::LibInitialised() && VelmoraLibInit(nullptr) != 1) return VLM_STATUS_INIT_FAILED;
  return modules::AcquireModuleHold(lifecycle::ThreadNumber(), opcode, version, source, resources);
}

VLM_EXPORTED int32_t VLMAPI VelmoraLoad(int32_t opcode, uint32_t version, const void* source) {
  return VelmoraLoadFromRes(opcode, version, source, nullptr);
}

// Takes what ReleaseHold takes; creates no thread record.
VLM_EXPORTED void VLMAPI VLM_CALLED_BY_MODULES VelmoraUnload(int32_t opcode, uint32_t version) {
  if (!lifecycle::LibInitialised() || opcode == 10) return;
  modules::DropModuleHold(lifecycle::KnownThreadNumber(), opcode, version);
}

}  // extern "C"

}  // namespace dispatch
