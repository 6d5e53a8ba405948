// Fuzz target for the image query. The input is the image followed by a
// 16-byte request trailer (query_request.h), which says how the query is
// asked: where the data wraps in the circular queue, which facts are wanted,
// which image of a multi-image file, the bare-directory TIFF fields, options,
// the comment buffer and the PhotoCD record. The queue buffer is exactly as
// large as the data and the caller's buffers are exactly as large as they
// claim, so any access outside them is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "query_request.h"
#include "testing/test_queue.h"
#include "zuzu20.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzQueryRequest request = SplitQueryInput(data, size);
  const std::vector<uint8_t> image(data, data + request.imageSize);
  const size_t wrapAfter = image.empty() ? 0 : request.wrapChoice % (image.size() + 1);

  ParmBlock parm = ZeroParm();
  TestQueue queue(image, wrapAfter);
  queue.AttachTo(&parm);
  parm.QueryWanted = request.wanted;
  parm.ImageNumber = request.imageNumber;
  parm.QueryImageNumber = request.queryImageNumber;
  parm.Jbig2Page = request.jbig2Page;
  parm.TiffByteOrder = request.tiffByteOrder;
  parm.TiffIfdOffset = request.tiffIfdOffset;
  parm.QueryFlags = request.queryFlags;
  parm.InputFlags = request.inputFlags;

  // Exactly the capacity the record claims: one byte more would hide an
  // overrun of CommentSize.
  std::vector<char> comment(request.commentSize > 0 ? request.commentSize : 1);
  parm.Comment = request.commentBuffer ? comment.data() : nullptr;
  parm.CommentSize = request.commentSize;
  std::vector<uint8_t> pcdInfo(request.pcdInfo ? 142 : 0);
  parm.PcdInfo = request.pcdInfo ? pcdInfo.data() : nullptr;

  const int32_t result = VelmoraQuery(&parm);
  // The comment, when one was captured, fits its buffer with its NUL.
  if (parm.Comment != nullptr && parm.CommentSize > 0 && parm.CommentLength > 0 &&
      parm.CommentLength >= static_cast<uint32_t>(parm.CommentSize))
    __builtin_trap();
  // A whole image never asks for more data, and data nothing identified
  // leaves no type code behind.
  if ((parm.InputFlags & VLM_INPUT_COMPLETE) != 0 && parm.Status == VLM_STATUS_TRUNCATED) __builtin_trap();
  if (result == 0 && (parm.QueryFound & VLM_FOUND_TYPE) == 0 && parm.Head.biCompression != 0) __builtin_trap();
  return 0;
}
