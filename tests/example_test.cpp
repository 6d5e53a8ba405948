// The example opcode module (examples/, vlxn2420.SSM) run through the
// library's entry points as an application runs it: direct mode, VelmoraCB and
// callback mode, with the pixels checked against the conversion done here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "examples/invert_protocol.h"
#include "zuzu20.h"
#include "zuzu20_module.h"

namespace {

// Drives the module over a 7 by 5 picture held in a Job, whose parameter block goes to every entry
// point. The module announces each step through a wait result: for one Supply copies the next rows
// into the shared band buffer, for the other Take copies the converted rows out. The tests differ
// in who answers those waits: the test's own loop, VelmoraCB, or a callback in the block. Each run
// of the protocol starts with BEGIN, and Supply must precede the Take of the same band, because
// both use one buffer.
constexpr uint32_t kWidth = 7, kHeight = 5, kBand = 2;
// One byte more than the width, so code that confuses row length with row distance puts the second
// row of a band in the wrong place.
constexpr int32_t kStride = 8;

// The block first: the services receive only its address.
struct Job {
  ParmBlock parm;
  // Source and output are packed at 7 bytes a row; band rows lie 8 apart.
  std::vector<uint8_t> source, output, band;
  int supplied = 0, taken = 0;
  std::vector<int> waits;  // waiting results seen by the callback
};

// RowsDone is the first row still needed, so values 0, 2 and 4 give bands of 2, 2 and 1 rows. It
// must not exceed kHeight: the subtraction is unsigned and would wrap, and the copy would then
// read past the source.
void VLMCDECL Supply(ParmBlock* parm) {
  Job* job = reinterpret_cast<Job*>(parm);
  VlxInvertArea* area = VlxArea(parm);
  uint32_t rows = std::min(kBand, kHeight - area->RowsDone);
  for (uint32_t r = 0; r < rows; ++r)
    memcpy(&job->band[r * kStride], &job->source[(area->RowsDone + r) * kWidth], kWidth);
  area->Pixels = job->band.data();
  area->Rows = rows;
  ++job->supplied;
}

// By now RowsDone already counts the band being handed back, so its first row is RowsDone - Rows.
// For the last band that is 5 - 1 = row 4.
void VLMCDECL Take(ParmBlock* parm) {
  Job* job = reinterpret_cast<Job*>(parm);
  VlxInvertArea* area = VlxArea(parm);
  for (uint32_t r = 0; r < area->Rows; ++r)
    memcpy(&job->output[(area->RowsDone - area->Rows + r) * kWidth], &job->band[r * kStride], kWidth);
  ++job->taken;
}

// Returning 0 lets the operation go on; 1 stops it, here for any result that is not one of the two
// waits.
int VLMCDECL Serve(ParmBlock* parm, int result) {
  reinterpret_cast<Job*>(parm)->waits.push_back(result);
  if (result == VLM_RESULT_WAIT_A) Supply(parm);
  else if (result == VLM_RESULT_WAIT_B) Take(parm);
  else return 1;
  return 0;
}

int VLMCDECL StopAtOnce(ParmBlock*, int) { return 1; }

class ExampleModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // A library whose Velmora is not there yet answers a null block with
    // something other than "no record".
    if (Velmora(nullptr, VLM_REQUEST_BEGIN) != VLM_RESULT_NO_PARM) GTEST_SKIP() << "Velmora is not implemented yet";
    // Only the block is cleared bytewise; the vectors behind it in Job must not be.
    memset(&job.parm, 0, sizeof job.parm);
    job.parm.ParmVersion = VLM_PARM_VERSION;
    job.parm.ModuleSource = const_cast<char*>(VLM_EXAMPLE_DIR);
    // Values run from 3 to 241 without wrapping, so every pixel is different and a misplaced row
    // shows up.
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) job.source.push_back(uint8_t(i * 7 + 3));
    job.output.assign(kWidth * kHeight, 0xEE);
    job.band.assign(kBand * kStride, 0);
    VlxInvertArea* area = VlxArea(&job.parm);
    area->Width = kWidth;
    area->Height = kHeight;
    area->Stride = kStride;
  }
  // The level matters only for thresholding: at 100, pixel 13 (94) becomes 0 and pixel 14 (101)
  // becomes 255. ASSERT leaves just this helper, so only the first wrong pixel is reported.
  void ExpectConverted(int32_t opcode, uint32_t level) {
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
      const uint8_t p = job.source[i];
      const uint8_t want = opcode == VLX_OP_INVERT ? uint8_t(255 - p) : uint8_t(p >= level ? 255 : 0);
      ASSERT_EQ(job.output[i], want) << "pixel " << i;
    }
  }
  Job job;
};

TEST_F(ExampleModule, DirectModeAsksForEachBandAndHandsItBack) {
  job.parm.Opcode = VLX_OP_INVERT;
  ASSERT_EQ(Velmora(&job.parm, VLM_REQUEST_BEGIN), VLM_RESULT_DONE) << job.parm.Status;
  EXPECT_NE(job.parm.OpState, 0u);
  ASSERT_NE(VlmServices(&job.parm), nullptr);
  EXPECT_EQ(VlmServices(&job.parm)->Size, uint32_t(VLM_SERVICES_TABLE_SIZE));
  // The EXECUTE result opens the list and each CONTINUE adds one, so the whole conversation can be
  // compared afterwards.
  std::vector<int> results{Velmora(&job.parm, VLM_REQUEST_EXECUTE)};
  while (results.back() == VLM_RESULT_WAIT_A || results.back() == VLM_RESULT_WAIT_B) {
    (results.back() == VLM_RESULT_WAIT_A ? Supply : Take)(&job.parm);
    results.push_back(Velmora(&job.parm, VLM_REQUEST_CONTINUE));
  }
  // Three bands (2, 2, 1 rows): ask, hand back, three times, then done.
  EXPECT_EQ(results, (std::vector<int>{3, 4, 3, 4, 3, 4, 1}));
  EXPECT_EQ(Velmora(&job.parm, VLM_REQUEST_END), VLM_RESULT_DONE);
  EXPECT_EQ(job.parm.OpState, 0u);
  EXPECT_EQ(VlxArea(&job.parm)->Context, nullptr);
  ExpectConverted(VLX_OP_INVERT, 0);
}

TEST_F(ExampleModule, VelmoraCBThresholdsThroughTheTwoServices) {
  job.parm.Opcode = VLX_OP_THRESHOLD;
  VlxArea(&job.parm)->Level = 100;
  ASSERT_EQ(VelmoraCB(&job.parm, Supply, Take), 1) << job.parm.Status;
  EXPECT_EQ(job.supplied, 3);
  EXPECT_EQ(job.taken, 3);
  // The test sends no END itself; the cleared state shows that VelmoraCB has ended the operation.
  EXPECT_EQ(job.parm.OpState, 0u);
  ExpectConverted(VLX_OP_THRESHOLD, 100);
}

TEST_F(ExampleModule, CallbackModeServesTheWaitsThroughCallback) {
  job.parm.Opcode = VLX_OP_INVERT;
  job.parm.Callback = Serve;
  job.parm.DispatchFlags |= VLM_DISPATCH_CALLBACK_MODE;
  ASSERT_EQ(Velmora(&job.parm, VLM_REQUEST_BEGIN), VLM_RESULT_DONE) << job.parm.Status;
  EXPECT_EQ(Velmora(&job.parm, VLM_REQUEST_EXECUTE), VLM_RESULT_DONE) << job.parm.Status;
  EXPECT_EQ(Velmora(&job.parm, VLM_REQUEST_END), VLM_RESULT_DONE);
  EXPECT_EQ(job.waits, (std::vector<int>{3, 4, 3, 4, 3, 4}));
  // The caller's callback pointer must still be in the block after the run.
  EXPECT_EQ(job.parm.Callback, Serve);
  ExpectConverted(VLX_OP_INVERT, 0);
}

TEST_F(ExampleModule, AStoppingCallbackEndsTheOperationAtTheModule) {
  job.parm.Opcode = VLX_OP_INVERT;
  // Stops at the first wait, before any band has been supplied.
  job.parm.Callback = StopAtOnce;
  job.parm.DispatchFlags |= VLM_DISPATCH_CALLBACK_MODE;
  ASSERT_EQ(Velmora(&job.parm, VLM_REQUEST_BEGIN), VLM_RESULT_DONE) << job.parm.Status;
  EXPECT_EQ(Velmora(&job.parm, VLM_REQUEST_EXECUTE), VLM_RESULT_ERROR);
  // The dispatcher sent request 4: the module freed its state.
  EXPECT_EQ(job.parm.OpState, 0u);
  EXPECT_EQ(VlxArea(&job.parm)->Context, nullptr);
}

TEST_F(ExampleModule, RefusesABlockWithoutGeometry) {
  job.parm.Opcode = VLX_OP_INVERT;
  VlxArea(&job.parm)->Width = 0;
  EXPECT_EQ(Velmora(&job.parm, VLM_REQUEST_BEGIN), VLM_RESULT_ERROR);
  EXPECT_EQ(job.parm.Status, VLX_STATUS_BAD_GEOMETRY);
  EXPECT_EQ(job.parm.OpState, 0u);
  job.parm.Opcode = 24003;  // in the group, but not an operation of the module
  // The width is put right again so that the opcode is the only thing left to refuse.
  VlxArea(&job.parm)->Width = kWidth;
  EXPECT_EQ(Velmora(&job.parm, VLM_REQUEST_BEGIN), VLM_RESULT_ERROR);
  EXPECT_EQ(job.parm.Status, VLX_STATUS_BAD_OPCODE);
}

}  // namespace
