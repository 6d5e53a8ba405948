#include "tools/vlmquery/answer_fields.h"

#include <cstdio>

#include "tools/vlmquery/json_text.h"

namespace vlmquery {
namespace {

FieldValue Absent() { return {false, false, "", ""}; }
FieldValue Number(long long value) {
  const std::string digits = std::to_string(value);
  return {true, false, digits, digits};
}
// A bit mask or code: a number in JSON, hexadecimal in text.
FieldValue Mask(uint32_t value) {
  char hex[16];
  snprintf(hex, sizeof hex, "0x%x", value);
  return {true, false, hex, std::to_string(value)};
}
FieldValue Text(const std::string& text) { return {true, true, text, ""}; }
FieldValue Flag(bool value) { return {true, false, value ? "true" : "false", value ? "true" : "false"}; }

bool Queried(const QueryAnswer& a) { return a.readError.empty(); }
bool Found(const QueryAnswer& a, uint32_t bit) { return Queried(a) && (a.parm.QueryFound & bit) != 0; }

FieldValue IfFound(const QueryAnswer& a, uint32_t bit, long long value) {
  return Found(a, bit) ? Number(value) : Absent();
}

FieldValue FileField(const QueryAnswer& a) { return Text(a.name); }
FieldValue ResultField(const QueryAnswer& a) { return Queried(a) ? Number(a.result) : Absent(); }
FieldValue IdentifiedField(const QueryAnswer& a) { return Flag(a.identified); }
FieldValue TypeField(const QueryAnswer& a) {
  return Found(a, VLM_FOUND_TYPE) ? Text(TypeCharacters(a.parm.Head.biCompression)) : Absent();
}
FieldValue TypeCodeField(const QueryAnswer& a) {
  return Found(a, VLM_FOUND_TYPE) ? Mask(a.parm.Head.biCompression) : Absent();
}
FieldValue TypeNameField(const QueryAnswer& a) {
  const char* name = VlmTypeName(a.parm.Head.biCompression);
  return Found(a, VLM_FOUND_TYPE) && name != nullptr ? Text(name) : Absent();
}
FieldValue MimeTypeField(const QueryAnswer& a) {
  const char* mime = VlmTypeMimeType(a.parm.Head.biCompression);
  return Found(a, VLM_FOUND_TYPE) && mime != nullptr ? Text(mime) : Absent();
}
FieldValue WidthField(const QueryAnswer& a) { return IfFound(a, VLM_FOUND_WIDTH, a.parm.Head.biWidth); }
// The height's sign says the row order; the height itself is given positive.
FieldValue HeightField(const QueryAnswer& a) {
  const long long height = a.parm.Head.biHeight;
  return IfFound(a, VLM_FOUND_HEIGHT, height < 0 ? -height : height);
}
FieldValue OrientationField(const QueryAnswer& a) {
  const int32_t height = a.parm.Head.biHeight;
  if (!Found(a, VLM_FOUND_HEIGHT) || height == 0) return Absent();
  return Text(height < 0 ? "top-down" : "bottom-up");
}
FieldValue BitCountField(const QueryAnswer& a) { return IfFound(a, VLM_FOUND_BIT_COUNT, a.parm.Head.biBitCount); }
FieldValue ColorsField(const QueryAnswer& a) { return IfFound(a, VLM_FOUND_COLORS_USED, a.parm.Head.biClrUsed); }
FieldValue XResolutionField(const QueryAnswer& a) {
  return IfFound(a, VLM_FOUND_X_RESOLUTION, a.parm.Head.biXPelsPerMeter);
}
FieldValue YResolutionField(const QueryAnswer& a) {
  return IfFound(a, VLM_FOUND_Y_RESOLUTION, a.parm.Head.biYPelsPerMeter);
}
FieldValue ImageCountField(const QueryAnswer& a) { return IfFound(a, VLM_FOUND_IMAGE_COUNT, a.parm.ImageCount); }
FieldValue StatusField(const QueryAnswer& a) { return Queried(a) ? Number(a.parm.Status) : Absent(); }
FieldValue StatusTextField(const QueryAnswer& a) { return Queried(a) ? Text(StatusWords(a)) : Absent(); }
FieldValue FoundField(const QueryAnswer& a) { return Queried(a) ? Mask(a.parm.QueryFound) : Absent(); }
FieldValue BytesReadField(const QueryAnswer& a) {
  return Queried(a) ? Number(static_cast<long long>(a.bytesRead)) : Absent();
}
// Where the last-resort scan found the image inside other data; absent for
// an image that begins at the input's first byte.
FieldValue EmbeddedOffsetField(const QueryAnswer& a) {
  return IfFound(a, VLM_FOUND_EMBEDDED_OFFSET, a.parm.EmbeddedOffset);
}
FieldValue ErrorField(const QueryAnswer& a) { return Queried(a) ? Absent() : Text(a.readError); }

}  // namespace

const std::vector<AnswerField>& AnswerFields() {
  static const std::vector<AnswerField> fields = {
      {"file", FileField},
      {"result", ResultField},
      {"identified", IdentifiedField},
      {"type", TypeField},
      {"typeCode", TypeCodeField},
      {"typeName", TypeNameField},
      {"mimeType", MimeTypeField},
      {"width", WidthField},
      {"height", HeightField},
      {"orientation", OrientationField},
      {"bitCount", BitCountField},
      {"colors", ColorsField},
      {"xResolution", XResolutionField},
      {"yResolution", YResolutionField},
      {"imageCount", ImageCountField},
      {"status", StatusField},
      {"statusText", StatusTextField},
      {"found", FoundField},
      {"bytesRead", BytesReadField},
      {"embeddedOffset", EmbeddedOffsetField},
      {"error", ErrorField},
  };
  return fields;
}

std::string JsonOf(const FieldValue& value) {
  if (!value.present) return "null";
  return value.quoted ? JsonString(value.plain) : value.number;
}

const AnswerField* FindAnswerField(const std::string& name) {
  for (const AnswerField& field : AnswerFields())
    if (name == field.name) return &field;
  return nullptr;
}

std::string TypeCharacters(uint32_t code) {
  std::string text;
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(code >> (8 * i));
    printable = printable && c >= 0x20 && c < 0x7F;
    text += c;
  }
  if (!printable || text[0] == ' ') return std::to_string(code);
  while (text.back() == ' ') text.pop_back();
  return text;
}

std::string StatusWords(const QueryAnswer& answer) {
  if (answer.endsInsideHeader) return "truncated: the input ends inside its header";
  if (answer.stoppedAtLimit)
    return "truncated: the header runs past the first " + std::to_string(answer.bytesRead) +
           " bytes, the read limit (--max-read)";
  const int32_t status = answer.parm.Status;
  if (status == VLM_STATUS_NOT_IDENTIFIED && answer.bytesRead == 0) return "the input is empty";
  const char* words = VlmStatusText(status);
  return words != nullptr ? words : "status " + std::to_string(status);
}

}  // namespace vlmquery
