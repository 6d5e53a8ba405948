// The trace sink and its formatted variant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/alloc_counter.h"
#include "support/trace.h"

namespace {
// Collects trace messages while it lives. The observer gets this object's address, and the
// destructor clears the observer instead of restoring an earlier one, so instances must not
// overlap.
struct TraceLog {
  TraceLog() { SetTraceObserver(&TraceLog::Record, this); }
  ~TraceLog() { SetTraceObserver(nullptr, nullptr); }
  static void Record(void* context, const char* message) {
    // Copies the text, so the log does not depend on the sender's buffer.
    static_cast<TraceLog*>(context)->messages.emplace_back(message);
  }
  std::vector<std::string> messages;
};
}  // namespace

TEST(Trace, SinkAcceptsNull) { VelmoraTrace(nullptr); }

TEST(Trace, PrintfFormatsLikeTheSystemFormatter) {
  TraceLog log;
  // 16-bit units ending in 0; the expected text shows 0xE9 coming out of %S as '?'.
  static const uint16_t wide[] = {'w', 'i', 'd', 0xE9, 0};
  _VlmTracePrintf("PELD:%s:peLoadLibrary:error %u", "vlxn2420.SSM", 3u);
  _VlmTracePrintf("%d|%x|%5s|%S", -12, 0xBEEFu, "ab", wide);
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[0], "PELD:vlxn2420.SSM:peLoadLibrary:error 3");
  EXPECT_EQ(log.messages[1], "-12|beef|   ab|wid?");
}

TEST(Trace, PrintfBufferIsFormatLengthPlus4096AndIsFreed) {
  TraceLog log;
  const std::string format(5000, 'f');
  AllocationWatch watch;
  _VlmTracePrintf(format.c_str());
  ASSERT_EQ(watch.sizes().size(), 1u);
  // 5000 format characters plus 4096.
  EXPECT_EQ(watch.sizes()[0], 9096u);
  ASSERT_EQ(log.messages.size(), 1u);
  // The system formatter stops at 1023 characters.
  EXPECT_EQ(log.messages[0], std::string(1023, 'f'));
}

TEST(Trace, PrintfWithoutMemoryTracesItsOwnMessage) {
  TraceLog log;
  AllocationWatch watch;
  // Makes the very first allocation fail, so the fixed message must arrive without the buffer.
  watch.FailAfter(0);
  _VlmTracePrintf("lost %d", 1);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0], "internal error:_VlmTracePrintf:memory allocation error");
}
