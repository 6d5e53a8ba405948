// The loader against real DLLs of the machine nobody here wrote: the mingw
// runtime beside the compiler and Wine's own PE DLLs (paths found at configure
// time; an absent DLL is skipped). Each is mapped from its file's bytes beside
// the system loader's copy of the same file: every named and every ordinal
// export must lead where the system's does (the same offset in the image for
// a function, the same address for a forwarder, nothing for an unused slot),
// the headers must stay as in the file, one harmless function must give the
// same answer through both copies, and the free must leave nothing behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "peld/peld.h"
#include "testing/dll_search_path.h"
#include "testing/pe_file.h"
#include "testing/peld_modules.h"
#include "testing/test_queue.h"

namespace {

// A function of the DLL by name, from one of the two copies.
using Lookup = std::function<void*(const char*)>;

template <typename Function>
Function Find(const Lookup& find, const char* name) {
  return reinterpret_cast<Function>(find(name));
}

// The harmless calls: a text both copies must give alike, "" when the
// function is missing.
std::string Divide64(const Lookup& find) {
  auto divide = Find<uint64_t (*)(uint64_t, uint64_t)>(find, "__udivdi3");
  return divide ? std::to_string(divide(100000000007ull, 7)) : "";
}

std::string MutexCycle(const Lookup& find) {
  using MutexFunction = int (*)(intptr_t*);
  auto init = Find<int (*)(intptr_t*, const void*)>(find, "pthread_mutex_init");
  auto lock = Find<MutexFunction>(find, "pthread_mutex_lock");
  auto unlock = Find<MutexFunction>(find, "pthread_mutex_unlock");
  auto destroy = Find<MutexFunction>(find, "pthread_mutex_destroy");
  if (!init || !lock || !unlock || !destroy) return "";
  intptr_t mutex = 0;
  const int a = init(&mutex, nullptr), b = lock(&mutex), c = unlock(&mutex), d = destroy(&mutex);
  return std::to_string(a) + std::to_string(b) + std::to_string(c) + std::to_string(d);
}

std::string ZlibChecksum(const Lookup& find) {
  auto version = Find<const char* (*)()>(find, "zlibVersion");
  auto crc32 = Find<unsigned long (*)(unsigned long, const unsigned char*, unsigned)>(find, "crc32");
  if (!version || !crc32) return "";
  return std::string(version()) + " " + std::to_string(crc32(0, reinterpret_cast<const unsigned char*>("abc"), 3));
}

std::string VersionInfoSize(const Lookup& find) {
  auto size = Find<DWORD(WINAPI*)(const char*, DWORD*)>(find, "GetFileVersionInfoSizeA");
  if (!size) return "";
  char file[MAX_PATH];
  GetSystemDirectoryA(file, MAX_PATH);
  strcat(file, "\\kernel32.dll");
  DWORD handle = 0;
  return std::to_string(size(file, &handle));
}

std::string CreateReader(const Lookup& find) {
  // IID_IXmlReader {7279FC81-709D-4095-B63D-69FE4B0D9030}
  static const GUID kXmlReader = {0x7279FC81, 0x709D, 0x4095, {0xB6, 0x3D, 0x69, 0xFE, 0x4B, 0x0D, 0x90, 0x30}};
  auto create = Find<HRESULT(WINAPI*)(const GUID&, void**, void*)>(find, "CreateXmlReader");
  if (!create) return "";
  IUnknown* reader = nullptr;
  const HRESULT result = create(kXmlReader, reinterpret_cast<void**>(&reader), nullptr);
  if (reader != nullptr) reader->Release();
  return std::to_string(result) + (reader != nullptr ? " reader" : " none");
}

std::string CabinetVersion(const Lookup& find) {
  struct DllVersion {
    DWORD size, major, minor, build, platform;
  };
  auto version = Find<HRESULT(WINAPI*)(DllVersion*)>(find, "DllGetVersion");
  if (!version) return "";
  DllVersion info = {sizeof info, 0, 0, 0, 0};
  const HRESULT result = version(&info);
  return std::to_string(result) + " " + std::to_string(info.major) + "." + std::to_string(info.minor) + "." +
         std::to_string(info.build);
}

std::string ParseUserName(const Lookup& find) {
  auto parse = Find<DWORD(WINAPI*)(const wchar_t*, wchar_t*, ULONG, wchar_t*, ULONG)>(find, "CredUIParseUserNameW");
  if (!parse) return "";
  wchar_t user[64] = {}, domain[64] = {};
  const DWORD result = parse(L"DOMAIN\\someone", user, 64, domain, 64);
  return std::to_string(result) + " " + std::to_string(wcscmp(user, L"someone")) + " " +
         std::to_string(wcscmp(domain, L"DOMAIN"));
}

struct RealDll {
  const char* name;
  const char* path;  // "" when configure found none
  std::string (*call)(const Lookup& find);
  const char* shows;
};

const RealDll kDlls[] = {
    {"libgcc_s_dw2_1", VLM_REAL_LIBGCC, Divide64, "mingw runtime with an empty TLS template"},
    {"libwinpthread_1", VLM_REAL_WINPTHREAD, MutexCycle, "mingw runtime that libgcc imports"},
    {"zlib1", VLM_REAL_ZLIB, ZlibChecksum, "a library built by mingw"},
    {"version", VLM_REAL_VERSION, VersionInfoSize, "forwarders by name (kernel32.VerLanguageNameA)"},
    {"xmllite", VLM_REAL_XMLLITE, CreateReader, "COM objects made by a mapped DLL"},
    {"cabinet", VLM_REAL_CABINET, CabinetVersion, "unused ordinal slots; imports zlib1"},
    {"credui", VLM_REAL_CREDUI, ParseUserName, "imports comctl32 by ordinal"},
};

void PrintTo(const RealDll& dll, std::ostream* out) { *out << dll.name; }

class RealDllTest : public ::testing::TestWithParam<RealDll> {
 protected:
  // The mingw DLLs import each other; the system loader finds them on PATH.
  void SetUp() override { AddDllSearchDirectories({DirectoryOf(VLM_REAL_LIBGCC), DirectoryOf(VLM_REAL_WINPTHREAD)}); }
};

uint32_t ImageSize(const void* headers) {
  const auto* dos = static_cast<const uint8_t*>(headers);
  uint32_t nt, size;
  memcpy(&nt, dos + 60, 4);
  memcpy(&size, dos + nt + 80, 4);
  return size;
}

// The system's copy comes from an image like the file's: the same file header,
// section table and size. Its DOS stub may differ (Wine loads its own build of
// a DLL it carries, marked in the stub, in place of a file of that name), and
// so may ImageBase, which a relocating loader updates.
bool SameImage(const void* mapped, const Bytes& file) {
  const auto* image = static_cast<const uint8_t*>(mapped);
  const PeLayout layout(file);
  uint32_t nt;
  memcpy(&nt, image + 60, 4);
  const uint32_t sectionBytes = 40 * layout.sectionCount;
  return nt == layout.nt && layout.sections + sectionBytes <= file.size() &&
         memcmp(image + nt + 4, file.data() + nt + 4, 20) == 0 && ImageSize(image) == ImageSize(file.data()) &&
         memcmp(image + layout.sections, file.data() + layout.sections, sectionBytes) == 0;
}

// An address as an offset into an image of `size` bytes at base, or as itself.
std::string Describe(uintptr_t address, uintptr_t base, uint32_t size) {
  char text[32];
  if (address - base < size) snprintf(text, sizeof text, "RVA 0x%lx", static_cast<unsigned long>(address - base));
  else snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(address));
  return text;
}

std::string Key(const char* nameOrOrdinal) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(nameOrOrdinal);
  return value < 65536 ? "#" + std::to_string(value) : std::string(nameOrOrdinal);
}

TEST_P(RealDllTest, MapsRunsAndFreesLikeTheSystemLoader) {
  const RealDll& dll = GetParam();
  if (dll.path[0] == '\0') GTEST_SKIP() << dll.name << " is not on this machine";
  SCOPED_TRACE(std::string(dll.path) + ": " + dll.shows);
  const Bytes bytes = ReadFileBytes(dll.path);
  ASSERT_FALSE(bytes.empty()) << dll.path;
  const PeFile file = ReadPeFile(dll.path);
  ASSERT_EQ(file.error, "");

  HMODULE system = LoadLibraryA(WindowsPath(dll.path).c_str());
  ASSERT_NE(system, nullptr) << "the system loader cannot load " << dll.path;
  // The reference must be the same file: Wine could hand out another copy.
  const auto systemBase = reinterpret_cast<uintptr_t>(system);
  ASSERT_TRUE(SameImage(system, bytes)) << "the system loader mapped another file";

  const uint32_t blocks = peMappedBlocks();
  TraceLog log;
  PeInstance* instance = peLoadLibrary(dll.name, bytes.data(), uint32_t(bytes.size()), nullptr);
  if (instance == nullptr) FreeLibrary(system);
  std::string traced;
  for (const std::string& message : log.messages()) traced += "\n  " + message;
  ASSERT_NE(instance, nullptr) << "traced:" << traced;
  auto* base = static_cast<uint8_t*>(peImageBase(instance));
  EXPECT_TRUE(HeadersAsInFile(base, bytes));

  // Every name, every ordinal of the table and the ones just outside it.
  std::vector<const char*> keys;
  for (const auto& named : file.exports.nameToOrdinal) keys.push_back(named.first.c_str());
  const uint32_t first = file.exports.ordinalBase > 0 ? file.exports.ordinalBase - 1 : 0;
  for (uint32_t ordinal = first; ordinal <= file.exports.ordinalBase + file.exports.functionCount; ++ordinal)
    if (ordinal < 65536) keys.push_back(reinterpret_cast<const char*>(uintptr_t(ordinal)));
  const uint32_t imageSize = ImageSize(bytes.data());
  // The system's answer; an address inside its copy is the same function at
  // the same offset in ours.
  auto expectedAt = [&](const char* key) {
    const uintptr_t answer = reinterpret_cast<uintptr_t>(GetProcAddress(system, key));
    return answer - systemBase < imageSize ? reinterpret_cast<uintptr_t>(base) + (answer - systemBase) : answer;
  };
  std::vector<std::string> differences;
  for (const char* key : keys) {
    const uintptr_t answer = reinterpret_cast<uintptr_t>(GetProcAddress(system, key));
    const uintptr_t got = reinterpret_cast<uintptr_t>(peGetProcAddress(instance, key));
    if (got == expectedAt(key)) continue;
    differences.push_back(Key(key) + ": system " + Describe(answer, systemBase, imageSize) + ", peld " +
                          Describe(got, reinterpret_cast<uintptr_t>(base), imageSize));
  }
  std::string listed;
  for (size_t i = 0; i < differences.size() && i < 12; ++i) listed += "\n  " + differences[i];
  EXPECT_EQ(differences.size(), 0u) << "of " << keys.size() << " lookups:" << listed;

  const std::string byTheSystem =
      dll.call([&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(system, name)); });
  EXPECT_NE(byTheSystem, "") << "the harmless function is missing";
  // A lookup that differs from the system's is not called: it gives null.
  EXPECT_EQ(dll.call([&](const char* name) {
    void* got = peGetProcAddress(instance, name);
    return reinterpret_cast<uintptr_t>(got) == expectedAt(name) ? got : nullptr;
  }),
            byTheSystem);

  peFreeLibrary(instance);
  EXPECT_EQ(peMappedBlocks(), blocks);
  FreeLibrary(system);
}

INSTANTIATE_TEST_SUITE_P(Machine, RealDllTest, ::testing::ValuesIn(kDlls),
                         [](const ::testing::TestParamInfo<RealDll>& info) { return std::string(info.param.name); });

}  // namespace
