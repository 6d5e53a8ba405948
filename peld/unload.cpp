// peFreeLibrary: detach while the imports are still bound, release every
// module the load acquired and every module a forwarded export led to, then
// free the image and the instance.
#include "peld/imports.h"
#include "peld/instance.h"
#include "peld/module_code.h"
#include "peld/tls.h"
#include "platform/platform.h"
#include "support/trace.h"
#include "support/vlmos.h"

namespace {

void ReleaseForwardedModules(PeInstance* instance) {
  PeForwardedModule* module = instance->Forwarded.exchange(nullptr);
  while (module != nullptr) {
    PeForwardedModule* next = module->Next;
    instance->Resolver->ReleaseModule(instance->Resolver->Context, module->Name);
    vlmosFree(module);
    module = next;
  }
}

}  // namespace

void peFreeLibrary(PeInstance* instance) {
  using namespace peld;
  MappedImage image;
  if (!OpenInstance(instance, &image)) {
    TraceMessage("PELD: peFreeLibrary: invalid instance handle or corrupt memory image");
    return;
  }
  instance->Magic = 0;
  // A fault in the module's detach code is traced and the unload goes on:
  // what the module holds is released as after a clean detach.
  NotifyModuleTls(instance, platform::kProcessDetach, "peFreeLibrary");
  const uint32_t entry = image.NtField(kNtEntryPoint);
  int ignored;
  if (entry != 0)
    CallModuleCode("peFreeLibrary", "the entry point", reinterpret_cast<uintptr_t>(image.Base + entry), image.Base,
                   platform::kProcessDetach, &ignored);
  StopModuleTls(instance);
  ReleaseImports({image.Base, 0, image.ImageSize}, image.Directory(kDirectoryImport, 0), *instance->Resolver,
                 UINT32_MAX);
  ReleaseForwardedModules(instance);
  ReleaseImageBlock(instance->Block, instance->BlockSize);
  vlmosFree(instance->FileName);
  vlmosFree(instance);
}

void* peImageBase(PeInstance* instance) {
  peld::MappedImage image;
  return peld::OpenInstance(instance, &image) ? image.Base : nullptr;
}
