// Bounded reads of an image's bytes: the loader's only way into the file.
#include <cstring>

#include "peld/pe_image.h"
#include "peld/peld.h"

int peReadAt(void* destination, const void* image, uint32_t size, uint32_t offset, uint32_t count) {
  if (!peld::Fits(offset, count, size)) return 0;
  if (count != 0) memcpy(destination, static_cast<const uint8_t*>(image) + offset, count);
  return 1;
}
