// PhotoCD image packs, built in the test: no encoder for them is at hand.
#include <gtest/gtest.h>

#include <cstring>

#include "testing/query_sweep.h"
#include "testing/test_queue.h"

namespace {

// 2412 bytes: 32 x 0xFF, "PCD_IPI" at 2048, then the fields the record copies,
// each byte of the image pack information set to its offset modulo 251.
std::vector<uint8_t> ImagePack(size_t size = 2412) {
  std::vector<uint8_t> bytes(size, 0);
  // Starts right after the seven signature bytes at 2048 to 2054. The values run from 0 to 250, so
  // neighbouring bytes differ and a field read one byte off shows up: offset 2055 holds 47 and
  // 2056 holds 48.
  for (size_t i = 2055; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  for (size_t i = 0; i < 32 && i < size; ++i) bytes[i] = 0xFF;
  const char signature[] = "PCD_IPI";
  for (size_t i = 0; i < 7 && 2048 + i < size; ++i) bytes[2048 + i] = static_cast<uint8_t>(signature[i]);
  return bytes;
}

uint8_t At(size_t offset) { return static_cast<uint8_t>(offset % 251); }

}  // namespace

TEST(PcdProbe, IdentifiesTheSignatureAlone) {
  const QueryOutcome o = RunQueryOn(ImagePack());
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.parm.Head.biCompression, VLM_TYPE_PCD);
  // Identification alone leaves the picture size at 0, yet the query still succeeds.
  EXPECT_EQ(o.parm.Head.biWidth, 0);
}

TEST(PcdProbe, FillsTheRecordWhenWanted) {
  const std::vector<uint8_t> pack = ImagePack();
  ParmBlock parm = ZeroParm();
  TestQueue queue(pack, 1000);
  queue.AttachTo(&parm);
  uint8_t record[142];
  // A nonzero fill, so the zeros expected further down can only come from the query writing them.
  memset(record, 0xAA, sizeof record);
  parm.PcdInfo = record;
  parm.QueryWanted = VLM_FOUND_TYPE | VLM_FOUND_PCD_INFO;
  // Preset to nonzero values to prove that the query clears these fields even though it does not
  // report a raw layout as found.
  parm.RawLayout.Layout0 = parm.RawLayout.RowOrder = 7;
  parm.RawLayout.Extra = 9;
  EXPECT_EQ(VelmoraQuery(&parm), 1);
  EXPECT_EQ(parm.QueryFound, static_cast<uint32_t>(VLM_FOUND_TYPE | VLM_FOUND_IMAGE_COUNT | VLM_FOUND_PCD_INFO));
  uint16_t first;
  uint32_t second, third;
  memcpy(&first, record, 2);
  memcpy(&second, record + 2, 4);
  memcpy(&third, record + 6, 4);
  // The numbers are big-endian in the file and native in the record: bytes 47 and 48 give 47 * 256
  // + 48 = 12080.
  EXPECT_EQ(first, At(2055) << 8 | At(2056));
  EXPECT_EQ(second, static_cast<uint32_t>(At(2061)) << 24 | At(2062) << 16 | At(2063) << 8 | At(2064));
  EXPECT_EQ(third, static_cast<uint32_t>(At(2065)) << 24 | At(2066) << 16 | At(2067) << 8 | At(2068));
  EXPECT_EQ(record[10], At(2069));
  EXPECT_EQ(record[11], At(2379));
  // The runs join without gaps up to the end of the record: 14 + 20 + 12 = 46, 46 + 32 = 78, 78 +
  // 32 = 110, 110 + 32 = 142. The last run reads file bytes 2380 to 2411, the end of the full
  // pack.
  const struct {
    size_t recordOffset, fileOffset, length, zeros;
  } runs[] = {{14, 2070, 20, 12}, {46, 2090, 20, 12}, {78, 2110, 16, 16}, {110, 2380, 32, 0}};
  for (const auto& run : runs) {
    for (size_t i = 0; i < run.length; ++i) EXPECT_EQ(record[run.recordOffset + i], At(run.fileOffset + i));
    for (size_t i = 0; i < run.zeros; ++i) EXPECT_EQ(record[run.recordOffset + run.length + i], 0);
  }
  EXPECT_EQ(record[12], 0);
  EXPECT_EQ(parm.RawLayout.Layout0, 0);
  EXPECT_EQ(parm.RawLayout.RowOrder, 0);
  EXPECT_EQ(parm.RawLayout.Extra, 0u);
  EXPECT_EQ(parm.QueryFound & VLM_FOUND_RAW_LAYOUT, 0u);
}

TEST(PcdProbe, ThreeOutcomes) {
  std::vector<uint8_t> wrongStart = ImagePack();
  wrongStart[17] = 0xFE;
  EXPECT_EQ(RunQueryOn(wrongStart).parm.Status, VLM_STATUS_NOT_IDENTIFIED);
  // One byte short of a complete signature, which ends at 2054.
  EXPECT_EQ(RunQueryOn(ImagePack(2054)).parm.Status, VLM_STATUS_NOT_IDENTIFIED);
  // Identified, then the wanted record runs past the data.
  ParmBlock parm = ZeroParm();
  // Long enough for the signature but not for the fields from 2380 on.
  const std::vector<uint8_t> shortPack = ImagePack(2100);
  TestQueue queue(shortPack);
  queue.AttachTo(&parm);
  uint8_t record[142];
  parm.PcdInfo = record;
  parm.QueryWanted = VLM_FOUND_PCD_INFO;
  EXPECT_EQ(VelmoraQuery(&parm), 0);
  EXPECT_EQ(parm.Status, VLM_STATUS_TRUNCATED);
  EXPECT_EQ(parm.Head.biCompression, VLM_TYPE_PCD);
  // A wanted record without a buffer: identified, the wanted fact missing.
  const QueryOutcome noBuffer = RunQueryOn(ImagePack(), Wanting(VLM_FOUND_PCD_INFO));
  EXPECT_EQ(noBuffer.result, 0);
  EXPECT_EQ(noBuffer.parm.Status, VLM_STATUS_OK);
}

TEST(PcdProbe, EveryPrefixAndWrapPointIsClean) { ExpectCleanSweeps(ImagePack(2100)); }
