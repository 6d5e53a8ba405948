// End-of-test checks that the library is left as it was found: the live
// blocks of its heap layer, and the registry's counts against the holds that
// refer to each instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "support/vlmos.h"

// Counts the library's heap blocks (vlmos) handed out and not yet given back
// while it lives, through the heap layer's observer (one observer at a time).
// Blocks from before it are not counted: one of those freed meanwhile counts -1.
class LiveBlockCount {
 public:
  LiveBlockCount();
  ~LiveBlockCount();
  LiveBlockCount(const LiveBlockCount&) = delete;
  LiveBlockCount& operator=(const LiveBlockCount&) = delete;
  int32_t live() const { return live_.load(); }

 private:
  static void Changed(void* context, int32_t change);
  VlmosObserver observer_;
  std::atomic<int32_t> live_{0};
};

// Call with no other thread in the library. Holds every thread record's holds
// against the instances in ModuleTable and returns one line per fault, empty
// when there is none: a hold record with no holds left, a hold on an instance
// that is not in ModuleTable, Users other than the number of hold records on
// the instance, Calls or Sequences above 0 (a
// call or an operation never ended), or more than one user on an instance of
// a group other than SharedOpcode's (a busy copy taken over).
std::string AuditRegistry();
