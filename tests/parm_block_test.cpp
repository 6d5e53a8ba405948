// The record's offsets are pinned by static assertions in the public header;
// these tests pin what those cannot: the C view of the layout, and the byte
// order of the image-type codes.
#include <gtest/gtest.h>

#include <cstring>

#include "zuzu20.h"

extern "C" size_t ParmBlockSizeSeenFromC(void);
extern "C" size_t ParmBlockOffsetSeenFromC(int field);

TEST(ParmBlockLayout, CAndCppAgree) {
  EXPECT_EQ(ParmBlockSizeSeenFromC(), sizeof(ParmBlock));
  const size_t expected[] = {12, 36, 1196, 1244, 1396, 1864, 1902, 1930};
  for (int field = 0; field < 8; ++field) {
    EXPECT_EQ(ParmBlockOffsetSeenFromC(field), expected[field]) << "field " << field;
  }
}

TEST(ParmBlockLayout, QueryAreaIsTheDocumentedRange) {
  EXPECT_EQ(offsetof(ParmBlock, QueryReserved1808), 1808u);
  EXPECT_EQ(offsetof(ParmBlock, PdfVersionMinor) + sizeof(int16_t), 1808u + VLM_QUERY_AREA_SIZE);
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
    memcpy(bytes, &c.code, 4);
    EXPECT_EQ(std::string(bytes, 4), c.text);
  }
  EXPECT_EQ(VLM_TYPE_BMP, 0u);
}
