// The tool's file access common to both platforms, over the one read each
// platform file provides.
#include "tools/vlmquery/file_system.h"

namespace vlmquery {

size_t InputFile::Read(void* buffer, size_t count, std::string* error) {
  size_t total = 0;
  while (total < count) {
    const size_t got = ReadAvailable(static_cast<char*>(buffer) + total, count - total, error);
    if (got == 0) break;  // the end, or a failure with *error set
    total += got;
  }
  return total;
}

}  // namespace vlmquery
