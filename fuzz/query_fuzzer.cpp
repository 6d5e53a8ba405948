// Fuzz target for the image query. The first three bytes choose how the
// query is asked: where the data wraps in the circular queue, which facts are
// wanted and which options are set; the rest is the image. The queue buffer
// is exactly as large as the data, so any read outside it is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/test_queue.h"
#include "zuzu20.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t wrapChoice = data[0] | data[1] << 8;
  const uint8_t options = data[2];
  const std::vector<uint8_t> image(data + 3, data + size);
  const size_t wrapAfter = image.empty() ? 0 : wrapChoice % (image.size() + 1);

  ParmBlock parm = ZeroParm();
  TestQueue queue(image, wrapAfter);
  queue.AttachTo(&parm);
  parm.QueryWanted = (options & 0x1) ? 0xFFFFFFFFu : 0;
  if (options & 0x2) parm.TiffByteOrder = (options & 0x4) ? 'M' : 'I';
  parm.TiffIfdOffset = (options & 0x2) ? 8 : 0;
  parm.QueryFlags = (options >> 3) & 0xF;
  parm.InputFlags = (options & 0x80) ? VLM_INPUT_COMPLETE : 0;
  char comment[64];
  uint8_t pcdInfo[142];
  parm.Comment = comment;
  parm.CommentSize = (options & 0x40) ? static_cast<int32_t>(sizeof comment) : 0;
  parm.PcdInfo = pcdInfo;
  parm.ImageNumber = wrapChoice % 3;

  VelmoraQuery(&parm);
  if (parm.CommentSize > 0 && parm.CommentLength >= sizeof comment) __builtin_trap();
  return 0;
}
