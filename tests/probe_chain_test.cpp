// The chain skips a probe whose place does not list the data's first byte,
// or whose lead patterns its first four bytes match none of, and the query
// skips the container probe the same way.
// That must never change an answer: every input gives the same record with
// the library's first-byte sets and lead patterns as with every probe run on
// every input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "query/query.h"
#include "testing/test_queue.h"

using namespace query;  // the layer under test

namespace fs = std::filesystem;

namespace {

struct ChainPair {
  ChainPair() {
    const ProbeChain library = LibraryProbeChain();
    unfiltered.assign(library.Places, library.Places + library.Count);
    for (ProbeChainPlace& place : unfiltered) {
      place.First = AnyFirstByte();
      place.Leads = LeadPatterns{};
    }
  }
  std::vector<ProbeChainPlace> unfiltered;
};

// Both answers for one input, one request and one wrap point; false (with a
// failure) when they differ.
bool SameAnswer(const ChainPair& chains, const std::vector<uint8_t>& bytes, uint32_t wanted, size_t wrap,
                const std::string& what) {
  ParmBlock answers[2];
  int results[2];
  for (int filtered = 0; filtered < 2; ++filtered) {
    ParmBlock& parm = answers[filtered];
    memset(&parm, 0, sizeof parm);
    TestQueue queue(bytes, wrap);
    queue.AttachTo(&parm);
    parm.QueryWanted = wanted;
    parm.InputFlags = VLM_INPUT_COMPLETE;
    QueryProbes probes = LibraryQueryProbes();
    if (!filtered) {
      probes.Chain = {chains.unfiltered.data(), chains.unfiltered.size()};
      probes.ContainerFirst = AnyFirstByte();
    }
    results[filtered] = RunQuery(&parm, probes);
    memset(&parm.InputQueue, 0, sizeof parm.InputQueue);
  }
  if (results[0] == results[1] && memcmp(&answers[0], &answers[1], sizeof(ParmBlock)) == 0) return true;
  ADD_FAILURE() << what << ": first byte " << (bytes.empty() ? -1 : bytes[0]) << ", wrap " << wrap
                << ": the first-byte sets or lead patterns changed the answer (Status " << answers[0].Status
                << " against " << answers[1].Status << ")";
  return false;
}

}  // namespace

TEST(ProbeChain, FirstByteSetsAndLeadPatternsNeverChangeAnAnswer) {
  const ChainPair chains;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  for (const char* folder : {VLM_FIXTURE_DIR, VLM_SOURCE_DIR "/samples", VLM_CORPUS_DIR "/realworld"}) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.file_size() < 65536)
        inputs.emplace_back(entry.path().string(), ReadFileBytes(entry.path().string().c_str()));
    }
  }
  // Every first byte, with short random tails: the signature tests' edges.
  std::mt19937 random(2026);
  for (int first = 0; first < 256; ++first) {
    for (int tail = 0; tail < 24; ++tail) {
      std::vector<uint8_t> bytes(1 + random() % 40);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      bytes[0] = static_cast<uint8_t>(first);
      inputs.emplace_back("random", bytes);
    }
  }
  // Every lead pattern's edges: the bytes it asks for with the others random,
  // then each bit it tests flipped in turn.
  const ProbeChain library = LibraryProbeChain();
  for (size_t p = 0; p < library.Count; ++p) {
    const LeadPatterns& leads = library.Places[p].Leads;
    for (uint32_t k = 0; k < leads.Count; ++k) {
      const LeadPattern pattern = leads.Patterns[k];
      for (int flip = -1; flip < 32; ++flip) {
        if (flip >= 0 && (pattern.Mask >> flip & 1u) == 0) continue;
        for (int tail = 0; tail < 8; ++tail) {
          uint32_t lead = (static_cast<uint32_t>(random()) & ~pattern.Mask) | pattern.Value;
          if (flip >= 0) lead ^= 1u << flip;
          std::vector<uint8_t> bytes(4 + random() % 60);
          for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
          for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(lead >> 8 * i);
          inputs.emplace_back(library.Places[p].Format, bytes);
        }
      }
    }
  }
  for (const auto& input : inputs) {
    const std::vector<uint8_t>& bytes = input.second;
    for (const uint32_t wanted : {0u, 0xFFFFFu}) {
      if (!SameAnswer(chains, bytes, wanted, 0, input.first)) return;
      // A wrap right after the first byte moves it to the end of the buffer.
      if (bytes.size() > 1 && !SameAnswer(chains, bytes, wanted, 1, input.first)) return;
      // A wrap inside the lead: the patterns are not applied.
      if (bytes.size() > 3 && !SameAnswer(chains, bytes, wanted, 3, input.first)) return;
    }
  }
}
