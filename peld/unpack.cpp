// peUnpack: one forward pass over the code stream into the output; every
// read stays within the packed bytes, every write within the expanded size,
// and every back-reference within what has been written.
//
// The bulk of an image goes through ExpandBulk, which runs only while at
// least kBulkInput code-stream bytes and kBulkOutput output bytes remain.
// There every code's operands, and every copy rounded up to whole chunks,
// fit without a check of their own: copies are written in whole chunks past
// their end (the codes after them overwrite the excess), and the kind of
// each code is found by arithmetic on four code bytes at once rather than by
// branches that no predictor gets right on real images. The last bytes of
// either go through ExpandExact, which checks each code on its own.
#include <cstring>

#include "peld/pack_table.h"
#include "peld/pe_image.h"
#include "peld/peld.h"

namespace {

using peld::kPackLiteralCodes;
using peld::kPackTable;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "code words are read little-endian");

// A copy code's length and where its distance lies, found by the top ten
// bits of the code word (the code and the next three bytes, code in the top
// byte): that is the code and, for a long copy, the low two bits of its
// length. The distance is the bits from distanceShift up under distanceMask,
// plus one.
struct CopyFields {
  uint8_t Length, DistanceShift;
  uint16_t DistanceMask;
};
constexpr uint32_t kFirstCopyIndex = 0xC0u << 2;
constexpr uint32_t kCopyIndexes = (0xF0u << 2) - kFirstCopyIndex;

struct DecodeTables {
  uint8_t Literal[256];  // the literal table, widened to every byte value
  CopyFields Copy[kCopyIndexes];
};
constexpr DecodeTables MakeDecodeTables() {
  DecodeTables tables{};
  for (uint32_t c = 0; c < kPackLiteralCodes; ++c) tables.Literal[c] = kPackTable[c];
  for (uint32_t index = kFirstCopyIndex; index < kFirstCopyIndex + kCopyIndexes; ++index) {
    const uint32_t code = index >> 2;
    if (code < 0xE0) {  // c b: 3-10 bytes from 1-1024 back
      tables.Copy[index - kFirstCopyIndex] = {uint8_t(((code >> 2) & 7) + 3), 16, 0x3FF};
    } else {  // c b1 b2: 4-67 bytes from 1-16384 back
      tables.Copy[index - kFirstCopyIndex] = {uint8_t((index & 63) + 4), 8, 0x3FFF};
    }
  }
  return tables;
}
constexpr DecodeTables kDecodeTables = MakeDecodeTables();

// The most one round of ExpandBulk writes or reads: up to three literals,
// then a copy of 67 bytes written as 72, or a raw run of 15 read and written
// as 16 after its code.
constexpr uint32_t kLongestCopy = 67;
constexpr uint32_t kBulkOutput = 3 + (kLongestCopy + 7) / 8 * 8;
constexpr uint32_t kBulkInput = 3 + 1 + 16;

inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void StoreWord(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// A copy from 1-3 bytes back, byte by byte from the front as the format
// defines it (the bytes repeat), in whole words up to `length` rounded up.
inline void CopyRepeating(uint8_t* out, const uint8_t* from, uint32_t distance, uint32_t length) {
  if (distance == 1) {
    const uint32_t fill = from[0] * 0x01010101u;
    for (uint32_t i = 0; i < length; i += 4) StoreWord(out + i, fill);
  } else {
    for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
  }
}

struct Cursor {
  const uint8_t* In;
  uint8_t* Out;
};

// gcc would otherwise specialise ExpandBulk for the one table it is given
// and reach that table through the position-independent code register,
// which the loop cannot spare (measured slower on the host build).
#if defined(__clang__)
#define VLM_EXPAND_BULK_ATTRIBUTES __attribute__((noinline))
#else
#define VLM_EXPAND_BULK_ATTRIBUTES __attribute__((noinline, noclone))
#endif

// Expands codes from `at` while at least kBulkInput bytes remain before
// `inEnd` and kBulkOutput before `outEnd`, leaving `at` after the last code
// expanded; false if the stream is invalid there. `first` is the first
// output byte.
VLM_EXPAND_BULK_ATTRIBUTES bool ExpandBulk(Cursor& at, const uint8_t* inEnd, uint8_t* outEnd, uint8_t* first,
                                           const DecodeTables& tables) {
  const uint8_t* p = at.In;
  uint8_t* out = at.Out;
  const uint8_t* const inLast = inEnd - kBulkInput;
  const uint8_t* const outLast = outEnd - kBulkOutput;
  while (p <= inLast && out <= outLast) {
    // Rounds that stay within both margins even if each reads and writes
    // the most a round can; the margins are checked again after them.
    const uint32_t inRounds = static_cast<uint32_t>(inLast - p) / kBulkInput;
    const uint32_t outRounds = static_cast<uint32_t>(outLast - out) / kBulkOutput;
    for (uint32_t rounds = (inRounds < outRounds ? inRounds : outRounds) + 1; rounds != 0; --rounds) {
      // Up to four literal codes at once: all four bytes are looked up and
      // written, and only those before the first other code are kept.
      const uint32_t codes = LoadWord(p);
      out[0] = tables.Literal[codes & 0xFF];
      out[1] = tables.Literal[(codes >> 8) & 0xFF];
      out[2] = tables.Literal[(codes >> 16) & 0xFF];
      out[3] = tables.Literal[codes >> 24];
      // Bit 7 of each byte: set where its top two bits are (a code other
      // than a literal), its top three (a long copy, a raw run or the end
      // code), its top four (a raw run or the end code).
      const uint32_t others = codes & 0x80808080u & (codes << 1);
      const uint32_t longOrRaw = others & (codes << 2);
      const uint32_t raw = longOrRaw & (codes << 3);
      if (others == 0) {
        p += 4;
        out += 4;
        continue;
      }
      const uint32_t top = uint32_t(__builtin_ctz(others));  // bit 7 of the first other code
      const uint8_t* const code = p + (top >> 3);
      out += top >> 3;
      if ((raw >> top) & 1) {
        if (code[0] == 0xFF) return false;  // the end code before the expanded size
        const uint32_t length = (code[0] & 15u) + 1;
        memcpy(out, code + 1, 16);
        p = code + 1 + length;
        out += length;
        continue;
      }
      p = code + 2 + ((longOrRaw >> top) & 1);
      const uint32_t word = __builtin_bswap32(LoadWord(code));
      const CopyFields& fields = tables.Copy[(word >> 22) - kFirstCopyIndex];
      const uint32_t length = fields.Length;
      const uint32_t distance = ((word >> fields.DistanceShift) & fields.DistanceMask) + 1;
      if (distance > static_cast<uint32_t>(out - first)) return false;
      const uint8_t* const from = out - distance;
      if (__builtin_expect(distance >= 8, 1)) {
        // Each chunk read lies wholly before the chunk written with it and
        // after the chunks written before it: the byte-by-byte result.
        for (uint32_t i = 0; i < 16; i += 8) memcpy(out + i, from + i, 8);
        for (uint32_t i = 16; i < length; i += 8) memcpy(out + i, from + i, 8);
      } else if (distance >= 4) {
        for (uint32_t i = 0; i < length; i += 4) StoreWord(out + i, LoadWord(from + i));
      } else {
        CopyRepeating(out, from, distance, length);
      }
      out += length;
    }
  }
  at = {p, out};
  return true;
}

// Expands the rest of the stream code by code, each checked on its own.
int ExpandExact(Cursor at, const uint8_t* end, uint8_t* outEnd, uint8_t* first) {
  const uint8_t* p = at.In;
  uint8_t* out = at.Out;
  while (p < end) {
    const uint8_t code = *p++;
    const uint32_t room = static_cast<uint32_t>(outEnd - out);  // output bytes still allowed
    if (code < 0xC0) {
      if (room == 0) return 0;
      *out++ = kPackTable[code];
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
      p += length;
      continue;
    } else {
      return p < end && *p == 0xFF && room == 0 ? 1 : 0;
    }
    if (room < length || distance > static_cast<uint32_t>(out - first)) return 0;
    const uint8_t* from = out - distance;
    // Byte by byte from the front: a distance below the length repeats.
    for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
    out += length;
  }
  return 0;
}

}  // namespace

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
  const uint8_t* const end = in + packedSize;
  Cursor at = {in + kPackHeaderSize, first};
  if (expanded >= kBulkOutput && packedSize - kPackHeaderSize >= kBulkInput &&
      !ExpandBulk(at, end, first + expanded, first, kDecodeTables)) {
    return 0;
  }
  return ExpandExact(at, end, first + expanded, first);
}
