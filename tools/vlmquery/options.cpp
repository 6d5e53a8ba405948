/*
 * Turns the argument list into an Options record and tells the caller whether to go on or to exit
 * with a code. One pass over the arguments sorts inputs from options and converts values as they
 * come, and the first error ends it. Rules that depend on several options at once are checked
 * after the pass, so these options may come in any order. The same late step adds the query bits
 * that palette and comment output need. Inputs are recorded by name, in the order given, and are
 * not opened here.
 */
#include "tools/vlmquery/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/vlmquery/format_template.h"

namespace vlmquery {
namespace {

// The query's offsets and lengths are 32-bit words, so no build reads more
// of one input than they can describe, nor more than a size_t holds.
constexpr unsigned long long kLargestReadLimit =
    (4095ull << 20) < static_cast<unsigned long long>(SIZE_MAX) ? (4095ull << 20) : SIZE_MAX;

// The palette bit, 0x8000, lies outside this mask, so ParseOptions adds it when the palette is
// asked for.
constexpr uint32_t kDefaultWanted = 0x2FFF;  // every Head field, StreamLength, ImageCount

// The defaults quoted here, 256M and 0x2FFF, are plain text: a change to QueryRequest::ReadLimit
// or kDefaultWanted has to be repeated by hand.
const char kUsage[] =
    "usage: vlmquery [options] FILE...\n"
    "Identifies each image FILE (\"-\" reads standard input) and prints its\n"
    "type, width, height, orientation, bit count, colours, resolution, image\n"
    "count, MIME type, Status and QueryFound. A file is read only as far as\n"
    "the query needs.\n"
    "\n"
    "inputs:\n"
    "  -r, --recursive       query the files in each directory FILE and below\n"
    "  --files-from LIST     also query the names in LIST, one per line (\"-\": standard input)\n"
    "  -0, --null            names in LIST end with a NUL byte instead of a newline\n"
    "  --max-read SIZE       read at most SIZE bytes of one file (default 256M; K, M, G)\n"
    "\n"
    "query:\n"
    "  --want MASK           QueryWanted (default 0x2FFF); decimal or 0x-prefixed hex;\n"
    "                        0 asks for the type alone\n"
    "  --image N             ImageNumber: the image wanted from a multi-image file\n"
    "  --palette             also ask for the palette (0x8000) and print it\n"
    "  --comment             give the query a comment buffer and print the comment\n"
    "  --wrap N              lay the data into the queue so that it wraps after byte N\n"
    "  --no-scan             only an image at the file's first byte: no search for a\n"
    "                        JPEG stream inside other data (an archive, a tag)\n"
    "\n"
    "output:\n"
    "  --json                one JSON object per file, one a line\n"
    "  --json-array          one JSON array of the objects\n"
    "  --tsv                 tab-separated values: a header line, then one line per file\n"
    "  --format TEMPLATE     one TEMPLATE per file: {field} is a field (see --json),\n"
    "                        \\n \\t \\\\ are escapes, {{ and }} braces\n"
    "  -Z, --print0          end each answer with a NUL byte instead of a newline, names\n"
    "                        as they are (for xargs -0)\n"
    "  --summary             a summary on standard error, even for one file\n"
    "  --progress            a progress line on standard error, even when it is no terminal\n"
    "  -q, --quiet           neither summary nor progress line\n"
    "  --help                print this text and exit\n"
    "  --version             print the version and exit\n"
    "  --                    end of options: every later argument is a FILE\n"
    "\n"
    "exit status: 0 every file identified, 1 a file not identified, 2 usage\n"
    "error, 3 a file unreadable, 4 standard output not written\n"
    "\n"
    "See vlmquery(1) for the fields, the answers to awkward inputs and examples.\n";

// Callers return this result directly, which stops parsing at the first error and leaves *options
// partly filled; with Run false it is not meant to be used.
ParseOutcome UsageError(const std::string& reason) {
  fprintf(stderr, "vlmquery: %s\nTry 'vlmquery --help' for more information.\n", reason.c_str());
  return {false, 2};
}

// Leaves *value as it was on failure, so a default survives a refused number.
bool ParseNumber(const std::string& text, uint32_t* value) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose the radix: 0x2FFF and 12287 give the same mask, and a leading 0
  // means octal, so 010 is 8.
  const unsigned long long parsed = strtoull(text.c_str(), &end, 0);
  // errno catches what overflows 64 bits, *end catches trailing text such as 12x, and the last
  // test keeps the cast below from dropping high bits: 4294967295 passes, 4294967296 does not.
  if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// A byte count with an optional K, M or G (powers of 1024). *tooLarge: a
// size, but more than a size_t holds.
bool ParseSize(const std::string& text, size_t* value, bool* tooLarge) {
  *tooLarge = false;
  // strtoull would skip leading blanks and take a sign; requiring a digit first rules out both.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = strtoull(text.c_str(), &end, 10);
  if (errno != 0) return false;
  // Whatever follows the digits must be exactly one unit letter or nothing, so 64KB is refused.
  const std::string suffix = end;
  unsigned long long unit = 1;
  if (suffix == "K" || suffix == "k") unit = 1ull << 10;
  else if (suffix == "M" || suffix == "m") unit = 1ull << 20;
  else if (suffix == "G" || suffix == "g") unit = 1ull << 30;
  else if (!suffix.empty()) return false;
  if (parsed == 0) return false;
  // Dividing the limit instead of multiplying the input avoids overflow. Where the limit is 4095M,
  // the quotient for G is 3, so 3G passes and 4G is too large, while 4095M itself still passes.
  if (parsed > kLargestReadLimit / unit) {
    *tooLarge = true;
    return false;
  }
  *value = static_cast<size_t>(parsed * unit);
  return true;
}

// kText doubles as "nothing chosen yet". Naming the same form twice is accepted, a second,
// different form is not.
bool ChooseForm(Options* options, OutputForm form) {
  if (options->Form != OutputForm::kText && options->Form != form) return false;
  options->Form = form;
  return true;
}

}  // namespace

ParseOutcome ParseOptions(const std::vector<std::string>& arguments, Options* options) {
  // Set before the loop so that --want replaces the default. The caller passes a fresh Options,
  // since inputs are appended and the form is compared with its initial value.
  options->Request.Wanted = kDefaultWanted;
  bool optionsEnded = false;
  bool templateComment = false, templatePalette = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // The size test makes a lone "-" an input, standard input, rather than an option with no
    // letter.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      options->Inputs.push_back({false, arg});
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] != '-') {
      // Single-letter flags, which may be grouped: -r0q.
      for (size_t k = 1; k < arg.size(); ++k) {
        if (arg[k] == 'r') options->Recursive = true;
        else if (arg[k] == '0') options->ListNulSeparated = true;
        else if (arg[k] == 'q') options->Quiet = true;
        else if (arg[k] == 'Z') options->Print0 = true;
        else return UsageError("unknown option " + arg);
      }
      continue;
    }
    // --name VALUE or --name=VALUE.
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const bool inlineValue = equals != std::string::npos;
    std::string value;
    // Taking the value from the next argument moves i past it, so the loop does not see it again.
    // That argument may itself begin with a dash, which --files-from - relies on.
    auto takeValue = [&]() {
      if (inlineValue) {
        value = arg.substr(equals + 1);
        return true;
      }
      if (i + 1 >= arguments.size()) return false;
      value = arguments[++i];
      return true;
    };
    auto number = [&](uint32_t* target) { return takeValue() && ParseNumber(value, target); };
    // The target is set even when a value was wrongly attached; that does no harm because the
    // false result ends the run.
    auto flag = [&](bool* target) {
      *target = true;
      return !inlineValue;
    };

    bool ok = true;
    if (name == "--help" && !inlineValue) {
      fputs(kUsage, stdout);
      return {false, 0};
    } else if (name == "--version" && !inlineValue) {
      puts("vlmquery " VLM_TOOL_VERSION);
      return {false, 0};
    } else if (name == "--json") {
      ok = !inlineValue && ChooseForm(options, OutputForm::kJson);
    } else if (name == "--json-array") {
      ok = !inlineValue && ChooseForm(options, OutputForm::kJsonArray);
    } else if (name == "--tsv") {
      ok = !inlineValue && ChooseForm(options, OutputForm::kTsv);
    } else if (name == "--format") {
      if (!takeValue()) return UsageError("--format needs a TEMPLATE");
      std::string error;
      // Compiled here only to report a bad template before any input is read and to learn which
      // fields it uses; Options keeps the text itself.
      FormatTemplate compiled;
      if (!compiled.Compile(value, &error)) return UsageError("--format: " + error);
      options->FormatTemplate = value;
      // A template that prints the comment or the palette asks for it.
      templateComment = compiled.Uses("comment");
      templatePalette = compiled.Uses("palette");
      ok = ChooseForm(options, OutputForm::kTemplate);
    } else if (name == "--no-scan") {
      ok = !inlineValue;
      options->Request.QueryFlags |= VLM_QUERY_NO_SCAN;
    } else if (name == "--palette") {
      ok = flag(&options->Palette);
    } else if (name == "--comment") {
      ok = flag(&options->Comment);
    } else if (name == "--recursive") {
      ok = flag(&options->Recursive);
    } else if (name == "--print0") {
      ok = flag(&options->Print0);
    } else if (name == "--null") {
      ok = flag(&options->ListNulSeparated);
    } else if (name == "--summary") {
      ok = flag(&options->SummaryForced);
    } else if (name == "--progress") {
      ok = flag(&options->ProgressForced);
    } else if (name == "--quiet") {
      ok = flag(&options->Quiet);
    } else if (name == "--files-from") {
      if (!takeValue() || value.empty()) return UsageError("--files-from needs a LIST");
      options->Inputs.push_back({true, value});
    } else if (name == "--max-read") {
      bool tooLarge = false;
      // tooLarge stays false when the value is missing or malformed, which selects the general
      // message below.
      if (!takeValue() || !ParseSize(value, &options->Request.ReadLimit, &tooLarge)) {
        if (tooLarge)
          return UsageError("--max-read: " + value + " is above the largest read limit, " +
                            std::to_string(kLargestReadLimit >> 20) + "M");
        return UsageError("--max-read needs a size such as 65536, 64K or 1G");
      }
    } else if (name == "--wrap") {
      if (!number(&options->Request.WrapAfter)) return UsageError("--wrap needs a number");
    } else if (name == "--want") {
      if (!number(&options->Request.Wanted)) return UsageError("--want needs a number");
    } else if (name == "--image") {
      if (!number(&options->Request.ImageNumber)) return UsageError("--image needs a number");
    } else {
      return UsageError("unknown option " + name);
    }
    if (!ok) {
      if (inlineValue) return UsageError(name + " takes no value");
      return UsageError("choose one of --json, --json-array, --tsv and --format");
    }
  }

  // A --files-from list counts as an input whatever it holds, so an empty list passes here.
  if (options->Inputs.empty()) return UsageError("no FILE given");
  bool listOnStandardInput = false, fileOnStandardInput = false;
  for (const InputSource& input : options->Inputs) {
    if (input.Name != "-") continue;
    (input.IsList ? listOnStandardInput : fileOnStandardInput) = true;
  }
  if (listOnStandardInput && fileOnStandardInput) return UsageError("standard input cannot be both a LIST and a FILE");
  if (options->Print0 && options->Form == OutputForm::kJsonArray)
    return UsageError("--print0 ends each answer; one --json-array has no answers to end");
  // Added after the loop so that a later --want cannot erase them: --palette --want 0 still asks
  // for the colour table.
  if (options->Palette || templatePalette) options->Request.Wanted |= VLM_FOUND_COLOR_TABLE;
  if (options->Comment || templateComment) {
    options->Request.Wanted |= VLM_FOUND_COMMENT;
    // The bit alone is not enough: this flag makes QueueReader allocate a comment buffer and hand
    // it to the query.
    options->Request.Comment = true;
  }
  return {true, 0};
}

}  // namespace vlmquery
