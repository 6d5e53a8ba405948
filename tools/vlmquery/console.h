// The tool's two streams in the order things happen: results go to standard
// output (buffered), errors and notes to standard error, and every error
// reaches the screen after the results before it, so that a terminal or a
// file taking both shows them interleaved where they occurred. A progress
// line on standard error is erased before anything else is written there.
// Names and reasons on standard error are escaped for the terminal.
#pragma once

#include <string>

namespace vlmquery {

// Thrown when standard output takes no more (a closed pipe, a full disk):
// the batch stops there rather than querying for nobody.
struct OutputFailed {
  int ErrorNumber;
};

class Console {
 public:
  // Throws OutputFailed.
  void Output(const std::string& text);
  // Hands what Output buffered to the system; throws OutputFailed.
  void Flush();
  // "vlmquery: NAME: reason".
  void Error(const std::string& name, const std::string& reason);
  // A line of its own on standard error, "vlmquery: " first.
  void Note(const std::string& line);
  // Rewrites the progress line in place (no newline).
  void Progress(const std::string& line);
  void ClearProgress();

 private:
  void BeforeStandardError();
  size_t progressWidth_ = 0;  // columns of the progress line now shown
};

}  // namespace vlmquery
