// The formatter behind _VlmTracePrintf. It follows the system's wvsprintfA
// (the library imports nothing but KERNEL32 and msvcrt, so it cannot call
// that function in USER32): the conversions c, C, d, i, u, x, X, s, S and p,
// the flags '-', '#' and '0', a width, a precision, the size prefixes h, l and
// w (which choose between byte and wide characters and strings; integers are
// always 32 bits), and an output of at most 1023 characters and a NUL. There is no %n and no
// floating point, so a format can never write memory or read a double.
#pragma once

#include <cstdarg>
#include <cstdint>

constexpr uint32_t kFormattedTextMax = 1023;

// Writes at most kFormattedTextMax characters and a NUL into buffer (which
// holds at least kFormattedTextMax + 1 bytes); returns the characters written.
int FormatText(char* buffer, const char* format, va_list args);

// Writes the decimal digits of value, at least minimumDigits of them (zeros
// in front, at most 10), into out (room for 10); returns the count. No NUL.
uint32_t WriteDecimal(char* out, uint32_t value, uint32_t minimumDigits = 1);
