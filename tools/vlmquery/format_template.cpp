/*
 * Turns a template into a list of literal and field pieces, then renders that list for an answer.
 * Compile looks up the field names, so Render only fetches values and decides on escaping. Compile
 * has to succeed first: after a failure pieces_ may hold the part before the error.
 */
#include "tools/vlmquery/format_template.h"

#include <cstring>

#include "tools/vlmquery/json_text.h"

namespace vlmquery {

bool FormatTemplate::Compile(const std::string& text, std::string* error) {
  pieces_.clear();
  std::string literal;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The zero stands for the end of the text, so a final lone backslash matches no escape and
    // stays literal, as does one before any other character.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\\' && (next == 'n' || next == 't' || next == '\\')) {
      literal += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
      ++i;
    } else if ((c == '{' && next == '{') || (c == '}' && next == '}')) {
      // Doubled braces are tested before single ones, so "{{x}}" renders as "{x}" and is not
      // looked up as a field.
      literal += c;
      ++i;
    } else if (c == '{') {
      const size_t close = text.find('}', i);
      if (close == std::string::npos) {
        *error = "a '{' without its '}'";
        return false;
      }
      const std::string name = text.substr(i + 1, close - i - 1);
      const AnswerField* field = FindAnswerField(name);
      if (field == nullptr) {
        *error = "no field {" + name + "}; the fields are";
        for (const AnswerField& known : AnswerFields()) *error += std::string(" ") + known.Name;
        return false;
      }
      // The literal before a field is stored even when empty: "{file}{width}" becomes "", file,
      // "", width, "".
      pieces_.push_back({literal, nullptr});
      pieces_.push_back({"", field});
      literal.clear();
      i = close;
    } else if (c == '}') {
      *error = "a '}' without its '{' (write }} for a brace)";
      return false;
    } else {
      literal += c;
    }
  }
  pieces_.push_back({literal, nullptr});
  return true;
}

std::string FormatTemplate::Render(const QueryAnswer& answer, bool rawNames) const {
  std::string out;
  for (const Piece& piece : pieces_) {
    if (piece.Field == nullptr) {
      out += piece.Literal;
      continue;
    }
    const FieldValue value = piece.Field->Value(answer);
    if (!value.Present) {
      out += "?";
    } else if (!value.Quoted || (rawNames && strcmp(piece.Field->Name, "file") == 0)) {
      out += value.Plain;
    } else {
      out += TerminalText(value.Plain);
    }
  }
  return out;
}

bool FormatTemplate::Uses(const char* name) const {
  for (const Piece& piece : pieces_)
    if (piece.Field != nullptr && strcmp(piece.Field->Name, name) == 0) return true;
  return false;
}

}  // namespace vlmquery
