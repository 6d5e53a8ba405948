// Prints answers in the form the options chose: the text line for people,
// JSON Lines or one JSON array, tab-separated values, or a --format template.
// Every input gives one record in the JSON, tab-separated and template
// forms, an unreadable one a record with its error; the text line leaves
// those to the error on standard error. Each record is flushed as it is
// written, and with --print0 ends with a NUL byte instead of a newline.
#pragma once

#include <string>

#include "tools/vlmquery/answer_fields.h"
#include "tools/vlmquery/console.h"
#include "tools/vlmquery/format_template.h"
#include "tools/vlmquery/options.h"
#include "tools/vlmquery/queue_reader.h"

namespace vlmquery {

class AnswerWriter {
 public:
  AnswerWriter(const Options& options, Console* console);
  void Write(const QueryAnswer& answer);
  // Ends the output: closes the JSON array.
  void Finish();

 private:
  std::string TextLine(const QueryAnswer& answer) const;
  std::string JsonObject(const QueryAnswer& answer) const;
  std::string TsvLine(const QueryAnswer& answer) const;
  // Whether the JSON and tab-separated forms carry the field.
  bool Shows(const AnswerField& field) const;

  // The fields of the text line, looked up once.
  struct TextLineFields {
    const AnswerField *Type, *TypeName, *Width, *Height, *Orientation, *BitCount, *Colors, *Resolution, *ImageCount,
        *MimeType, *Found;
  };

  const Options& options_;
  Console* console_;
  std::string recordEnd_;  // newline, or NUL with --print0
  TextLineFields textLine_;
  FormatTemplate template_;
  size_t records_ = 0;
};

}  // namespace vlmquery
