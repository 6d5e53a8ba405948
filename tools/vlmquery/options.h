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
  bool isList;       // --files-from: a file (or "-") naming the inputs
  std::string name;  // the file, directory, pattern or list
};

struct Options {
  QueryRequest request;
  bool palette = false;
  bool comment = false;
  OutputForm form = OutputForm::kText;
  std::string formatTemplate;  // --format, escapes not yet expanded
  bool recursive = false;
  bool listNulSeparated = false;  // -0: names in lists end with NUL, not newline
  bool print0 = false;            // -Z: answers end with NUL, not newline, names unescaped
  bool summaryForced = false;     // --summary: even for a single input
  bool progressForced = false;    // --progress: even when standard error is no terminal
  bool quiet = false;             // no summary, no progress line
  std::vector<InputSource> inputs;
};

// How the command line ended: go on, or exit at once with exitCode (help,
// version: 0; usage error: 2, after the reason on standard error).
struct ParseOutcome {
  bool run;
  int exitCode;
};

ParseOutcome ParseOptions(const std::vector<std::string>& arguments, Options* options);

}  // namespace vlmquery
