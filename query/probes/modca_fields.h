// Pieces shared by the MO:DCA document walk (modca.cpp) and the IOCA image
// content parser (ioca_fields.cpp): the record of the structured field being
// read, the identifiers acted on, and the probe's own status codes.
#pragma once

#include "query/probe_cursor.h"

namespace query {

// The probe's record of the structured field being read.
struct StructuredField {
  uint32_t Id;         // class, type and category codes; class in bits 16-23
  uint32_t Length;     // data bytes not yet consumed (extension and padding excluded)
  uint32_t Padding;    // padding bytes at the end of the field
  uint32_t Segmented;  // 1 when the data continues in the next field of this identifier
};

constexpr uint32_t kBeginDocument = 0xD3A8A8;
constexpr uint32_t kEndDocument = 0xD3A9A8;
constexpr uint32_t kBeginPage = 0xD3A8AF;
constexpr uint32_t kEndPage = 0xD3A9AF;
constexpr uint32_t kImageDataDescriptor = 0xD3A6FB;
constexpr uint32_t kImagePictureData = 0xD3EEFB;  // IPD: carries the IOCA data
constexpr uint32_t kBeginPrintFile = 0xD3A8A5;
constexpr uint32_t kBeginResourceGroup = 0xD3A8C6;
constexpr uint32_t kEndResourceGroup = 0xD3A9C6;
constexpr uint32_t kBeginResource = 0xD3A8CE;
constexpr uint32_t kBeginImage = 0xD3A8FB;
constexpr uint32_t kEndImage = 0xD3A9FB;
constexpr uint32_t kIncludeObject = 0xD3AFC3;
constexpr uint32_t kNoOperation = 0xD3EEEE;

// Bytes of the size parameters (unit base, two resolutions, width, height).
constexpr uint32_t kSizeParameterBytes = 9;

// Statuses of this probe alone.
constexpr int32_t kStatusMalformedField = VLM_STATUS_MODCA_MALFORMED_FIELD;
constexpr int32_t kStatusFieldClass = VLM_STATUS_MODCA_FIELD_CLASS;
constexpr int32_t kStatusEndPageInImage = VLM_STATUS_MODCA_END_PAGE_IN_IMAGE;
constexpr int32_t kStatusElementSize = VLM_STATUS_IOCA_ELEMENT_SIZE;
constexpr int32_t kStatusShortSizeParameter = VLM_STATUS_IOCA_SHORT_SIZE;
constexpr int32_t kStatusNotSupported = VLM_STATUS_IOCA_NOT_SUPPORTED;
constexpr int32_t kStatusNotRecognised = VLM_STATUS_IOCA_NOT_RECOGNISED;

// Reads a field introducer (with its optional 0x5A carriage-control byte),
// fills *field and returns the identifier. The cursor stands at the first
// data byte; the field ends Length + Padding bytes further.
uint32_t ReadFieldIntroducer(StructuredField* field, ProbeCursor* cursor);

// Moves to the next IPD field of the image once the current one is used up;
// returns at once while it has data left.
void NextImageDataField(StructuredField* field, ProbeCursor* cursor);

// Unit base, resolutions, width and height into Head and QueryFound.
void ReadSizeParameters(ParmBlock* parm, ProbeCursor* cursor);

// Parses the self-defining fields of an image up to its Image Data field.
// field is the IPD field the content starts in, or null for a bare segment.
void ParseImageContent(ParmBlock* parm, StructuredField* field, ProbeCursor* cursor);

}  // namespace query
