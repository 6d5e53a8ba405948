// Runs the real query on a file's bytes the way probe tests need it: with a
// chosen request, at a chosen wrap point, and swept over every wrap point and
// every prefix. Every run uses a queue buffer of exactly the data's size (the
// gap poisoned under AddressSanitizer), so a read outside the data is caught.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zuzu20.h"

// QueryFound sets the probe tests expect, spelled with the bits' names.
namespace found {
// Every field of Head, biSize to biClrImportant (0x7FF).
constexpr uint32_t kWholeHead = VLM_FOUND_SIZE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_PLANES |
                                VLM_FOUND_BIT_COUNT | VLM_FOUND_TYPE | VLM_FOUND_SIZE_IMAGE | VLM_FOUND_X_RESOLUTION |
                                VLM_FOUND_Y_RESOLUTION | VLM_FOUND_COLORS_USED | VLM_FOUND_COLORS_IMPORTANT;
// Head without biSize and the resolutions, with ImageCount (0x267E).
constexpr uint32_t kPlainHeader = VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_PLANES | VLM_FOUND_BIT_COUNT |
                                  VLM_FOUND_TYPE | VLM_FOUND_SIZE_IMAGE | VLM_FOUND_COLORS_USED |
                                  VLM_FOUND_COLORS_IMPORTANT | VLM_FOUND_IMAGE_COUNT;
// The plain header with StreamLength (0x2E7E).
constexpr uint32_t kPlainHeaderAndStream = kPlainHeader | VLM_FOUND_STREAM_LENGTH;
// A fixed depth and palette: biSize, planes, bit count, the code, both colour
// counts and ColorTable (0x8639).
constexpr uint32_t kFixedPalette = VLM_FOUND_SIZE | VLM_FOUND_PLANES | VLM_FOUND_BIT_COUNT | VLM_FOUND_TYPE |
                                   VLM_FOUND_COLORS_USED | VLM_FOUND_COLORS_IMPORTANT | VLM_FOUND_COLOR_TABLE;
}  // namespace found

// What a test asks of the query. Built as Wanting(bits) and changed field by
// field with the With... copies: Wanting(kDescribed).WithImage(2).
struct QueryRequest {
  uint32_t wanted = 0;
  uint32_t queryFlags = 0;
  int32_t commentSize = 0;  // a buffer of this size is supplied when above 0
  uint32_t imageNumber = 0;
  uint32_t queryImageNumber = 0;
  uint8_t tiffByteOrder = 0;
  uint32_t tiffIfdOffset = 0;
  uint8_t inputFlags = VLM_INPUT_COMPLETE;

  QueryRequest WithFlags(uint32_t flags) const { return With(&QueryRequest::queryFlags, flags); }
  QueryRequest WithComment(int32_t size) const { return With(&QueryRequest::commentSize, size); }
  QueryRequest WithImage(uint32_t number) const { return With(&QueryRequest::imageNumber, number); }
  QueryRequest WithQueryImage(uint32_t number) const { return With(&QueryRequest::queryImageNumber, number); }
  // The queue holds only the start of the image: running out asks for more.
  QueryRequest Partial() const { return With(&QueryRequest::inputFlags, uint8_t{0}); }

 private:
  template <typename T>
  QueryRequest With(T QueryRequest::*field, T value) const {
    QueryRequest copy = *this;
    copy.*field = value;
    return copy;
  }
};

// A request for the facts in `wanted`, with the whole image in the queue.
QueryRequest Wanting(uint32_t wanted);

struct QueryOutcome {
  int32_t result = 0;
  ParmBlock parm;       // the record after the call (queue and comment pointers cleared)
  std::string comment;  // the comment buffer's text, when one was supplied
};

QueryOutcome RunQueryOn(const std::vector<uint8_t>& bytes, const QueryRequest& request = {}, size_t wrapAfter = 0);

// Reads a fixture below tests/fixtures.
std::vector<uint8_t> Fixture(const std::string& relativePath);

// gtest failures unless every wrap point gives exactly the outcome of the
// unwrapped file.
void ExpectSameAtEveryWrapPoint(const std::vector<uint8_t>& bytes, const QueryRequest& request = {});

// gtest failures unless every prefix (with and without a wrap in its middle)
// gives the whole file's outcome, a clean refusal (0 with Status -1009, not
// identified, or -1515, identified with its header cut short), or the whole
// file's answer with fewer of the wanted facts. Prefixes are run without
// InputComplete, since they are not the whole image; run once more as a
// whole (damaged) image, none may answer -1515 or, unidentified, leave a
// found bit or a type code behind.
void ExpectCleanAtEveryPrefix(const std::vector<uint8_t>& bytes, const QueryRequest& request = {});

// Both sweeps.
void ExpectCleanSweeps(const std::vector<uint8_t>& bytes, const QueryRequest& request = {});

// One way data may fail the query (or just pass), and the answer expected.
struct OutcomeCase {
  std::string name;
  std::vector<uint8_t> bytes;
  int32_t status;    // while the queue may hold only the start of the image
  const char* code;  // the type code as TypeCodeText spells it; nullptr: not identified
  int32_t result = 0;
  // Status and result once the caller says the queue holds the whole image.
  // By default the same, except that running out (-1515) is then damage (-1008).
  static constexpr int32_t kAsPartial = INT32_MIN;
  int32_t completeStatus = kAsPartial;
  int32_t completeResult = kAsPartial;
};

// gtest failures unless each case, run with the request once without and once
// with InputComplete, gives its result and Status, leaves its type code (or,
// not identified, an empty QueryFound and no code), and gives the same answer
// at every wrap point.
void ExpectOutcomes(const std::vector<OutcomeCase>& cases, const QueryRequest& request);

// The type code as text, for messages: "JPEG", or "0" for an uncompressed bitmap.
std::string TypeCodeText(uint32_t code);

// "0x" and the value in upper-case hexadecimal, for messages.
std::string HexText(uint32_t value);

// The bytes of a text, for headers written as strings.
std::vector<uint8_t> TextBytes(const std::string& text);
