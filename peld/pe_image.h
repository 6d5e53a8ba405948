// PE/COFF structures the loader reads, as byte offsets into little-endian
// data, and bounded readers over a byte range. Nothing here trusts the image:
// every read states the range it must fall in.
#pragma once

#include <cstdint>
#include <cstring>

namespace peld {

// DOS header.
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kDosLfanew = 60;
// NT headers (signature, file header, 224-byte optional header).
constexpr uint32_t kNtHeadersSize = 248;
constexpr uint32_t kNtMachine = 4;
constexpr uint32_t kNtNumberOfSections = 6;
constexpr uint32_t kNtCharacteristics = 22;
constexpr uint32_t kNtOptionalMagic = 24;
constexpr uint32_t kNtEntryPoint = 40;
constexpr uint32_t kNtImageBase = 52;
constexpr uint32_t kNtSectionAlignment = 56;
constexpr uint32_t kNtSizeOfImage = 80;
constexpr uint32_t kNtSizeOfHeaders = 84;
constexpr uint32_t kNtDataDirectory = 120;  // 8 bytes each: VirtualAddress, Size
constexpr uint32_t kDirectoryExport = 0;
constexpr uint32_t kDirectoryImport = 1;
constexpr uint32_t kDirectoryRelocation = 5;
constexpr uint32_t kDirectoryTls = 9;
constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kOptionalMagicPe32 = 0x10B;
constexpr uint16_t kFileRelocsStripped = 0x0001;
// Section header.
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kSectionVirtualSize = 8;
constexpr uint32_t kSectionVirtualAddress = 12;
constexpr uint32_t kSectionSizeOfRawData = 16;
constexpr uint32_t kSectionPointerToRawData = 20;
constexpr uint32_t kSectionCharacteristics = 36;
constexpr uint32_t kSectionCode = 0x20;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionWrite = 0x80000000;
// Import descriptor.
constexpr uint32_t kImportDescriptorSize = 20;
constexpr uint32_t kImportOriginalFirstThunk = 0;
constexpr uint32_t kImportName = 12;
constexpr uint32_t kImportFirstThunk = 16;
// Export directory.
constexpr uint32_t kExportDirectorySize = 40;
constexpr uint32_t kExportBase = 16;
constexpr uint32_t kExportNumberOfFunctions = 20;
constexpr uint32_t kExportNumberOfNames = 24;
constexpr uint32_t kExportAddressOfFunctions = 28;
constexpr uint32_t kExportAddressOfNames = 32;
constexpr uint32_t kExportAddressOfNameOrdinals = 36;

// TLS directory.
constexpr uint32_t kTlsDirectorySize = 24;
constexpr uint32_t kTlsStartOfRawData = 0;
constexpr uint32_t kTlsEndOfRawData = 4;
constexpr uint32_t kTlsAddressOfIndex = 8;
constexpr uint32_t kTlsAddressOfCallBacks = 12;
constexpr uint32_t kTlsSizeOfZeroFill = 16;

// The DLL entry point. The loader sends it process attach and detach
// (platform::kProcessAttach, kProcessDetach), never the thread ones.
#if defined(__i386__) || defined(_M_IX86)
using DllEntry = int(__attribute__((stdcall)) *)(void* module, uint32_t reason, void* reserved);
#endif

inline uint32_t Dword(const uint8_t* at) {
  uint32_t value;
  memcpy(&value, at, 4);
  return value;
}
inline uint16_t Word(const uint8_t* at) {
  uint16_t value;
  memcpy(&value, at, 2);
  return value;
}
inline void StoreDword(uint8_t* at, uint32_t value) { memcpy(at, &value, 4); }

// True when [offset, offset + count) lies within size (no overflow).
inline bool Fits(uint32_t offset, uint32_t count, uint32_t size) { return offset <= size && count <= size - offset; }

// A copy of the image range [start, start + size), addressed by relative
// virtual address; reads outside it fail.
struct RvaView {
  const uint8_t* Data;
  uint32_t Start;
  uint32_t Size;

  bool Contains(uint32_t rva, uint32_t count) const { return rva >= Start && Fits(rva - Start, count, Size); }
  const uint8_t* At(uint32_t rva) const { return Data + (rva - Start); }
  bool ReadDword(uint32_t rva, uint32_t* value) const {
    if (!Contains(rva, 4)) return false;
    *value = Dword(At(rva));
    return true;
  }
  bool ReadWord(uint32_t rva, uint16_t* value) const {
    if (!Contains(rva, 2)) return false;
    *value = Word(At(rva));
    return true;
  }
  // A NUL-terminated string that ends inside the view, or null.
  const char* String(uint32_t rva) const {
    if (!Contains(rva, 1)) return nullptr;
    const uint8_t* first = At(rva);
    if (memchr(first, 0, Size - (rva - Start)) == nullptr) return nullptr;
    return reinterpret_cast<const char*>(first);
  }
};

// The image block of SizeOfImage bytes with room to align its base to
// SectionAlignment. The header checks keep the sum below 2^32.
inline uint32_t ImageBlockSize(uint32_t sizeOfImage, uint32_t sectionAlignment) {
  return sizeOfImage + (sectionAlignment - 1);
}

// Reserves the block for an image, at preferred when that address is not 0
// and free, else anywhere; null on failure.
uint8_t* ReserveImageBlock(uint32_t size, uintptr_t preferred);
// Gives each section the protection its characteristics ask for; the rest of
// the block (headers, bookkeeping) becomes read-only. False on failure.
bool ProtectImage(uint8_t* block, uint32_t blockSize, uint8_t* base, const uint8_t* sections, uint32_t sectionCount);
void ReleaseImageBlock(uint8_t* block, uint32_t size);

}  // namespace peld
