// The query tool as a person uses it: exit codes, options and output forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "testing/tool_run.h"

namespace {

ToolRun RunTool(const std::string& arguments, const std::string& input = "") {
  return RunShell(std::string(VLM_BIN_DIR) + "/vlmquery " + arguments, input);
}

}  // namespace

TEST(VlmqueryTool, UsageErrorsExitWith2) {
  EXPECT_EQ(RunTool("").exitCode, 2);
  EXPECT_EQ(RunTool("--bogus x").exitCode, 2);
  EXPECT_EQ(RunTool("--wrap").exitCode, 2);
  EXPECT_EQ(RunTool("--want zz x").exitCode, 2);
}

TEST(VlmqueryTool, HelpDocumentsTheOptions) {
  const ToolRun run = RunTool("--help");
  EXPECT_EQ(run.exitCode, 0);
  for (const char* option : {"--json", "--wrap", "--want", "--image", "--palette", "--comment", "--version", "--"})
    EXPECT_NE(run.output.find(option), std::string::npos) << option;
}

TEST(VlmqueryTool, UnreadableOrUnrecognisedFilesExitWith1) {
  EXPECT_EQ(RunTool("/nonexistent/file").exitCode, 1);
  const ToolRun run = RunTool("-", "not an image");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "-: - ?x? bits=? colors=? res=?x? images=? status=-1009 found=0x0\n");
}

TEST(VlmqueryTool, JsonPrintsOneObjectPerFile) {
  const ToolRun run = RunTool("--json --wrap 3 - -", "xyzzy");
  EXPECT_EQ(run.exitCode, 1);
  const std::string line =
      "{\"file\":\"-\",\"result\":0,\"identified\":false,\"type\":null,\"width\":null,\"height\":null,"
      "\"bitCount\":null,\"colors\":null,\"xResolution\":null,\"yResolution\":null,\"imageCount\":null,"
      "\"status\":-1009,\"found\":0}\n";
  // Standard input is read once; the second "-" sees it empty.
  EXPECT_EQ(run.output, line + line);
}

TEST(VlmqueryTool, HandlesTheWholeCorpus) {
  namespace fs = std::filesystem;
  const fs::path corpus = std::string(VLM_CORPUS_DIR) + "/realworld";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::string files;
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    files += " '" + entry.path().string() + "'";
    ++count;
  }
  const ToolRun run = RunTool("--json" + files);
  EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode;
  std::istringstream lines(run.output);
  std::string line;
  int objects = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    ++objects;
  }
  EXPECT_EQ(objects, count);
}

// What a script relies on: which stream gets what, and the exit code. A null
// pattern means the stream stays empty.
TEST(VlmqueryTool, StreamsAndExitCodes) {
  const std::string png = std::string(VLM_SOURCE_DIR) + "/samples/gradient.png";
  const ToolCase cases[] = {
      {"version", "--version", 0, "^vlmquery [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n$", nullptr},
      {"help on standard output", "--help", 0, "^usage: vlmquery ", nullptr},
      {"no file", "", 2, nullptr, "^vlmquery: no FILE given\nTry 'vlmquery --help'"},
      {"unknown option", "--bogus x", 2, nullptr, "^vlmquery: unknown option --bogus\n"},
      {"option without its number", "x --wrap", 2, nullptr, "^vlmquery: --wrap needs a number\n"},
      {"number that is none", "--image 3x x", 2, nullptr, "^vlmquery: --image needs a number\n"},
      {"missing file", "/nonexistent/file", 1, nullptr, "^vlmquery: /nonexistent/file: .+\n$"},
      {"after --, an option's name is a file", "-- --json", 1, nullptr, "^vlmquery: --json: "},
      {"identified file", png, 0, "gradient\\.png: PNG  16x-?12 ", nullptr},
      {"a missing file does not stop the rest", "/nonexistent/file " + png, 1, "gradient\\.png: PNG ",
       "^vlmquery: /nonexistent/file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    ExpectStreams(run, c.output, c.errors);
  }
}
