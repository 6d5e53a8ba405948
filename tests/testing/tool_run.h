// Runs a command-line tool and keeps what a person would see: the exit code,
// standard output and standard error apart. RunShell (POSIX builds) goes
// through /bin/sh for pipes and redirections; RunProgram hands arguments to
// the program as they are, on every build: on Windows through CreateProcess,
// so that the tests of the win32 build run the Windows tools under Wine.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

struct ToolRun {
  int exitCode;  // -1 when the tool did not exit normally (or not in time)
  std::string output;
  std::string errors;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// A file name of this test process for one stream of a tool run.
inline std::string ToolRunFile(const char* suffix) {
#if defined(_WIN32)
  const unsigned long process = GetCurrentProcessId();
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  return testing::TempDir() + "tool_run_" + std::to_string(process) + suffix;
}

#if !defined(_WIN32)
// shellCommand is run by /bin/sh; input, when given, is its standard input.
inline ToolRun RunShell(const std::string& shellCommand, const std::string& input = "") {
  const std::string inputPath = ToolRunFile(".in"), errorPath = ToolRunFile(".err");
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
  run.errors = ReadWholeFile(errorPath);
  remove(errorPath.c_str());
  remove(inputPath.c_str());
  return run;
}

// An argument for /bin/sh, quoted so that the shell passes its bytes on.
inline std::string ShellQuoted(const std::string& argument) {
  std::string quoted = "'";
  for (const char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
#endif

#if defined(_WIN32)
inline std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
  return wide;
}

// One argument as the C runtime's command-line parser reads it back:
// quoted when it holds a space, a tab or a quote, backslashes doubled only
// where they precede a quote.
inline std::wstring CommandLineArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

inline HANDLE InheritableFile(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileW(WideFromUtf8(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

// Runs program with arguments (UTF-8) and input on standard input (none:
// an empty one). With errorsIntoOutput both streams go to output, in the
// order written. On Windows "\r\n" line ends come back as "\n".
inline ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& input = "", bool errorsIntoOutput = false) {
#if defined(_WIN32)
  const std::string inputPath = ToolRunFile(".in"), outputPath = ToolRunFile(".out"), errorPath = ToolRunFile(".err");
  std::ofstream(inputPath, std::ios::binary) << input;
  std::wstring commandLine = CommandLineArgument(WideFromUtf8(program));
  for (const std::string& argument : arguments) commandLine += L" " + CommandLineArgument(WideFromUtf8(argument));
  ToolRun run{-1, "", ""};
  HANDLE in = InheritableFile(inputPath, false);
  HANDLE out = InheritableFile(outputPath, true);
  HANDLE err = errorsIntoOutput ? out : InheritableFile(errorPath, true);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process = {};
  if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    // A tool that does not end in two minutes counts as hung.
    if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      run.exitCode = static_cast<int>(code);
    } else {
      TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(in);
  CloseHandle(out);
  if (!errorsIntoOutput) CloseHandle(err);
  auto unixLines = [](std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  };
  run.output = unixLines(ReadWholeFile(outputPath));
  run.errors = unixLines(ReadWholeFile(errorPath));
  DeleteFileW(WideFromUtf8(inputPath).c_str());
  DeleteFileW(WideFromUtf8(outputPath).c_str());
  DeleteFileW(WideFromUtf8(errorPath).c_str());
  return run;
#else
  // timeout(1) ends a tool that hangs, which then counts as not exiting.
  std::string command = "timeout 120 " + ShellQuoted(program);
  for (const std::string& argument : arguments) command += " " + ShellQuoted(argument);
  if (input.empty()) command += " </dev/null";
  if (errorsIntoOutput) command += " 2>&1";
  ToolRun run = RunShell(command, input);
  if (run.exitCode == 124) run.exitCode = -1;
  return run;
#endif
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
