#include "testing/pe_file.h"

#include <cstring>

#include "testing/test_queue.h"

namespace {

class Image {
 public:
  explicit Image(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  bool U16(uint32_t offset, uint16_t* value) const { return Copy(offset, value, 2); }
  bool U32(uint32_t offset, uint32_t* value) const { return Copy(offset, value, 4); }
  bool String(uint32_t offset, std::string* text) const {
    text->clear();
    for (uint32_t i = offset; i < bytes_.size(); ++i) {
      if (bytes_[i] == 0) return true;
      text->push_back(static_cast<char>(bytes_[i]));
    }
    // The bytes ran out before a terminating zero, so text holds only a fragment.
    return false;
  }

  // File offset of a relative virtual address, through the section table.
  bool FileOffset(uint32_t rva, uint32_t* offset) const {
    for (const Section& s : sections_) {
      // Testing the lower bound first keeps the unsigned subtraction from wrapping. For a section
      // at 0x1000 with raw offset 0x400, address 0x1010 gives file offset 0x410.
      if (rva >= s.rva && rva - s.rva < s.size) {
        *offset = s.rawOffset + (rva - s.rva);
        return *offset < bytes_.size();
      }
    }
    return false;
  }

  struct Section {
    uint32_t rva, size, rawOffset;
  };
  // Empty until ReadPeFile has read the section table; FileOffset fails for every address before
  // that.
  std::vector<Section> sections_;

 private:
  bool Copy(uint32_t offset, void* value, uint32_t size) const {
    // Compares with the bytes that remain rather than adding offset and size, which could
    // overflow. In a file of 100 bytes, 4 bytes at offset 98 are refused.
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    memcpy(value, &bytes_[offset], size);
    return true;
  }
  std::vector<uint8_t> bytes_;
};

bool ReadExports(const Image& image, uint32_t directoryRva, uint32_t directorySize, PeExports* exports) {
  uint32_t dir, namesRva, ordinalsRva, functionsRva, nameCount;
  if (!image.FileOffset(directoryRva, &dir)) return false;
  if (!image.U32(dir + 16, &exports->ordinalBase) || !image.U32(dir + 20, &exports->functionCount) ||
      !image.U32(dir + 24, &nameCount) || !image.U32(dir + 28, &functionsRva) || !image.U32(dir + 32, &namesRva) ||
      !image.U32(dir + 36, &ordinalsRva))
    return false;
  uint32_t functions, names, ordinals;
  if (!image.FileOffset(functionsRva, &functions)) return false;
  for (uint32_t i = 0; i < exports->functionCount; ++i) {
    uint32_t rva;
    if (!image.U32(functions + 4 * i, &rva)) return false;
    if (rva == 0) continue;
    exports->ordinalToRva[exports->ordinalBase + i] = rva;
    uint32_t textOffset;
    std::string text;
    if (rva - directoryRva < directorySize && image.FileOffset(rva, &textOffset) && image.String(textOffset, &text))
      exports->forwarders[exports->ordinalBase + i] = text;
  }
  if (nameCount == 0) return true;
  if (!image.FileOffset(namesRva, &names) || !image.FileOffset(ordinalsRva, &ordinals)) return false;
  for (uint32_t i = 0; i < nameCount; ++i) {
    uint32_t nameRva, nameOffset;
    uint16_t index;
    std::string name;
    if (!image.U32(names + 4 * i, &nameRva) || !image.FileOffset(nameRva, &nameOffset) ||
        !image.String(nameOffset, &name) || !image.U16(ordinals + 2 * i, &index))
      return false;
    exports->nameToOrdinal[name] = exports->ordinalBase + index;
  }
  return true;
}

bool ReadImports(const Image& image, uint32_t directoryRva, std::vector<std::string>* modules) {
  uint32_t descriptor;
  if (!image.FileOffset(directoryRva, &descriptor)) return false;
  for (;; descriptor += 20) {
    uint32_t lookup, nameRva, nameOffset;
    if (!image.U32(descriptor, &lookup) || !image.U32(descriptor + 12, &nameRva)) return false;
    // The table carries no count and ends at an empty descriptor. Both fields are tested because
    // some linkers leave the lookup table out and set only that field to 0.
    if (lookup == 0 && nameRva == 0) return true;
    std::string name;
    if (!image.FileOffset(nameRva, &nameOffset) || !image.String(nameOffset, &name)) return false;
    modules->push_back(name);
  }
}

}  // namespace

PeFile ReadPeFile(const std::string& path) {
  PeFile result;
  Image image(ReadFileBytes(path.c_str()));
  uint32_t peOffset, signature, exportRva, exportSize, importRva;
  uint16_t sectionCount, optionalSize, magic;
  if (!image.U32(0x3C, &peOffset) || !image.U32(peOffset, &signature) || signature != 0x4550 ||
      !image.U16(peOffset + 6, &sectionCount) || !image.U16(peOffset + 20, &optionalSize) ||
      !image.U16(peOffset + 24, &magic) || (magic != 0x10B && magic != 0x20B)) {
    result.error = "not a PE image: " + path;
    return result;
  }
  result.wide = magic == 0x20B;
  const uint32_t optional = peOffset + 24;
  const uint32_t sectionTable = optional + optionalSize;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    Image::Section s;
    uint32_t virtualSize, rawSize;
    const uint32_t at = sectionTable + 40 * i;
    if (!image.U32(at + 8, &virtualSize) || !image.U32(at + 12, &s.rva) || !image.U32(at + 16, &rawSize) ||
        !image.U32(at + 20, &s.rawOffset)) {
      result.error = "truncated section table";
      return result;
    }
    s.size = virtualSize < rawSize ? virtualSize : rawSize;
    image.sections_.push_back(s);
  }
  // Data directories 0 (exports) and 1 (imports) start at optional header
  // offset 96 of a 32-bit image, 112 of a 64-bit one (its fields of
  // addresses and sizes are 8 bytes wide).
  const uint32_t directories = optional + (result.wide ? 112 : 96);
  if (!image.U32(directories, &exportRva) || !image.U32(directories + 4, &exportSize) ||
      !image.U32(directories + 8, &importRva)) {
    result.error = "truncated optional header";
    return result;
  }
  if (exportRva != 0 && !ReadExports(image, exportRva, exportSize, &result.exports))
    result.error = "bad export directory";
  if (importRva != 0 && !ReadImports(image, importRva, &result.importedModules)) result.error = "bad import directory";
  return result;
}
