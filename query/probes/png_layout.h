// What a PNG header's colour type and bit depth mean in bits per pixel, for
// the probes that meet PNG data inside another format (icons).
#pragma once

#include <cstdint>

namespace query {

// The bits per pixel of a PNG image of this colour type and bit depth, or 0
// when PNG does not allow the combination.
uint16_t PngBitCount(uint8_t colourType, uint8_t depth);

}  // namespace query
