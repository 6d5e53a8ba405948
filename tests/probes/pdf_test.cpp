// PDF: identified from its header line, with the version's two digit characters.
#include <gtest/gtest.h>

#include <string>

#include "testing/query_sweep.h"

namespace {
const std::string kDocument =
    "%PDF-1.3\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
}  // namespace

// The loop covers a header at byte 0, one behind line breaks and spaces, and one with a comma
// between the digits and no data after the second.
TEST(PdfProbe, ReportsTheVersionCharacters) {
  for (const std::string& text : {kDocument, "\r\n  " + kDocument, std::string("%PDF-2,0")}) {
    const QueryOutcome o = RunQueryOn(TextBytes(text));
    EXPECT_EQ(o.result, 1) << text;
    EXPECT_EQ(o.parm.Head.biCompression, VLM_TYPE_PDF);
    EXPECT_EQ(o.parm.Head.biWidth, 0);
  }
  const QueryOutcome o = RunQueryOn(TextBytes(kDocument), Wanting(VLM_FOUND_TYPE));
  // The fields hold character codes, so version 1.3 reads back as 0x31 and 0x33, not as 1 and 3.
  EXPECT_EQ(o.parm.PdfVersionMajor, '1');
  EXPECT_EQ(o.parm.PdfVersionMinor, '3');
  EXPECT_EQ(o.parm.QueryFound, static_cast<uint32_t>(VLM_FOUND_TYPE));
  // No image header: a wanted width is missing, without an error.
  const QueryOutcome sized = RunQueryOn(TextBytes(kDocument), Wanting(VLM_FOUND_TYPE | VLM_FOUND_WIDTH));
  EXPECT_EQ(sized.result, 0);
  EXPECT_EQ(sized.parm.Status, VLM_STATUS_OK);
}

TEST(PdfProbe, OtherHeadersAreNotThisFormat) {
  // Each text fails at a different place: second digit, first digit, signature letter, a missing
  // last digit, and nothing but white space.
  for (const std::string text : {"%PDF-1.x", "%PDF-a.4", "%PDX-1.4", "%PDF-1.", "  \t"}) {
    const QueryOutcome o = RunQueryOn(TextBytes(text));
    EXPECT_EQ(o.parm.Status, VLM_STATUS_NOT_IDENTIFIED) << text;
  }
}

// The leading line break and space bring the white-space skip into the sweeps as well.
TEST(PdfProbe, EveryPrefixAndWrapPointIsClean) { ExpectCleanSweeps(TextBytes("\n " + kDocument)); }
