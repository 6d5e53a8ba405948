// The query tool as a person uses it: exit codes, options and output forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

struct ToolRun {
  int exitCode;
  std::string output;
};

ToolRun RunTool(const std::string& arguments, const std::string& input = "") {
  std::string command = std::string(VLM_BIN_DIR) + "/vlmquery " + arguments + " 2>/dev/null";
  if (!input.empty()) command = "printf '" + input + "' | " + command;
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun run{-1, ""};
  if (pipe == nullptr) return run;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, got);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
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
  for (const char* option : {"--json", "--wrap", "--want", "--image", "--palette", "--comment"})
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
