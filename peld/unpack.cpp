// peUnpack: one forward pass over the code stream into the output; every
// read stays within the packed bytes, every write within the expanded size,
// and every back-reference within what has been written.
#include <cstring>

#include "peld/pack_table.h"
#include "peld/pe_image.h"
#include "peld/peld.h"

uint32_t peExpandedSize(const void* packed, uint32_t packedSize) {
  const auto* in = static_cast<const uint8_t*>(packed);
  if (peld::PackedFormOf(in, packedSize) != peld::PackedForm::kPacked) return 0;
  return peld::Dword(in + peld::kPackExpandedSizeOffset);
}

int peUnpack(const void* packed, uint32_t packedSize, void* destination) {
  using namespace peld;
  const auto* in = static_cast<const uint8_t*>(packed);
  if (PackedFormOf(in, packedSize) != PackedForm::kPacked) return 0;
  const uint32_t expanded = Dword(in + kPackExpandedSizeOffset);
  uint8_t* const first = static_cast<uint8_t*>(destination);
  uint8_t* out = first;
  uint32_t room = expanded;  // output bytes still allowed
  const uint8_t* p = in + kPackHeaderSize;
  const uint8_t* const end = in + packedSize;
  while (p < end) {
    const uint8_t code = *p++;
    if (code < 0xC0) {
      if (room == 0) return 0;
      *out++ = kPackTable[code];
      --room;
      continue;
    }
    uint32_t length;
    uint32_t distance;
    if (code < 0xE0) {
      if (end - p < 1) return 0;
      length = ((code >> 2) & 7) + 3;
      distance = (((code & 3u) << 8) | p[0]) + 1;
      p += 1;
    } else if (code < 0xF0) {
      if (end - p < 2) return 0;
      length = ((((code & 15u) << 2) | (p[0] >> 6))) + 4;
      distance = (((p[0] & 63u) << 8) | p[1]) + 1;
      p += 2;
    } else if (code < 0xFF) {
      length = (code & 15u) + 1;
      if (static_cast<uint32_t>(end - p) < length || room < length) return 0;
      memcpy(out, p, length);
      out += length;
      room -= length;
      p += length;
      continue;
    } else {
      return p < end && *p == 0xFF && room == 0 ? 1 : 0;
    }
    if (room < length || distance > static_cast<uint32_t>(out - first)) return 0;
    const uint8_t* from = out - distance;
    if (distance >= length) {
      memcpy(out, from, length);
    } else {
      // Byte by byte from the front: a distance below the length repeats.
      for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
    }
    out += length;
    room -= length;
  }
  return 0;
}
