// Runs a command-line tool of the host build through the shell and keeps what
// a person would see: the exit code, standard output and standard error apart.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

struct ToolRun {
  int exitCode;  // -1 when the tool did not exit normally
  std::string output;
  std::string errors;
};

// shellCommand is run by /bin/sh; input, when given, is its standard input.
inline ToolRun RunShell(const std::string& shellCommand, const std::string& input = "") {
  const std::string base = testing::TempDir() + "tool_run_" + std::to_string(getpid());
  const std::string inputPath = base + ".in", errorPath = base + ".err";
  std::string command = "(" + shellCommand + ") 2>'" + errorPath + "'";
  if (!input.empty()) {
    std::ofstream(inputPath, std::ios::binary) << input;
    command += " <'" + inputPath + "'";
  }
  ToolRun run{-1, "", ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, got);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ostringstream errors;
  errors << std::ifstream(errorPath, std::ios::binary).rdbuf();
  run.errors = errors.str();
  remove(errorPath.c_str());
  remove(inputPath.c_str());
  return run;
}

// One call of a tool and what a script relying on it may expect.
struct ToolCase {
  const char* what;
  std::string arguments;
  int exitCode;
  const char* output;  // regular expression searched for in standard output; null: empty
  const char* errors;  // the same for standard error
};

// Each stream matches its pattern (a regular expression), or is empty when
// the pattern is null.
inline void ExpectStreams(const ToolRun& run, const char* output, const char* errors) {
  const std::pair<const std::string*, const char*> streams[] = {{&run.output, output}, {&run.errors, errors}};
  for (const auto& [text, pattern] : streams) {
    if (pattern == nullptr) {
      EXPECT_EQ(*text, "");
    } else {
      EXPECT_TRUE(std::regex_search(*text, std::regex(pattern))) << *text;
    }
  }
}
