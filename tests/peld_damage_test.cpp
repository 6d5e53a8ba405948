// Truncated and damaged images, derived from a real module's bytes: each
// fails cleanly with its error number, the message, and nothing left mapped,
// allocated or counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "modules/import_redirect.h"
#include "peld/peld.h"
#include "testing/alloc_counter.h"
#include "testing/peld_modules.h"

using namespace modules;  // the layer under test

namespace {

struct Damage {
  const char* what;
  std::function<void(Bytes&, const PeLayout&)> apply;
  uint32_t error;               // 0: the load succeeds
  const char* extra = nullptr;  // a message expected before the error
};

// Header field offsets within the NT headers.
constexpr uint32_t kSectionCount = 6, kAlignment = 56, kImageSize = 80, kHeaderSize = 84;

const Damage kDamages[] = {
    {"wrong DOS signature", [](Bytes& b, const PeLayout&) { b[1] = 'X'; }, 5},
    {"e_lfanew past the end", [](Bytes& b, const PeLayout&) { PutDword(b, 60, uint32_t(b.size()) - 100); }, 5},
    {"e_lfanew wraps", [](Bytes& b, const PeLayout&) { PutDword(b, 60, 0xFFFFFFF0u); }, 5},
    {"wrong PE signature", [](Bytes& b, const PeLayout& l) { b[l.nt + 2] = 1; }, 5},
    {"section array of 64K", [](Bytes& b, const PeLayout& l) { PutDword(b, l.nt + kHeaderSize, l.nt + 248 + 65536); },
     5, "PELD: peLoadLibrary: section header array >= 64K"},
    // 65535 passes the size test; the array then runs past the file.
    {"section array of 64K - 1",
     [](Bytes& b, const PeLayout& l) { PutDword(b, l.nt + kHeaderSize, l.nt + 248 + 65535); }, 5},
    {"headers smaller than the NT headers",
     [](Bytes& b, const PeLayout& l) { PutDword(b, l.nt + kHeaderSize, l.nt + 100); }, 5,
     "PELD: peLoadLibrary: section header array >= 64K"},
    {"more sections than the array holds",
     [](Bytes& b, const PeLayout& l) { PutWord(b, l.nt + kSectionCount, 0xFFFF); }, 5},
    {"section alignment 0", [](Bytes& b, const PeLayout& l) { PutDword(b, l.nt + kAlignment, 0); }, 5},
    {"headers beyond the image", [](Bytes& b, const PeLayout& l) { PutDword(b, l.nt + kImageSize, 0x200); }, 5},
    {"image size that cannot be allocated",
     [](Bytes& b, const PeLayout& l) { PutDword(b, l.nt + kImageSize, 0xFFFFF000u); }, 4},
    {"section beyond the image",
     [](Bytes& b, const PeLayout& l) { PutDword(b, l.Section(".data") + 12, GetDword(b, l.nt + kImageSize) - 0x10); },
     5},
    {"section size wraps", [](Bytes& b, const PeLayout& l) { PutDword(b, l.Section(".data") + 8, 0xFFFFF000u); }, 5},
    {"section data past the file",
     [](Bytes& b, const PeLayout& l) { PutDword(b, l.Section(".text") + 20, uint32_t(b.size()) - 4); }, 5},
    {"relocation table outside the image",
     [](Bytes& b, const PeLayout& l) { PutDword(b, l.Directory(5), GetDword(b, l.nt + kImageSize) - 4); }, 5},
    {"relocation block longer than the table",
     [](Bytes& b, const PeLayout& l) { PutDword(b, l.FileOffset(GetDword(b, l.Directory(5))) + 4, 0x10000); }, 5},
    {"relocation target at the image end",
     [](Bytes& b, const PeLayout& l) {
       PutDword(b, l.FileOffset(GetDword(b, l.Directory(5))), GetDword(b, l.nt + kImageSize) - 0x1000);
       PutWord(b, l.FileOffset(GetDword(b, l.Directory(5))) + 8, 0x3FFE);
     },
     5},
    {"import table outside every section",
     [](Bytes& b, const PeLayout& l) {
       PutDword(b, l.Directory(1), GetDword(b, l.nt + kImageSize) - 8);
       PutDword(b, l.Directory(1) + 4, 100);
     },
     5},
    {"import module name outside the range",
     [](Bytes& b, const PeLayout& l) { PutDword(b, l.FileOffset(GetDword(b, l.Directory(1))) + 12, 0x7FFFFFFF); }, 5},
    {"first thunk outside the range",
     [](Bytes& b, const PeLayout& l) { PutDword(b, l.FileOffset(GetDword(b, l.Directory(1))) + 16, 0xFFFFFFFE); }, 5},
    // Writes into the headers after they were checked: a section or a
    // relocation could point e_lfanew (read again by every lookup and the
    // unload) anywhere, or overwrite the instance's name pointer.
    {"section mapped over the headers", [](Bytes& b, const PeLayout& l) { PutDword(b, l.Section(".data") + 12, 0); },
     5},
    {"relocation into e_lfanew",
     [](Bytes& b, const PeLayout& l) {
       const uint32_t block = l.FileOffset(GetDword(b, l.Directory(5)));
       PutDword(b, block, 0);               // page RVA 0: the headers
       PutWord(b, block + 8, 0x3000 | 60);  // HIGHLOW at e_lfanew
     },
     5},
    // Only a 32-bit image for the i386 processor is mapped: a PE32+ optional
    // header puts every later field elsewhere.
    {"machine other than i386", [](Bytes& b, const PeLayout& l) { PutWord(b, l.nt + 4, 0x8664); }, 5,
     "PELD: peLoadLibrary: not a 32-bit i386 image"},
    {"PE32+ optional header", [](Bytes& b, const PeLayout& l) { PutWord(b, l.nt + 24, 0x20B); }, 5,
     "PELD: peLoadLibrary: not a 32-bit i386 image"},
    {"import module the system cannot load",
     [](Bytes& b, const PeLayout&) { ReplaceBytes(b, "ZUZU20.dll", "ZUZU99.dll"); }, 3},
    {"import function nobody has",
     [](Bytes& b, const PeLayout&) { ReplaceBytes(b, std::string("HeapFree\0", 9), std::string("HeapFrex\0", 9)); }, 6},
    // (The names come from the lookup table; the address table may hold
    // anything, as in an image bound in advance.)
    {"import by an ordinal nobody exports",
     [](Bytes& b, const PeLayout& l) {
       const uint32_t descriptor = l.FileOffset(GetDword(b, l.Directory(1)));
       PutDword(b, l.FileOffset(GetDword(b, descriptor)), 0x80000FFFu);
     },
     6},
};

TEST(PeDamage, EachDamagedImageFailsCleanly) {
  const Bytes original = ReadModule("peld_plain");
  ASSERT_FALSE(original.empty());
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    Bytes image = original;
    damage.apply(image, PeLayout(original));
    const uint32_t blocks = peMappedBlocks();
    const uint32_t library = ImportInstances(1), kernel = ImportInstances(2);
    TraceLog log;
    PeInstance* module = peLoadLibrary("damaged", image.data(), uint32_t(image.size()), LibraryImportResolver());
    if (damage.error == 0) {
      ASSERT_NE(module, nullptr);
      EXPECT_EQ(reinterpret_cast<int (*)()>(peGetProcAddress(module, "ReadPointer"))(), 33);
      peFreeLibrary(module);
      continue;
    }
    EXPECT_EQ(module, nullptr);
    std::vector<std::string> expected;
    if (damage.extra != nullptr) expected.push_back(damage.extra);
    expected.push_back("PELD:damaged:peLoadLibrary:error " + std::to_string(damage.error));
    EXPECT_EQ(log.messages(), expected);
    EXPECT_EQ(peMappedBlocks(), blocks);
    EXPECT_EQ(ImportInstances(1), library);
    EXPECT_EQ(ImportInstances(2), kernel);
  }
}

TEST(PeDamage, EveryTruncationFailsCleanly) {
  const Bytes original = ReadModule("peld_plain");
  const uint32_t blocks = peMappedBlocks();
  // The file may go on after the section data (a symbol table): not needed.
  const PeLayout layout(original);
  uint32_t needed = 0;
  for (uint32_t i = 0; i < layout.sectionCount; ++i) {
    const uint32_t header = layout.sections + 40 * i;
    needed = std::max(needed, GetDword(original, header + 20) + GetDword(original, header + 16));
  }
  ASSERT_LE(needed, original.size());
  // Every length up to the headers, then a step through the sections.
  for (uint32_t length = 0; length < needed; length += length < 1100 ? 1 : 61) {
    const Bytes image(original.begin(), original.begin() + length);
    TraceLog log;
    EXPECT_EQ(peLoadLibrary("cut", image.data(), length, LibraryImportResolver()), nullptr) << length;
    EXPECT_EQ(log.messages().back(), "PELD:cut:peLoadLibrary:error 5") << length;
  }
  EXPECT_EQ(peMappedBlocks(), blocks);
}

TEST(PeDamage, OneByteFailsBeforeAnyAllocation) {
  const uint8_t image[1] = {'M'};
  AllocationWatch watch;
  TraceLog log;
  EXPECT_EQ(peLoadLibrary("one", image, 1, LibraryImportResolver()), nullptr);
  EXPECT_EQ(watch.count(), 0);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"PELD:one:peLoadLibrary:error 5"});
}

TEST(PeDamage, TheMessageCarriesALongNameWhole) {
  const std::string name(1000, 'n');
  const uint8_t image[1] = {'M'};
  TraceLog log;
  EXPECT_EQ(peLoadLibrary(name.c_str(), image, 1, LibraryImportResolver()), nullptr);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"PELD:" + name + ":peLoadLibrary:error 5"});
}

// NT headers may start inside the DOS header (e_lfanew below 64, here 4,
// which makes SectionAlignment the word at offset 60): the system loader
// takes such an image, and so does this one, without touching the headers
// later calls read again.
TEST(PeLoad, NtHeadersInsideTheDosHeader) {
  const Bytes original = ReadModule("peld_noentry");
  const PeLayout layout(original);
  Bytes image = original;
  const uint32_t headers = 248 + 40 * layout.sectionCount;
  std::fill(image.begin(), image.begin() + layout.nt + headers, 0);
  std::copy(original.begin() + layout.nt, original.begin() + layout.nt + headers, image.begin() + 4);
  image[0] = 'M';
  image[1] = 'Z';
  PutDword(image, 4 + kAlignment, 4);  // SectionAlignment, read as e_lfanew too
  ASSERT_EQ(GetDword(image, 60), 4u);
  const uint32_t blocks = peMappedBlocks();
  TraceLog log;
  PeInstance* module = peLoadLibrary("tiny", image.data(), uint32_t(image.size()), LibraryImportResolver());
  ASSERT_NE(module, nullptr) << (log.messages().empty() ? "" : log.messages().back());
  EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(peGetProcAddress(module, "Sum"))(2, 3), 5);
  char name[8];
  EXPECT_EQ(peGetModuleFileName(module, name, sizeof name), 4u);
  peFreeLibrary(module);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(peMappedBlocks(), blocks);
}

}  // namespace
