// The probe chain: one table in chain order, the single place that knows the
// order. Strong signatures come first; weak ones (TGA, WBMP) late, after every
// format that could be mistaken for them has declined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "query/probe_cursor.h"

// The bytes a probe can accept as the first byte of the image. Every other
// first byte makes the probe decline at once, so the chain need not call it;
// a set must therefore hold every byte its probe's signature test lets pass.
struct FirstBytes {
  uint32_t bits[8];
  constexpr bool Has(uint8_t byte) const { return (bits[byte >> 5] >> (byte & 31)) & 1u; }
};

constexpr FirstBytes AnyFirstByte() { return {{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}}; }

constexpr FirstBytes FirstByteIn(std::initializer_list<uint8_t> bytes) {
  FirstBytes set{};
  for (const uint8_t byte : bytes) set.bits[byte >> 5] |= 1u << (byte & 31);
  return set;
}

struct ProbeChainPlace {
  const char* format;
  ProbeFunction probe;  // null while the place has no probe
  FirstBytes first = AnyFirstByte();
};

struct ProbeChain {
  const ProbeChainPlace* places;
  size_t count;
};

// The first byte of the data at the cursor, or -1 when there is none (then
// every probe runs, and runs out of data as it would).
int FirstByteOf(const ProbeCursor& cursor);

// The library's chain of 18 places.
ProbeChain LibraryProbeChain();

// Runs each place's probe under its own guard with a fresh copy of cursor,
// clearing Status before each. 1 as soon as one succeeds; 0 at once when a
// probe identified the image and then failed (its Status stands); 0 with
// Status 0 when every place declined. The copies carry the chain, so that a
// probe that runs it again on an image it embeds runs this same chain.
int RunProbeChain(ParmBlock* parm, ProbeCursor cursor, const ProbeChain& chain);

// The chain the cursor carries, or the library's for a cursor that carries none.
int RunProbeChain(ParmBlock* parm, ProbeCursor cursor);
