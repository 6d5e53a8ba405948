// Runs the real query on a file's bytes the way probe tests need it: with a
// chosen request, at a chosen wrap point, and swept over every wrap point and
// every prefix. Every run uses a queue buffer of exactly the data's size (the
// gap poisoned under AddressSanitizer), so a read outside the data is caught.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zuzu20.h"

struct QueryRequest {
  uint32_t wanted = 0;
  uint32_t queryFlags = 0;
  int32_t commentSize = 0;  // a buffer of this size is supplied when above 0
  uint32_t imageNumber = 0;
  uint32_t queryImageNumber = 0;
  uint8_t tiffByteOrder = 0;
  uint32_t tiffIfdOffset = 0;
  uint8_t inputFlags = VLM_INPUT_COMPLETE;
};

struct QueryOutcome {
  int32_t result = 0;
  ParmBlock parm;        // the record after the call (queue and comment pointers cleared)
  std::string comment;   // the comment buffer's text, when one was supplied
};

QueryOutcome RunQueryOn(const std::vector<uint8_t>& bytes, const QueryRequest& request = {},
                        size_t wrapAfter = 0);

// Reads a fixture below tests/fixtures.
std::vector<uint8_t> Fixture(const std::string& relativePath);

// gtest failures unless every wrap point gives exactly the outcome of the
// unwrapped file.
void ExpectSameAtEveryWrapPoint(const std::vector<uint8_t>& bytes, const QueryRequest& request = {});

// gtest failures unless every prefix (with and without a wrap in its middle)
// gives the whole file's outcome, a clean refusal (0 with Status -1009, not
// identified, or -1515, identified with its header cut short), or the whole
// file's answer with fewer of the wanted facts. Prefixes are run
// without InputComplete, since they are not the whole image.
void ExpectCleanAtEveryPrefix(const std::vector<uint8_t>& bytes, const QueryRequest& request = {});

// Both sweeps.
void ExpectCleanSweeps(const std::vector<uint8_t>& bytes, const QueryRequest& request = {});

// The type code as text, for messages: "JPEG", or "0" for an uncompressed bitmap.
std::string TypeCodeText(uint32_t code);

// "0x" and the value in upper-case hexadecimal, for messages.
std::string HexText(uint32_t value);

// The bytes of a text, for headers written as strings.
std::vector<uint8_t> TextBytes(const std::string& text);
