// Module and file names compare without regard to case, in ASCII only: the
// library's own rule for every name it matches, whatever the system's locale.
#pragma once

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the two NUL-terminated names differ at most in the case of ASCII letters.
inline bool SameNameIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
    if (*a == '\0') return true;
  }
}
