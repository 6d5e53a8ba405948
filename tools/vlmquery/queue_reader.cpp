#include "tools/vlmquery/queue_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tools/vlmquery/file_system.h"
#include "tools/vlmquery/media_type.h"
#include "tools/vlmquery/row_order.h"

namespace vlmquery {
namespace {

constexpr int32_t kCommentCapacity = 4096;
// A buffer grown past this for one large header is given back afterwards, so
// that a batch does not hold it for the small files that follow.
constexpr size_t kCapacityKept = 4u * 1024 * 1024;

bool IsTruncated(const ParmBlock& parm) { return parm.Status == VLM_STATUS_TRUNCATED; }
bool IsNotIdentified(const ParmBlock& parm) { return parm.Status == VLM_STATUS_NOT_IDENTIFIED; }

// The one fact the query finds only in a whole image: the palette block at
// the end of a 256-colour PCX image. When it is wanted, the input is read on
// to its end, within the read limit, though the header was complete.
bool WantsWholeInput(const ParmBlock& parm, uint32_t wanted) {
  return parm.Status == VLM_STATUS_OK && parm.Head.biCompression == VLM_TYPE_PCX8 &&
         (wanted & VLM_FOUND_COLOR_TABLE) != 0 && (parm.QueryFound & VLM_FOUND_COLOR_TABLE) == 0;
}

// Formats whose files do not say how many images they hold ahead of the
// first: later GIF images follow the first one's data, PDF pages lie in its
// page tree. Reading on would not tell their count.
bool CountNeverInHeader(uint32_t code) {
  switch (code) {
    case VLM_TYPE_GIFU:
    case VLM_TYPE_GIFN:
    case VLM_TYPE_GIFI:
    case VLM_TYPE_PDF: return true;
    default: return false;
  }
}

// The image count, when wanted, is known from the header of every other
// format but TIFF, whose directories may lie anywhere in the file: when the
// query could not count them all in the bytes read, the input is read on,
// within the read limit, until it can. A count cut off by a directory chain
// that loops (-1) stays so, however much more is read.
bool WantsCountFromMoreInput(const ParmBlock& parm, uint32_t wanted) {
  return parm.Status == VLM_STATUS_OK && (wanted & VLM_FOUND_IMAGE_COUNT) != 0 &&
         (parm.QueryFound & (VLM_FOUND_TYPE | VLM_FOUND_IMAGE_COUNT)) == VLM_FOUND_TYPE && parm.ImageCount != -1 &&
         !CountNeverInHeader(parm.Head.biCompression);
}

}  // namespace

QueueReader::QueueReader(const QueryRequest& request)
    : request_(request), commentBuffer_(request.Comment ? kCommentCapacity : 0) {}

QueueReader::~QueueReader() { free(data_); }

bool QueueReader::Reserve(size_t capacity) {
  if (capacity <= capacity_) return true;
  // realloc can often extend a large block in place, so that the buffer is
  // not held twice while it grows.
  void* grown = realloc(data_, capacity);
  if (grown == nullptr) return false;
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = capacity;
  return true;
}

// Lays the bytes read so far into the queue and queries them. With a wrap
// point inside the data, the first wrapAfter bytes end at End and the rest
// begin at Start, one free byte between Rear and Front, as a producer that
// has gone round its buffer leaves them.
void QueueReader::RunQuery(bool inputEnded, QueryAnswer* answer) {
  ParmBlock& parm = answer->Parm;
  memset(&parm, 0, sizeof parm);
  const size_t wrapAfter = request_.WrapAfter;
  if (wrapAfter == 0 || wrapAfter >= size_) {
    VlmSetInputQueue(&parm, data_, size_);
  } else {
    const size_t second = size_ - wrapAfter;
    wrapped_.assign(size_ + 1, 0);
    uint8_t* start = wrapped_.data();
    memcpy(start, data_ + wrapAfter, second);
    memcpy(start + second + 1, data_, wrapAfter);
    parm.InputQueue = {start, start + second + 1, start + second, start + size_ + 1};
  }
  parm.Orientation = kOrientationNotWritten;
  parm.QueryWanted = request_.Wanted;
  parm.ImageNumber = request_.ImageNumber;
  parm.QueryFlags = request_.QueryFlags;
  parm.InputFlags = inputEnded ? VLM_INPUT_COMPLETE : 0;
  if (request_.Comment) {
    parm.Comment = commentBuffer_.data();
    parm.CommentSize = kCommentCapacity;
  }
  answer->Result = VelmoraQuery(&parm);
}

// Keeps what the last query found beyond the block: whether it identified
// the image, and the comment, which lives in the reader's buffer.
void QueueReader::CaptureOutcome(QueryAnswer* answer) const {
  const ParmBlock& parm = answer->Parm;
  // Identification only puts the query area back, QueryFound with it: the
  // result alone says that Head.biCompression holds the type.
  const bool identifiedOnly = request_.Wanted == 0 && answer->Result == VLM_RESULT_DONE;
  answer->TypeFound = (parm.QueryFound & VLM_FOUND_TYPE) != 0 || identifiedOnly;
  answer->Identified = parm.Status == VLM_STATUS_OK && answer->TypeFound;
  answer->Comment.clear();
  if (request_.Comment && (parm.QueryFound & VLM_FOUND_COMMENT) != 0)
    answer->Comment.assign(commentBuffer_.data(), std::min<size_t>(parm.CommentLength, kCommentCapacity - 1));
}

void QueueReader::Query(const std::string& name, QueryAnswer* answer) {
  *answer = QueryAnswer();
  answer->Name = name;
  InputFile input;
  if (!input.Open(name, &answer->ReadError)) return;

  size_ = 0;
  const size_t limit = std::max<size_t>(request_.ReadLimit, 1);
  bool ended = false;
  for (;;) {
    // The first block, then as much again as is queued: the number of
    // queries stays logarithmic in the bytes a header needs.
    const size_t want = std::min(size_ == 0 ? request_.FirstBlock : size_, limit - size_);
    if (want == 0) {
      // At the limit: one byte more tells a file that ends here from one
      // whose header runs on.
      uint8_t extra;
      const size_t got = input.Read(&extra, 1, &answer->ReadError);
      if (!answer->ReadError.empty()) break;
      if (got != 0) {
        // A format not told from a first block that the limit cut short is
        // not "no image": reading stopped before the query could tell.
        answer->StoppedAtLimit = IsTruncated(answer->Parm) || IsNotIdentified(answer->Parm);
        if (answer->StoppedAtLimit) answer->Parm.Status = VLM_STATUS_TRUNCATED;
        break;
      }
      ended = true;
      RunQuery(true, answer);
      break;
    }
    if (!Reserve(size_ + want)) {
      answer->ReadError = "not enough memory to read " + std::to_string(size_ + want) + " bytes";
      break;
    }
    const size_t got = input.Read(data_ + size_, want, &answer->ReadError);
    size_ += got;
    if (!answer->ReadError.empty()) break;
    ended = got < want;
    RunQuery(ended, answer);
    const bool firstBlockCut = size_ < request_.FirstBlock && IsNotIdentified(answer->Parm);
    const bool wantsMore = IsTruncated(answer->Parm) || WantsWholeInput(answer->Parm, request_.Wanted) ||
                           WantsCountFromMoreInput(answer->Parm, request_.Wanted) || firstBlockCut;
    if (!wantsMore || ended) break;
  }
  answer->BytesRead = size_;
  answer->InputEnded = ended;

  if (answer->ReadError.empty()) {
    CaptureOutcome(answer);
    // Told that the input is complete, the query calls a structure that runs
    // past the end damaged (-1008). Asked again without that, "truncated"
    // shows that the input stops inside its header.
    if (ended && answer->Parm.Status != VLM_STATUS_OK && !IsTruncated(answer->Parm)) {
      QueryAnswer retry;
      RunQuery(false, &retry);
      if (IsTruncated(retry.Parm)) {
        answer->Parm = retry.Parm;
        answer->Result = retry.Result;
        answer->EndsInsideHeader = true;
        CaptureOutcome(answer);
      }
    }
  }

  if (answer->ReadError.empty()) {
    answer->RowOrder = RowOrder(answer->Parm, data_, size_);
    answer->MimeType = answer->TypeFound ? MediaType(answer->Parm, data_, size_) : nullptr;
  }

  if (capacity_ > kCapacityKept) {
    free(data_);
    data_ = nullptr;
    capacity_ = 0;
  }
  wrapped_.clear();
  wrapped_.shrink_to_fit();
}

}  // namespace vlmquery
