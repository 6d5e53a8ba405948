// MO:DCA documents and bare IOCA image segments.
//
// A document is a sequence of structured fields. The walk counts its pages up
// to End Document, and describes the first image of the page asked for from
// its Image Data Descriptor and the IOCA content of its IPD fields. Field
// bodies are passed over with SkipBytes; only the introducers, the size
// parameters and the image content are read.
#include "query/probes/modca_fields.h"
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace {

constexpr uint8_t kCarriageControl = 0x5A;
constexpr uint8_t kFieldClass = 0xD3;
constexpr uint32_t kIntroducerBytes = 8;  // length, identifier, flags, sequence number

constexpr uint8_t kFlagExtension = 0x01;
constexpr uint8_t kFlagSegmented = 0x04;
constexpr uint8_t kFlagPadding = 0x10;

constexpr uint16_t kBeginSegment = 0x7000;
constexpr uint16_t kBeginNamedSegment = 0x7004;
constexpr uint32_t kSegmentNameBytes = 4;
constexpr uint16_t kBeginImageContent = 0x9101;
constexpr uint8_t kImageContentParameter = 0xFF;

void PassOverField(const StructuredField* field, ProbeCursor* cursor) {
  SkipBytes(cursor, field->Length + field->Padding);
}

// The padding length, read at the end of the field's Length bytes (after
// the extension) without moving the cursor. It counts its own bytes.
uint32_t ReadPadding(ProbeCursor* cursor, uint32_t length) {
  if (length < 1) RejectProbe(cursor, kStatusMalformedField);
  ProbeCursor look = *cursor;
  SkipBytes(&look, length - 1);
  uint32_t padding = ReadByte(&look);
  if (padding == 0) {
    if (length < 3) RejectProbe(cursor, kStatusMalformedField);
    UnreadBytes(&look, 3);
    padding = ReadWordBE(&look);
    if (padding < 3) RejectProbe(cursor, kStatusMalformedField);
  }
  // Padding beyond the field would leave a data length below zero.
  if (padding > length) RejectProbe(cursor, kStatusMalformedField);
  return padding;
}

// True when the data is a bare IOCA segment; the cursor then stands after its
// Begin Image Content field. Otherwise the cursor is left where it was.
bool ReadBareSegmentStart(ProbeCursor* cursor) {
  ProbeCursor look = *cursor;
  const uint16_t begin = ReadWordBE(&look);
  if (begin != kBeginSegment && begin != kBeginNamedSegment) return false;
  if (begin == kBeginNamedSegment) SkipBytes(&look, kSegmentNameBytes);
  if (ReadWordBE(&look) != kBeginImageContent || ReadByte(&look) != kImageContentParameter) return false;
  *cursor = look;
  return true;
}

// A cheap look at the first identifier, so that other data is declined
// after a few bytes without an abandonment.
bool StartsWithBeginDocument(ProbeCursor look) {
  const uint32_t first = ReadByte(&look);
  ReadByte(&look);
  uint32_t fieldClass = ReadByte(&look);
  uint32_t type = ReadByte(&look);
  uint32_t category = ReadByte(&look);
  if (first == kCarriageControl && type == kFieldClass) {
    fieldClass = type;
    type = category;
    category = ReadByte(&look);
  }
  return (fieldClass << 16 | type << 8 | category) == kBeginDocument;
}

bool CarriesSizeParameters(const StructuredField* field) {
  return field->Id == kImageDataDescriptor && field->Length >= kSizeParameterBytes;
}

// Reads an Image Data Descriptor's size parameters, position restored.
void PeekSizeParameters(ParmBlock* parm, const ProbeCursor* cursor) {
  ProbeCursor look = *cursor;
  ReadSizeParameters(parm, &look);
}

// The page asked for, after its Begin Page: up to and through its first IPD
// field.
void ReadSelectedPage(ParmBlock* parm, ProbeCursor* cursor) {
  StructuredField field;
  for (;;) {
    const uint32_t id = ReadFieldIntroducer(&field, cursor);
    if (id == kEndPage || id == kBeginPage || id == kEndDocument) RejectProbe(cursor, VLM_STATUS_NO_SUCH_IMAGE);
    if (CarriesSizeParameters(&field)) PeekSizeParameters(parm, cursor);
    if (id == kImagePictureData) {
      ParseImageContent(parm, &field, cursor);
      PassOverField(&field, cursor);
      return;
    }
    PassOverField(&field, cursor);
  }
}

// The rest of a page, through its End Page.
void PassRestOfPage(ParmBlock* parm, ProbeCursor* cursor, bool imageFound) {
  StructuredField field;
  uint32_t id;
  do {
    id = ReadFieldIntroducer(&field, cursor);
    if (!imageFound && CarriesSizeParameters(&field)) PeekSizeParameters(parm, cursor);
    PassOverField(&field, cursor);
  } while (id != kEndPage);
}

int DescribeDocument(ParmBlock* parm, ProbeCursor* cursor) {
  StructuredField field;
  ReadFieldIntroducer(&field, cursor);  // Begin Document
  PassOverField(&field, cursor);
  IdentifyImage(parm, VLM_TYPE_MDCA);
  if (parm->ImageNumber == 0) parm->ImageNumber = parm->QueryImageNumber != 0 ? parm->QueryImageNumber : 1;
  parm->ImageCount = 0;
  bool imageFound = false;

  for (;;) {
    const uint32_t id = ReadFieldIntroducer(&field, cursor);
    if (id == kEndDocument) {
      if (imageFound) return 1;
      RejectProbe(cursor, VLM_STATUS_NO_SUCH_IMAGE);
    }
    if (!imageFound && CarriesSizeParameters(&field)) PeekSizeParameters(parm, cursor);
    PassOverField(&field, cursor);
    if (id != kBeginPage) continue;
    ++parm->ImageCount;
    if (static_cast<uint32_t>(parm->ImageCount) == parm->ImageNumber) {
      imageFound = true;
      ReadSelectedPage(parm, cursor);
    }
    PassRestOfPage(parm, cursor, imageFound);
  }
}

}  // namespace

uint32_t ReadFieldIntroducer(StructuredField* field, ProbeCursor* cursor) {
  // Scalars rather than an array: the walk reads little else, and byte
  // stores read back as words stall the load.
  uint32_t lengthHigh = ReadByte(cursor);
  uint32_t lengthLow = ReadByte(cursor);
  uint32_t fieldClass = ReadByte(cursor);
  uint32_t type = ReadByte(cursor);
  uint32_t category = ReadByte(cursor);
  if (lengthHigh == kCarriageControl && type == kFieldClass) {
    lengthHigh = lengthLow;
    lengthLow = fieldClass;
    fieldClass = type;
    type = category;
    category = ReadByte(cursor);
  }
  uint32_t length = lengthHigh << 8 | lengthLow;
  if (length < kIntroducerBytes) RejectProbe(cursor, kStatusMalformedField);
  if (fieldClass != kFieldClass) RejectProbe(cursor, kStatusFieldClass);
  const uint32_t id = fieldClass << 16 | type << 8 | category;
  const uint8_t flags = ReadByte(cursor);
  ReadByte(cursor);  // sequence number, two bytes
  ReadByte(cursor);
  length -= kIntroducerBytes;

  if (flags & kFlagExtension) {
    const uint32_t extension = ReadByte(cursor);  // counts its own length byte
    if (extension == 0 || extension > length) RejectProbe(cursor, kStatusMalformedField);
    length -= extension;
    SkipBytes(cursor, extension - 1);
  }
  field->Padding = 0;
  field->Segmented = (flags & kFlagSegmented) ? 1 : 0;
  if (flags & kFlagPadding) {
    field->Padding = ReadPadding(cursor, length);
    length -= field->Padding;
  }
  field->Id = id;
  field->Length = length;
  return id;
}

void NextImageDataField(StructuredField* field, ProbeCursor* cursor) {
  while (field->Length == 0) {
    SkipBytes(cursor, field->Padding);
    if (field->Segmented) {
      if (ReadFieldIntroducer(field, cursor) != kImagePictureData) RejectProbe(cursor, kStatusMalformedField);
      continue;
    }
    for (;;) {
      const uint32_t id = ReadFieldIntroducer(field, cursor);
      if (id == kImagePictureData) break;
      if (id == kEndPage) RejectProbe(cursor, kStatusEndPageInImage);
      if (id == kBeginPage || id == kEndDocument) RejectProbe(cursor, kStatusMalformedField);
      PassOverField(field, cursor);
      while (field->Segmented) {
        if (ReadFieldIntroducer(field, cursor) != id) RejectProbe(cursor, kStatusMalformedField);
        PassOverField(field, cursor);
      }
    }
  }
}

int ProbeModca(ParmBlock* parm, ProbeCursor* cursor) {
  if (ReadBareSegmentStart(cursor)) {
    IdentifyImage(parm, VLM_TYPE_IOCA);
    ParseImageContent(parm, nullptr, cursor);
    return 1;
  }
  if (!StartsWithBeginDocument(*cursor)) return 0;
  return DescribeDocument(parm, cursor);
}
