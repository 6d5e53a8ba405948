// vlmquery: identifies image files with VelmoraQuery. Each input is read only
// as far as the query needs (queue_reader.h); batches come from directories,
// lists and patterns (batch_walker.h); answers are printed in the chosen
// form (answer_writer.h), with a summary of a batch on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/vlmquery/answer_writer.h"
#include "tools/vlmquery/batch_summary.h"
#include "tools/vlmquery/batch_walker.h"
#include "tools/vlmquery/console.h"
#include "tools/vlmquery/file_system.h"
#include "tools/vlmquery/options.h"
#include "tools/vlmquery/queue_reader.h"

namespace vlmquery {
namespace {

// The exit status: what a script tells apart without reading the answers.
enum ExitStatus {
  kAllIdentified = 0,
  kNotIdentified = 1,  // every input read, one or more not identified
  kUsageError = 2,
  kUnreadable = 3,    // one or more inputs could not be read at all
  kOutputFailed = 4,  // standard output took no more, or memory ran out
};

int Run(const std::vector<std::string>& arguments) {
  Options options;
  const ParseOutcome parsed = ParseOptions(arguments, &options);
  Console console;
  if (!parsed.Run) {
    // --help and --version print on standard output, which may fail too.
    if (parsed.ExitCode == 0) console.Flush();
    return parsed.ExitCode == 0 ? kAllIdentified : kUsageError;
  }

  AnswerWriter writer(options, &console);
  BatchSummary summary;
  // The progress line shares the terminal with nothing else only when the
  // results go elsewhere.
  ProgressLine progress(&console, !options.Quiet && StandardErrorIsTerminal() && !StandardOutputIsTerminal(),
                        !options.Quiet && options.ProgressForced);
  QueueReader reader(options.Request);
  QueryAnswer answer;

  auto report = [&](const QueryAnswer& done) {
    if (!done.ReadError.empty()) console.Error(done.Name, done.ReadError);
    writer.Write(done);
    summary.Count(done);
    progress.Update(summary, done.Name);
  };
  BatchVisitor visitor;
  visitor.File = [&](const std::string& name) {
    reader.Query(name, &answer);
    report(answer);
  };
  visitor.Failure = [&](const std::string& name, const std::string& reason) {
    QueryAnswer failed;
    failed.Name = name;
    failed.ReadError = reason;
    report(failed);
  };
  // An entry a walk does not query is no input, but the user hears of it.
  visitor.PassedOver = [&](const std::string& name, const std::string& reason) {
    console.Error(name, "passed over: " + reason);
  };
  WalkInputs(options.Inputs, {options.Recursive, options.ListNulSeparated}, visitor);
  writer.Finish();
  progress.Finish();

  // One input needs no summary; none (an empty directory or list) does,
  // or the run would end without a word.
  if (!options.Quiet && (summary.Inputs() != 1 || options.SummaryForced)) {
    for (const std::string& line : summary.Lines()) console.Note(line);
  }
  console.Flush();
  if (summary.AnyUnreadable()) return kUnreadable;
  return summary.AllIdentified() ? kAllIdentified : kNotIdentified;
}

bool OutputPipeClosed(int errorNumber) {
#if defined(_WIN32)
  if (errorNumber == EINVAL) return true;  // how the Windows C runtime reports a closed pipe
#endif
  return errorNumber == EPIPE;
}

// Every failure of the tool itself is a message and exit status 4: nothing
// reaches the C++ runtime's abort.
int RunGuarded(const std::vector<std::string>& arguments) {
  try {
    return Run(arguments);
  } catch (const OutputFailed& failed) {
    // A reader that closed the pipe early wanted no more; anything else is
    // worth a word.
    if (!OutputPipeClosed(failed.ErrorNumber))
      fprintf(stderr, "vlmquery: standard output: %s\n", strerror(failed.ErrorNumber));
  } catch (const std::bad_alloc&) {
    fputs("vlmquery: out of memory\n", stderr);
  } catch (const std::exception& e) {
    fprintf(stderr, "vlmquery: %s\n", e.what());
  }
  return kOutputFailed;
}

}  // namespace
}  // namespace vlmquery

#if defined(_WIN32)
// The wide entry point: names outside the ANSI code page arrive intact.
int wmain(int argc, wchar_t** argv) { return vlmquery::RunGuarded(vlmquery::Utf8Arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return vlmquery::RunGuarded(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
