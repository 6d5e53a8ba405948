// The trace formatter. On the win32 build every case is also checked against
// the system's own wsprintfA, whose behaviour the formatter reproduces.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "support/format_text.h"

namespace {

std::string Ours(const char* format, ...) {
  char buffer[kFormattedTextMax + 1];
  va_list args;
  va_start(args, format);
  FormatText(buffer, format, args);
  va_end(args);
  return buffer;
}

template <typename... Args>
void Expect(const char* expected, const char* format, Args... args) {
  EXPECT_EQ(Ours(format, args...), expected) << format;
#if defined(_WIN32)
  char system[1100];
  wsprintfA(system, format, args...);
  EXPECT_EQ(Ours(format, args...), system) << format << " (system formatter)";
#endif
}

const uint16_t kWide[] = {'w', 'i', 'd', 'e', 0};

}  // namespace

TEST(FormatText, ConversionsFlagsWidthsAndPrecisions) {
  Expect("PELD:vlxn2420.SSM:peLoadLibrary:error 3", "PELD:%s:peLoadLibrary:error %u", "vlxn2420.SSM", 3u);
  Expect("-12|+7|4294967295", "%d|+%i|%u", -12, 7, 0xFFFFFFFFu);
  Expect("-2147483648", "%d", static_cast<int32_t>(0x80000000u));
  Expect("beef|BEEF|0xbeef|0XBEEF", "%x|%X|%#x|%#X", 0xBEEFu, 0xBEEFu, 0xBEEFu, 0xBEEFu);
  Expect("   ab|ab   |  -42|-0042|-42  ", "%5s|%-5s|%5d|%05d|%-5d", "ab", "ab", -42, -42, -42);
  Expect("005|00ff|abc", "%.3d|%.4x|%.3s", 5, 0xFFu, "abcdef");
  // 'h' only narrows characters and strings; integers stay 32 bits.
  Expect("65535|131071|abcdffff", "%hd|%hu|%hx", 0xFFFF, 0x1FFFFu, 0xABCDFFFFu);
  Expect("q|W|wide|wide|narrow", "%c|%C|%S|%ls|%hs", 'q', static_cast<uint32_t>('W'), kWide, kWide, "narrow");
  Expect(sizeof(void*) == 4 ? "0000BEEF" : "000000000000BEEF", "%p", reinterpret_cast<void*>(0xBEEF));
#if UINTPTR_MAX > 0xFFFFFFFFu
  // An address above 4 GB keeps its high digits.
  Expect("123456789ABCDEF0", "%p", reinterpret_cast<void*>(uintptr_t{0x123456789ABCDEF0}));
#endif
  Expect("100%", "100%%");
}

TEST(FormatText, NoConversionWritesMemoryAndOutputStopsAt1023Characters) {
  // %n is not a conversion here: it prints "n" and writes nothing.
  EXPECT_EQ(Ours("a%nb"), "anb");
  EXPECT_EQ(Ours("%s", static_cast<const char*>(nullptr)), "(null)");
  const std::string longText(2000, 'x');
  EXPECT_EQ(Ours("%s", longText.c_str()), std::string(kFormattedTextMax, 'x'));
  EXPECT_EQ(Ours("%2000d", 1).size(), kFormattedTextMax);
}
