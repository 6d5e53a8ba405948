/*
 * Escapes arbitrary bytes for three kinds of reader. JsonString and TerminalText step through the
 * text by Utf8SequenceLength, where 0 means one bad byte to escape by itself. TsvField can go byte
 * by byte, because the characters it escapes are ASCII and never occur inside a longer UTF-8
 * sequence.
 */
#include "tools/vlmquery/json_text.h"

#include <cstdint>
#include <cstdio>

namespace vlmquery {
namespace {

// The length of the valid UTF-8 sequence at text[i], or 0. Overlong forms,
// surrogates and code points above U+10FFFF are not valid.
size_t Utf8SequenceLength(const std::string& text, size_t i) {
  const uint8_t lead = static_cast<uint8_t>(text[i]);
  if (lead < 0x80) return 1;
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0, a second byte below A0 would encode a point under U+0800, an overlong form; after
    // ED, one above 9F would encode a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // The same for four bytes: F0 below 90 would be under U+10000, and F4 above 8F past U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const uint8_t next = static_cast<uint8_t>(text[i + k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

void AppendEscape(unsigned value, std::string* out) {
  char escape[8];
  snprintf(escape, sizeof escape, "\\u%04x", value);
  *out += escape;
}

void AppendOctal(uint8_t value, std::string* out) {
  char escape[8];
  // Three digits every time, so a digit that follows stays separate: ESC and then "7" become
  // \0337.
  snprintf(escape, sizeof escape, "\\%03o", value);
  *out += escape;
}

}  // namespace

std::string JsonString(const std::string& bytes) {
  std::string out = "\"";
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t c = static_cast<uint8_t>(bytes[i]);
    const size_t length = Utf8SequenceLength(bytes, i);
    if (length == 0) {
      AppendEscape(0xDC00 + c, &out);
      ++i;
    } else if (length > 1) {
      out.append(bytes, i, length);
      i += length;
    } else {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20) {
        AppendEscape(c, &out);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
    }
  }
  return out + "\"";
}

std::string TsvField(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string TerminalText(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t c = static_cast<uint8_t>(bytes[i]);
    const size_t length = Utf8SequenceLength(bytes, i);
    // U+0080 to U+009F are C2 80 to C2 9F: terminals act on them as on ESC [.
    const bool control = length == 0 || (length == 1 && (c < 0x20 || c == 0x7F)) ||
                         (length == 2 && c == 0xC2 && static_cast<uint8_t>(bytes[i + 1]) < 0xA0);
    const size_t taken = length == 0 ? 1 : length;
    // A control character of two bytes is escaped whole: C2 9B becomes \302\233.
    for (size_t k = 0; k < taken; ++k) {
      if (control) {
        AppendOctal(static_cast<uint8_t>(bytes[i + k]), &out);
      } else {
        out += bytes[i + k];
      }
    }
    i += taken;
  }
  return out;
}

}  // namespace vlmquery
