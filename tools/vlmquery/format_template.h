// --format: one line (or any text) per answer from a template such as
// "{file}\t{width}x{height}\n". {name} is a field of answer_fields.h ("?"
// when absent), \n \t \\ are escapes, {{ and }} stand for braces. Text
// values are escaped for the terminal (json_text.h), names too unless
// records end with NUL.
#pragma once

#include <string>
#include <vector>

#include "tools/vlmquery/answer_fields.h"

namespace vlmquery {

class FormatTemplate {
 public:
  // False with the reason when the template names an unknown field or
  // leaves a brace open.
  bool Compile(const std::string& text, std::string* error);
  // rawNames: {file} as its bytes, for a reader of NUL-ended records.
  std::string Render(const QueryAnswer& answer, bool rawNames) const;
  // Whether the template names the field.
  bool Uses(const char* name) const;

 private:
  struct Piece {
    std::string Literal;
    const AnswerField* Field;  // null: the piece is literal
  };
  std::vector<Piece> pieces_;
};

}  // namespace vlmquery
