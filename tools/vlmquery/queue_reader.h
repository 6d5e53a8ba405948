// The query's retry protocol over one input, as an application uses it: a
// first block goes into the input queue; while the query answers "truncated"
// (-1515) and the input goes on, more is read (the block read so far is
// doubled) and the query runs again; once the input has ended, InputFlags
// says so. Memory for an input is bounded by what its header needs (or, for
// the palette of a 256-colour PCX image, the whole image), and never above
// the read limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zuzu20.h"

namespace vlmquery {

struct QueryRequest {
  uint32_t Wanted = 0;       // QueryWanted
  uint32_t ImageNumber = 0;  // ImageNumber
  uint32_t QueryFlags = 0;   // QueryFlags options (VLM_QUERY_NO_SCAN)
  uint32_t WrapAfter = 0;    // lay the data so that it wraps after this byte (0: no wrap)
  bool Comment = false;      // give the query a comment buffer
  size_t FirstBlock = 64 * 1024;
  size_t ReadLimit = 256u * 1024 * 1024;  // the most bytes read from one input
};

// What one input gave.
struct QueryAnswer {
  std::string Name;
  std::string ReadError;           // non-empty: the input could not be opened or read; nothing else holds
  ParmBlock Parm;                  // the block of the last query (its queue pointers no longer valid)
  std::string Comment;             // the comment the query stored, when it stored one
  int32_t Result = 0;              // VelmoraQuery's return value
  bool Identified = false;         // the type was found and Status is 0
  bool TypeFound = false;          // Head.biCompression holds the type: QueryFound says so, or, asked for
                                   // identification only (QueryWanted 0), the result does
  std::string RowOrder;            // row_order.h: "" when the file says nothing
  const char* MimeType = nullptr;  // media_type.h: null when the format has none
  uint64_t BytesRead = 0;
  bool InputEnded = false;        // the input was read to its end
  bool EndsInsideHeader = false;  // the query wanted more data and the input had no more
  bool StoppedAtLimit = false;    // the query wanted more data than the read limit allows, or
                                  // could not tell the format from the bytes the limit allowed
};

class QueueReader {
 public:
  explicit QueueReader(const QueryRequest& request);
  QueueReader(const QueueReader&) = delete;
  QueueReader& operator=(const QueueReader&) = delete;
  ~QueueReader();

  // Reads the named input ("-": standard input) as far as the query needs
  // and fills *answer. Never throws for a bad input: every failure is an
  // answer.
  void Query(const std::string& name, QueryAnswer* answer);

 private:
  bool Reserve(size_t capacity);
  void RunQuery(bool inputEnded, QueryAnswer* answer);
  void CaptureOutcome(QueryAnswer* answer) const;

  QueryRequest request_;
  uint8_t* data_ = nullptr;  // the bytes read so far, from the input's first byte
  size_t size_ = 0;
  size_t capacity_ = 0;
  std::vector<uint8_t> wrapped_;  // the same bytes laid out wrapped, for wrapAfter
  std::vector<char> commentBuffer_;
};

}  // namespace vlmquery
