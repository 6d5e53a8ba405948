// IOCA image content: the self-defining fields that describe a bilevel image,
// read up to its Image Data field.
//
// In a document the content is one byte stream carried by a chain of IPD
// fields, cut wherever the writer chose. Every byte of it, parameter bytes and
// the bytes passed over included, is read through the chain, so a parameter
// that straddles two IPD fields is read as the bytes it is made of; content
// that lies within one field reads exactly as from a bare segment.
#include "query/probes/modca_fields.h"
#include "query/probes/probe_support.h"

namespace query {

namespace {

constexpr uint32_t kExtendedCode = 0xFE;
constexpr uint32_t kImageData = 0xFE92;
constexpr uint32_t kImageSize = 0x94;
constexpr uint32_t kImageEncoding = 0x95;
constexpr uint32_t kElementSize = 0x96;
constexpr uint32_t kElementStructure = 0x9B;

constexpr uint32_t kEncodingBytes = 2;  // compression, recording algorithm
constexpr uint32_t kElementSizeBytes = 1;
constexpr uint32_t kStructureBytes = 3;  // flags, format, one further byte

constexpr uint8_t kStructureSwapsColours = 0x01;
constexpr uint8_t kStructureRequired = 0x02;

constexpr uint32_t kImageContentFound = VLM_FOUND_SIZE | VLM_FOUND_PLANES | VLM_FOUND_BIT_COUNT |
                                        VLM_FOUND_COLORS_USED | VLM_FOUND_COLORS_IMPORTANT |
                                        VLM_FOUND_COLOR_TABLE;  // 0x8619

constexpr VlmRgbQuad kBlack = {0, 0, 0, 0};
constexpr VlmRgbQuad kWhite = {255, 255, 255, 0};

// The next byte of the image content: from the IPD chain in a document,
// straight from the cursor for a bare segment.
uint8_t ReadImageByte(ParmBlock*, StructuredField* field, ProbeCursor* cursor) {
  if (field != nullptr) {
    NextImageDataField(field, cursor);
    --field->Length;
  }
  return ReadByte(cursor);
}

uint16_t ReadImageWordBE(ParmBlock* parm, StructuredField* field, ProbeCursor* cursor) {
  const uint16_t high = ReadImageByte(parm, field, cursor);
  return static_cast<uint16_t>(high << 8 | ReadImageByte(parm, field, cursor));
}

// Passes over count bytes of the image content, field by field.
void SkipImageBytes(StructuredField* field, ProbeCursor* cursor, uint32_t count) {
  if (field == nullptr) {
    SkipBytes(cursor, count);
    return;
  }
  while (count != 0) {
    NextImageDataField(field, cursor);
    const uint32_t here = count < field->Length ? count : field->Length;
    SkipBytes(cursor, here);
    field->Length -= here;
    count -= here;
  }
}

void StoreSizeParameters(ParmBlock* parm, const uint8_t* bytes) {
  VlmBitmapInfoHeader& head = parm->Head;
  const uint32_t unitBase = bytes[0];
  const uint32_t x = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
  const uint32_t y = static_cast<uint32_t>(bytes[3] << 8 | bytes[4]);
  const int32_t width = bytes[5] << 8 | bytes[6];
  const int32_t height = bytes[7] << 8 | bytes[8];
  // At most 65535 x 3937 + 500: well inside 32 bits.
  if (unitBase == 0) {  // units per ten inches
    head.biXPelsPerMeter = static_cast<int32_t>((x * 3937 + 500) / 1000);
    head.biYPelsPerMeter = static_cast<int32_t>((y * 3937 + 500) / 1000);
    parm->QueryFound |= VLM_FOUND_X_RESOLUTION | VLM_FOUND_Y_RESOLUTION;
  } else if (unitBase == 1) {  // units per ten centimetres
    head.biXPelsPerMeter = static_cast<int32_t>(x * 10);
    head.biYPelsPerMeter = static_cast<int32_t>(y * 10);
    parm->QueryFound |= VLM_FOUND_X_RESOLUTION | VLM_FOUND_Y_RESOLUTION;
  }
  head.biWidth = width;
  head.biHeight = -height;
  parm->QueryFound |= VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT;
}

void MakeHeightPositive(ParmBlock* parm) {
  if (parm->Head.biHeight < 0) parm->Head.biHeight = -parm->Head.biHeight;
}

// A self-defining field too short for the parameters read from it is
// rejected: reading on would take the next field's bytes as its parameters.
void RequireParameterBytes(ProbeCursor* cursor, uint32_t length, uint32_t needed) {
  if (length < needed) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
}

void CheckCompression(ProbeCursor* cursor, uint8_t compression) {
  switch (compression) {
    case 0x01:
    case 0x82: return;
    case 0x03:
    case 0x06:
    case 0x08:
    case 0x0A:
    case 0x0B:
    case 0x80:
    case 0x81:
    case 0x83: RejectProbe(cursor, kStatusNotSupported);
    default: RejectProbe(cursor, kStatusNotRecognised);
  }
}

// Returns true when the rows are recorded bottom to top.
bool CheckRecording(ProbeCursor* cursor, uint8_t recording) {
  if (recording == 0x01) return false;
  if (recording == 0x03) return true;
  RejectProbe(cursor, recording == 0xFE ? kStatusNotSupported : kStatusNotRecognised);
}

}  // namespace

void ReadSizeParameters(ParmBlock* parm, ProbeCursor* cursor) {
  uint8_t bytes[kSizeParameterBytes];
  ReadBytes(cursor, bytes, sizeof bytes);
  StoreSizeParameters(parm, bytes);
}

void ParseImageContent(ParmBlock* parm, StructuredField* field, ProbeCursor* cursor) {
  VlmBitmapInfoHeader& head = parm->Head;
  parm->ColorTable[0] = kBlack;
  parm->ColorTable[1] = kWhite;
  parm->QueryFound |= kImageContentFound;
  head.biSize = sizeof head;
  head.biPlanes = 1;
  head.biBitCount = 1;
  head.biClrUsed = 2;
  head.biClrImportant = 2;
  bool bottomToTop = false;

  for (;;) {
    uint32_t code = ReadImageByte(parm, field, cursor);
    uint32_t length = ReadImageByte(parm, field, cursor);
    if (code == kExtendedCode) {
      code = kExtendedCode << 8 | length;
      length = ReadImageWordBE(parm, field, cursor);
    }
    if (code == kImageData) return;

    uint32_t used = 0;
    switch (code) {
      case kImageSize: {
        if (length < kSizeParameterBytes) RejectProbe(cursor, kStatusShortSizeParameter);
        uint8_t bytes[kSizeParameterBytes];
        for (uint8_t& byte : bytes) byte = ReadImageByte(parm, field, cursor);
        StoreSizeParameters(parm, bytes);
        if (bottomToTop) MakeHeightPositive(parm);
        used = kSizeParameterBytes;
        break;
      }
      case kImageEncoding:
        RequireParameterBytes(cursor, length, kEncodingBytes);
        CheckCompression(cursor, ReadImageByte(parm, field, cursor));
        if (CheckRecording(cursor, ReadImageByte(parm, field, cursor))) {
          bottomToTop = true;
          MakeHeightPositive(parm);
        }
        used = kEncodingBytes;
        break;
      case kElementSize:
        RequireParameterBytes(cursor, length, kElementSizeBytes);
        if (ReadImageByte(parm, field, cursor) != 1) RejectProbe(cursor, kStatusElementSize);
        used = kElementSizeBytes;
        break;
      case kElementStructure: {
        RequireParameterBytes(cursor, length, kStructureBytes);
        const uint8_t flags = ReadImageByte(parm, field, cursor);
        if (flags & kStructureSwapsColours) {
          parm->ColorTable[0] = kWhite;
          parm->ColorTable[1] = kBlack;
        }
        if ((flags & kStructureRequired) == 0) RejectProbe(cursor, kStatusNotSupported);
        const uint8_t format = ReadImageByte(parm, field, cursor);
        if (format != 2 && format != 3) RejectProbe(cursor, kStatusNotSupported);
        if (ReadImageByte(parm, field, cursor) != 1) RejectProbe(cursor, kStatusNotSupported);
        used = kStructureBytes;
        break;
      }
      default: break;
    }
    SkipImageBytes(field, cursor, length - used);
  }
}

}  // namespace query
