#include "support/format_text.h"

#include <cstring>

namespace {

class Output {
 public:
  explicit Output(char* buffer) : buffer_(buffer) {}
  void Put(char c) {
    // Dropping the excess keeps length_ at or below kFormattedTextMax, which leaves the buffer's
    // last byte for the NUL that Finish writes.
    if (length_ < kFormattedTextMax) buffer_[length_++] = c;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  int Finish() {
    buffer_[length_] = '\0';
    return static_cast<int>(length_);
  }

 private:
  char* buffer_;
  uint32_t length_ = 0;
};

struct Spec {
  bool Left = false;
  bool Alternate = false;
  bool ZeroPad = false;
  int Width = 0;
  int Precision = -1;
  bool Wide = false;
};

// Pads a finished field of `length` characters to the width.
template <typename Emit>
void Field(Output& out, const Spec& spec, int length, Emit emit) {
  const int pad = spec.Width > length ? spec.Width - length : 0;
  if (!spec.Left) out.Repeat(' ', pad);
  emit();
  if (spec.Left) out.Repeat(' ', pad);
}

// Integers are 32 bits; only a pointer (%p) is wider, in a 64-bit build.
void Number(Output& out, Spec spec, uintptr_t magnitude, bool negative, unsigned base, bool upper, const char* prefix) {
  char digits[24];
  int count = 0;
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[count++] = symbols[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  const int precisionZeros = spec.Precision > count ? spec.Precision - count : 0;
  const int prefixLength = static_cast<int>(strlen(prefix)) + (negative ? 1 : 0);
  int zeros = precisionZeros;
  if (spec.ZeroPad && !spec.Left && spec.Precision < 0 && spec.Width > prefixLength + count)
    zeros = spec.Width - prefixLength - count;
  const int length = prefixLength + zeros + count;
  Field(out, spec, length, [&] {
    if (negative) out.Put('-');
    for (const char* p = prefix; *p; ++p) out.Put(*p);
    out.Repeat('0', zeros);
    while (count > 0) out.Put(digits[--count]);
  });
}

void Text(Output& out, Spec spec, const void* text) {
  if (text == nullptr) {
    text = "(null)";
    spec.Wide = false;
  }
  int length = 0;
  if (spec.Wide) {
    const uint16_t* w = static_cast<const uint16_t*>(text);
    while (w[length] != 0 && (spec.Precision < 0 || length < spec.Precision)) ++length;
    Field(out, spec, length, [&] {
      for (int i = 0; i < length; ++i) out.Put(w[i] < 0x80 ? static_cast<char>(w[i]) : '?');
    });
  } else {
    const char* s = static_cast<const char*>(text);
    while (s[length] != 0 && (spec.Precision < 0 || length < spec.Precision)) ++length;
    Field(out, spec, length, [&] {
      for (int i = 0; i < length; ++i) out.Put(s[i]);
    });
  }
}

}  // namespace

int FormatText(char* buffer, const char* format, va_list args) {
  Output out(buffer);
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    ++p;
    Spec spec;
    for (;; ++p) {
      if (*p == '-') spec.Left = true;
      else if (*p == '#') spec.Alternate = true;
      else if (*p == '0') spec.ZeroPad = true;
      else break;
    }
    while (*p >= '0' && *p <= '9') spec.Width = spec.Width * 10 + (*p++ - '0');
    if (*p == '.') {
      spec.Precision = 0;
      for (++p; *p >= '0' && *p <= '9'; ++p) spec.Precision = spec.Precision * 10 + (*p - '0');
    }
    bool shortSize = false;
    if (*p == 'h') shortSize = true, ++p;
    else if (*p == 'l' || *p == 'w') spec.Wide = true, ++p;
    switch (*p) {
      case 'c':
      case 'C': {
        // 'C', 'lc' and 'wc' take a wide character, 'c' and 'hc' a byte.
        const bool wide = !shortSize && ((*p == 'C') != spec.Wide);
        const uint32_t value = va_arg(args, uint32_t);
        const char c = wide && (value & 0xFFFF) >= 0x80 ? '?' : static_cast<char>(value);
        Field(out, spec, 1, [&] { out.Put(c); });
        break;
      }
      case 'd':
      case 'i': {
        const int32_t value = va_arg(args, int32_t);
        const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        Number(out, spec, magnitude, value < 0, 10, false, "");
        break;
      }
      case 'u': {
        Number(out, spec, va_arg(args, uint32_t), false, 10, false, "");
        break;
      }
      case 'x':
      case 'X': {
        const uint32_t value = va_arg(args, uint32_t);
        const bool upper = *p == 'X';
        Number(out, spec, value, false, 16, upper, spec.Alternate ? (upper ? "0X" : "0x") : "");
        break;
      }
      case 'p': {
        Spec pointer = spec;
        pointer.Precision = 2 * sizeof(void*);  // every digit of the address, as the system prints it
        Number(out, pointer, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16, true, "");
        break;
      }
      case 's':
      case 'S': {
        // 'S', 'ls' and 'ws' take a wide string, 's' and 'hs' a byte string.
        Spec text = spec;
        text.Wide = shortSize ? false : ((*p == 'S') != spec.Wide);
        Text(out, text, va_arg(args, const void*));
        break;
      }
      case '\0':
        --p;  // a lone '%' at the end prints nothing
        break;
      default:
        // Not a conversion: the character after '%' stands for itself.
        out.Put(*p);
        break;
    }
  }
  return out.Finish();
}

uint32_t WriteDecimal(char* out, uint32_t value, uint32_t minimumDigits) {
  // Ten digits hold the largest value, 4294967295, and also cap the zero padding: 7 with
  // minimumDigits 3 gives "007".
  char digits[10];
  uint32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < minimumDigits && count < sizeof digits) digits[count++] = '0';
  for (uint32_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}
