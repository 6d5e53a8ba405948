// The MIME type of an answer: the library's for the type code, told apart
// by the data where one code covers forms with types of their own (JPEG
// 2000: a JP2 file, a JPX or JPM file, or a bare codestream), and the
// bitmap's for a bitmap compression value the library does not name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zuzu20.h"

namespace vlmquery {

// Null where the format has no registered or common MIME type.
const char* MediaType(const ParmBlock& parm, const uint8_t* data, size_t size);

}  // namespace vlmquery
