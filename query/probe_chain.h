// The probe chain: one table in chain order, the single place that knows the
// order. Strong signatures come first; weak ones (TGA, WBMP) late, after every
// format that could be mistaken for them has declined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "query/probe_cursor.h"

namespace query {

// The bytes a probe can accept as the first byte of the image. Every other
// first byte makes the probe decline at once, so the chain need not call it;
// a set must therefore hold every byte its probe's signature test lets pass.
struct FirstBytes {
  uint32_t Bits[8];
  constexpr bool Has(uint8_t byte) const { return (Bits[byte >> 5] >> (byte & 31)) & 1u; }
};

constexpr FirstBytes AnyFirstByte() { return {{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}}; }

constexpr FirstBytes FirstByteIn(std::initializer_list<uint8_t> bytes) {
  FirstBytes set{};
  for (const uint8_t byte : bytes) set.Bits[byte >> 5] |= 1u << (byte & 31);
  return set;
}

// Tests of the data's first four bytes (the first in the low byte of a
// little-endian word) for probes whose first byte says little: the probe can
// accept the data only if (lead & mask) == value for one of the patterns, so
// each must let pass every start the probe's own signature test lets pass.
// No patterns: no test. Applied only where four bytes lie before the limit;
// otherwise the probe runs and sees the data as it is.
struct LeadPattern {
  uint32_t Mask;
  uint32_t Value;
};

struct LeadPatterns {
  uint32_t Count = 0;
  LeadPattern Patterns[4] = {};
  // All four tested without a loop: slots past count hold a pattern that
  // matches nothing (see LeadsOf).
  constexpr bool Accept(uint32_t lead) const {
    return Count == 0 ||
           (((lead & Patterns[0].Mask) == Patterns[0].Value) | ((lead & Patterns[1].Mask) == Patterns[1].Value) |
            ((lead & Patterns[2].Mask) == Patterns[2].Value) | ((lead & Patterns[3].Mask) == Patterns[3].Value));
  }
};

// Up to four patterns, the slots left over filled with one no lead matches.
constexpr LeadPatterns LeadsOf(std::initializer_list<LeadPattern> list) {
  LeadPatterns leads;
  for (const LeadPattern& pattern : list) leads.Patterns[leads.Count++] = pattern;
  for (uint32_t i = leads.Count; i < 4; ++i) leads.Patterns[i] = {0, ~0u};
  return leads;
}

struct ProbeChainPlace {
  const char* Format;
  ProbeFunction Probe;  // null while the place has no probe
  FirstBytes First = AnyFirstByte();
  LeadPatterns Leads = {};
};

// For each first byte (and at 256, for data without one) the places whose
// set holds it, place i as bit i: the chain then goes straight from one such
// place to the next instead of testing every place's set. (A place without a
// probe is passed over as it runs: an address is no constant to test here.)
struct FirstByteDispatch {
  uint32_t Places[257];
};

constexpr FirstByteDispatch DispatchOf(const ProbeChainPlace* places, size_t count) {
  FirstByteDispatch dispatch{};
  for (size_t i = 0; i < count && i < 32; ++i) {
    for (int byte = 0; byte < 256; ++byte)
      if (places[i].First.Has(static_cast<uint8_t>(byte))) dispatch.Places[byte] |= 1u << i;
    dispatch.Places[256] |= 1u << i;
  }
  return dispatch;
}

struct ProbeChain {
  const ProbeChainPlace* Places;
  size_t Count;
  // Null, or DispatchOf(places, count) for a chain of at most 32 places; a
  // chain without one tests each place's set in turn, to the same result.
  const FirstByteDispatch* Dispatch = nullptr;
};

// The first byte of the data at the cursor, or -1 when there is none (then
// every probe runs, and runs out of data as it would).
int FirstByteOf(const ProbeCursor& cursor);

// The library's chain: the table in probe_chain.cpp.
ProbeChain LibraryProbeChain();

// Runs each place's probe under its own guard with a fresh copy of cursor,
// clearing Status before each. 1 as soon as one succeeds; 0 at once when a
// probe identified the image and then failed (its Status stands); 0 with
// Status 0 when every place declined. The copies carry the chain, so that a
// probe that runs it again on an image it embeds runs this same chain.
int RunProbeChain(ParmBlock* parm, ProbeCursor cursor, const ProbeChain& chain);

// The chain the cursor carries, or the library's for a cursor that carries none.
int RunProbeChain(ParmBlock* parm, ProbeCursor cursor);

}  // namespace query
