// Watches the library's heap layer for the lifetime of the object: counts
// allocation requests, remembers their sizes, and can refuse them.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "support/vlmos.h"

class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  // Requests after the first `allowed` ones fail (-1: none fails).
  void FailAfter(int allowed) { allowed_ = allowed; }
  int count() const { return count_; }
  const std::vector<uint32_t>& sizes() const { return sizes_; }

 private:
  static bool BeforeAllocate(void* context, uint32_t size);
  VlmosObserver observer_;
  std::atomic<int> count_{0};
  int allowed_ = -1;
  std::vector<uint32_t> sizes_;
};
