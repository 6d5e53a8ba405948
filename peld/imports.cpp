// Import binding and release over the mapped image.
#include "peld/imports.h"

namespace peld {
namespace {

constexpr uint32_t kOrdinalFlag = 0x80000000u;

// The module name of the descriptor at rva, or null at the end mark. *valid
// goes false when the descriptor or its name lies outside the image.
const char* DescriptorModule(const RvaView& image, uint32_t rva, const uint8_t** fields, bool* valid) {
  *valid = image.Contains(rva, kImportDescriptorSize);
  if (!*valid) return nullptr;
  *fields = image.At(rva);
  const uint32_t nameRva = Dword(*fields + kImportName);
  if (nameRva == 0 || Dword(*fields + kImportFirstThunk) == 0) return nullptr;
  const char* name = image.String(nameRva);
  *valid = name != nullptr;
  return name;
}

// The descriptor after rva, or 0 when the walk would wrap.
uint32_t NextDescriptor(uint32_t rva) {
  return rva > UINT32_MAX - kImportDescriptorSize ? 0 : rva + kImportDescriptorSize;
}

LoadError BindFunctions(const RvaView& image, const uint8_t* fields, void* module, const PeImportResolver& resolver) {
  const uint32_t addressTable = Dword(fields + kImportFirstThunk);
  const uint32_t lookup = Dword(fields + kImportOriginalFirstThunk);
  const uint32_t lookupTable = lookup != 0 ? lookup : addressTable;
  for (uint32_t i = 0;; ++i) {
    if (i > (UINT32_MAX - lookupTable) / 4 || i > (UINT32_MAX - addressTable) / 4) return kInvalidImage;
    uint32_t element;
    if (!image.ReadDword(lookupTable + 4 * i, &element) || !image.Contains(addressTable + 4 * i, 4))
      return kInvalidImage;
    if (element == 0) return kStepDone;
    const char* function;
    if (element & kOrdinalFlag) {
      function = reinterpret_cast<const char*>(static_cast<uintptr_t>(element & 0xFFFF));
    } else {
      if (element > UINT32_MAX - 2) return kInvalidImage;
      function = image.String(element + 2);  // after the 16-bit hint
      if (function == nullptr) return kInvalidImage;
    }
    void* address = resolver.FindFunction(resolver.Context, module, function);
    if (address == nullptr) return kImportFunction;
    // The image view is read-only by type; the import address table is the
    // loader's to write.
    StoreDword(const_cast<uint8_t*>(image.At(addressTable + 4 * i)),
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
  }
}

}  // namespace

LoadError BindImports(const RvaView& image, uint32_t tableRva, const PeImportResolver& resolver, uint32_t* acquired) {
  *acquired = 0;
  if (tableRva == 0) return kStepDone;
  for (uint32_t rva = tableRva; rva != 0; rva = NextDescriptor(rva)) {
    const uint8_t* fields;
    bool valid;
    const char* name = DescriptorModule(image, rva, &fields, &valid);
    if (!valid) return kInvalidImage;
    if (name == nullptr) return kStepDone;
    void* module = resolver.AcquireModule(resolver.Context, name);
    if (module == nullptr) return kImportModule;
    ++*acquired;
    const LoadError error = BindFunctions(image, fields, module, resolver);
    if (error != kStepDone) return error;
  }
  return kInvalidImage;
}

void ReleaseImports(const RvaView& image, uint32_t tableRva, const PeImportResolver& resolver, uint32_t count) {
  if (tableRva == 0) return;
  uint32_t released = 0;
  for (uint32_t rva = tableRva; rva != 0 && released < count; rva = NextDescriptor(rva), ++released) {
    const uint8_t* fields;
    bool valid;
    const char* name = DescriptorModule(image, rva, &fields, &valid);
    if (name == nullptr) return;
    resolver.ReleaseModule(resolver.Context, name);
  }
}

}  // namespace peld
