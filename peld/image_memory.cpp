// Image blocks come from page memory, not the process heap: heap memory is not
// executable where data execution prevention applies. After relocation and
// binding each page gets the access its sections ask for, so no page is
// writable and executable at once unless a section asks for both.
#include <atomic>

#include "peld/pe_image.h"
#include "peld/peld.h"
#include "platform/platform.h"

namespace peld {
namespace {
std::atomic<uint32_t> gMappedBlocks{0};

constexpr uint8_t kAccessWrite = 1;
constexpr uint8_t kAccessExecute = 2;

platform::PageAccess ToPageAccess(uint8_t access) {
  switch (access) {
    case kAccessWrite: return platform::PageAccess::kReadWrite;
    case kAccessExecute: return platform::PageAccess::kReadExecute;
    case kAccessWrite | kAccessExecute: return platform::PageAccess::kReadWriteExecute;
    default: return platform::PageAccess::kReadOnly;
  }
}
}  // namespace

uint8_t* ReserveImageBlock(uint32_t size, uintptr_t preferred) {
  uint8_t* block = nullptr;
  if (preferred != 0) block = static_cast<uint8_t*>(platform::ReserveImageMemory(size, preferred));
  if (block == nullptr) block = static_cast<uint8_t*>(platform::ReserveImageMemory(size, 0));
  if (block != nullptr) gMappedBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void ReleaseImageBlock(uint8_t* block, uint32_t size) {
  if (block == nullptr) return;
  platform::ReleaseImageMemory(block, size);
  gMappedBlocks.fetch_sub(1, std::memory_order_relaxed);
}

bool ProtectImage(uint8_t* block, uint32_t blockSize, uint8_t* base, const uint8_t* sections, uint32_t sectionCount) {
  const uint32_t page = platform::PageSize();
  const uint32_t pages = static_cast<uint32_t>((blockSize + (page - 1)) / page);
  const uint32_t baseOffset = static_cast<uint32_t>(base - block);
  // Pages are few and sections fewer: the access of each page is the union of
  // the sections that touch it, found by a scan per page. Runs of equal
  // access are changed with one call.
  uint32_t runStart = 0;
  uint8_t runAccess = 0;
  for (uint32_t index = 0; index <= pages; ++index) {
    uint8_t access = 0;
    if (index < pages) {
      const uint64_t pageStart = uint64_t(index) * page;
      const uint64_t pageEnd = pageStart + page;
      for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint8_t* section = sections + i * kSectionHeaderSize;
        const uint32_t virtualSize = Dword(section + kSectionVirtualSize);
        const uint32_t rawSize = Dword(section + kSectionSizeOfRawData);
        const uint64_t start = uint64_t(baseOffset) + Dword(section + kSectionVirtualAddress);
        const uint64_t end = start + (virtualSize > rawSize ? virtualSize : rawSize);
        if (end <= pageStart || start >= pageEnd || start == end) continue;
        const uint32_t characteristics = Dword(section + kSectionCharacteristics);
        if (characteristics & kSectionWrite) access |= kAccessWrite;
        if (characteristics & (kSectionExecute | kSectionCode)) access |= kAccessExecute;
      }
    }
    if (index == pages || (index > runStart && access != runAccess)) {
      const uint32_t runEnd = index;
      const uint64_t bytes = uint64_t(runEnd - runStart) * page;
      if (!platform::ProtectImageMemory(block + uint64_t(runStart) * page, static_cast<uint32_t>(bytes),
                                        ToPageAccess(runAccess)))
        return false;
      runStart = index;
    }
    runAccess = access;
  }
  return true;
}

}  // namespace peld

uint32_t peMappedBlocks() { return peld::gMappedBlocks.load(std::memory_order_relaxed); }
