// The resolver a caller without its own gets: every import through the
// system loader.
#include "peld/peld.h"
#include "platform/platform.h"

namespace {

void* AcquireSystemModule(void*, const char* name) { return platform::LoadSystemModule(name); }

void* FindSystemFunction(void*, void* module, const char* nameOrOrdinal) {
  return platform::FindSystemFunction(module, nameOrOrdinal);
}

void ReleaseSystemModule(void*, const char* name) {
  void* module = platform::FindLoadedSystemModule(name);
  if (module != nullptr) platform::ReleaseSystemModule(module);
}

const PeImportResolver kSystemResolver = {AcquireSystemModule, FindSystemFunction, ReleaseSystemModule, nullptr};

}  // namespace

const PeImportResolver* peSystemImportResolver() { return &kSystemResolver; }
