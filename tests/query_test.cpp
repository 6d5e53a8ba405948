// The query entry, driven with probes written for the test: queue checks,
// what is cleared and restored, the chain's stopping rules, the wanted bits.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "query/query.h"
#include "testing/alloc_counter.h"
#include "testing/test_queue.h"

using namespace query;  // the layer under test

namespace {

// Fake probes. "Identify" sets the type bit and a code; "Decline" returns 0;
// "IdentifyThenTruncate" identifies and then reads past the data.
int Decline(ParmBlock*, ProbeCursor* c) {
  // Reads a byte although the answer is 0 either way. A later Identify that still sees the first
  // byte shows that the cursor starts afresh for the next probe.
  if (ReadByte(c) != 'Z') return 0;
  return 0;
}
int RejectEarly(ParmBlock*, ProbeCursor* c) { RejectProbe(c, VLM_STATUS_INVALID_HEADER); }
int Identify(ParmBlock* parm, ProbeCursor* c) {
  if (ReadByte(c) != 'A') return 0;
  parm->Head.biCompression = VLM_FOURCC('T', 'E', 'S', 'T');
  parm->QueryFound |= VLM_FOUND_TYPE | VLM_FOUND_WIDTH;
  parm->Head.biWidth = 7;
  // A mark inside the query area: tests look for 0x10 to tell whether the area was left as the
  // probe wrote it or put back.
  parm->QueryFlags |= 0x10;
  return 1;
}
int IdentifyThenTruncate(ParmBlock* parm, ProbeCursor* c) {
  if (ReadByte(c) != 'A') return 0;
  parm->Head.biCompression = VLM_FOURCC('T', 'R', 'U', 'N');
  // The type bit is set before the read that fails, which makes this a failure after
  // identification. The 1 returned below must not count as success: the tests expect result 0 and
  // VLM_STATUS_TRUNCATED.
  parm->QueryFound |= VLM_FOUND_TYPE;
  SkipBytes(c, 1000);
  return 1;
}
int Unreachable(ParmBlock*, ProbeCursor*) {
  // ADD_FAILURE marks the test as failed but lets it run on, so the result and status checks after
  // the query still report.
  ADD_FAILURE() << "a probe ran after the image was identified";
  return 0;
}

// The chain points into the vector and does not own it. Callers keep the places in a named local
// that outlives the query; a temporary would leave the chain dangling.
ProbeChain Chain(const std::vector<ProbeChainPlace>& places) { return {places.data(), places.size()}; }

struct QueryFixture {
  // parm is declared first and so is initialised before the queue, which then attaches itself to
  // it. Both live in one object, so the queue lasts as long as the record that refers to it.
  explicit QueryFixture(const std::vector<uint8_t>& bytes) : parm(ZeroParm()), queue(bytes) { queue.AttachTo(&parm); }
  ParmBlock parm;
  TestQueue queue;
};

}  // namespace

TEST(Query, NullQueuePointerGives7010AndLeavesHeadAlone) {
  for (int missing = 0; missing < 4; ++missing) {
    QueryFixture f({'A'});
    f.parm.Head.biWidth = 1234;
    // Stale bits, so that the 0 expected below proves the field was cleared even though the query
    // was refused.
    f.parm.QueryFound = 0xFFFF;
    uint8_t** pointers[] = {&f.parm.InputQueue.Start, &f.parm.InputQueue.Front, &f.parm.InputQueue.Rear,
                            &f.parm.InputQueue.End};
    *pointers[missing] = nullptr;
    // The queue check comes before Head is cleared, which is why the width survives. QueryFound
    // and QueryWanted are already settled by then: nothing was asked for here, and the request
    // reads VLM_FOUND_TYPE afterwards.
    EXPECT_EQ(VelmoraQuery(&f.parm), 0);
    EXPECT_EQ(f.parm.Status, VLM_STATUS_NULL_QUEUE);
    EXPECT_EQ(f.parm.Head.biWidth, 1234);
    EXPECT_EQ(f.parm.QueryFound, 0u);
    EXPECT_EQ(f.parm.QueryWanted, static_cast<uint32_t>(VLM_FOUND_TYPE));
  }
}

TEST(Query, NothingRecognisedGives1009) {
  for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>(4096, 0x5A)}) {
    QueryFixture f(bytes);
    // A value the query does not give, so finding 1009 afterwards shows that Status was written
    // and not just left over.
    f.parm.Status = 77;
    EXPECT_EQ(VelmoraQuery(&f.parm), 0);
    EXPECT_EQ(f.parm.Status, VLM_STATUS_NOT_IDENTIFIED);
    // Head is cleared and given its size of 40 even when no probe takes the input, the empty one
    // included.
    EXPECT_EQ(f.parm.Head.biSize, 40u);
  }
}

// Without a record there is nowhere to put a status, so the return value is all the caller gets.
TEST(Query, NullRecordIsRefused) { EXPECT_EQ(VelmoraQuery(nullptr), 0); }

TEST(Query, ClearsHeadAndCommentButNotThePalette) {
  QueryFixture f({'Z'});
  // Filling the whole header with 0x77 makes a field that was not cleared show up in the memcmp
  // below, where biSize is the one value that is not zero.
  memset(&f.parm.Head, 0x77, sizeof f.parm.Head);
  f.parm.ColorTable[3].rgbRed = 9;
  f.parm.ExtVersion = 5;
  char comment[8] = "old";
  f.parm.Comment = comment;
  f.parm.CommentSize = sizeof comment;
  f.parm.CommentLength = 3;
  VelmoraQuery(&f.parm);
  VlmBitmapInfoHeader cleared{};
  cleared.biSize = 40;
  EXPECT_EQ(0, memcmp(&f.parm.Head, &cleared, sizeof cleared));
  // The buffer is emptied by its first byte, so a caller that prints the comment after a failed
  // query does not see the old text.
  EXPECT_EQ(comment[0], '\0');
  EXPECT_EQ(f.parm.CommentLength, 0u);
  EXPECT_EQ(f.parm.ColorTable[3].rgbRed, 9);
  EXPECT_EQ(f.parm.ExtVersion, 5u);
}

TEST(Query, CommentSizeWithoutABufferIsIgnored) {
  QueryFixture f({'Z'});
  f.parm.CommentSize = 16;
  f.parm.CommentLength = 3;
  EXPECT_EQ(VelmoraQuery(&f.parm), 0);
  // With a buffer the length is reset to 0, as in the test above; without one the old 3 stays, so
  // a caller must not read CommentLength unless it supplied Comment.
  EXPECT_EQ(f.parm.CommentLength, 3u);
}

TEST(Query, IdentificationOnlyRestoresTheQueryArea) {
  const std::vector<ProbeChainPlace> places = {{"decline", Decline}, {"identify", Identify}};
  QueryFixture f({'A', 'B'});
  uint8_t* area = reinterpret_cast<uint8_t*>(&f.parm) + VLM_QUERY_AREA_OFFSET;
  // Neighbouring bytes get different values, so a byte that was moved or left changed is noticed.
  // The fill also overwrites request fields, so those that steer the query are set after it.
  for (int i = 0; i < VLM_QUERY_AREA_SIZE; ++i) area[i] = static_cast<uint8_t>(i + 1);
  // No wanted bits means identification only, the case in which the area is put back.
  f.parm.QueryWanted = 0;
  f.parm.TiffByteOrder = 0;  // else only the TIFF probe would run
  // Taken after the two assignments above; an earlier copy would differ from the area even if the
  // query restored it exactly.
  std::vector<uint8_t> before(area, area + VLM_QUERY_AREA_SIZE);
  EXPECT_EQ(RunQuery(&f.parm, {nullptr, nullptr, Chain(places)}), 1);
  // Identify set found bits and flags in the area, and both must be gone again. Head lies outside
  // it, so the type code remains as the answer.
  EXPECT_EQ(std::vector<uint8_t>(area, area + VLM_QUERY_AREA_SIZE), before);
  EXPECT_EQ(f.parm.Head.biCompression, VLM_FOURCC('T', 'E', 'S', 'T'));
  EXPECT_EQ(f.parm.Status, VLM_STATUS_OK);
}

TEST(Query, WantedFactsDecideTheResult) {
  const std::vector<ProbeChainPlace> places = {{"identify", Identify}};
  const struct {
    uint32_t wanted;
    int32_t result;
  } cases[] = {{VLM_FOUND_TYPE, 1}, {VLM_FOUND_TYPE | VLM_FOUND_WIDTH, 1}, {VLM_FOUND_X_RESOLUTION, 0}};
  for (const auto& k : cases) {
    // A new record for each case, because a query changes the one it is given.
    QueryFixture f({'A'});
    f.parm.QueryWanted = k.wanted;
    // The result is 1 when all wanted bits were found. Identify gives type and width, so asking
    // for the horizontal resolution gives 0 while Status stays OK: the image is known, the fact is
    // not.
    EXPECT_EQ(RunQuery(&f.parm, {nullptr, nullptr, Chain(places)}), k.result) << k.wanted;
    EXPECT_EQ(f.parm.Status, VLM_STATUS_OK);
    EXPECT_EQ(f.parm.QueryFound, static_cast<uint32_t>(VLM_FOUND_TYPE | VLM_FOUND_WIDTH));
    EXPECT_EQ(f.parm.QueryFlags, 0x10u) << "the area stays as the probes left it";
  }
}

TEST(Query, ChainStopsAtAProbeThatIdentifiedAndFailed) {
  const std::vector<ProbeChainPlace> places = {
      {"reject", RejectEarly}, {"truncate", IdentifyThenTruncate}, {"never", Unreachable}};
  QueryFixture f({'A', 'B'});
  f.parm.QueryWanted = VLM_FOUND_TYPE;
  // The second place sets the type bit and then runs out of data. The chain must stop there,
  // keeping the status and the type code, and not offer the input to the third place.
  EXPECT_EQ(RunQuery(&f.parm, {nullptr, nullptr, Chain(places)}), 0);
  EXPECT_EQ(f.parm.Status, VLM_STATUS_TRUNCATED);
  EXPECT_EQ(f.parm.Head.biCompression, VLM_FOURCC('T', 'R', 'U', 'N'));
}

TEST(Query, BareTiffDirectoryRunsOnlyTheTiffProbe) {
  const std::vector<ProbeChainPlace> places = {{"identify", Identify}};
  QueryFixture f({'A'});
  f.parm.TiffByteOrder = 'I';
  // Identify in the chain would accept this 'A', so result 0 shows that the chain was not tried
  // after the TIFF probe declined. Unreachable in the container's slot checks the same for
  // containers.
  EXPECT_EQ(RunQuery(&f.parm, {Decline, Unreachable, Chain(places)}), 0);
  EXPECT_EQ(f.parm.Status, VLM_STATUS_NOT_IDENTIFIED);
  // Set again so that the second run does not depend on what the first one left in the record.
  f.parm.TiffByteOrder = 'I';
  EXPECT_EQ(RunQuery(&f.parm, {Identify, Unreachable, Chain(places)}), 1);
}

TEST(Query, ContainerRunsBeforeTheChainAndItsFailureStands) {
  const std::vector<ProbeChainPlace> places = {{"never", Unreachable}};
  QueryFixture f({'A'});
  f.parm.QueryWanted = VLM_FOUND_TYPE;
  // The container probe identifies and then runs out of data, which ends the query just as it
  // would inside the chain.
  EXPECT_EQ(RunQuery(&f.parm, {nullptr, IdentifyThenTruncate, Chain(places)}), 0);
  EXPECT_EQ(f.parm.Status, VLM_STATUS_TRUNCATED);

  const std::vector<ProbeChainPlace> fallback = {{"identify", Identify}};
  QueryFixture g({'A'});
  // A container probe that declines leaves the input to the chain, which reads it from the first
  // byte again.
  EXPECT_EQ(RunQuery(&g.parm, {nullptr, Decline, Chain(fallback)}), 1);
}

// The container describes its raster with the chain the query was given, so
// a chain a test substitutes holds inside containers too.
TEST(Query, ContainerRunsTheChainItWasGiven) {
  // A file header chunk, then raster data 'A' of no declared type.
  const std::vector<uint8_t> container = {'V', 'L', 'M', '2', 1, 8, 0, 0, 0, 0, 0,  0,
                                          0,   0,   0,   0,   0, 6, 1, 0, 0, 0, 'A'};
  // In the bytes above, a chunk is a kind byte, a four-byte length with the low byte first, and
  // its data: kind 1 with eight zero bytes, then kind 6 with the single byte 'A'.
  const std::vector<ProbeChainPlace> places = {{"identify", Identify}};
  QueryFixture f(container);
  f.parm.QueryWanted = VLM_FOUND_TYPE | VLM_FOUND_WIDTH;
  // Starting from the library's set keeps the real container probe; the chain alone is replaced.
  QueryProbes probes = LibraryQueryProbes();
  probes.Chain = Chain(places);
  EXPECT_EQ(RunQuery(&f.parm, probes), 1);
  EXPECT_EQ(f.parm.Head.biCompression, VLM_FOURCC('T', 'E', 'S', 'T'));
  EXPECT_EQ(f.parm.Head.biWidth, 7);

  // The library's chain knows no such raster: the container is refused.
  QueryFixture g(container);
  EXPECT_EQ(VelmoraQuery(&g.parm), 0);
  EXPECT_EQ(g.parm.Status, VLM_STATUS_NOT_IDENTIFIED);
}

// The chain drawn in docs/query.md, node by node ("P1[\"1 PNG: ..."), is the table's.
TEST(Query, LibraryChainIsTheOneTheDocsDraw) {
  const std::string path = std::string(VLM_SOURCE_DIR) + "/docs/query.md";
  const std::vector<uint8_t> bytes = ReadFileBytes(path.c_str());
  ASSERT_FALSE(bytes.empty()) << path;
  const std::string text(bytes.begin(), bytes.end());
  // The groups are the node's name number, the number in its label, and the format. The last one
  // is matched lazily, so it ends at the first colon followed by a space: P1["1 PNG: ... gives 1,
  // 1 and PNG.
  const std::regex node(R"(P(\d+)\["(\d+) ([^"]+?): )");
  std::vector<std::string> drawn;
  for (std::sregex_iterator it(text.begin(), text.end(), node), end; it != end; ++it) {
    EXPECT_EQ((*it)[1], (*it)[2]);
    // The size is read before the push, so the first node must be 1 and a gap, repeat or swap in
    // the drawing fails at its node.
    EXPECT_EQ(std::stoul((*it)[2]), drawn.size() + 1) << "the nodes are numbered in order";
    drawn.push_back((*it)[3]);
  }
  const ProbeChain chain = LibraryProbeChain();
  std::vector<std::string> table;
  for (size_t i = 0; i < chain.Count; ++i) table.push_back(chain.Places[i].Format);
  // Comparing the full lists also catches a place that is in the table but not drawn, which the
  // loop above cannot see.
  EXPECT_EQ(drawn, table);
}

namespace {

// Files of a known format, each with the name of its place in the chain:
// the fixtures by their extension, and the shared corpus (when present) by
// the format an independent reader (Pillow) gives in its truth table.
std::vector<std::pair<std::string, std::string>> FilesOfKnownFormat() {
  // The names on the right must match the chain's Format strings exactly, because the test looks
  // them up by text. Files with an extension not listed here are passed over, so a new format
  // needs a row to be covered.
  const struct {
    const char* extension;
    const char* format;
  } kFormatOfExtension[] = {
      {".png", "PNG"},
      {".bmp", "Windows and OS/2 bitmap"},
      {".jb2", "JBIG2"},
      {".jpg", "JPEG"},
      {".j2k", "JPEG 2000"},
      {".jp2", "JPEG 2000"},
      {".gif", "GIF"},
      {".tif", "TIFF"},
      {".cal", "CALS"},
      {".afp", "MO:DCA and IOCA"},
      {".ica", "MO:DCA and IOCA"},
      {".pcx", "PCX and DCX"},
      {".dcx", "PCX and DCX"},
      {".pbm", "PNM"},
      {".pgm", "PNM"},
      {".ppm", "PNM"},
      {".ico", "ICO"},
      {".wbmp", "WBMP"},
      {".tga", "TGA"},
  };
  const struct {
    const char* readerFormat;
    const char* format;
  } kFormatOfReaderFormat[] = {
      {"PNG", "PNG"},
      {"BMP", "Windows and OS/2 bitmap"},
      {"DIB", "Windows and OS/2 bitmap"},
      {"JPEG", "JPEG"},
      {"JPEG2000", "JPEG 2000"},
      {"GIF", "GIF"},
      {"TIFF", "TIFF"},
      {"PCX", "PCX and DCX"},
      {"DCX", "PCX and DCX"},
      {"PPM", "PNM"},
      {"ICO", "ICO"},
      {"TGA", "TGA"},
      {"PCD", "PhotoCD"},
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(VLM_FIXTURE_DIR))
    for (const auto& known : kFormatOfExtension)
      if (entry.path().extension() == known.extension) files.emplace_back(entry.path().string(), known.format);
  const std::string corpus = std::string(VLM_CORPUS_DIR) + "/realworld";
  // If the corpus is absent the stream fails to open, both getline calls fail, and the fixtures
  // alone are returned.
  std::ifstream truth(corpus + "/truth-realworld.csv");
  std::string line;
  std::getline(truth, line);  // file,ext,pil_format,...
  while (std::getline(truth, line)) {
    // The third column lies between the second and third commas. For "a.png,png,PNG,..." they are
    // at 5, 9 and 13, so the text taken starts at 10 and is 13 - 9 - 1 = 3 long.
    const size_t file = line.find(','), ext = line.find(',', file + 1), reader = line.find(',', ext + 1);
    if (reader == std::string::npos) continue;
    const std::string readerFormat = line.substr(ext + 1, reader - ext - 1);
    for (const auto& known : kFormatOfReaderFormat)
      if (readerFormat == known.readerFormat) files.emplace_back(corpus + "/" + line.substr(0, file), known.format);
  }
  return files;
}

}  // namespace

// A probe with a weak signature may accept data of another format, and is
// safe only after that format's own place: for every file of a known format,
// each place that identifies it when run alone is its format's place or
// stands after it.
TEST(Query, WeakSignaturesStandAfterTheFormatsTheyAccept) {
  const ProbeChain chain = LibraryProbeChain();
  auto placeOf = [&](const std::string& format) {
    for (size_t i = 0; i < chain.Count; ++i)
      if (format == chain.Places[i].Format) return i;
    // Count stands for "not in the chain", which the caller checks before using the index.
    return chain.Count;
  };
  const std::vector<std::pair<std::string, std::string>> files = FilesOfKnownFormat();
  // With no files the loop would pass without having tested anything.
  ASSERT_FALSE(files.empty());
  for (const auto& [path, format] : files) {
    const size_t own = placeOf(format);
    ASSERT_LT(own, chain.Count) << format;
    const std::vector<uint8_t> bytes = ReadFileBytes(path.c_str());
    ASSERT_FALSE(bytes.empty()) << path;
    // Stops before the format's own place: with own = 3, places 0, 1 and 2 must refuse the file,
    // while later ones may accept it because the chain would not reach them.
    for (size_t i = 0; i < own; ++i) {
      QueryFixture f(bytes);
      f.parm.QueryWanted = VLM_FOUND_TYPE;
      // Runs one probe alone on a fresh record and cursor, so neither the chain's order nor an
      // earlier probe's findings can hide what it accepts.
      const int result = GuardedProbe(&f.parm, InitProbeCursor(&f.parm), chain.Places[i].Probe);
      // A type bit counts even with result 0, because a probe that identifies and then fails also
      // ends the chain and would keep the right one from running.
      const bool accepted = result != 0 || (f.parm.QueryFound & VLM_FOUND_TYPE) != 0;
      EXPECT_FALSE(accepted) << chain.Places[i].Format << ", before " << format << ", takes " << path;
    }
  }
}

TEST(Query, SameAnswerTwiceAndNoAllocation) {
  AllocationWatch watch;
  QueryFixture f(std::vector<uint8_t>(4096, 0x11));
  // The query may look at the input but not consume it, so the four queue pointers are compared
  // with this copy after both calls.
  const VlmInputQueue before = f.parm.InputQueue;
  EXPECT_EQ(VelmoraQuery(&f.parm), 0);
  const int32_t first = f.parm.Status;
  EXPECT_EQ(VelmoraQuery(&f.parm), 0);
  EXPECT_EQ(f.parm.Status, first);
  EXPECT_EQ(0, memcmp(&before, &f.parm.InputQueue, sizeof before));
  EXPECT_EQ(watch.count(), 0);
}

TEST(Query, FindingsOfADecliningProbeAreNotReported) {
  // The first probe fills a field and sets its bit, then declines; the
  // second identifies the image without that field.
  static const auto fillThenDecline = [](ParmBlock* parm, ProbeCursor*) {
    parm->QueryFound |= VLM_FOUND_RAW_LAYOUT;
    return 0;
  };
  static const auto fillThenRunOut = [](ParmBlock* parm, ProbeCursor* c) {
    // Sets a found bit but not the type bit before running past the single byte of input.
    // Returning 1 does not make it an identification, so the chain goes on.
    parm->QueryFound |= VLM_FOUND_STREAM_LENGTH;
    SkipBytes(c, 100);
    return 1;
  };
  const std::vector<ProbeChainPlace> places = {
      {"decline", +fillThenDecline}, {"run out", +fillThenRunOut}, {"identify", Identify}};
  QueryFixture f({'A'});
  f.parm.QueryWanted = VLM_FOUND_TYPE;
  // fillThenDecline serves as container probe and as first place, so leftovers from either route
  // would show. The exact comparison below leaves room for Identify's two bits and nothing else.
  EXPECT_EQ(RunQuery(&f.parm, {nullptr, +fillThenDecline, Chain(places)}), 1);
  EXPECT_EQ(f.parm.QueryFound, static_cast<uint32_t>(VLM_FOUND_TYPE | VLM_FOUND_WIDTH));
}
