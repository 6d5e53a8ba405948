// The command line of vlmquery: what to query, how to read it, how to print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vlmquery/queue_reader.h"

namespace vlmquery {

enum class OutputForm { kText, kJson, kJsonArray, kTsv, kTemplate };

// One input of the command line, kept in its place among the others.
struct InputSource {
  bool IsList;       // --files-from: a file (or "-") naming the inputs
  std::string Name;  // the file, directory, pattern or list
};

struct Options {
  QueryRequest Request;
  bool Palette = false;
  bool Comment = false;
  OutputForm Form = OutputForm::kText;
  std::string FormatTemplate;  // --format, escapes not yet expanded
  bool Recursive = false;
  bool ListNulSeparated = false;  // -0: names in lists end with NUL, not newline
  bool Print0 = false;            // -Z: answers end with NUL, not newline, names unescaped
  bool SummaryForced = false;     // --summary: even for a single input
  bool ProgressForced = false;    // --progress: even when standard error is no terminal
  bool Quiet = false;             // no summary, no progress line
  std::vector<InputSource> Inputs;
};

// How the command line ended: go on, or exit at once with exitCode (help,
// version: 0; usage error: 2, after the reason on standard error).
struct ParseOutcome {
  bool Run;
  int ExitCode;
};

ParseOutcome ParseOptions(const std::vector<std::string>& arguments, Options* options);

}  // namespace vlmquery
