// The request trailer of the query fuzz input: the last 16 bytes say how the
// query is asked, everything before them is the image. An input shorter than
// the trailer is all image, asked for every fact with the input complete.
//
//   0-1   wrap point of the circular queue (u16, modulo the image size + 1)
//   2-5   QueryWanted (u32)
//   6     ImageNumber (low 3 bits), QueryImageNumber (next 3 bits),
//         Jbig2Page (top 2 bits)
//   7     TiffByteOrder: 0 none, 1 'I', 2 'M', else the byte itself
//   8-11  TiffIfdOffset (u32; small values are the useful ones, so bit 31
//         clear keeps only the low 12 bits)
//   12    QueryFlags
//   13    CommentSize (signed)
//   14    bit 0 InputComplete, bit 1 a Comment buffer, bit 2 a PcdInfo buffer
//   15    unused (lets the fuzzer extend the image without moving the trailer)
#pragma once

#include <cstddef>
#include <cstdint>

#include "zuzu20.h"

struct FuzzQueryRequest {
  size_t imageSize;
  uint32_t wrapChoice;
  uint32_t wanted;
  uint32_t imageNumber;
  uint32_t queryImageNumber;
  uint32_t jbig2Page;
  uint8_t tiffByteOrder;
  uint32_t tiffIfdOffset;
  uint32_t queryFlags;
  int32_t commentSize;
  uint8_t inputFlags;
  bool commentBuffer;
  bool pcdInfo;
};

constexpr size_t kQueryTrailerSize = 16;

inline uint32_t FuzzLittleEndian(const uint8_t* at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

inline FuzzQueryRequest SplitQueryInput(const uint8_t* data, size_t size) {
  FuzzQueryRequest r{};
  if (size < kQueryTrailerSize) {
    r.imageSize = size;
    r.wanted = 0xFFFFFFFFu;
    r.inputFlags = VLM_INPUT_COMPLETE;
    return r;
  }
  r.imageSize = size - kQueryTrailerSize;
  const uint8_t* t = data + r.imageSize;
  r.wrapChoice = FuzzLittleEndian(t, 2);
  r.wanted = FuzzLittleEndian(t + 2, 4);
  r.imageNumber = t[6] & 7;
  r.queryImageNumber = t[6] >> 3 & 7;
  r.jbig2Page = t[6] >> 6;
  r.tiffByteOrder = t[7] == 0 ? 0 : t[7] == 1 ? 'I' : t[7] == 2 ? 'M' : t[7];
  const uint32_t offset = FuzzLittleEndian(t + 8, 4);
  r.tiffIfdOffset = (offset & 0x80000000u) ? offset : offset & 0xFFF;
  r.queryFlags = t[12];
  r.commentSize = static_cast<int8_t>(t[13]);
  r.inputFlags = (t[14] & 1) ? VLM_INPUT_COMPLETE : 0;
  r.commentBuffer = (t[14] & 2) != 0;
  r.pcdInfo = (t[14] & 4) != 0;
  return r;
}
