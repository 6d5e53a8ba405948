// MO:DCA documents and bare IOCA image segments. The walk counts a document's
// pages up to End Document and describes the first image of the page asked
// for, also one the page includes by name from a resource group ahead of the
// document. How the walk bounds its reads is in
// docs/reliability.md ("Bounded walks").
#include "query/probes/modca_fields.h"
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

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

// The name that begins a resource, an image object and an Include Object,
// and the Include Object's object type after the name and a reserved byte.
constexpr uint32_t kObjectNameBytes = 8;
constexpr uint32_t kIncludeTypeBytes = kObjectNameBytes + 2;
constexpr uint8_t kObjectTypeImage = 0xFB;

struct ObjectName {
  uint8_t Bytes[kObjectNameBytes];
};

// Where the print file's resource groups start, when it has any: pages find
// the objects they include by walking from there to Begin Document. The
// searches share fieldsLeft, the fields they may still pass over.
struct Resources {
  bool Present;
  ProbeCursor Start;
  uint32_t FieldsLeft;
};

// Takes one field from the searches' allowance; false once it is spent.
bool TakeSearchedField(Resources* resources) {
  if (resources->FieldsLeft == 0) return false;
  --resources->FieldsLeft;
  return true;
}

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

// The fields a print file may begin with: a document, a resource group, the
// print file's own begin field, or a no-operation field.
bool MayBeginPrintFile(uint32_t id) {
  return id == kBeginDocument || id == kBeginResourceGroup || id == kBeginPrintFile || id == kNoOperation;
}

// A cheap look at the first identifier, so that other data is declined
// after a few bytes without an abandonment.
bool StartsPrintFile(ProbeCursor look) {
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
  return MayBeginPrintFile(fieldClass << 16 | type << 8 | category);
}

bool CarriesSizeParameters(const StructuredField* field) {
  return field->Id == kImageDataDescriptor && field->Length >= kSizeParameterBytes;
}

// Reads an Image Data Descriptor's size parameters, position restored.
void PeekSizeParameters(ParmBlock* parm, const ProbeCursor* cursor) {
  ProbeCursor look = *cursor;
  ReadSizeParameters(parm, &look);
}

// Reads the first bytes of a field's data without moving the cursor; false
// when the field has fewer.
bool PeekData(const StructuredField* field, const ProbeCursor* cursor, uint8_t* bytes, uint32_t count) {
  if (field->Length < count) return false;
  ProbeCursor look = *cursor;
  ReadBytes(&look, bytes, count);
  return true;
}

bool SameName(const ObjectName& a, const uint8_t* b) {
  for (uint32_t i = 0; i < kObjectNameBytes; ++i) {
    if (a.Bytes[i] != b[i]) return false;
  }
  return true;
}

// The name of the image an Include Object field places on the page; false
// for other kinds of object.
bool IncludedImageName(const StructuredField* field, const ProbeCursor* cursor, ObjectName* name) {
  uint8_t data[kIncludeTypeBytes];
  if (!PeekData(field, cursor, data, sizeof data) || data[kIncludeTypeBytes - 1] != kObjectTypeImage) return false;
  for (uint32_t i = 0; i < kObjectNameBytes; ++i) name->Bytes[i] = data[i];
  return true;
}

// Walks the resource groups from their start to Begin Document for the
// resource or image object called `name`, and describes the first image in
// it as on a page: its descriptor's size, then its IOCA content. False when
// no such object holds an image, or when the searches' allowance runs out
// before the search ends.
bool DescribeIncludedImage(ParmBlock* parm, Resources* resources, const ObjectName& name) {
  if (!resources->Present) return false;
  ProbeCursor look = resources->Start;
  StructuredField field;
  uint32_t id;
  for (;;) {
    if (!TakeSearchedField(resources)) return false;
    id = ReadFieldIntroducer(&field, &look);
    if (id == kBeginDocument) return false;
    uint8_t named[kObjectNameBytes];
    const bool begins = id == kBeginResource || id == kBeginImage;
    const bool found = begins && PeekData(&field, &look, named, sizeof named) && SameName(name, named);
    PassOverField(&field, &look);
    if (found) break;
  }
  for (;;) {
    if (!TakeSearchedField(resources)) return false;
    id = ReadFieldIntroducer(&field, &look);
    if (id == kEndImage || id == kEndResourceGroup || id == kBeginDocument) return false;
    if (CarriesSizeParameters(&field)) PeekSizeParameters(parm, &look);
    if (id == kImagePictureData) {
      ParseImageContent(parm, &field, &look);
      return true;
    }
    PassOverField(&field, &look);
  }
}

// The page asked for, after its Begin Page: up to and through its first IPD
// field, or its first Include Object field that places an image of the
// resource groups.
void ReadSelectedPage(ParmBlock* parm, ProbeCursor* cursor, Resources* resources) {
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
    ObjectName name;
    const bool included = id == kIncludeObject && IncludedImageName(&field, cursor, &name) &&
                          DescribeIncludedImage(parm, resources, name);
    PassOverField(&field, cursor);
    if (included) return;
  }
}

// Passes over the fields of a resource group after its begin field, through
// its End Resource Group.
void PassResourceGroup(ProbeCursor* cursor) {
  StructuredField field;
  uint32_t id;
  do {
    id = ReadFieldIntroducer(&field, cursor);
    PassOverField(&field, cursor);
  } while (id != kEndResourceGroup);
}

// The fields of a print file ahead of its document: no-operation fields, a
// Begin Print File, and resource groups, whose start is noted. A resource
// group identifies the print file; anything else before the document is no
// print file the probe reads. Leaves the cursor after Begin Document.
Resources PassFieldsBeforeDocument(ParmBlock* parm, ProbeCursor* cursor) {
  Resources resources = {false, *cursor, BytesPresent(parm) / kIntroducerBytes};
  StructuredField field;
  for (;;) {
    const ProbeCursor at = *cursor;
    const uint32_t id = ReadFieldIntroducer(&field, cursor);
    if (!MayBeginPrintFile(id)) RejectProbe(cursor, VLM_STATUS_INVALID_HEADER);
    PassOverField(&field, cursor);
    if (id == kBeginDocument) return resources;
    if (id != kBeginResourceGroup) continue;
    IdentifyImage(parm, VLM_TYPE_MDCA);
    if (!resources.Present) resources = {true, at, resources.FieldsLeft};
    PassResourceGroup(cursor);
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
  Resources resources = PassFieldsBeforeDocument(parm, cursor);
  IdentifyImage(parm, VLM_TYPE_MDCA);
  StructuredField field;
  if (parm->ImageNumber == 0) parm->ImageNumber = parm->QueryImageNumber != 0 ? parm->QueryImageNumber : 1;
  parm->ImageCount = 0;
  bool imageFound = false;

  for (;;) {
    const uint32_t id = ReadFieldIntroducer(&field, cursor);
    if (id == kEndDocument) {
      // The last field must lie in the data like every other: one cut short
      // is a truncated document, whatever page was asked for.
      PassOverField(&field, cursor);
      parm->QueryFound |= VLM_FOUND_IMAGE_COUNT;  // every page is counted
      if (imageFound) return 1;
      RejectProbe(cursor, VLM_STATUS_NO_SUCH_IMAGE);
    }
    if (!imageFound && CarriesSizeParameters(&field)) PeekSizeParameters(parm, cursor);
    PassOverField(&field, cursor);
    if (id != kBeginPage) continue;
    ++parm->ImageCount;
    if (static_cast<uint32_t>(parm->ImageCount) == parm->ImageNumber) {
      imageFound = true;
      ReadSelectedPage(parm, cursor, &resources);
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
    ReportSingleImage(parm);  // a bare segment is one image
    ParseImageContent(parm, nullptr, cursor);
    return 1;
  }
  if (!StartsPrintFile(*cursor)) return 0;
  return DescribeDocument(parm, cursor);
}

}  // namespace query
