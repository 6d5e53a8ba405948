// Rules every format follows alike, one table of formats each: no answer
// promises an empty image, and the image count means the same everywhere.
// The files are the encoders' fixtures, a header field set to 0 where a
// case needs one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "testing/query_sweep.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Edit = std::function<void(Bytes&)>;

// A field of `width` bytes at offset set to 0 (in either byte order).
Edit Zero(size_t offset, size_t width) {
  return [=](Bytes& b) {
    for (size_t i = 0; i < width; ++i) b.at(offset + i) = 0;
  };
}

// Every occurrence of `from` becomes `to` (of the same length).
Edit Replace(const std::string& from, const std::string& to) {
  return [=](Bytes& b) {
    const Bytes f(from.begin(), from.end()), t(to.begin(), to.end());
    for (auto at = std::search(b.begin(), b.end(), f.begin(), f.end()); at != b.end();
         at = std::search(at + 1, b.end(), f.begin(), f.end()))
      std::copy(t.begin(), t.end(), at);
  };
}

// The value of a tag of the first TIFF directory set to 0.
Edit TiffTag(uint16_t tag) {
  return [=](Bytes& b) {
    const bool big = b.at(0) == 'M';
    auto get = [&](size_t at, int bytes) {
      uint32_t v = 0;
      for (int i = 0; i < bytes; ++i) v |= uint32_t{b.at(at + i)} << (8 * (big ? bytes - 1 - i : i));
      return v;
    };
    const uint32_t directory = get(4, 4);
    const uint32_t entries = get(directory, 2);
    for (uint32_t e = 0; e < entries; ++e) {
      const size_t entry = directory + 2 + 12 * e;
      if (get(entry, 2) == tag) Zero(entry + 8, 4)(b);
    }
  };
}

// The JPEG frame header's lines (at +5 from its marker) or samples per line (+7).
Edit JpegFrameField(size_t fromMarker) {
  return [=](Bytes& b) {
    const Bytes marker = {0xFF, 0xC0};
    const auto at = std::search(b.begin(), b.end(), marker.begin(), marker.end());
    Zero(static_cast<size_t>(at - b.begin()) + fromMarker, 2)(b);
  };
}

Bytes Edited(const std::string& file, const Edit& edit) {
  Bytes bytes = Fixture(file);
  edit(bytes);
  return bytes;
}

// Width and height of 0, format by format. A header that states an empty
// image is damaged: identified, then -1008. WBMP has no signature, so such a
// header is no WBMP at all; a JPEG frame of 0 lines takes its height from a
// later DNL segment and is answered without one.
TEST(EveryFormat, AnEmptyImageIsADamagedHeader) {
  struct Case {
    const char* format;
    const char* file;
    Edit zeroWidth, zeroHeight;
    const char* code;
  };
  const Case cases[] = {
      {"PNG", "png/gray8.png", Zero(16, 4), Zero(20, 4), "PNG "},
      {"Windows bitmap", "bmp/rgb24_3x2.bmp", Zero(18, 4), Zero(22, 4), "0"},
      {"OS/2 bitmap", "bmp/os2_rgb24_4x3.bmp", Zero(18, 2), Zero(20, 2), "BMPO"},
      {"JBIG2", "jbig2/sequential_two_pages.jb2", Zero(24, 4), Zero(28, 4), "JB2 "},
      {"JPEG", "jpeg/gray_33x8.jpg", JpegFrameField(7), nullptr, "JPEG"},
      {"JPEG 2000", "jpeg2000/grey8_9x5.j2k", Zero(8, 4), Zero(12, 4), "J2K "},
      {"GIF", "gif/gif87a_2colours_10x5.gif", Zero(24, 2), Zero(26, 2), "GIFN"},
      {"TIFF", "tiff/palette8_msb.tif", TiffTag(256), TiffTag(257), "TIFM"},
      {"CALS", "cals/topleft_40x20.cal", Replace("000040,000020", "000000,000020"),
       Replace("000040,000020", "000040,000000"), "CALS"},
      {"MO:DCA", "modca/three_pages.afp", Replace("\x06\xC0\x08\x98", std::string("\x00\x00\x08\x98", 4)),
       Replace("\x06\xC0\x08\x98", std::string("\x06\xC0\x00\x00", 4)), "MDCA"},
      {"IOCA", "modca/bare_segment_300dpi.ica", Replace("\x06\xC0\x08\x98", std::string("\x00\x00\x08\x98", 4)),
       Replace("\x06\xC0\x08\x98", std::string("\x06\xC0\x00\x00", 4)), "IOCA"},
      {"PNM", "pnm/pixmap-raw.ppm", Replace("P6\n4 3", "P6\n0 3"), Replace("P6\n4 3", "P6\n4 0"), "PPM "},
      {"ICO", "ico/bmp-16x16.ico", Zero(26, 4), Zero(30, 4), "ICON"},
      {"TGA", "tga/truecolour-3x2.tga", Zero(12, 2), Zero(14, 2), "TGA2"},
      {"WSQ", "../../samples/frame_640x480.wsq", Zero(17, 2), Zero(15, 2), "WSQ "},
      {"container", "../../samples/container.vlm", JpegFrameField(7), nullptr, "VM2J"},
  };
  std::vector<OutcomeCase> outcomes;
  for (const Case& c : cases) {
    outcomes.push_back(
        {std::string(c.format) + ", width 0", Edited(c.file, c.zeroWidth), VLM_STATUS_INVALID_HEADER, c.code});
    if (c.zeroHeight)
      outcomes.push_back(
          {std::string(c.format) + ", height 0", Edited(c.file, c.zeroHeight), VLM_STATUS_INVALID_HEADER, c.code});
  }
  // PCX cannot state 0: its bounds are inclusive, and a maximum below the
  // minimum is damage all the same.
  outcomes.push_back({"PCX, right edge left of the left edge",
                      Edited("pcx/mono_16x4.pcx", [](Bytes& b) { b.at(4) = 1, b.at(8) = 0, b.at(9) = 0; }),
                      VLM_STATUS_INVALID_HEADER, "PCX1"});
  outcomes.push_back({"WBMP, width 0", Edited("wbmp/white-9x1.wbmp", Zero(2, 1)), VLM_STATUS_NOT_IDENTIFIED, nullptr});
  outcomes.push_back({"WBMP, height 0", Edited("wbmp/white-9x1.wbmp", Zero(3, 1)), VLM_STATUS_NOT_IDENTIFIED, nullptr});
  ExpectOutcomes(outcomes, Wanting(VLM_FOUND_TYPE));

  for (const char* file : {"jpeg/gray_33x8.jpg", "../../samples/container.vlm"}) {
    SCOPED_TRACE(file);
    const QueryOutcome dnl = RunQueryOn(Edited(file, JpegFrameField(5)), Wanting(VLM_FOUND_TYPE | VLM_FOUND_HEIGHT));
    EXPECT_EQ(dnl.result, 0);
    EXPECT_EQ(dnl.parm.Status, VLM_STATUS_OK);
    EXPECT_EQ(dnl.parm.QueryFound & (VLM_FOUND_HEIGHT | VLM_FOUND_SIZE_IMAGE), 0u);
  }
}

// The image count, format by format. A format whose file holds one image by
// its definition says 1 as soon as it is identified; formats that list or
// chain their images count them (TIFF directories, MO:DCA pages, JBIG2
// pages, ICO entries, DCX pages); GIF and PDF, whose later images or pages
// nothing ahead of the first announces, leave it unknown (bit 0x2000 clear). A TIFF whose later directories lie beyond the data is unknown
// until they are in.
TEST(EveryFormat, ImageCountsFollowOneRule) {
  constexpr int32_t kUnknown = -2;
  const struct {
    const char* file;
    int32_t count;
  } cases[] = {
      {"png/gray8.png", 1},
      {"bmp/rgb24_3x2.bmp", 1},
      {"bmp/os2_rgb24_4x3.bmp", 1},
      {"jbig2/sequential_two_pages.jb2", 2},
      {"jpeg/gray_33x8.jpg", 1},
      {"jpeg/dicom_gray_33x8.dcm", 1},
      {"jpeg2000/rgb8_13x7.jp2", 1},
      {"jpeg2000/grey8_9x5.j2k", 1},
      {"gif/gif89a_animated.gif", kUnknown},
      {"tiff/multipage_3.tif", 3},
      {"tiff/three_pages_far_directories.tif", 3},
      {"cals/topleft_40x20.cal", 1},
      {"modca/three_pages.afp", 3},
      {"modca/bare_segment_300dpi.ica", 1},
      {"pcx/mono_16x4.pcx", 1},
      {"pcx/three_pages.dcx", 3},
      {"pnm/pixmap-raw.ppm", 1},
      {"ico/two-images.ico", 2},
      {"wbmp/white-9x1.wbmp", 1},
      {"tga/truecolour-3x2.tga", 1},
      {"../../samples/empty.pdf", kUnknown},
      {"../../samples/image_pack.pcd", 1},
      {"../../samples/frame_640x480.wsq", 1},
      {"../../samples/container.vlm", 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    const QueryOutcome o = RunQueryOn(Fixture(k.file), Wanting(VLM_FOUND_TYPE | VLM_FOUND_IMAGE_COUNT));
    EXPECT_EQ(o.parm.Status, VLM_STATUS_OK);
    EXPECT_EQ(o.result, k.count == kUnknown ? 0 : 1);
    EXPECT_EQ((o.parm.QueryFound & VLM_FOUND_IMAGE_COUNT) != 0, k.count != kUnknown);
    if (k.count != kUnknown) {
      EXPECT_EQ(o.parm.ImageCount, k.count);
    }
  }
  // The first 64 KB of that TIFF hold its first directory only: identified,
  // the count not yet known, and more data settles it.
  const Bytes far = Fixture("tiff/three_pages_far_directories.tif");
  const QueryOutcome start =
      RunQueryOn(Bytes(far.begin(), far.begin() + 65536), Wanting(VLM_FOUND_TYPE | VLM_FOUND_IMAGE_COUNT).Partial());
  EXPECT_EQ(start.result, 0);
  EXPECT_EQ(start.parm.Status, VLM_STATUS_OK);
  EXPECT_EQ(start.parm.QueryFound & VLM_FOUND_IMAGE_COUNT, 0u);
}

}  // namespace
