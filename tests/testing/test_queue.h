// A circular input queue for tests: lays bytes into a buffer so that the data
// wraps after a chosen number of bytes, and points a ParmBlock at it. The
// buffer is exactly as large as the layout needs, and under AddressSanitizer
// the gap between Rear and Front is poisoned, so any read outside the data is
// reported.
#pragma once

#include <cstdint>
#include <vector>

#include "zuzu20.h"

class TestQueue {
 public:
  // wrapAfter 0 (or >= the size) lays the bytes in one stretch; otherwise the
  // first wrapAfter bytes end at End and the rest start at Start.
  explicit TestQueue(const std::vector<uint8_t>& bytes, size_t wrapAfter = 0, size_t gap = 8);
  ~TestQueue();
  TestQueue(const TestQueue&) = delete;
  TestQueue& operator=(const TestQueue&) = delete;

  void AttachTo(ParmBlock* parm) const { parm->InputQueue = queue_; }
  const VlmInputQueue& queue() const { return queue_; }

 private:
  uint8_t* buffer_ = nullptr;
  size_t size_ = 0;
  uint8_t* gapStart_ = nullptr;
  size_t gapLength_ = 0;
  VlmInputQueue queue_{};
};

// A zero-filled ParmBlock.
ParmBlock ZeroParm();

// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const char* path);
