// Helpers for the loader tests: the mingw-built test modules, header offsets
// in their file bytes, and a recorder for traced messages.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/trace.h"

using Bytes = std::vector<uint8_t>;

// The bytes of tests/modules' NAME.dll; empty when missing.
Bytes ReadModule(const std::string& name);

inline uint32_t GetDword(const Bytes& bytes, uint32_t offset) {
  uint32_t value = 0;
  if (offset + 4 <= bytes.size()) memcpy(&value, bytes.data() + offset, 4);
  return value;
}
inline void PutDword(Bytes& bytes, uint32_t offset, uint32_t value) { memcpy(bytes.data() + offset, &value, 4); }
inline void PutWord(Bytes& bytes, uint32_t offset, uint16_t value) { memcpy(bytes.data() + offset, &value, 2); }

// File offsets of PE header fields of a module's bytes.
struct PeLayout {
  explicit PeLayout(const Bytes& bytes);
  uint32_t nt;        // NT headers
  uint32_t sections;  // first section header
  uint32_t sectionCount;
  // Offset of field `field` of the optional header's data directory `index`.
  uint32_t Directory(uint32_t index) const { return nt + 120 + index * 8; }
  // Offsets of the optional header's SizeOfImage and SizeOfHeaders.
  uint32_t SizeOfImage() const { return nt + 80; }
  uint32_t SizeOfHeaders() const { return nt + 84; }
  // File offset of the section header named `name` (e.g. ".idata"), or 0.
  uint32_t Section(const char* name) const;
  // File offset of a relative virtual address, or 0.
  uint32_t FileOffset(uint32_t rva) const;
  const Bytes& bytes;
};

// Replaces the first occurrence of `from` by `to` (same length); false when absent.
bool ReplaceBytes(Bytes& bytes, const std::string& from, const std::string& to);

// True when the mapped image's headers (SizeOfHeaders bytes) are exactly the
// file's: code that reads its own image (the C runtime's start-up, resource
// lookups) relies on them.
bool HeadersAsInFile(const void* imageBase, const Bytes& file);

// Records every message traced while it lives.
class TraceLog {
 public:
  TraceLog() { SetTraceObserver(&TraceLog::Observe, this); }
  ~TraceLog() { SetTraceObserver(nullptr, nullptr); }
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;
  const std::vector<std::string>& messages() const { return messages_; }
  bool Has(const std::string& message) const;
  void Clear() { messages_.clear(); }

 private:
  static void Observe(void* context, const char* message) {
    static_cast<TraceLog*>(context)->messages_.push_back(message != nullptr ? message : "(null)");
  }
  std::vector<std::string> messages_;
};
