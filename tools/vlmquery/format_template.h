// --format: one line (or any text) per answer from a template such as
// "{file}\t{width}x{height}\n". {name} is a field of answer_fields.h ("?"
// when absent), \n \t \\ are escapes, {{ and }} stand for braces.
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
  std::string Render(const QueryAnswer& answer) const;

 private:
  struct Piece {
    std::string literal;
    const AnswerField* field;  // null: the piece is literal
  };
  std::vector<Piece> pieces_;
};

inline bool CheckTemplate(const std::string& text, std::string* error) {
  FormatTemplate compiled;
  return compiled.Compile(text, error);
}

}  // namespace vlmquery
