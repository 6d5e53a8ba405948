// The facts of one answer, named once for every output form: the JSON
// members, the tab-separated columns and the --format fields are these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vlmquery/queue_reader.h"

namespace vlmquery {

// One fact: its plain text, and for JSON either the same text as a string
// or a number (a mask is hexadecimal as text, decimal in JSON).
struct FieldValue {
  bool Present;
  bool Quoted;  // a string in JSON
  std::string Plain;
  std::string Number;  // the JSON value when not quoted
};

// The value as JSON: null, a number, true or false, or a string.
std::string JsonOf(const FieldValue& value);

// The comment and the palette are facts the query gives only when asked:
// the JSON and tab-separated forms carry them with --comment and --palette,
// and a --format template that names them asks for them.
enum class FieldShown { kAlways, kWithComment, kWithPalette };

struct AnswerField {
  const char* Name;
  FieldValue (*Value)(const QueryAnswer& answer);
  FieldShown Shown = FieldShown::kAlways;
};

// Every field, in the order of the JSON members and the columns.
const std::vector<AnswerField>& AnswerFields();
// The field of that name, or null.
const AnswerField* FindAnswerField(const std::string& name);

// The type code as people write it: its characters without trailing spaces
// ("PNG"), or its decimal value when they are not printable (the bitmap
// family's 0, 3, 4, 5, 6).
std::string TypeCharacters(uint32_t code);

// The readable name of a type code: the library's, or for a bitmap's own
// compression value the library does not name, one made from the value.
std::string TypeName(uint32_t code);

// Status in words, with what the reader knows beyond the query: whether the
// input ended inside its header or reading stopped at the read limit.
std::string StatusWords(const QueryAnswer& answer);

}  // namespace vlmquery
