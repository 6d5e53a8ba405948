// The 64-bit vlmquery against the 32-bit one on every file of the shared
// corpus: the same answer, field for field, under each way of asking. The
// query's code is the same at both widths, but its pointer arithmetic, the
// ParmBlock's layout and the reads the probes make of wrapped queues are
// not, so a probe that leans on 32-bit wrap-around shows here.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/tool_run.h"

namespace {

const std::string kReference = VLM_REFERENCE_VLMQUERY;  // the 32-bit tool
const std::string kTool = std::string(VLM_BIN_DIR) + "/vlmquery";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

TEST(VlmqueryWidths, AgreeOnEveryCorpusFile) {
  if (!Exists(kReference)) GTEST_SKIP() << "no 32-bit vlmquery at " << kReference << " (build the host preset)";
  if (!Exists(VLM_CORPUS_DIR)) GTEST_SKIP() << "no corpus at " << VLM_CORPUS_DIR;
  const struct {
    const char* what;
    std::vector<std::string> options;
  } cases[] = {
      {"the default facts", {}},
      {"every fact, the palette and the comment", {"--want", "0xFFFFF", "--palette", "--comment"}},
      {"a queue that wraps after byte 100", {"--wrap", "100", "--want", "0xFFFFF"}},
      {"the second image", {"--image", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = {"-q", "--json", "-r"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(VLM_CORPUS_DIR);
    const ToolRun reference = RunProgram(kReference, arguments);
    const ToolRun native = RunProgram(kTool, arguments);
    EXPECT_EQ(native.exitCode, reference.exitCode);
    EXPECT_EQ(native.errors, reference.errors);
    const std::vector<std::string> expected = Lines(reference.output), actual = Lines(native.output);
    EXPECT_GE(expected.size(), 600u) << "the corpus walk found too few files";
    ASSERT_EQ(actual.size(), expected.size());
    int shown = 0;
    for (size_t i = 0; i < expected.size() && shown < 10; ++i) {
      if (actual[i] == expected[i]) continue;
      ADD_FAILURE() << "32-bit: " << expected[i] << "\n64-bit: " << actual[i];
      ++shown;
    }
  }
}

}  // namespace
