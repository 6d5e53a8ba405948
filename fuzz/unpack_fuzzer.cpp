// Fuzz target for the packed module format. An input that starts like a
// packed image ("SSM\0") is expanded into a buffer exactly as large as its
// header declares, so a write or read past either end is caught. Any other
// input is packed and expanded again, and must come back byte for byte.
#include <cstdint>
#include <cstring>
#include <vector>

#include "peld/peld.h"
#include "tools/ssmpack/ssm_pack.h"

namespace {

// Beyond this the fuzzer only spends time filling memory.
constexpr uint32_t kLargestExpansion = 1u << 24;
constexpr size_t kLargestRoundTrip = 1u << 11;

void Expand(const uint8_t* data, uint32_t size) {
  const uint32_t expanded = peExpandedSize(data, size);
  if (expanded > kLargestExpansion) return;
  std::vector<uint8_t> out(expanded);
  peUnpack(data, size, out.data());
}

void RoundTrip(const uint8_t* data, uint32_t size) {
  if (size > kLargestRoundTrip) return;
  const std::vector<uint8_t> packed = SsmPack(data, size);
  if (peExpandedSize(packed.data(), static_cast<uint32_t>(packed.size())) != size) __builtin_trap();
  std::vector<uint8_t> out(size);
  if (peUnpack(packed.data(), static_cast<uint32_t>(packed.size()), out.data()) != 1) __builtin_trap();
  if (size != 0 && memcmp(out.data(), data, size) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && memcmp(data, "SSM\0", 4) == 0) {
    Expand(data, static_cast<uint32_t>(size));
  } else {
    RoundTrip(data, static_cast<uint32_t>(size));
  }
  return 0;
}
