#include "tools/vlmquery/answer_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/vlmquery/json_text.h"

namespace vlmquery {
namespace {

// The plain text is empty too, so code that prints it without testing present gets an empty
// string.
FieldValue Absent() { return {false, false, "", ""}; }
FieldValue Number(long long value) {
  const std::string digits = std::to_string(value);
  return {true, false, digits, digits};
}
// A bit mask or code: a number in JSON, hexadecimal in text.
FieldValue Mask(uint32_t value) {
  // Room for "0x", eight digits and the terminator. A value of 18 becomes "0x12" as text and 18 in
  // JSON.
  char hex[16];
  snprintf(hex, sizeof hex, "0x%x", value);
  return {true, false, hex, std::to_string(value)};
}
// number stays empty because JsonOf takes plain when quoted is set.
FieldValue Text(const std::string& text) { return {true, true, text, ""}; }
FieldValue Flag(bool value) { return {true, false, value ? "true" : "false", value ? "true" : "false"}; }

bool Queried(const QueryAnswer& a) { return a.ReadError.empty(); }
bool Found(const QueryAnswer& a, uint32_t bit) { return Queried(a) && (a.Parm.QueryFound & bit) != 0; }

// The caller reads value out of parm before the bit is tested, so a fact that was not found is
// still read and then dropped.
FieldValue IfFound(const QueryAnswer& a, uint32_t bit, long long value) {
  return Found(a, bit) ? Number(value) : Absent();
}

FieldValue FileField(const QueryAnswer& a) { return Text(a.Name); }
FieldValue ResultField(const QueryAnswer& a) { return Queried(a) ? Number(a.Result) : Absent(); }
FieldValue IdentifiedField(const QueryAnswer& a) { return Flag(a.Identified); }
bool TypeKnown(const QueryAnswer& a) { return Queried(a) && a.TypeFound; }
FieldValue TypeField(const QueryAnswer& a) {
  return TypeKnown(a) ? Text(TypeCharacters(a.Parm.Head.biCompression)) : Absent();
}
FieldValue TypeCodeField(const QueryAnswer& a) { return TypeKnown(a) ? Mask(a.Parm.Head.biCompression) : Absent(); }
FieldValue TypeNameField(const QueryAnswer& a) {
  return TypeKnown(a) ? Text(TypeName(a.Parm.Head.biCompression)) : Absent();
}
FieldValue MimeTypeField(const QueryAnswer& a) {
  return TypeKnown(a) && a.MimeType != nullptr ? Text(a.MimeType) : Absent();
}
// Sizes are positive: a 0 that a failed query leaves behind is no size.
FieldValue SizeField(const QueryAnswer& a, uint32_t bit, long long size) {
  return size != 0 ? IfFound(a, bit, size) : Absent();
}
FieldValue WidthField(const QueryAnswer& a) { return SizeField(a, VLM_FOUND_WIDTH, a.Parm.Head.biWidth); }
// The height's sign says the row order; the height itself is given positive.
FieldValue HeightField(const QueryAnswer& a) {
  const long long height = a.Parm.Head.biHeight;
  return SizeField(a, VLM_FOUND_HEIGHT, height < 0 ? -height : height);
}
FieldValue OrientationField(const QueryAnswer& a) {
  return Queried(a) && !a.RowOrder.empty() ? Text(a.RowOrder) : Absent();
}
FieldValue BitCountField(const QueryAnswer& a) { return IfFound(a, VLM_FOUND_BIT_COUNT, a.Parm.Head.biBitCount); }
FieldValue ColorsField(const QueryAnswer& a) { return IfFound(a, VLM_FOUND_COLORS_USED, a.Parm.Head.biClrUsed); }
FieldValue XResolutionField(const QueryAnswer& a) {
  return IfFound(a, VLM_FOUND_X_RESOLUTION, a.Parm.Head.biXPelsPerMeter);
}
FieldValue YResolutionField(const QueryAnswer& a) {
  return IfFound(a, VLM_FOUND_Y_RESOLUTION, a.Parm.Head.biYPelsPerMeter);
}
// Pixels per metre as dots per inch, to the nearest whole dot: the query
// keeps whole pixels per metre, so a file's 300 dpi comes back as 299.9994.
std::string DotsPerInch(const QueryAnswer& a, uint32_t bit, int32_t pixelsPerMetre) {
  if (!Found(a, bit) || pixelsPerMetre <= 0) return "?";
  const long dpi = std::lround(pixelsPerMetre * 0.0254);
  return std::to_string(dpi < 1 ? 1 : dpi);
}
FieldValue ResolutionField(const QueryAnswer& a) {
  const std::string x = DotsPerInch(a, VLM_FOUND_X_RESOLUTION, a.Parm.Head.biXPelsPerMeter);
  const std::string y = DotsPerInch(a, VLM_FOUND_Y_RESOLUTION, a.Parm.Head.biYPelsPerMeter);
  if (x == "?" && y == "?") return Absent();
  return Text(x + "x" + y + " dpi");
}
FieldValue ImageCountField(const QueryAnswer& a) { return IfFound(a, VLM_FOUND_IMAGE_COUNT, a.Parm.ImageCount); }
FieldValue StatusField(const QueryAnswer& a) { return Queried(a) ? Number(a.Parm.Status) : Absent(); }
FieldValue StatusTextField(const QueryAnswer& a) { return Queried(a) ? Text(StatusWords(a)) : Absent(); }
FieldValue FoundField(const QueryAnswer& a) { return Queried(a) ? Mask(a.Parm.QueryFound) : Absent(); }
FieldValue BytesReadField(const QueryAnswer& a) {
  return Queried(a) ? Number(static_cast<long long>(a.BytesRead)) : Absent();
}
// Where the last-resort scan found the image inside other data; absent for
// an image that begins at the input's first byte.
FieldValue EmbeddedOffsetField(const QueryAnswer& a) {
  return IfFound(a, VLM_FOUND_EMBEDDED_OFFSET, a.Parm.EmbeddedOffset);
}
FieldValue ErrorField(const QueryAnswer& a) { return Queried(a) ? Absent() : Text(a.ReadError); }
FieldValue CommentField(const QueryAnswer& a) { return Found(a, VLM_FOUND_COMMENT) ? Text(a.Comment) : Absent(); }
// Entries as rrggbb: in JSON an array of strings, as text joined by commas.
FieldValue PaletteField(const QueryAnswer& a) {
  if (!Found(a, VLM_FOUND_COLOR_TABLE)) return Absent();
  const uint32_t entries = std::min<uint32_t>(a.Parm.Head.biClrUsed, VLM_COLOR_TABLE_ENTRIES);
  std::string plain, json = "[";
  for (uint32_t i = 0; i < entries; ++i) {
    const VlmRgbQuad& entry = a.Parm.ColorTable[i];
    char hex[8];
    snprintf(hex, sizeof hex, "%02x%02x%02x", entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
    plain += (i ? "," : "") + std::string(hex);
    json += (i ? ",\"" : "\"") + std::string(hex) + "\"";
  }
  return {true, false, plain, json + "]"};
}

}  // namespace

const std::vector<AnswerField>& AnswerFields() {
  static const std::vector<AnswerField> kFields = {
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
      {"resolution", ResolutionField},
      {"imageCount", ImageCountField},
      {"status", StatusField},
      {"statusText", StatusTextField},
      {"found", FoundField},
      {"bytesRead", BytesReadField},
      {"embeddedOffset", EmbeddedOffsetField},
      {"error", ErrorField},
      {"comment", CommentField, FieldShown::kWithComment},
      {"palette", PaletteField, FieldShown::kWithPalette},
  };
  return kFields;
}

std::string JsonOf(const FieldValue& value) {
  if (!value.Present) return "null";
  return value.Quoted ? JsonString(value.Plain) : value.Number;
}

const AnswerField* FindAnswerField(const std::string& name) {
  for (const AnswerField& field : AnswerFields())
    if (name == field.Name) return &field;
  return nullptr;
}

std::string TypeCharacters(uint32_t code) {
  std::string text;
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte is the first character: 0x20474E50 gives "PNG " and, once trimmed, "PNG".
    const char c = static_cast<char>(code >> (8 * i));
    printable = printable && c >= 0x20 && c < 0x7F;
    text += c;
  }
  // Refusing a leading space also guarantees that the trimming loop stops before the text is
  // empty.
  if (!printable || text[0] == ' ') return std::to_string(code);
  while (text.back() == ' ') text.pop_back();
  return text;
}

std::string TypeName(uint32_t code) {
  if (const char* name = VlmTypeName(code)) return name;
  // A bitmap of a compression the library does not name reports the file's
  // value as its code.
  switch (code) {
    case 1: return "Windows bitmap, run-length 8 bits";
    case 2: return "Windows bitmap, run-length 4 bits";
    case 11: return "Windows bitmap, CMYK";
    case 12: return "Windows bitmap, CMYK run-length 8 bits";
    case 13: return "Windows bitmap, CMYK run-length 4 bits";
    default: break;
  }
  const std::string characters = TypeCharacters(code);
  if (characters == std::to_string(code)) return "Windows bitmap, compression " + characters;
  return "type " + characters;
}

std::string StatusWords(const QueryAnswer& answer) {
  if (answer.EndsInsideHeader) return "truncated: the input ends inside its header";
  if (answer.StoppedAtLimit) {
    const std::string limit = "the first " + std::to_string(answer.BytesRead) +
                              (answer.BytesRead == 1 ? " byte" : " bytes") + ", the read limit (--max-read)";
    if (!answer.TypeFound) return "truncated: not identified from " + limit;
    return "truncated: the header runs past " + limit;
  }
  const int32_t status = answer.Parm.Status;
  if (status == VLM_STATUS_NOT_IDENTIFIED && answer.BytesRead == 0) return "the input is empty";
  const char* words = VlmStatusText(status);
  return words != nullptr ? words : "status " + std::to_string(status);
}

}  // namespace vlmquery
