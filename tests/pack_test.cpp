// The packed module format: the expander on hand-made code streams, the
// packer's round trip on every test module, and (in the full library, which
// has a loader) packed modules loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "peld/pack_table.h"
#include "peld/peld.h"
#include "testing/alloc_counter.h"
#include "testing/peld_modules.h"
#include "tools/ssmpack/ssm_pack.h"
#include "zuzu20.h"
#if VLM_HAS_OPERATIONS
#include "modules/import_redirect.h"
#endif

#if !defined(_WIN32)
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "testing/tool_run.h"
#endif

#if VLM_HAS_OPERATIONS
using namespace modules;  // the layer under test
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
      {"raw byte, then a repeat at distance 1",
       4,
       {0xF0, 0x41, 0xC0, 0x00, 0xFF, 0xFF},
       true,
       {0x41, 0x41, 0x41, 0x41}},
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

// The format as docs/module-format.md defines it, one code and one byte at a
// time: 1 and the output when the stream expands, else 0.
int ExpandByTheFormat(const Bytes& image, Bytes& out) {
  uint32_t expanded;
  memcpy(&expanded, image.data() + 20, 4);
  out.clear();
  size_t p = 28;
  while (p < image.size()) {
    const uint8_t c = image[p++];
    uint32_t length = 0, distance = 0;
    if (c < 0xC0) {
      if (out.size() == expanded) return 0;
      out.push_back(peld::kPackTable[c]);
      continue;
    }
    if (c < 0xE0) {
      if (image.size() - p < 1) return 0;
      length = ((c >> 2) & 7) + 3;
      distance = ((c & 3u) << 8 | image[p]) + 1;
      p += 1;
    } else if (c < 0xF0) {
      if (image.size() - p < 2) return 0;
      length = ((c & 15u) << 2 | image[p] >> 6) + 4;
      distance = ((image[p] & 63u) << 8 | image[p + 1]) + 1;
      p += 2;
    } else if (c < 0xFF) {
      length = (c & 15u) + 1;
      if (image.size() - p < length || expanded - out.size() < length) return 0;
      out.insert(out.end(), image.begin() + p, image.begin() + p + length);
      p += length;
      continue;
    } else {
      return p < image.size() && image[p] == 0xFF && out.size() == expanded ? 1 : 0;
    }
    if (expanded - out.size() < length || distance > out.size()) return 0;
    for (uint32_t i = 0; i < length; ++i) {
      const uint8_t repeated = out[out.size() - distance];
      out.push_back(repeated);
    }
  }
  return 0;
}

// Random streams of every code form, copies at every distance from 1 up
// (the ones below the length repeat) and of every length, expanded by
// peUnpack and by the definition above: the same verdict and the same
// bytes, and never a byte written past the expanded size. The damaged
// variants (size one off, cut short, a reference one byte too far back, the
// end code early) fail, the last three well inside a long stream.
TEST(PeUnpack, MatchesTheFormatOnRandomStreams) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const bool nearOnly = next(2) == 0;  // half the rounds: distances 1-12 only
    Bytes codes;
    uint32_t written = 0;
    struct Copy {
      size_t at;        // offset of the code in the stream
      uint32_t before;  // bytes written before it
    };
    std::vector<Copy> copies;
    for (int n = 0; n < 3000; ++n) {
      const uint32_t kind = next(10);
      if (kind < 2) {
        const uint32_t run = next(15) + 1;
        codes.push_back(uint8_t(0xF0 | (run - 1)));
        for (uint32_t i = 0; i < run; ++i) codes.push_back(uint8_t(next(256)));
        written += run;
      } else if (kind < 4 || written == 0) {
        codes.push_back(uint8_t(next(0xC0)));
        written += 1;
      } else {
        const uint32_t window = std::min<uint32_t>(written, kind < 7 ? 1024 : 16384);
        const uint32_t distance = 1 + next(nearOnly ? std::min<uint32_t>(window, 12) : window);
        copies.push_back({codes.size(), written});
        if (kind < 7) {
          const uint32_t length = 3 + next(8);
          codes.push_back(uint8_t(0xC0 | (length - 3) << 2 | (distance - 1) >> 8));
          codes.push_back(uint8_t(distance - 1));
          written += length;
        } else {
          const uint32_t length = 4 + next(64);
          codes.push_back(uint8_t(0xE0 | (length - 4) >> 2));
          codes.push_back(uint8_t((length - 4) << 6 | (distance - 1) >> 8));
          codes.push_back(uint8_t(distance - 1));
          written += length;
        }
      }
    }
    codes.insert(codes.end(), {0xFF, 0xFF});

    // Damage placed well inside the stream, where the expander is far from
    // either end of it.
    const Copy inside = *std::find_if(copies.begin(), copies.end(), [](const Copy& c) { return c.before >= 2000; });
    Bytes tooFar(codes.begin(), codes.begin() + inside.at);
    tooFar.insert(tooFar.end(), {0xE0, uint8_t(inside.before >> 8), uint8_t(inside.before)});  // from before + 1 back
    tooFar.insert(tooFar.end(), codes.begin() + inside.at, codes.end());
    Bytes early = codes;
    early.insert(early.begin() + inside.at, {0xFF, 0xFF});
    const std::pair<const char*, Bytes> images[] = {
        {"as written", Packed(written, codes)},
        {"expanded size one short", Packed(written - 1, codes)},
        {"expanded size one over", Packed(written + 1, codes)},
        {"cut inside a copy code", Packed(written, Bytes(codes.begin(), codes.begin() + inside.at + 1))},
        {"a reference before the first byte", Packed(written + 4, tooFar)},
        {"the end code early", Packed(written, early)},
    };
    for (const auto& [what, image] : images) {
      SCOPED_TRACE(what);
      uint32_t expanded;
      memcpy(&expanded, image.data() + 20, 4);
      Bytes expected;
      const int verdict = ExpandByTheFormat(image, expected);
      EXPECT_EQ(verdict, what == images[0].first ? 1 : 0);
      Bytes out(expanded + 96, 0xEE);
      ASSERT_EQ(peUnpack(image.data(), uint32_t(image.size()), out.data()), verdict);
      if (verdict == 1) {
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
      }
      for (uint32_t i = expanded; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
    }
  }
}

// Streams made of the code group that writes the most past its own bytes
// (three literals and a copy of 67, written as 72) or reads the most (three
// literals and a raw run of one, read as 16), ending at every distance from
// the end of the output (literals after the groups, and for the reading
// group two long copies before them, so that it is still far from the end
// of the output when near the end of the stream) and of the packed bytes
// (bytes after the end code, which are ignored): the expansion must neither
// write past the expanded size nor read past the stream (the sanitizer
// builds see the read).
TEST(PeUnpack, GroupsThatWriteAndReadTheMost) {
  const Bytes mostWritten = {0x01, 0x02, 0x03, 0xEF, 0xC0, 0x07};  // 67 bytes from 8 back
  const Bytes mostRead = {0x04, 0x05, 0x06, 0xF0, 0x2A};
  for (const Bytes* group : {&mostWritten, &mostRead}) {
    const Bytes outputAhead = group == &mostRead ? Bytes{0xEF, 0xC0, 0x07, 0xEF, 0xC0, 0x07} : Bytes{};
    for (uint32_t tail = 0; tail < 80; ++tail) {
      for (uint32_t after = 0; after < 24; ++after) {
        SCOPED_TRACE(testing::Message() << tail << " literals at the end, " << after << " bytes after it");
        Bytes codes(8, 0x00);  // literals
        for (int n = 0; n < 30; ++n) codes.insert(codes.end(), group->begin(), group->end());
        codes.insert(codes.end(), outputAhead.begin(), outputAhead.end());
        codes.insert(codes.end(), tail, 0x00);
        codes.insert(codes.end(), {0xFF, 0xFF});
        Bytes expected;
        ExpandByTheFormat(Packed(UINT32_MAX, codes), expected);  // fails on the size, every byte out
        codes.insert(codes.end(), after, 0x00);
        const Bytes image = Packed(uint32_t(expected.size()), codes);
        Bytes out(expected.size() + 96, 0xEE);
        ASSERT_EQ(peUnpack(image.data(), uint32_t(image.size()), out.data()), 1);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
        for (size_t i = expected.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
      }
    }
  }
}

TEST(PeUnpack, HeaderMustBePacked) {
  Bytes image = Packed(1, {0xF0, 0x41, 0xFF, 0xFF});
  uint8_t out[8];
  EXPECT_EQ(peUnpack(image.data(), 27, out), 0);
  image[2] = 'X';  // "SSX": starts like a packed image but is none
  EXPECT_EQ(peUnpack(image.data(), uint32_t(image.size()), out), 0);
#if VLM_HAS_OPERATIONS
  TraceLog log;
  EXPECT_EQ(peLoadLibrary("ssx", image.data(), uint32_t(image.size()), LibraryImportResolver()), nullptr);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"PELD:ssx:peLoadLibrary:error 5"});
#endif
}

#if VLM_HAS_OPERATIONS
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
#endif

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
#if VLM_HAS_OPERATIONS
  const Bytes image = ReadModule("peld_plain");
  const Bytes packed = SsmPack(image.data(), uint32_t(image.size()));
  PeInstance* module = peLoadLibrary("packed", packed.data(), uint32_t(packed.size()), LibraryImportResolver());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)()>(peGetProcAddress(module, "ReadPointer"))(), 33);
  peFreeLibrary(module);
#endif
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
