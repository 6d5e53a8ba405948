// JBIG2 files, sequential and random-access organisations. The walk reads
// every segment header up to the end-of-file segment, counts the pages and
// describes the selected one from its page information, following a striped
// page of unstated height to its last end-of-stripe segment. Segment data is
// passed over unread, except where a region's length is not given.
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

constexpr uint8_t kIdString[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

// File header flags.
constexpr uint8_t kSequential = 0x01;
constexpr uint8_t kPageCountNotStated = 0x02;

// Segment header flags.
constexpr uint8_t kSegmentTypeMask = 0x3F;
constexpr uint8_t kLongPageAssociation = 0x40;
constexpr uint32_t kShortReferredCountLargest = 4;

enum : uint8_t {
  kPageInformation = 48,
  kEndOfPage = 49,
  kEndOfStripe = 50,
  kEndOfFile = 51,
};

constexpr uint32_t kLengthNotGiven = 0xFFFFFFFF;
constexpr uint32_t kHeightNotStated = 0xFFFFFFFF;
constexpr uint16_t kPageStriped = 0x8000;
constexpr uint32_t kEndOfStripeBytes = 4;

// Generic region data whose length is not given.
constexpr uint32_t kRegionInformationBytes = 17;
constexpr uint8_t kMmrCoded = 0x01;
constexpr uint8_t kTemplateMask = 0x06;
constexpr uint32_t kMmrEnd = 0x0000;
constexpr uint32_t kArithmeticEnd = 0xFFAC;
constexpr uint32_t kRowCountBytes = 4;

// Head holds signed dimensions and a negated height; larger values would
// change sign there.
constexpr uint32_t kLargestDimension = 0x7FFFFFFF;

// A random-access file cannot place the data of a segment whose length is not given.
constexpr int32_t kStatusLengthNotGiven = VLM_STATUS_JBIG2_LENGTH_NOT_GIVEN;

constexpr uint32_t kBlackAndWhite = 2;

struct SegmentHeader {
  uint8_t Type;
  uint32_t Page;  // page association
  uint32_t DataLength;
};

[[noreturn]] void Reject(ProbeCursor* cursor) { RejectProbe(cursor, VLM_STATUS_INVALID_HEADER); }

// Sums of data lengths stop at 2^32 - 1: no queue holds that much, so a skip
// over such a sum runs out of data instead of landing on a wrapped offset.
uint32_t AddLengths(uint32_t a, uint32_t b) { return b <= UINT32_MAX - a ? a + b : UINT32_MAX; }

bool ReadIdString(ProbeCursor* cursor) {
  for (uint8_t expected : kIdString) {
    if (ReadByte(cursor) != expected) return false;
  }
  return true;
}

// Identifies the image as JBIG2 and fills what every JBIG2 image shares:
// one plane, one bit per pixel, black and white.
void IdentifyBilevelImage(ParmBlock* parm) {
  IdentifyImage(parm, VLM_TYPE_JB2);
  parm->QueryFound |=
      VLM_FOUND_SIZE | VLM_FOUND_PLANES | VLM_FOUND_BIT_COUNT | VLM_FOUND_COLORS_USED | VLM_FOUND_COLORS_IMPORTANT;
  VlmBitmapInfoHeader& head = parm->Head;
  head.biSize = sizeof head;
  head.biPlanes = 1;
  head.biBitCount = 1;
  head.biClrUsed = kBlackAndWhite;
  head.biClrImportant = kBlackAndWhite;
  if (IsWanted(parm, VLM_FOUND_COLOR_TABLE)) {
    VlmRgbQuad* table = parm->ColorTable;
    table[0].rgbBlue = table[0].rgbGreen = table[0].rgbRed = 0;
    table[1].rgbBlue = table[1].rgbGreen = table[1].rgbRed = 255;
    parm->QueryFound |= VLM_FOUND_COLOR_TABLE;
  }
}

SegmentHeader ReadSegmentHeader(ProbeCursor* cursor) {
  const uint32_t number = ReadDwordBE(cursor);
  const uint8_t flags = ReadByte(cursor);
  const uint8_t countByte = ReadByte(cursor);
  uint32_t referred = countByte >> 5;
  if (referred > kShortReferredCountLargest) {
    // Long form: 29 bits of count in this byte and the next three, then one
    // retention bit for the segment itself and one per referred-to segment.
    const uint32_t high = static_cast<uint32_t>(countByte & 0x1F) << 24 | static_cast<uint32_t>(ReadByte(cursor)) << 16;
    referred = high | ReadWordBE(cursor);
    SkipBytes(cursor, (referred + 8) / 8);
  }
  const uint32_t numberBytes = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
  SkipBytes(cursor, referred * numberBytes);  // below 2^31: the count has 29 bits
  SegmentHeader header;
  header.Type = flags & kSegmentTypeMask;
  header.Page = (flags & kLongPageAssociation) ? ReadDwordBE(cursor) : ReadByte(cursor);
  header.DataLength = ReadDwordBE(cursor);
  return header;
}

// The data of an immediate generic region whose length is not given: its
// region information and flags, then coded data up to the end sequence (two
// zero bytes for MMR, else the 0xFF 0xAC marker) and the row count after it.
void SkipUnknownLengthRegion(ProbeCursor* cursor) {
  SkipBytes(cursor, kRegionInformationBytes);
  const uint8_t flags = ReadByte(cursor);
  uint32_t endSequence = kMmrEnd;
  if ((flags & kMmrCoded) == 0) {
    SkipBytes(cursor, (flags & kTemplateMask) == 0 ? 8 : 2);  // adaptive template pixels
    endSequence = kArithmeticEnd;
  }
  // Only bytes of the coded data count towards the end sequence.
  uint32_t lastTwo = ReadByte(cursor);
  do {
    lastTwo = (lastTwo << 8 | ReadByte(cursor)) & 0xFFFF;
  } while (lastTwo != endSequence);
  SkipBytes(cursor, kRowCountBytes);
}

void SkipSegmentData(ProbeCursor* cursor, uint32_t dataLength) {
  if (dataLength == kLengthNotGiven) {
    SkipUnknownLengthRegion(cursor);
  } else {
    SkipBytes(cursor, dataLength);
  }
}

// Width, height and resolutions from the first 16 bytes of a page's
// information; returns the height as stored.
uint32_t ReadPageSize(ParmBlock* parm, ProbeCursor* cursor) {
  const uint32_t width = ReadDwordBE(cursor);
  if (width > kLargestDimension) Reject(cursor);
  parm->Head.biWidth = static_cast<int32_t>(width);
  const uint32_t height = ReadDwordBE(cursor);
  parm->Head.biXPelsPerMeter = static_cast<int32_t>(ReadDwordBE(cursor));
  parm->Head.biYPelsPerMeter = static_cast<int32_t>(ReadDwordBE(cursor));
  parm->QueryFound |= VLM_FOUND_WIDTH | VLM_FOUND_X_RESOLUTION | VLM_FOUND_Y_RESOLUTION;
  return height;
}

// The rest of the page information after the size: its flags byte and the
// striping word, which must mark the page striped when the height is not stated.
void ReadStriping(ProbeCursor* cursor, uint32_t height) {
  ReadByte(cursor);  // page flags
  const uint16_t striping = ReadWordBE(cursor);
  if (height == kHeightNotStated && (striping & kPageStriped) == 0) Reject(cursor);
}

// The height of a page that ends with the stripe whose last row is lastRow.
uint32_t HeightAfterStripe(uint32_t lastRow) { return lastRow < kLargestDimension ? lastRow + 1 : UINT32_MAX; }

void SetHeight(ParmBlock* parm, ProbeCursor* cursor, uint32_t height) {
  if (height > kLargestDimension) Reject(cursor);
  parm->Head.biHeight = -static_cast<int32_t>(height);
  parm->QueryFound |= VLM_FOUND_HEIGHT;
  // The whole size is reported only when it fits 32 bits.
  if (RasterBytes(1, static_cast<uint32_t>(parm->Head.biWidth), height, &parm->Head.biSizeImage))
    parm->QueryFound |= VLM_FOUND_SIZE_IMAGE;
}

void SelectPage(ParmBlock* parm, uint32_t page, uint32_t counted) {
  parm->Jbig2Page = page;
  parm->ImageNumber = counted;
}

// Sequential organisation: each header is followed by its segment's data.
// Returns the number of page information segments; abandons with
// VLM_STATUS_NO_SUCH_IMAGE when the wanted page is not among them. A whole
// file may end after any segment without an end-of-file segment, which it
// then needs no more than a stream does; data that may go on asks for the rest.
uint32_t WalkSequential(ParmBlock* parm, ProbeCursor* cursor) {
  uint32_t counted = 0;
  bool selected = false;
  bool heightKnown = false;  // false while a striped page's height is not stated
  uint32_t height = 0;
  for (;;) {
    if (InputComplete(parm) && AtEndOfData(cursor)) break;
    const SegmentHeader segment = ReadSegmentHeader(cursor);
    if (segment.Type == kEndOfFile) break;
    const bool ofSelectedPage = selected && segment.Page == parm->Jbig2Page;
    if (segment.Type == kPageInformation) {
      ++counted;
      if (!selected && counted == parm->ImageNumber) {
        selected = true;
        SelectPage(parm, segment.Page, counted);
        height = ReadPageSize(parm, cursor);
        ReadStriping(cursor, height);
        heightKnown = height != kHeightNotStated;
        if (heightKnown) SetHeight(parm, cursor, height);
        continue;
      }
    } else if (segment.Type == kEndOfStripe && ofSelectedPage) {
      height = HeightAfterStripe(ReadDwordBE(cursor));
      heightKnown = true;
      continue;
    } else if (segment.Type == kEndOfPage && ofSelectedPage) {
      // A striped page that ends without a stripe has no height to report.
      if (heightKnown) SetHeight(parm, cursor, height);
      continue;
    }
    SkipSegmentData(cursor, segment.DataLength);
  }
  if (!selected) RejectProbe(cursor, VLM_STATUS_NO_SUCH_IMAGE);
  return counted;
}

// Random-access organisation: all headers first, up to the end-of-file
// segment, then the data of every segment in the same order. The selected
// page's information is read from the data part, and for a striped page of
// unstated height the last row of its last stripe.
uint32_t WalkRandomAccess(ParmBlock* parm, ProbeCursor* cursor) {
  uint32_t counted = 0;
  bool selected = false;
  bool ended = false;         // the selected page's end-of-page segment was seen
  bool stripeSeen = false;    // an end-of-stripe segment of the selected page was seen
  uint32_t total = 0;         // data bytes of the segments walked so far
  uint32_t before = 0;        // data bytes ahead of the selected page's information
  uint32_t stripeOffset = 0;  // from the end of that information to its last stripe's data
  uint32_t run = 0;           // data bytes since then
  for (;;) {
    const SegmentHeader segment = ReadSegmentHeader(cursor);
    if (segment.Type == kEndOfFile) break;
    const bool ofSelectedPage = selected && segment.Page == parm->Jbig2Page;
    const uint32_t walkedBefore = total;
    total = AddLengths(total, segment.DataLength);
    if (segment.Type == kPageInformation) {
      ++counted;
      if (counted == parm->ImageNumber || ofSelectedPage) {
        selected = true;
        SelectPage(parm, segment.Page, counted);
        before = walkedBefore;
        stripeOffset = run = 0;
        ended = stripeSeen = false;
        continue;
      }
    } else if (segment.Type == kEndOfStripe && ofSelectedPage) {
      stripeOffset = AddLengths(stripeOffset, run);
      run = kEndOfStripeBytes;
      stripeSeen = true;
      continue;
    } else if (segment.Type == kEndOfPage && ofSelectedPage) {
      ended = true;
      continue;
    }
    if (segment.DataLength == kLengthNotGiven) RejectProbe(cursor, kStatusLengthNotGiven);
    if (selected && !ended) run = AddLengths(run, segment.DataLength);
  }
  if (!selected) RejectProbe(cursor, VLM_STATUS_NO_SUCH_IMAGE);

  SkipBytes(cursor, before);
  const uint32_t height = ReadPageSize(parm, cursor);
  if (height != kHeightNotStated) {
    SetHeight(parm, cursor, height);
  } else {
    ReadStriping(cursor, height);
    // Without a stripe of the page there is no last row to read.
    if (stripeSeen) {
      SkipBytes(cursor, stripeOffset);
      SetHeight(parm, cursor, HeightAfterStripe(ReadDwordBE(cursor)));
    }
  }
  return counted;
}

}  // namespace

int ProbeJbig2(ParmBlock* parm, ProbeCursor* cursor) {
  if (!ReadIdString(cursor)) return 0;
  IdentifyBilevelImage(parm);

  const uint8_t fileFlags = ReadByte(cursor);
  if ((fileFlags & kPageCountNotStated) == 0) {
    const uint32_t pages = ReadDwordBE(cursor);
    parm->QueryFound |= VLM_FOUND_IMAGE_COUNT;
    parm->Jbig2PageCount = pages;
    parm->ImageCount = static_cast<int32_t>(pages);
  }
  if (parm->ImageNumber == 0) parm->ImageNumber = parm->QueryImageNumber != 0 ? parm->QueryImageNumber : 1;
  parm->Jbig2Page = 0;

  const uint32_t counted = (fileFlags & kSequential) ? WalkSequential(parm, cursor) : WalkRandomAccess(parm, cursor);
  parm->QueryFound |= VLM_FOUND_IMAGE_COUNT;
  parm->Jbig2PageCount = counted;
  parm->ImageCount = static_cast<int32_t>(counted);
  return 1;
}

}  // namespace query
