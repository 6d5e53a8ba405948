#include "tools/vlmquery/answer_writer.h"

#include <cstdio>

#include "tools/vlmquery/answer_fields.h"
#include "tools/vlmquery/json_text.h"

namespace vlmquery {
namespace {

bool Found(const QueryAnswer& answer, uint32_t bit) {
  return answer.ReadError.empty() && (answer.Parm.QueryFound & bit) != 0;
}

std::string PlainOr(const FieldValue& value, const char* absent) { return value.Present ? value.Plain : absent; }

// Caps the count at the table constant, since the loops that index ColorTable run up to this
// number.
uint32_t PaletteEntries(const ParmBlock& parm) {
  return parm.Head.biClrUsed < VLM_COLOR_TABLE_ENTRIES ? parm.Head.biClrUsed : VLM_COLOR_TABLE_ENTRIES;
}

std::string RgbHex(const VlmRgbQuad& entry) {
  // Six digits and the terminator. Red 255, green 128, blue 0 gives "ff8000".
  char hex[8];
  snprintf(hex, sizeof hex, "%02x%02x%02x", entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
  return hex;
}

// A line under the answer when the image was found inside other data, so
// that a JPEG in an archive or a tag is not read as a JPEG file.
std::string EmbeddedNote(const QueryAnswer& answer) {
  if (!Found(answer, VLM_FOUND_EMBEDDED_OFFSET)) return "";
  return "  JPEG inside other data at offset " + std::to_string(answer.Parm.EmbeddedOffset) + "\n";
}

}  // namespace

AnswerWriter::AnswerWriter(const Options& options, Console* console)
    : options_(options),
      console_(console),
      recordEnd_(options.Print0 ? std::string(1, '\0') : std::string("\n")),
      textLine_{FindAnswerField("type"),     FindAnswerField("typeName"),    FindAnswerField("width"),
                FindAnswerField("height"),   FindAnswerField("orientation"), FindAnswerField("bitCount"),
                FindAnswerField("colors"),   FindAnswerField("resolution"),  FindAnswerField("imageCount"),
                FindAnswerField("mimeType"), FindAnswerField("found")} {
  if (options.Form == OutputForm::kTemplate) {
    std::string unused;
    template_.Compile(options.FormatTemplate, &unused);  // checked when the options were read
  }
  if (options.Form == OutputForm::kTsv) {
    std::string header;
    for (const AnswerField& field : AnswerFields()) {
      if (Shows(field)) header += (header.empty() ? "" : "\t") + std::string(field.Name);
    }
    console_->Output(header + recordEnd_);
  }
  if (options.Form == OutputForm::kJsonArray) console_->Output("[");
}

bool AnswerWriter::Shows(const AnswerField& field) const {
  switch (field.Shown) {
    case FieldShown::kAlways: return true;
    case FieldShown::kWithComment: return options_.Comment;
    case FieldShown::kWithPalette: return options_.Palette;
  }
  return false;
}

// FILE: TYPE (name) WxH orientation bits=.. colors=.. res=XxY dpi images=..
// mime=.. status=S (words) found=0x..; "?" for each fact not found. The name
// is escaped for the terminal unless records end with NUL (--print0), whose
// reader takes names as bytes.
std::string AnswerWriter::TextLine(const QueryAnswer& a) const {
  auto plain = [&](const AnswerField* field) { return PlainOr(field->Value(a), "?"); };
  const TextLineFields& f = textLine_;
  std::string line = (options_.Print0 ? a.Name : TerminalText(a.Name)) + ": ";
  line += a.TypeFound ? plain(f.Type) + " (" + plain(f.TypeName) + ")" : "-";
  line += " " + plain(f.Width) + "x" + plain(f.Height) + " " + plain(f.Orientation);
  line += " bits=" + plain(f.BitCount) + " colors=" + plain(f.Colors) + " res=" + plain(f.Resolution);
  line += " images=" + plain(f.ImageCount) + " mime=" + plain(f.MimeType);
  line += " status=" + std::to_string(a.Parm.Status) + " (" + StatusWords(a) + ")";
  line += " found=" + plain(f.Found) + "\n";
  line += EmbeddedNote(a);
  if (options_.Comment && Found(a, VLM_FOUND_COMMENT)) line += "  comment: " + JsonString(a.Comment) + "\n";
  if (options_.Palette && Found(a, VLM_FOUND_COLOR_TABLE)) {
    for (uint32_t i = 0; i < PaletteEntries(a.Parm); ++i)
      line += "  palette[" + std::to_string(i) + "]: " + RgbHex(a.Parm.ColorTable[i]) + "\n";
  }
  // The record's last newline is its end: a NUL with --print0.
  line.back() = recordEnd_[0];
  return line;
}

std::string AnswerWriter::JsonObject(const QueryAnswer& a) const {
  std::string out = "{";
  for (const AnswerField& field : AnswerFields()) {
    if (!Shows(field)) continue;
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(field.Name) + "\":" + JsonOf(field.Value(a));
  }
  return out + "}";
}

std::string AnswerWriter::TsvLine(const QueryAnswer& a) const {
  std::string line;
  for (const AnswerField& field : AnswerFields()) {
    if (!Shows(field)) continue;
    if (&field != &AnswerFields().front()) line += "\t";
    line += TsvField(field.Value(a).Plain);
  }
  return line + recordEnd_;
}

void AnswerWriter::Write(const QueryAnswer& answer) {
  switch (options_.Form) {
    case OutputForm::kText:
      // An unreadable input has its error on standard error and no line.
      if (answer.ReadError.empty()) console_->Output(TextLine(answer));
      break;
    case OutputForm::kTemplate:
      console_->Output(template_.Render(answer, options_.Print0) + (options_.Print0 ? recordEnd_ : ""));
      break;
    case OutputForm::kJson: console_->Output(JsonObject(answer) + recordEnd_); break;
    case OutputForm::kJsonArray: console_->Output((records_ == 0 ? "\n" : ",\n") + JsonObject(answer)); break;
    case OutputForm::kTsv: console_->Output(TsvLine(answer)); break;
  }
  // Each record reaches a pipe as soon as it is made, so that a reader of a
  // list still being written sees the answers as they come.
  console_->Flush();
  ++records_;
}

void AnswerWriter::Finish() {
  if (options_.Form == OutputForm::kJsonArray) console_->Output("\n]\n");
}

}  // namespace vlmquery
