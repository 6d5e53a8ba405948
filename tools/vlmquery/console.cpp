/*
 * Sends results through the buffered standard output and messages to standard error.
 * progressWidth_ is the only state: Progress sets it, and ClearProgress blanks that many columns
 * and returns it to zero.
 */
#include "tools/vlmquery/console.h"

#include <cerrno>
#include <cstdio>

#include "tools/vlmquery/json_text.h"

namespace vlmquery {

void Console::Output(const std::string& text) {
  if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || ferror(stdout)) throw OutputFailed{errno};
}

void Console::Flush() {
  if (fflush(stdout) != 0) throw OutputFailed{errno};
}

// The progress line goes first, since flushed results may land on the same terminal. A failed
// flush is not reported here, but it leaves the stream's error flag set, which the next Output
// finds.
void Console::BeforeStandardError() {
  ClearProgress();
  fflush(stdout);
}

void Console::Error(const std::string& name, const std::string& reason) {
  BeforeStandardError();
  fprintf(stderr, "vlmquery: %s: %s\n", TerminalText(name).c_str(), TerminalText(reason).c_str());
  fflush(stderr);
}

void Console::Note(const std::string& line) {
  BeforeStandardError();
  fprintf(stderr, "vlmquery: %s\n", line.c_str());
  fflush(stderr);
}

void Console::Progress(const std::string& line) {
  // Carriage return and padding over the longer line before: no terminal
  // escapes, so that every console shows it.
  std::string text = "\r" + line;
  // After a line of 20 characters, one of 12 gets 8 spaces.
  if (line.size() < progressWidth_) text += std::string(progressWidth_ - line.size(), ' ');
  progressWidth_ = line.size();
  fflush(stdout);
  fputs(text.c_str(), stderr);
  fflush(stderr);
}

void Console::ClearProgress() {
  if (progressWidth_ == 0) return;
  fprintf(stderr, "\r%s\r", std::string(progressWidth_, ' ').c_str());
  progressWidth_ = 0;
}

}  // namespace vlmquery
