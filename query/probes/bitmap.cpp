// The Windows and OS/2 1.x bitmap probe: recognises the "BM" signature and
// describes the file from its own bitmap header, normalising what the header
// says (standard bit-field masks, run-length compression, OS/2 files, JPEG
// pixel data) into the query's image-type codes.
//
// All positions are counted from the cursor's start (the 'B'), so the probe
// also works on a bitmap embedded in another file. Sizes are computed so that
// no 32-bit sum or product wraps: a header whose sizes do not fit 32 bits
// describes no file that can exist and is rejected with
// VLM_STATUS_INVALID_HEADER.
#include "query/probes/jpeg_markers.h"
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;                                // the fields Head mirrors
constexpr uint32_t kInfoHeaderEnd = kFileHeaderSize + kInfoHeaderSize;  // file offset 54
constexpr uint32_t kOs2HeaderSize = 12;
constexpr uint32_t kMaskBytes = 12;  // red, green and blue masks of a bit-field bitmap

// Compression values of the file's header.
constexpr uint32_t kUncompressed = 0;
constexpr uint32_t kRunLength8 = 1;
constexpr uint32_t kRunLength4 = 2;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;  // bit fields with a fourth (alpha) mask
constexpr uint32_t kJpegCode = VLM_FOURCC('J', 'P', 'E', 'G');
constexpr uint32_t kProgressiveJpegCode = VLM_FOURCC('P', 'J', 'P', 'G');

// The toolkit's comment: a 32-bit value at file offset 54 below this means none.
constexpr uint32_t kCommentPointerBase = 160;
constexpr uint32_t kCommentLengthBias = 21;

constexpr uint32_t kWindowsFound = kFoundWholeHead | VLM_FOUND_IMAGE_COUNT;
constexpr uint32_t kOs2Found = kFoundPlainHeaderAndStream;

[[noreturn]] void RejectHeader(ProbeCursor* cursor) { RejectProbe(cursor, VLM_STATUS_INVALID_HEADER); }

// Fields of a header already copied out of the queue in one read.
uint16_t WordAt(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
uint32_t DwordAt(const uint8_t* bytes) { return WordAt(bytes) | static_cast<uint32_t>(WordAt(bytes + 2)) << 16; }

uint32_t Magnitude(int32_t value) {
  return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

// Bytes of the raster, rows padded to a multiple of 4 bytes. A raster that
// does not fit 32 bits rejects the header.
uint32_t RasterSizeOrReject(ProbeCursor* cursor, uint32_t bitCount, uint32_t width, uint32_t rows) {
  uint32_t bytes;
  if (!RasterBytes(bitCount, width, rows, &bytes)) RejectHeader(cursor);
  return bytes;
}

uint32_t SumWithin32Bits(ProbeCursor* cursor, uint32_t a, uint32_t b) {
  if (a > UINT32_MAX - b) RejectHeader(cursor);
  return a + b;
}

// A palette exists for 1 to 8 bits per pixel. A bit count of 0 leaves the
// depth to the embedded stream (JPEG pixel data), which has no palette here.
uint32_t PaletteEntriesFor(uint32_t bitCount) { return bitCount >= 1 && bitCount <= 8 ? 1u << bitCount : 0; }

// Reads `entries` palette entries of `entrySize` bytes (blue, green, red,
// and a reserved byte when there are 4) into ColorTable, each stored as blue,
// green, red, 0. When the file's pixel data starts inside the palette, the
// entries that would lie in the pixel data are not read but stored as black.
// The cursor stands on the palette's first byte, `paletteStart` bytes from
// the start of the file.
void ReadPalette(ParmBlock* parm, ProbeCursor* cursor, uint32_t entries, uint32_t entrySize, uint64_t paletteStart,
                 uint32_t pixelOffset) {
  if (entries > VLM_COLOR_TABLE_ENTRIES) entries = VLM_COLOR_TABLE_ENTRIES;
  uint32_t present = entries;
  if (pixelOffset > paletteStart) {
    const uint64_t room = (pixelOffset - paletteStart) / entrySize;
    if (room < present) present = static_cast<uint32_t>(room);
  }
  uint8_t* const table = reinterpret_cast<uint8_t*>(parm->ColorTable);
  ReadBytes(cursor, table, present * entrySize);
  // Spread the entries to 4 bytes from the last one back, so that no entry is
  // overwritten before it is moved.
  for (uint32_t i = present; i-- > 0;) {
    const uint8_t* const entry = table + i * entrySize;
    parm->ColorTable[i] = {entry[0], entry[1], entry[2], 0};
  }
  for (uint32_t i = present; i < entries; ++i) parm->ColorTable[i] = {0, 0, 0, 0};
  parm->QueryFound |= VLM_FOUND_COLOR_TABLE;
}

int DescribeOs2Bitmap(ParmBlock* parm, ProbeCursor* cursor, uint32_t pixelOffset, uint32_t headerSize) {
  if (headerSize != kOs2HeaderSize) RejectHeader(cursor);
  uint8_t fields[8];  // width, height, planes, bit count
  ReadBytes(cursor, fields, sizeof fields);
  VlmBitmapInfoHeader& head = parm->Head;
  const uint16_t width = WordAt(fields);
  const uint16_t height = WordAt(fields + 2);
  head.biWidth = width;
  head.biHeight = height;
  head.biPlanes = WordAt(fields + 4);
  head.biBitCount = WordAt(fields + 6);
  head.biCompression = VLM_TYPE_BMPO;
  head.biSizeImage = RasterSizeOrReject(cursor, head.biBitCount, width, height);
  parm->StreamLength = SumWithin32Bits(cursor, head.biSizeImage, pixelOffset);
  head.biClrUsed = PaletteEntriesFor(head.biBitCount);
  head.biClrImportant = head.biClrUsed;
  parm->QueryFound |= kOs2Found;
  parm->ImageCount = 1;
  if (IsWanted(parm, VLM_FOUND_COLOR_TABLE) && head.biClrUsed != 0)
    ReadPalette(parm, cursor, head.biClrUsed, 3, kFileHeaderSize + kOs2HeaderSize, pixelOffset);
  return 1;
}

// Describes the JPEG stream that holds the pixel data, `dataOffset` bytes from
// the start of the file. The stream's code and size replace the bitmap's; the
// bitmap's row order (the sign of its height) stays.
void DescribeJpegPixelData(ParmBlock* parm, ProbeCursor stream, uint32_t dataOffset) {
  VlmBitmapInfoHeader& head = parm->Head;
  const bool topDown = head.biHeight < 0;
  SkipBytes(&stream, dataOffset - kInfoHeaderEnd);
  ParseJpegMarkers(parm, &stream);
  const uint32_t rows = Magnitude(head.biHeight);
  head.biHeight = static_cast<int32_t>(topDown ? 0u - rows : rows);
}

// Bit-field bitmaps with the standard masks are ordinary uncompressed
// bitmaps, or "R565"; the masks follow the 40-byte header (inside a longer
// header they are its next fields).
void NormaliseBitFields(ParmBlock* parm, ProbeCursor masks) {
  const uint32_t red = ReadDwordLE(&masks);
  const uint32_t green = ReadDwordLE(&masks);
  const uint32_t blue = ReadDwordLE(&masks);
  VlmBitmapInfoHeader& head = parm->Head;
  if (head.biBitCount == 32 && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF) {
    head.biCompression = VLM_TYPE_BMP;
  } else if (head.biBitCount == 16 && red == 0xF800 && green == 0x7E0 && blue == 0x1F) {
    head.biCompression = VLM_TYPE_R565;
  } else if (head.biBitCount == 16 && red == 0x7C00 && green == 0x3E0 && blue == 0x1F) {
    head.biCompression = VLM_TYPE_BMP;
  } else {
    RejectHeader(&masks);
  }
}

// The toolkit's comment layout: a 32-bit value X at file offset 54; when X is
// at least 160, a 32-bit length L lies X - 160 bytes further on and the
// comment's L - 21 bytes follow it. Runs on its own guard so that running out
// of data can be told apart from the rest of the header.
int ReadToolkitComment(ParmBlock* parm, ProbeCursor* cursor) {
  const uint32_t pointer = ReadDwordLE(cursor);
  if (pointer < kCommentPointerBase) return 1;
  SkipBytes(cursor, pointer - kCommentPointerBase);
  const uint32_t length = ReadDwordLE(cursor);
  if (length > kCommentLengthBias) CaptureComment(parm, cursor, length - kCommentLengthBias);
  return 1;
}

// Only files of other compressions carry the comment; in a bit-field bitmap
// the bytes at offset 54 are colour masks. A lookup that runs past the data
// means no comment when the caller holds the whole file (the value was not a
// comment pointer), and a truncated file otherwise, so that the caller may
// retry with more data.
void LookUpComment(ParmBlock* parm, ProbeCursor* cursor) {
  if (GuardedProbe(parm, *cursor, ReadToolkitComment) != 0) return;
  if (!InputComplete(parm)) AbandonProbe(cursor);
  parm->Status = VLM_STATUS_OK;
}

bool MayCarryComment(const ParmBlock* parm, uint32_t headerSize, uint32_t compression) {
  return CommentCaptureOn(parm) && headerSize > kInfoHeaderSize && compression != kUncompressed &&
         compression != kRunLength8 && compression != kRunLength4 && compression != kBitFields &&
         compression != kAlphaBitFields;
}

int DescribeWindowsBitmap(ParmBlock* parm, ProbeCursor* cursor, uint32_t pixelOffset, uint32_t headerSize) {
  VlmBitmapInfoHeader& head = parm->Head;
  // The file's header has Head's layout (little-endian, as this library is).
  ReadBytes(cursor, reinterpret_cast<uint8_t*>(&head) + sizeof head.biSize, kInfoHeaderSize - sizeof head.biSize);
  head.biSize = headerSize;
  const uint32_t compression = head.biCompression;

  if (head.biClrUsed > (UINT32_MAX - kInfoHeaderEnd) / 4) RejectHeader(cursor);
  const uint32_t paletteEnd = kInfoHeaderEnd + 4 * head.biClrUsed;
  const uint32_t dataOffset = pixelOffset > paletteEnd ? pixelOffset : paletteEnd;

  if (compression == kUncompressed || compression == kBitFields) {
    if (head.biWidth < 0) RejectHeader(cursor);
    head.biSizeImage =
        RasterSizeOrReject(cursor, head.biBitCount, static_cast<uint32_t>(head.biWidth), Magnitude(head.biHeight));
  }
  if (head.biClrUsed == 0) head.biClrUsed = PaletteEntriesFor(head.biBitCount);
  if (head.biClrImportant == 0) head.biClrImportant = head.biClrUsed;

  if (compression == kJpegCode) head.biCompression = VLM_TYPE_VLMJ;
  if (compression == kProgressiveJpegCode) head.biCompression = VLM_TYPE_VLMP;
  if (compression == kJpegCode || compression == kProgressiveJpegCode || compression == VLM_TYPE_JPGE)
    DescribeJpegPixelData(parm, *cursor, dataOffset);
  if (compression == kBitFields) NormaliseBitFields(parm, *cursor);
  if (MayCarryComment(parm, headerSize, compression)) LookUpComment(parm, cursor);
  if (compression == kRunLength8 || compression == kRunLength4) head.biCompression = VLM_TYPE_BMPR;

  // The raster of an uncompressed bitmap ("R565" included) is computed above;
  // a run-length bitmap's comes from its header when the header has one.
  const uint32_t code = head.biCompression;
  const bool rasterKnown =
      code == VLM_TYPE_BMP || code == VLM_TYPE_R565 || (code == VLM_TYPE_BMPR && head.biSizeImage != 0);
  if (rasterKnown) {
    parm->StreamLength = SumWithin32Bits(cursor, head.biSizeImage, dataOffset);
    parm->QueryFound |= VLM_FOUND_STREAM_LENGTH;
  }
  parm->QueryFound |= kWindowsFound;
  parm->ImageCount = 1;

  if (IsWanted(parm, VLM_FOUND_COLOR_TABLE) && head.biClrUsed != 0) {
    // In a bit-field bitmap whose header is too short to hold the masks, the
    // palette follows the masks.
    uint32_t skip = headerSize - kInfoHeaderSize;
    if (compression == kBitFields && skip < kMaskBytes) skip = kMaskBytes;
    SkipBytes(cursor, skip);
    ReadPalette(parm, cursor, head.biClrUsed, 4, uint64_t{kInfoHeaderEnd} + skip, pixelOffset);
  }
  return 1;
}

}  // namespace

int ProbeBmp(ParmBlock* parm, ProbeCursor* cursor) {
  if (ReadByte(cursor) != 'B' || ReadByte(cursor) != 'M') return 0;
  IdentifyImage(parm, VLM_TYPE_BMP);
  uint8_t fields[16];  // file size and reserved word (not used), pixel-data offset, header size
  ReadBytes(cursor, fields, sizeof fields);
  const uint32_t pixelOffset = DwordAt(fields + 8);
  const uint32_t headerSize = DwordAt(fields + 12);
  if (headerSize < kInfoHeaderSize) return DescribeOs2Bitmap(parm, cursor, pixelOffset, headerSize);
  return DescribeWindowsBitmap(parm, cursor, pixelOffset, headerSize);
}

}  // namespace query
