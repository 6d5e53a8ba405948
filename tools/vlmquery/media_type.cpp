#include "tools/vlmquery/media_type.h"

#include <cstring>
#include <string>

#include "tools/vlmquery/answer_fields.h"

namespace vlmquery {
namespace {

// A JP2-family file opens with its 12-byte signature box and then the
// file-type box, whose brand (bytes 20 to 23) names the family member.
const char* JpegTwoThousandType(const uint8_t* data, size_t size) {
  static const uint8_t kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC, then SIZ
  if (size >= 4 && memcmp(data, kCodestreamStart, 4) == 0) return "image/x-jp2-codestream";
  if (size >= 24 && memcmp(data + 16, "ftyp", 4) == 0) {
    if (memcmp(data + 20, "jpx ", 4) == 0) return "image/jpx";
    if (memcmp(data + 20, "jpm ", 4) == 0) return "image/jpm";
  }
  return "image/jp2";
}

}  // namespace

const char* MediaType(const ParmBlock& parm, const uint8_t* data, size_t size) {
  const uint32_t type = parm.Head.biCompression;
  if (type == VLM_TYPE_J2K) return JpegTwoThousandType(data, size);
  if (const char* known = VlmTypeMimeType(type)) return known;
  // A code that is no characters is a bitmap's own compression value.
  return TypeCharacters(type) == std::to_string(type) ? "image/bmp" : nullptr;
}

}  // namespace vlmquery
