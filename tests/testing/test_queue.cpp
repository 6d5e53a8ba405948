/*
 * Lays test data into one malloc'd block, in one stretch or split around a gap, and sets the
 * queue's pointers to match. The TestQueue owns the block, so a record filled by AttachTo is
 * usable only while that object lives.
 */
#include "testing/test_queue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

TestQueue::TestQueue(const std::vector<uint8_t>& bytes, size_t wrapAfter, size_t gap) {
  const size_t n = bytes.size();
  // A wrapAfter equal to n still takes the split layout, with an empty second stretch.
  const bool wraps = wrapAfter > 0 && wrapAfter <= n && !(wrapAfter == n && n == 0);
  if (!wraps) {
    // malloc(0) may return null, so empty data gets one byte, with Front equal to Rear.
    size_ = n == 0 ? 1 : n;
    buffer_ = static_cast<uint8_t*>(malloc(size_));
    if (n != 0) memcpy(buffer_, bytes.data(), n);
    queue_ = {buffer_, buffer_, buffer_ + n, buffer_ + n};
    return;
  }
  // [second stretch: n - wrapAfter][gap][first stretch: wrapAfter]
  if (gap == 0) gap = 1;
  // With 10 bytes, wrapAfter 4 and gap 8, Rear is at offset 6, Front at 14 and End at 18.
  const size_t second = n - wrapAfter;
  size_ = n + gap;
  buffer_ = static_cast<uint8_t*>(malloc(size_));
  memcpy(buffer_, bytes.data() + wrapAfter, second);
  memcpy(buffer_ + second + gap, bytes.data(), wrapAfter);
  gapStart_ = buffer_ + second;
  gapLength_ = gap;
  memset(gapStart_, 0xEE, gapLength_);
  POISON(gapStart_, gapLength_);
  queue_ = {buffer_, buffer_ + second + gap, buffer_ + second, buffer_ + size_};
}

TestQueue::~TestQueue() {
  // Poison must be lifted before the block returns to the allocator.
  if (gapStart_ != nullptr) UNPOISON(gapStart_, gapLength_);
  free(buffer_);
}

ParmBlock ZeroParm() {
  ParmBlock parm;
  memset(&parm, 0, sizeof parm);
  return parm;
}

std::vector<uint8_t> ReadFileBytes(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return bytes;
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  fclose(file);
  return bytes;
}
