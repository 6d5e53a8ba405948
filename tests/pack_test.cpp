// The packed module format: the expander on hand-made code streams, the
// packer's round trip on every test module, and packed modules loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "modules/import_redirect.h"
#include "peld/peld.h"
#include "testing/alloc_counter.h"
#include "testing/peld_modules.h"
#include "tools/ssmpack/ssm_pack.h"

#if !defined(_WIN32)
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "testing/tool_run.h"
#endif

namespace {

// A packed image: the header for `expanded` bytes, then the code stream.
Bytes Packed(uint32_t expanded, const Bytes& codes) {
  Bytes image(28 + codes.size(), 0);
  memcpy(image.data(), "SSM\0", 4);
  PutDword(image, 20, expanded);
  std::copy(codes.begin(), codes.end(), image.begin() + 28);
  return image;
}

TEST(PeUnpack, CodeStreams) {
  const struct {
    const char* what;
    uint32_t expanded;
    Bytes codes;
    bool expands;
    Bytes output;
  } cases[] = {
      {"raw byte, then a repeat at distance 1", 4, {0xF0, 0x41, 0xC0, 0x00, 0xFF, 0xFF}, true, {0x41, 0x41, 0x41, 0x41}},
      {"literal codes", 3, {0x00, 0x01, 0xBF, 0xFF, 0xFF}, true, {0x00, 0xFF, 0x2A}},
      {"long back-reference of 67", 68, {0xF0, 0x7A, 0xEF, 0xC0, 0x00, 0xFF, 0xFF}, true, Bytes(68, 0x7A)},
      {"short back-reference at distance 1024", 1027, {}, true, {}},  // built below
      {"ends one byte short", 5, {0xF0, 0x41, 0xC0, 0x00, 0xFF, 0xFF}, false, {}},
      {"runs past the expanded size", 3, {0xF0, 0x41, 0xC0, 0x00, 0xFF, 0xFF}, false, {}},
      {"reference before the first byte", 4, {0xF0, 0x41, 0xC0, 0x01, 0xFF, 0xFF}, false, {}},
      {"end code without its second byte", 1, {0xF0, 0x41, 0xFF}, false, {}},
      {"end code with a wrong second byte", 1, {0xF0, 0x41, 0xFF, 0x00}, false, {}},
      {"no end code", 1, {0xF0, 0x41}, false, {}},
      {"raw run past the stream", 3, {0xF2, 0x41}, false, {}},
      {"back-reference missing its byte", 4, {0xF0, 0x41, 0xC0}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes codes = c.codes, output = c.output;
    if (codes.empty()) {  // 1024 raw bytes, then copy 3 from the very first
      for (int run = 0; run < 1024; run += 8) {
        codes.push_back(0xF7);
        for (int i = 0; i < 8; ++i) codes.push_back(uint8_t(run + i));
      }
      codes.insert(codes.end(), {0xC3, 0xFF, 0xFF, 0xFF});
      for (int i = 0; i < 1024; ++i) output.push_back(uint8_t(i));
      output.insert(output.end(), {0, 1, 2});
    }
    const Bytes image = Packed(c.expanded, codes);
    Bytes out(c.expanded + 4, 0xEE);
    EXPECT_EQ(peUnpack(image.data(), uint32_t(image.size()), out.data()), c.expands ? 1 : 0);
    if (c.expands) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + c.expanded), output);
    }
    // Never a byte past the expanded size.
    for (uint32_t i = c.expanded; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
  }
}

TEST(PeUnpack, HeaderMustBePacked) {
  Bytes image = Packed(1, {0xF0, 0x41, 0xFF, 0xFF});
  uint8_t out[8];
  EXPECT_EQ(peUnpack(image.data(), 27, out), 0);
  image[2] = 'X';  // "SSX": starts like a packed image but is none
  EXPECT_EQ(peUnpack(image.data(), uint32_t(image.size()), out), 0);
  TraceLog log;
  EXPECT_EQ(peLoadLibrary("ssx", image.data(), uint32_t(image.size()), LibraryImportResolver()), nullptr);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"PELD:ssx:peLoadLibrary:error 5"});
}

// A tiny stream declaring a 2 GB expansion used to be allocated in full
// before the stream was read: a size no stream of its length can yield is
// refused without allocating it.
TEST(PeUnpack, DeclaredSizeBeyondWhatTheStreamCanYield) {
  const Bytes codes = {0xEF, 0xFF, 0xFF, 0xFF, 0xFF};  // at most 67 bytes from this stream
  for (const auto& [expanded, error] : {std::pair<uint32_t, const char*>{0x8B000000u, "5"}, {5 * 23, nullptr}}) {
    SCOPED_TRACE(expanded);
    const Bytes image = Packed(expanded, codes);
    AllocationWatch watch;
    TraceLog log;
    EXPECT_EQ(peLoadLibrary("huge", image.data(), uint32_t(image.size()), LibraryImportResolver()), nullptr);
    if (error != nullptr) {
      EXPECT_EQ(log.messages(), std::vector<std::string>{std::string("PELD:huge:peLoadLibrary:error ") + error});
      for (uint32_t size : watch.sizes()) EXPECT_LT(size, 4096u);
    } else {
      // Within the bound the stream is expanded (and then found short).
      EXPECT_NE(std::find(watch.sizes().begin(), watch.sizes().end(), expanded + 4), watch.sizes().end());
    }
  }
}

TEST(SsmPack, RoundTripAndLoadEveryModule) {
  for (const char* name : {"peld_plain", "peld_noentry", "peld_refuse", "peld_ordinal", "peld_crt", "peld_large"}) {
    SCOPED_TRACE(name);
    const Bytes image = ReadModule(name);
    ASSERT_FALSE(image.empty());
    const Bytes packed = SsmPack(image.data(), uint32_t(image.size()));
    EXPECT_LT(packed.size(), image.size() / 2);
    Bytes out(image.size() + 4);
    ASSERT_EQ(peUnpack(packed.data(), uint32_t(packed.size()), out.data()), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + image.size()), image);
    // Cut anywhere, the stream no longer expands.
    for (size_t cut = 28; cut < packed.size(); cut += 97 + packed.size() / 64)
      EXPECT_EQ(peUnpack(packed.data(), uint32_t(cut), out.data()), 0) << cut;
  }
  const Bytes image = ReadModule("peld_plain");
  const Bytes packed = SsmPack(image.data(), uint32_t(image.size()));
  PeInstance* module = peLoadLibrary("packed", packed.data(), uint32_t(packed.size()), LibraryImportResolver());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)()>(peGetProcAddress(module, "ReadPointer"))(), 33);
  peFreeLibrary(module);
}

TEST(SsmPack, EdgeInputs) {
  const Bytes inputs[] = {{}, {0x41}, Bytes(100000, 0), {0x99, 0x99, 0x99, 0x99, 0x99}};
  for (const Bytes& input : inputs) {
    const Bytes packed = SsmPack(input.data(), uint32_t(input.size()));
    Bytes out(input.size() + 4);
    ASSERT_EQ(peUnpack(packed.data(), uint32_t(packed.size()), out.data()), 1) << input.size();
    EXPECT_EQ(Bytes(out.begin(), out.begin() + input.size()), input);
  }
}

#if !defined(_WIN32)
// The tool: pack, unpack, compare; usage and invalid input.
TEST(SsmPackTool, PacksAndUnpacksFiles) {
  const std::string tool = std::string(VLM_BIN_DIR) + "/ssmpack";
  const std::string module = std::string(VLM_MODULE_DIR) + "/peld_plain.dll";
  const std::string packed = testing::TempDir() + "peld_plain.ssm";
  const std::string back = testing::TempDir() + "peld_plain.back";
  EXPECT_EQ(system((tool + " " + module + " " + packed).c_str()), 0);
  EXPECT_EQ(system((tool + " --unpack " + packed + " " + back).c_str()), 0);
  EXPECT_EQ(system(("cmp -s " + module + " " + back).c_str()), 0);
  EXPECT_EQ(WEXITSTATUS(system((tool + " 2>/dev/null").c_str())), 2);
  EXPECT_EQ(WEXITSTATUS(system((tool + " --unpack " + module + " " + back + " 2>/dev/null").c_str())), 1);
  EXPECT_EQ(WEXITSTATUS(system((tool + " " + packed + " " + back + " 2>/dev/null").c_str())), 1);
  remove(packed.c_str());
  remove(back.c_str());
}

// What a build script relies on: which stream gets what, the exit code, and
// no output file left behind by a failure. A null pattern means the stream
// stays empty.
TEST(SsmPackTool, StreamsAndExitCodes) {
  const std::string tool = std::string(VLM_BIN_DIR) + "/ssmpack";
  const std::string module = std::string(VLM_MODULE_DIR) + "/peld_plain.dll";
  const std::string text = testing::TempDir() + "ssmpack_text.bin";
  const std::string out = testing::TempDir() + "ssmpack_out.bin";
  std::ofstream(text, std::ios::binary) << "not a module";
  const ToolCase cases[] = {
      {"version", "--version", 0, "^ssmpack [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n$", nullptr},
      {"help on standard output", "--help", 0, "^usage: ssmpack \\[--unpack\\] INPUT OUTPUT\n", nullptr},
      {"packs silently", module + " " + out, 0, nullptr, nullptr},
      {"no files", "", 2, nullptr, "^ssmpack: needs INPUT and OUTPUT\nTry 'ssmpack --help'"},
      {"one file", module, 2, nullptr, "^ssmpack: needs INPUT and OUTPUT\n"},
      {"three files", module + " " + out + " x", 2, nullptr, "^ssmpack: too many files\n"},
      {"unknown option", "--pack " + module + " " + out, 2, nullptr, "^ssmpack: unknown option --pack\n"},
      {"missing input", "/nonexistent/in.dll " + out, 1, nullptr, "^ssmpack: /nonexistent/in\\.dll: .+\n$"},
      {"input not a PE image", text + " " + out, 1, nullptr, "^ssmpack: .*ssmpack_text\\.bin: not a PE image\n$"},
      {"unpacking what is not packed", "--unpack " + module + " " + out, 1, nullptr,
       "^ssmpack: .*peld_plain\\.dll: not a valid packed module\n$"},
      {"output in a missing folder", module + " /nonexistent/out.ssm", 1, nullptr,
       "^ssmpack: /nonexistent/out\\.ssm: .+\n$"},
      {"a full device: the error shows at close", module + " /dev/full", 1, nullptr, "^ssmpack: /dev/full: .+\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    remove(out.c_str());
    const ToolRun run = RunShell(tool + " " + c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    ExpectStreams(run, c.output, c.errors);
    EXPECT_EQ(std::filesystem::exists(out), c.exitCode == 0 && c.arguments.find(out) != std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));  // a failed write removes regular files only
  remove(text.c_str());
  remove(out.c_str());
}
#endif

}  // namespace
