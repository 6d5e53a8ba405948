// The chain skips a probe whose place does not list the data's first byte,
// and the query skips the container probe the same way.
// That must never change an answer: every input gives the same record with
// the library's first-byte sets as with every probe run on every input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "query/query.h"
#include "testing/test_queue.h"

namespace fs = std::filesystem;

namespace {

struct ChainPair {
  ChainPair() {
    const ProbeChain library = LibraryProbeChain();
    unfiltered.assign(library.places, library.places + library.count);
    for (ProbeChainPlace& place : unfiltered) place.first = AnyFirstByte();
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
      probes.chain = {chains.unfiltered.data(), chains.unfiltered.size()};
      probes.containerFirst = AnyFirstByte();
    }
    results[filtered] = RunQuery(&parm, probes);
    memset(&parm.InputQueue, 0, sizeof parm.InputQueue);
  }
  if (results[0] == results[1] && memcmp(&answers[0], &answers[1], sizeof(ParmBlock)) == 0) return true;
  ADD_FAILURE() << what << ": first byte " << (bytes.empty() ? -1 : bytes[0]) << ", wrap " << wrap
                << ": the first-byte sets changed the answer (Status " << answers[0].Status << " against "
                << answers[1].Status << ")";
  return false;
}

}  // namespace

TEST(ProbeChain, FirstByteSetsNeverChangeAnAnswer) {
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
  for (const auto& input : inputs) {
    const std::vector<uint8_t>& bytes = input.second;
    for (const uint32_t wanted : {0u, 0xFFFFFu}) {
      if (!SameAnswer(chains, bytes, wanted, 0, input.first)) return;
      // A wrap right after the first byte moves it to the end of the buffer.
      if (bytes.size() > 1 && !SameAnswer(chains, bytes, wanted, 1, input.first)) return;
    }
  }
}
