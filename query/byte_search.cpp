// The searches of byte_search.h and the choice among them. Every step of
// every implementation reads only bytes inside [from, to): a step is never
// rounded out to an alignment, because bytes past the caller's data are not
// the library's to read even on a mapped page. Ranges too short for one step
// are searched bytewise.
#include "query/byte_search.h"

#include <cpuid.h>
#include <emmintrin.h>

#include <cstring>

namespace query {

namespace {

const uint8_t* FindBytePairBytewise(const uint8_t* from, const uint8_t* to, uint8_t first, uint8_t second) {
  for (const uint8_t* p = from; to - p >= 2; ++p) {
    if (p[0] == first && p[1] == second) return p;
  }
  return nullptr;
}

const uint8_t* FindByteOtherThanBytewise(const uint8_t* from, const uint8_t* to, uint8_t value) {
  for (const uint8_t* p = from; p < to; ++p) {
    if (*p != value) return p;
  }
  return nullptr;
}

uint32_t LoadWord(const uint8_t* p) {
  uint32_t word;
  memcpy(&word, p, sizeof word);
  return word;
}

// Nonzero when one of the four bytes of word is zero.
uint32_t HasZeroByte(uint32_t word) { return (word - 0x01010101u) & ~word & 0x80808080u; }

// Looks for the second byte eight at a time, then checks the byte before it:
// a run of first bytes costs no more than any other data.
const uint8_t* FindBytePairWords(const uint8_t* from, const uint8_t* to, uint8_t first, uint8_t second) {
  if (to - from < 2) return nullptr;
  const uint32_t pattern = 0x01010101u * second;
  const uint8_t* p = from + 1;  // where a second byte may stand
  while (p < to) {
    for (; to - p >= 8; p += 8) {
      if (HasZeroByte(LoadWord(p) ^ pattern) | HasZeroByte(LoadWord(p + 4) ^ pattern)) break;
    }
    // At most eight bytes, the one that matched among them, or the range's tail.
    const uint8_t* const stop = to - p > 8 ? p + 8 : to;
    for (; p < stop; ++p) {
      if (*p == second && p[-1] == first) return p - 1;
    }
  }
  return nullptr;
}

const uint8_t* FindByteOtherThanWords(const uint8_t* from, const uint8_t* to, uint8_t value) {
  const uint32_t pattern = 0x01010101u * value;
  const uint8_t* p = from;
  for (; to - p >= 8; p += 8) {
    if ((LoadWord(p) ^ pattern) | (LoadWord(p + 4) ^ pattern)) break;
  }
  return FindByteOtherThanBytewise(p, to, value);
}

// The SSE2 functions are compiled for SSE2 whatever the build's baseline, and
// run only after the processor has said it has it.
#define VLM_SSE2 __attribute__((target("sse2")))

VLM_SSE2 inline uint32_t Mask(__m128i bytes) { return static_cast<uint32_t>(_mm_movemask_epi8(bytes)); }

VLM_SSE2 inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

VLM_SSE2 inline __m128i LoadAligned(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// Bit i set when position p + i holds the pair; reads p .. p + 16.
VLM_SSE2 inline uint32_t PairsAt(const uint8_t* p, __m128i firsts, __m128i seconds) {
  return Mask(_mm_and_si128(_mm_cmpeq_epi8(Load(p), firsts), _mm_cmpeq_epi8(Load(p + 1), seconds)));
}

// The common case is data without the second byte: 128 positions per step are
// passed over when none of their second bytes matches, which costs one
// aligned compare and one or for each sixteen bytes. A step that has one is
// checked sixteen positions at a time, the first bytes only where a second
// byte matched. The steps' reads start at
// the first aligned byte after from and end inside the range; the positions
// before and after them are checked sixteen at a time, the last such step
// ending exactly at the range's end.
VLM_SSE2 const uint8_t* FindBytePairSse2(const uint8_t* from, const uint8_t* to, uint8_t first, uint8_t second) {
  if (to - from < 17) return FindBytePairBytewise(from, to, first, second);
  const __m128i firsts = _mm_set1_epi8(static_cast<char>(first));
  const __m128i seconds = _mm_set1_epi8(static_cast<char>(second));
  const uint8_t* p = from;
  if (to - p > 16 + 128) {
    // Up to the position whose second byte is aligned.
    const uint32_t head = (0u - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p + 1))) & 15u;
    const uint32_t found = PairsAt(p, firsts, seconds) & ((1u << head) - 1);
    if (found != 0) return p + __builtin_ctz(found);
    p += head;
    for (; to - p > 128; p += 128) {
      const uint8_t* const secondsAt = p + 1;
      const __m128i any =
          _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(LoadAligned(secondsAt), seconds),
                                                 _mm_cmpeq_epi8(LoadAligned(secondsAt + 16), seconds)),
                                    _mm_or_si128(_mm_cmpeq_epi8(LoadAligned(secondsAt + 32), seconds),
                                                 _mm_cmpeq_epi8(LoadAligned(secondsAt + 48), seconds))),
                       _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(LoadAligned(secondsAt + 64), seconds),
                                                 _mm_cmpeq_epi8(LoadAligned(secondsAt + 80), seconds)),
                                    _mm_or_si128(_mm_cmpeq_epi8(LoadAligned(secondsAt + 96), seconds),
                                                 _mm_cmpeq_epi8(LoadAligned(secondsAt + 112), seconds))));
      if (Mask(any) == 0) continue;
      for (uint32_t k = 0; k < 128; k += 16) {
        uint32_t pairs = Mask(_mm_cmpeq_epi8(LoadAligned(secondsAt + k), seconds));
        if (pairs == 0) continue;
        pairs &= Mask(_mm_cmpeq_epi8(Load(p + k), firsts));
        if (pairs != 0) return p + k + __builtin_ctz(pairs);
      }
    }
  }
  for (; to - p > 16; p += 16) {
    const uint32_t pairs = PairsAt(p, firsts, seconds);
    if (pairs != 0) return p + __builtin_ctz(pairs);
  }
  // The last one to sixteen positions: the step that ends at the range's
  // end, less the positions before p that it overlaps.
  const uint8_t* const last = to - 17;
  const uint32_t pairs = PairsAt(last, firsts, seconds) >> (p - last);
  return pairs != 0 ? p + __builtin_ctz(pairs) : nullptr;
}

// Sixteen bytes unaligned, then 64 per step from the first aligned byte while
// a step fits, then sixteen, the last step ending at the range's end.
VLM_SSE2 const uint8_t* FindByteOtherThanSse2(const uint8_t* from, const uint8_t* to, uint8_t value) {
  if (to - from < 16) return FindByteOtherThanBytewise(from, to, value);
  const __m128i values = _mm_set1_epi8(static_cast<char>(value));
  const uint8_t* p = from;
  if (to - p >= 16 + 64) {
    const uint32_t first = ~Mask(_mm_cmpeq_epi8(Load(p), values)) & 0xFFFFu;
    if (first != 0) return p + __builtin_ctz(first);
    p += 16 - (reinterpret_cast<uintptr_t>(p) & 15u);
    for (; to - p >= 64; p += 64) {
      const __m128i a = _mm_cmpeq_epi8(LoadAligned(p), values);
      const __m128i b = _mm_cmpeq_epi8(LoadAligned(p + 16), values);
      const __m128i c = _mm_cmpeq_epi8(LoadAligned(p + 32), values);
      const __m128i d = _mm_cmpeq_epi8(LoadAligned(p + 48), values);
      if (Mask(_mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d))) != 0xFFFFu) break;
    }
  }
  for (; to - p > 16; p += 16) {
    const uint32_t same = Mask(_mm_cmpeq_epi8(Load(p), values));
    if (same != 0xFFFFu) return p + __builtin_ctz(~same);
  }
  const uint8_t* const last = to - 16;
  const uint32_t other = (~Mask(_mm_cmpeq_epi8(Load(last), values)) & 0xFFFFu) >> (p - last);
  return other != 0 ? p + __builtin_ctz(other) : nullptr;
}

struct ByteSearch {
  ByteSearchKind Kind;
  const uint8_t* (*FindPair)(const uint8_t*, const uint8_t*, uint8_t, uint8_t);
  const uint8_t* (*FindOther)(const uint8_t*, const uint8_t*, uint8_t);
};

constexpr ByteSearch kSearches[] = {
    {ByteSearchKind::kBytewise, FindBytePairBytewise, FindByteOtherThanBytewise},
    {ByteSearchKind::kWords, FindBytePairWords, FindByteOtherThanWords},
    {ByteSearchKind::kSse2, FindBytePairSse2, FindByteOtherThanSse2},
};

// __get_cpuid first checks that the processor has the instruction at all.
bool ProcessorHasSse2() {
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
}

const ByteSearch& SearchOf(ByteSearchKind kind) { return kSearches[static_cast<int>(kind)]; }

// Threads that make their first search together each choose the same entry
// and store the same pointer, so the race is harmless.
const ByteSearch* gChosen = nullptr;

const ByteSearch& Chosen() {
  const ByteSearch* search = __atomic_load_n(&gChosen, __ATOMIC_ACQUIRE);
  if (search != nullptr) return *search;
  search = &SearchOf(ProcessorHasSse2() ? ByteSearchKind::kSse2 : ByteSearchKind::kWords);
  __atomic_store_n(&gChosen, search, __ATOMIC_RELEASE);
  return *search;
}

}  // namespace

const uint8_t* FindBytePair(const uint8_t* from, const uint8_t* to, uint8_t first, uint8_t second) {
  return Chosen().FindPair(from, to, first, second);
}

const uint8_t* FindByteOtherThan(const uint8_t* from, const uint8_t* to, uint8_t value) {
  return Chosen().FindOther(from, to, value);
}

ByteSearchKind ByteSearchInUse() { return Chosen().Kind; }

bool ByteSearchAvailable(ByteSearchKind kind) { return kind != ByteSearchKind::kSse2 || ProcessorHasSse2(); }

bool UseByteSearchForTesting(ByteSearchKind kind) {
  if (!ByteSearchAvailable(kind)) return false;
  __atomic_store_n(&gChosen, &SearchOf(kind), __ATOMIC_RELEASE);
  return true;
}

}  // namespace query
