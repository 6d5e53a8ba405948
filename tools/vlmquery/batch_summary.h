// What a batch came to: inputs identified, per type, and those that failed,
// per reason; and the progress line while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/vlmquery/console.h"
#include "tools/vlmquery/queue_reader.h"

namespace vlmquery {

class BatchSummary {
 public:
  void Count(const QueryAnswer& answer);
  size_t Inputs() const { return identified_ + failed_; }
  size_t Failed() const { return failed_; }
  bool AllIdentified() const { return failed_ == 0; }
  bool AnyUnreadable() const { return unreadable_ != 0; }
  // The summary's lines, most common type and reason first.
  std::vector<std::string> Lines() const;

 private:
  size_t identified_ = 0;
  size_t failed_ = 0;
  size_t unreadable_ = 0;  // of the failed: could not be read at all
  std::map<uint32_t, size_t> perType_;
  std::map<std::string, size_t> perReason_;
};

// A line such as "vlmquery: 1200 files, 3 failed: photos/2019/a.jpg" on
// standard error, rewritten at most ten times per second. Unless forced, it
// shows only once the batch has run for a second, so short batches never
// show it.
class ProgressLine {
 public:
  ProgressLine(Console* console, bool enabled, bool forced);
  void Update(const BatchSummary& summary, const std::string& name);
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  Console* console_;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point nextUpdate_;
};

}  // namespace vlmquery
