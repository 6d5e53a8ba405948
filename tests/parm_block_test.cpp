// The record's offsets are pinned by static assertions in the public header;
// these tests pin what those cannot: the C view of the layout (of 32-bit x86,
// or of x86-64, whose layout the same declaration gives on Linux and Windows
// alike), and the byte order of the image-type codes.
#include <gtest/gtest.h>

#include <cstring>

#include "zuzu20.h"

// Checks the binary contract of the public header: record layout, image-type codes and the numeric
// values of requests, results, statuses and flags. The layout test compares values computed by a C
// translation unit, reached through the two C-linkage functions declared here, with sizeof in this
// C++ one and with literal offsets. The other tests work on constants alone, so none calls the
// library or depends on another having run.
extern "C" size_t ParmBlockSizeSeenFromC(void);
extern "C" size_t ParmBlockOffsetSeenFromC(int field);

TEST(ParmBlockLayout, CAndCppAgree) {
  EXPECT_EQ(ParmBlockSizeSeenFromC(), sizeof(ParmBlock));
#if VLM_HAS_OPERATIONS
  const size_t expected[] = {12, 36, 1196, 1244, 1396, 1864, 1902, 1930};
#else
  const size_t expected[] = {12, 36, 1216, 1272, 1444, 1936, 1974, 2002};
#endif
  for (int field = 0; field < 8; ++field) {
    EXPECT_EQ(ParmBlockOffsetSeenFromC(field), expected[field]) << "field " << field;
  }
}

TEST(ParmBlockLayout, QueryAreaIsTheDocumentedRange) {
#if VLM_HAS_OPERATIONS
  const size_t area[] = {1808, 124, 2048};
#else
  const size_t area[] = {1872, 132, 2120};
#endif
  EXPECT_EQ(offsetof(ParmBlock, QueryReserved1808), area[0]);
  EXPECT_EQ(size_t{VLM_QUERY_AREA_OFFSET}, area[0]);
  EXPECT_EQ(offsetof(ParmBlock, PdfVersionMinor) + sizeof(int16_t), area[0] + VLM_QUERY_AREA_SIZE);
  EXPECT_EQ(size_t{VLM_QUERY_AREA_SIZE}, area[1]);
  EXPECT_EQ(sizeof(ParmBlock), area[2]);
  // The word between StreamLength and QueryImageNumber, once unused, carries
  // where a scan found an embedded image.
  EXPECT_EQ(offsetof(ParmBlock, EmbeddedOffset), offsetof(ParmBlock, StreamLength) + 4);
  EXPECT_EQ(offsetof(ParmBlock, QueryImageNumber), offsetof(ParmBlock, EmbeddedOffset) + 4);
#if VLM_HAS_OPERATIONS
  EXPECT_EQ(offsetof(ParmBlock, EmbeddedOffset), 1872u);
#else
  EXPECT_EQ(offsetof(ParmBlock, EmbeddedOffset), 1944u);
#endif
  EXPECT_EQ(sizeof(ParmBlock::EmbeddedOffset), 4u);
}

// Pointers and the fields around them: every pointer on its own natural
// boundary, with the fields after it where the pinned layout puts them.
TEST(ParmBlockLayout, PointersSitOnTheirNaturalBoundary) {
  const size_t pointers[] = {
      offsetof(ParmBlock, Comment),          offsetof(ParmBlock, InputQueue.Start), offsetof(ParmBlock, InputQueue.End),
      offsetof(ParmBlock, Callback),         offsetof(ParmBlock, ModuleSource),     offsetof(ParmBlock, ResourceModule),
      offsetof(ParmBlock, BoundModule),      offsetof(ParmBlock, SavedCallback),    offsetof(ParmBlock, Services),
      offsetof(ParmBlock, DispatchReserved), offsetof(ParmBlock, PcdInfo),
  };
  for (size_t offset : pointers) EXPECT_EQ(offset % sizeof(void*), 0u) << offset;
  EXPECT_EQ(offsetof(ParmBlock, InputQueue.End) - offsetof(ParmBlock, InputQueue.Start), 3 * sizeof(void*));
}

TEST(ImageTypeCodes, StoreTheirCharactersInFileOrder) {
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {VLM_TYPE_JPEG, "JPEG"}, {VLM_TYPE_PNG, "PNG "}, {VLM_TYPE_GIFU, "GIFu"},
      {VLM_TYPE_TIFU, "TIFu"}, {VLM_TYPE_JLS, "JLS "}, {VLM_TYPE_JB2, "JB2 "},
  };
  for (const auto& c : cases) {
    char bytes[4];
    // Copying the bytes shows the order in memory, which a comparison of integers would hide. On a
    // little-endian machine "PNG " is 0x20474E50.
    memcpy(bytes, &c.code, 4);
    // The explicit length is needed because the four bytes have no terminator; padding spaces
    // count in the comparison.
    EXPECT_EQ(std::string(bytes, 4), c.text);
  }
  // This code is plain zero and spells no characters, so it stays out of the table.
  EXPECT_EQ(VLM_TYPE_BMP, 0u);
}

// Request, result and status codes travel between separately built programs.
TEST(BinaryContract, CodesKeepTheirValues) {
  const struct {
    long long value, expected;
    const char* name;
  } codes[] = {
      {VLM_REQUEST_BEGIN, 1, "begin"},
      {VLM_REQUEST_EXECUTE, 2, "execute"},
      {VLM_REQUEST_CONTINUE, 3, "continue"},
      {VLM_REQUEST_END, 4, "end"},
      {VLM_RESULT_DONE, 1, "done"},
      {VLM_RESULT_ERROR, 2, "error"},
      {VLM_RESULT_WAIT_A, 3, "wait A"},
      {VLM_RESULT_WAIT_B, 4, "wait B"},
      {VLM_RESULT_WAIT_B2, 7, "wait B2"},
      {VLM_RESULT_WAIT_A2, 8, "wait A2"},
      {VLM_RESULT_NO_PARM, 9, "no record"},
      {VLM_STATUS_BAD_REQUEST, -1301, ""},
      {VLM_STATUS_NO_OPERATION, -1501, ""},
      {VLM_STATUS_OPERATION_ACTIVE, -1502, ""},
      {VLM_STATUS_BAD_CALLBACK_RESULT, -1505, ""},
      {VLM_STATUS_OPCODE_10, -1506, ""},
      {VLM_STATUS_NO_HOLD, -1548, ""},
      {VLM_STATUS_MODULE_NOT_FOUND, -2101, ""},
      {VLM_STATUS_NO_ENTRY, -2102, ""},
      {VLM_STATUS_DROP_HOLDS, -2104, ""},
      {VLM_STATUS_BAD_VERSION, -2105, ""},
      {VLM_STATUS_INIT_FAILED, -2106, ""},
      {VLM_STATUS_WRONG_THREAD, -2110, ""},
      {VLM_STATUS_NO_CALLBACK, -2205, ""},
      {VLM_STATUS_REENTRY, -2209, ""},
      {VLM_STATUS_NO_MEMORY, -7003, ""},
      {VLM_STATUS_INVALID_HEADER, -1008, ""},
      {VLM_STATUS_NOT_IDENTIFIED, -1009, ""},
      {VLM_STATUS_UNSUPPORTED_FEATURE, -1016, ""},
      {VLM_STATUS_TRUNCATED, -1515, ""},
      {VLM_STATUS_NO_SUCH_IMAGE, -1703, ""},
      {VLM_STATUS_NULL_QUEUE, -7010, ""},
      {VLM_STATUS_MODCA_MALFORMED_FIELD, -2301, ""},
      {VLM_STATUS_IOCA_NOT_RECOGNISED, -2307, ""},
      {VLM_STATUS_JBIG2_LENGTH_NOT_GIVEN, -2700, ""},
      {VLM_STATUS_CALS_RASTER_TYPE_2, -7004, ""},
      {VLM_DISPATCH_CALLBACK_MODE, 0x100, ""},
      {VLM_DISPATCH_THREAD_RELAX, 0x200, ""},
      {VLM_DISPATCH_IN_CALLBACK, 0x400, ""},
      {VLM_DISPATCH_REENTRY_REFUSED, 0x800, ""},
      {VLM_FOUND_TYPE, 0x20, ""},
      {VLM_FOUND_STREAM_LENGTH, 0x800, ""},
      {VLM_FOUND_IMAGE_COUNT, 0x2000, ""},
      {VLM_FOUND_PCD_INFO, 0x80000, ""},
      {VLM_IMAGE_KEYED, 0x100, ""},
      {VLM_QUERY_GIF_COMPACT_DEPTH, 0x8, ""},
      {VLM_FOUND_EMBEDDED_OFFSET, 0x1000, ""},
      {VLM_QUERY_NO_SCAN, 0x10, ""},
  };
  for (const auto& c : codes) EXPECT_EQ(c.value, c.expected) << c.name << " " << c.expected;
}
