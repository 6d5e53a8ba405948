// peRelocate: walks the base relocation blocks within the size the directory
// declares; a block or a 4-byte target outside the image, or before
// firstTarget, fails the walk, whatever the delta.
#include "peld/pe_image.h"
#include "peld/peld.h"

int peRelocate(uint8_t* base, uint8_t* end, uint32_t firstTarget, const uint8_t* blocks, uint32_t blocksSize,
               uint32_t delta) {
  using namespace peld;
  if (end < base) return 0;
  const uint32_t imageSize = static_cast<uint32_t>(end - base);
  uint32_t offset = 0;
  // A zero SizeOfBlock, or the declared size used up, ends the table.
  while (blocksSize - offset >= 8) {
    const uint8_t* block = blocks + offset;
    const uint32_t page = Dword(block);
    const uint32_t blockSize = Dword(block + 4);
    if (blockSize == 0) break;
    if (blockSize < 8 || blockSize > blocksSize - offset) return 0;
    const uint32_t entries = (blockSize - 8) / 2;
    for (uint32_t i = 0; i < entries; ++i) {
      const uint16_t entry = Word(block + 8 + 2 * i);
      if ((entry >> 12) != 3) continue;  // only HIGHLOW; absolute padding and others are skipped
      const uint32_t target = entry & 0xFFF;
      if (!Fits(page, 0, imageSize) || !Fits(target, 4, imageSize - page)) return 0;
      if (page + target < firstTarget) return 0;
      if (delta == 0) continue;  // checked, nothing to change
      uint8_t* at = base + page + target;
      StoreDword(at, Dword(at) + delta);
    }
    offset += blockSize;
  }
  return 1;
}
