/*
 * Builds stb_image here without its file I/O; sizes must fit in an int.
 */
#include "stb_info.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb/stb_image.h>

int StbInfo(const uint8_t* bytes, size_t size) {
  int width, height, components;
  return stbi_info_from_memory(bytes, static_cast<int>(size), &width, &height, &components);
}
