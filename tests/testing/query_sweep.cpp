#include "testing/query_sweep.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/test_queue.h"

QueryOutcome RunQueryOn(const std::vector<uint8_t>& bytes, const QueryRequest& request, size_t wrapAfter) {
  QueryOutcome outcome;
  ParmBlock& parm = outcome.parm;
  // Zeroing covers padding as well as fields; SameOutcome compares whole records with memcmp and
  // needs both to start equal.
  memset(&parm, 0, sizeof parm);
  TestQueue queue(bytes, wrapAfter);
  queue.AttachTo(&parm);
  // The filler is non-zero, so a NUL found after the call was written by the query. A size of 0 or
  // below gives an empty vector, and parm.Comment stays null.
  std::vector<char> comment(request.commentSize > 0 ? request.commentSize : 0, '\x7F');
  parm.QueryWanted = request.wanted;
  parm.QueryFlags = request.queryFlags;
  parm.ImageNumber = request.imageNumber;
  parm.QueryImageNumber = request.queryImageNumber;
  parm.TiffByteOrder = request.tiffByteOrder;
  parm.TiffIfdOffset = request.tiffIfdOffset;
  parm.InputFlags = request.inputFlags;
  if (request.commentSize > 0) {
    parm.Comment = comment.data();
    parm.CommentSize = request.commentSize;
  }
  outcome.result = VelmoraQuery(&parm);
  if (request.commentSize > 0) {
    // The search stops at the buffer's end; without a terminator the whole buffer is kept as the
    // comment's text.
    const auto end = std::find(comment.begin(), comment.end(), '\0');
    EXPECT_NE(end, comment.end()) << "comment not NUL-terminated within CommentSize";
    outcome.comment.assign(comment.begin(), end);
  }
  // These pointers differ from run to run and dangle once queue and comment are destroyed at
  // return. Left in place, they would make equal answers compare as different.
  memset(&parm.InputQueue, 0, sizeof parm.InputQueue);
  parm.Comment = nullptr;
  return outcome;
}

QueryRequest Wanting(uint32_t wanted) {
  QueryRequest request;
  request.wanted = wanted;
  return request;
}

std::vector<uint8_t> Fixture(const std::string& relativePath) {
  const std::string path = std::string(VLM_FIXTURE_DIR) + "/" + relativePath;
  std::vector<uint8_t> bytes = ReadFileBytes(path.c_str());
  // EXPECT, because gtest's ASSERT macros only work in functions returning void; the caller goes
  // on with an empty vector.
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << path;
  return bytes;
}

namespace {

bool SameOutcome(const QueryOutcome& a, const QueryOutcome& b) {
  return a.result == b.result && memcmp(&a.parm, &b.parm, sizeof a.parm) == 0 && a.comment == b.comment;
}

std::string Describe(const QueryOutcome& o) {
  return "result " + std::to_string(o.result) + ", Status " + std::to_string(o.parm.Status) + ", code " +
         TypeCodeText(o.parm.Head.biCompression) + ", found 0x" +
         [&] {
           char hex[16];
           snprintf(hex, sizeof hex, "%x", o.parm.QueryFound);
           return std::string(hex);
         }() +
         ", " + std::to_string(o.parm.Head.biWidth) + "x" + std::to_string(o.parm.Head.biHeight);
}

bool CleanRefusal(const QueryOutcome& o) {
  return o.result == 0 && (o.parm.Status == VLM_STATUS_NOT_IDENTIFIED || o.parm.Status == VLM_STATUS_TRUNCATED);
}

// The answer for data the caller says is a whole image: never "retry with
// more data", and nothing identified leaves nothing behind.
bool ActionableAnswer(const QueryOutcome& o) {
  // Tested first, so a truncated status fails even when the type was found.
  if (o.parm.Status == VLM_STATUS_TRUNCATED) return false;
  if (o.result == 1 || (o.parm.QueryFound & VLM_FOUND_TYPE)) return true;
  // A type code of 0 also stands for an uncompressed bitmap, so QueryFound must be empty too
  // before this counts as nothing identified.
  return o.result == 0 && o.parm.Status == VLM_STATUS_NOT_IDENTIFIED && o.parm.QueryFound == 0 &&
         o.parm.Head.biCompression == 0;
}

// The same answer with some wanted facts out of reach (an image count that a
// directory walk could not finish): the whole file's status, a subset of its facts.
bool FewerFacts(const QueryOutcome& cut, const QueryOutcome& whole) {
  // The mask keeps bits that only the cut run found: 0x6 against 0xE leaves 0 and passes, 0x16
  // against 0xE leaves 0x10 and fails.
  return cut.result == 0 && cut.parm.Status == whole.parm.Status &&
         cut.parm.Head.biCompression == whole.parm.Head.biCompression &&
         (cut.parm.QueryFound & ~whole.parm.QueryFound) == 0 && (cut.parm.QueryFound & VLM_FOUND_TYPE) != 0;
}

}  // namespace

void ExpectSameAtEveryWrapPoint(const std::vector<uint8_t>& bytes, const QueryRequest& request) {
  const QueryOutcome whole = RunQueryOn(bytes, request);
  // The last wrap equals the size: all the data then ends at End, with nothing at Start. Empty
  // input runs no iteration.
  for (size_t wrap = 1; wrap <= bytes.size(); ++wrap) {
    const QueryOutcome wrapped = RunQueryOn(bytes, request, wrap);
    if (!SameOutcome(whole, wrapped)) {
      ADD_FAILURE() << "wrap after byte " << wrap << ": " << Describe(wrapped) << "; whole file: " << Describe(whole);
      return;
    }
  }
}

void ExpectCleanAtEveryPrefix(const std::vector<uint8_t>& bytes, const QueryRequest& given) {
  // A prefix is not the whole image, so the queue must not claim to be complete.
  QueryRequest request = given;
  // ~ works on a promoted int; the cast brings the mask back to the width of the flags.
  request.inputFlags &= static_cast<uint8_t>(~VLM_INPUT_COMPLETE);
  QueryRequest asWhole = given;
  asWhole.inputFlags |= VLM_INPUT_COMPLETE;
  const QueryOutcome whole = RunQueryOn(bytes, request);
  for (size_t length = 0; length < bytes.size(); ++length) {
    const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + length);
    // For length 7 the wraps are 0 and 3. For lengths 0 and 1 both are 0, which repeats the
    // unwrapped run.
    for (size_t wrap : {size_t{0}, length / 2}) {
      const QueryOutcome cut = RunQueryOn(prefix, request, wrap);
      if (!SameOutcome(whole, cut) && !CleanRefusal(cut) && !FewerFacts(cut, whole)) {
        ADD_FAILURE() << "prefix of " << length << " bytes (wrap " << wrap << "): " << Describe(cut)
                      << "; whole file: " << Describe(whole);
        return;
      }
    }
    // The same prefix given as a whole (damaged) file.
    const QueryOutcome damaged = RunQueryOn(prefix, asWhole);
    if (!ActionableAnswer(damaged)) {
      ADD_FAILURE() << "prefix of " << length << " bytes given as the whole image: " << Describe(damaged);
      return;
    }
  }
  // The loop ends one byte short of the full size, so the undamaged image gets its check as a
  // complete one here.
  const QueryOutcome complete = RunQueryOn(bytes, asWhole);
  if (!ActionableAnswer(complete)) ADD_FAILURE() << "the whole image: " << Describe(complete);
}

void ExpectCleanSweeps(const std::vector<uint8_t>& bytes, const QueryRequest& request) {
  ExpectSameAtEveryWrapPoint(bytes, request);
  ExpectCleanAtEveryPrefix(bytes, request);
}

void ExpectOutcomes(const std::vector<OutcomeCase>& cases, const QueryRequest& given) {
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool complete : {false, true}) {
      SCOPED_TRACE(complete ? "with InputComplete" : "without InputComplete");
      QueryRequest request = given;
      // Replaces the flags of the given request, so both passes run whatever the caller set there.
      request.inputFlags = complete ? VLM_INPUT_COMPLETE : 0;
      int32_t status = c.status;
      int32_t result = c.result;
      if (complete) {
        // The default change from truncated to invalid header comes first, so that an explicit
        // completeStatus can override it. kAsPartial marks a value that was not overridden.
        if (status == VLM_STATUS_TRUNCATED) status = VLM_STATUS_INVALID_HEADER;
        if (c.completeStatus != OutcomeCase::kAsPartial) status = c.completeStatus;
        if (c.completeResult != OutcomeCase::kAsPartial) result = c.completeResult;
      }
      const QueryOutcome o = RunQueryOn(c.bytes, request);
      EXPECT_EQ(o.result, result) << Describe(o);
      EXPECT_EQ(o.parm.Status, status) << Describe(o);
      if (c.code != nullptr) {
        // The found bit is checked apart from the text, since a code of 0 reads as "0" whether or
        // not a type was identified.
        EXPECT_NE(o.parm.QueryFound & VLM_FOUND_TYPE, 0u) << Describe(o);
        EXPECT_EQ(TypeCodeText(o.parm.Head.biCompression), c.code);
      } else {
        EXPECT_EQ(o.parm.QueryFound, 0u) << Describe(o);
        EXPECT_EQ(o.parm.Head.biCompression, 0u) << "a type code left behind: " << Describe(o);
      }
      ExpectSameAtEveryWrapPoint(c.bytes, request);
    }
  }
}

std::string TypeCodeText(uint32_t code) {
  if (code == 0) return "0";
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(code >> (8 * i));
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

std::string HexText(uint32_t value) {
  // The longest text, "0xFFFFFFFF", takes 11 bytes with its NUL.
  char text[16];
  snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Copies by length, so embedded NULs are kept and no terminator is added.
std::vector<uint8_t> TextBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
