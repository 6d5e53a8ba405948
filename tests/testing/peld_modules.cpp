#include "testing/peld_modules.h"

#include <algorithm>
#include <cstdio>

Bytes ReadModule(const std::string& name) {
  Bytes bytes;
  const std::string path = std::string(VLM_MODULE_DIR) + "/" + name + ".dll";
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  fclose(file);
  return bytes;
}

PeLayout::PeLayout(const Bytes& image) : bytes(image) {
  nt = GetDword(bytes, 60);
  // 248 is the 4-byte signature, the 20-byte file header and the usual 224-byte optional header of
  // a 32-bit image.
  sections = nt + 248;
  sectionCount = bytes.size() > nt + 8 ? uint32_t(bytes[nt + 6] | bytes[nt + 7] << 8) : 0;
}

uint32_t PeLayout::Section(const char* name) const {
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint32_t at = sections + 40 * i;
    if (at + 40 <= bytes.size() && strncmp(reinterpret_cast<const char*>(bytes.data() + at), name, 8) == 0) return at;
  }
  return 0;
}

uint32_t PeLayout::FileOffset(uint32_t rva) const {
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint32_t at = sections + 40 * i;
    const uint32_t address = GetDword(bytes, at + 12), raw = GetDword(bytes, at + 16);
    // Matches against the raw size, so addresses in a section's zero-filled tail, which has no
    // file bytes, give 0.
    if (rva >= address && rva - address < raw) return GetDword(bytes, at + 20) + (rva - address);
  }
  return 0;
}

bool ReplaceBytes(Bytes& bytes, const std::string& from, const std::string& to) {
  auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  if (at == bytes.end() || from.size() != to.size()) return false;
  std::copy(to.begin(), to.end(), at);
  return true;
}

bool TraceLog::Has(const std::string& message) const {
  return std::find(messages_.begin(), messages_.end(), message) != messages_.end();
}

bool HeadersAsInFile(const void* imageBase, const Bytes& file) {
  const PeLayout layout(file);
  const uint32_t headers = GetDword(file, layout.SizeOfHeaders());
  return imageBase != nullptr && headers != 0 && headers <= file.size() && memcmp(imageBase, file.data(), headers) == 0;
}
