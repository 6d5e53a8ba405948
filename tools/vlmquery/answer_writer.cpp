#include "tools/vlmquery/answer_writer.h"

#include <cstdio>

#include "tools/vlmquery/answer_fields.h"
#include "tools/vlmquery/json_text.h"

namespace vlmquery {
namespace {

bool Found(const QueryAnswer& answer, uint32_t bit) {
  return answer.readError.empty() && (answer.parm.QueryFound & bit) != 0;
}

std::string PlainOr(const FieldValue& value, const char* absent) { return value.present ? value.plain : absent; }

uint32_t PaletteEntries(const ParmBlock& parm) {
  return parm.Head.biClrUsed < VLM_COLOR_TABLE_ENTRIES ? parm.Head.biClrUsed : VLM_COLOR_TABLE_ENTRIES;
}

std::string RgbHex(const VlmRgbQuad& entry) {
  char hex[8];
  snprintf(hex, sizeof hex, "%02x%02x%02x", entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
  return hex;
}

// A line under the answer when the image was found inside other data, so
// that a JPEG in an archive or a tag is not read as a JPEG file.
std::string EmbeddedNote(const QueryAnswer& answer) {
  if (!Found(answer, VLM_FOUND_EMBEDDED_OFFSET)) return "";
  return "  JPEG inside other data at offset " + std::to_string(answer.parm.EmbeddedOffset) + "\n";
}

}  // namespace

AnswerWriter::AnswerWriter(const Options& options, Console* console)
    : options_(options),
      console_(console),
      textLine_{FindAnswerField("type"),        FindAnswerField("typeName"),    FindAnswerField("width"),
                FindAnswerField("height"),      FindAnswerField("orientation"), FindAnswerField("bitCount"),
                FindAnswerField("colors"),      FindAnswerField("xResolution"), FindAnswerField("yResolution"),
                FindAnswerField("imageCount"),  FindAnswerField("mimeType"),    FindAnswerField("found")} {
  if (options.form == OutputForm::kTemplate) {
    std::string unused;
    template_.Compile(options.formatTemplate, &unused);  // checked when the options were read
  }
  if (options.form == OutputForm::kTsv) {
    std::string header;
    for (const AnswerField& field : AnswerFields()) header += (header.empty() ? "" : "\t") + std::string(field.name);
    console_->Output(header + "\n");
  }
  if (options.form == OutputForm::kJsonArray) console_->Output("[");
}

// FILE: TYPE (name) WxH orientation bits=.. colors=.. res=XxY images=..
// mime=.. status=S (words) found=0x..; "?" for each fact not found.
std::string AnswerWriter::TextLine(const QueryAnswer& a) const {
  auto plain = [&](const AnswerField* field) { return PlainOr(field->value(a), "?"); };
  const TextLineFields& f = textLine_;
  std::string line = a.name + ": ";
  line += Found(a, VLM_FOUND_TYPE) ? plain(f.type) + " (" + plain(f.typeName) + ")" : "-";
  line += " " + plain(f.width) + "x" + plain(f.height) + " " + plain(f.orientation);
  line += " bits=" + plain(f.bitCount) + " colors=" + plain(f.colors);
  line += " res=" + plain(f.xResolution) + "x" + plain(f.yResolution);
  line += " images=" + plain(f.imageCount) + " mime=" + plain(f.mimeType);
  line += " status=" + std::to_string(a.parm.Status) + " (" + StatusWords(a) + ")";
  line += " found=" + plain(f.found) + "\n";
  line += EmbeddedNote(a);
  if (options_.comment && Found(a, VLM_FOUND_COMMENT)) line += "  comment: " + JsonString(a.comment) + "\n";
  if (options_.palette && Found(a, VLM_FOUND_COLOR_TABLE)) {
    for (uint32_t i = 0; i < PaletteEntries(a.parm); ++i)
      line += "  palette[" + std::to_string(i) + "]: " + RgbHex(a.parm.ColorTable[i]) + "\n";
  }
  return line;
}

std::string AnswerWriter::JsonObject(const QueryAnswer& a) const {
  std::string out = "{";
  for (const AnswerField& field : AnswerFields()) {
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(field.name) + "\":" + JsonOf(field.value(a));
  }
  if (options_.comment) out += ",\"comment\":" + (Found(a, VLM_FOUND_COMMENT) ? JsonString(a.comment) : "null");
  if (options_.palette) {
    out += ",\"palette\":";
    if (Found(a, VLM_FOUND_COLOR_TABLE)) {
      out += "[";
      for (uint32_t i = 0; i < PaletteEntries(a.parm); ++i)
        out += (i ? ",\"" : "\"") + RgbHex(a.parm.ColorTable[i]) + "\"";
      out += "]";
    } else {
      out += "null";
    }
  }
  return out + "}";
}

std::string AnswerWriter::TsvLine(const QueryAnswer& a) const {
  std::string line;
  for (const AnswerField& field : AnswerFields()) {
    if (&field != &AnswerFields().front()) line += "\t";
    line += TsvField(field.value(a).plain);
  }
  return line + "\n";
}

void AnswerWriter::Write(const QueryAnswer& answer) {
  const bool readable = answer.readError.empty();
  switch (options_.form) {
    case OutputForm::kText:
      if (readable) console_->Output(TextLine(answer));
      break;
    case OutputForm::kTemplate:
      if (readable) console_->Output(template_.Render(answer));
      break;
    case OutputForm::kJson:
      console_->Output(JsonObject(answer) + "\n");
      break;
    case OutputForm::kJsonArray:
      console_->Output((records_ == 0 ? "\n" : ",\n") + JsonObject(answer));
      break;
    case OutputForm::kTsv:
      console_->Output(TsvLine(answer));
      break;
  }
  ++records_;
}

void AnswerWriter::Finish() {
  if (options_.form == OutputForm::kJsonArray) console_->Output("\n]\n");
}

}  // namespace vlmquery
