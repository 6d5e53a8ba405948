// Strings for JSON, for tab-separated lines and for terminals, from bytes of
// any kind.
#pragma once

#include <string>

namespace vlmquery {

// A JSON string literal of bytes. Valid UTF-8 goes out as it is (control
// characters, quote and backslash escaped); each byte that is not part of
// valid UTF-8 becomes \udcXX, XX its value, which a reader maps back to the
// byte (Python: .encode("utf-8", "surrogateescape")), so no name is lost.
std::string JsonString(const std::string& bytes);

// A field of a tab-separated line: backslash, tab, newline and carriage
// return written as \\, \t, \n and \r, so that every line is one record.
std::string TsvField(const std::string& bytes);

// Text that a terminal shows as it is: control characters (C0, DEL and the
// C1 range U+0080 to U+009F) and bytes that are not part of valid UTF-8 are
// written \ooo, their octal value, as file(1) does, so that a name holding
// an escape sequence or a carriage return cannot move the cursor, recolour
// the screen or hide the text before it. Other text, backslashes included,
// goes out as it is.
std::string TerminalText(const std::string& bytes);

}  // namespace vlmquery
