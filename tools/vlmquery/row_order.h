// The order in which an image's rows are stored, in words, from what the
// file says: the sign of the query's height for most formats, and where the
// query keeps no more than that, the file's own field (the TIFF Orientation
// tag, a JPEG's Exif orientation, the TGA descriptor's right-to-left bit, the
// CALS rorient record through the query's Orientation code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zuzu20.h"

namespace vlmquery {

// Put into Orientation before each query: the query writes that field only
// where a probe reads an orientation (it never clears it), so a value left
// as it was says that the file gave none.
constexpr uint32_t kOrientationNotWritten = 0xFFFFFFFFu;

// The words for the eight orientations a TIFF Orientation tag names (1 to
// 8), or "" for any other value.
const char* OrientationWords(uint32_t tiffOrientation);

// The row order of the image the query found in data (size bytes from the
// input's first byte, as queried), or "" when the file says nothing about
// it or says something no orientation means.
std::string RowOrder(const ParmBlock& parm, const uint8_t* data, size_t size);

}  // namespace vlmquery
