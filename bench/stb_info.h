// stb_image's header reader, the yardstick for the query's speed.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 when stb_image recognises the format (and reads the size), else 0.
int StbInfo(const uint8_t* bytes, size_t size);
