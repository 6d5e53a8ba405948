// Searches of one stretch of bytes, [from, to), for the probe reader. Each
// reads only bytes inside the range, never a byte before from or at to, so
// that a search of the caller's queue stays inside the caller's data.
//
// Three implementations give the same answers: bytewise (the reference),
// two words per step on any i386, and sixteen bytes to a compare with SSE2.
// The fastest the processor has is chosen once, at the first search.
#pragma once

#include <cstdint>

namespace query {

// The first p in [from, to) with p[0] == first and p[1] == second, both
// inside the range, or null.
const uint8_t* FindBytePair(const uint8_t* from, const uint8_t* to, uint8_t first, uint8_t second);

// The first byte in [from, to) that differs from value, or null.
const uint8_t* FindByteOtherThan(const uint8_t* from, const uint8_t* to, uint8_t value);

enum class ByteSearchKind { kBytewise, kWords, kSse2 };

// The implementation in use (choosing it if no search has run yet).
ByteSearchKind ByteSearchInUse();

// For tests: whether this processor can run kind, and a switch to it (false,
// nothing changed, when it cannot). The library never calls it.
bool ByteSearchAvailable(ByteSearchKind kind);
bool UseByteSearchForTesting(ByteSearchKind kind);

}  // namespace query
