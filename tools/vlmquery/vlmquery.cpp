// vlmquery: identifies image files with VelmoraQuery, one line (or one JSON
// object) per file. Each file is laid into a circular queue, optionally split
// so that its data wraps from the end of the buffer to its start.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "zuzu20.h"

namespace {

constexpr uint32_t kDefaultWanted = 0x2FFF;  // every Head field, StreamLength, ImageCount
// Both the size of the buffer in main and the CommentSize told to the query; they must stay equal,
// or the query could write past the array.
constexpr int32_t kCommentCapacity = 4096;

// The default mask is typed into this text by hand and must follow kDefaultWanted.
const char kUsage[] =
    "usage: vlmquery [options] FILE...\n"
    "Identifies each image FILE (\"-\" reads standard input) and prints its\n"
    "type code, width, height, bit count, colours, resolution, image count,\n"
    "Status and QueryFound.\n"
    "\n"
    "options:\n"
    "  --json        one JSON object per file instead of a line\n"
    "  --wrap N      lay the file into the queue so that it wraps after byte N\n"
    "  --want MASK   QueryWanted (default 0x2FFF); decimal or 0x-prefixed hex\n"
    "  --image N     ImageNumber: the image wanted from a multi-image file\n"
    "  --palette     also ask for the palette (0x8000) and print it\n"
    "  --comment     give the query a comment buffer and print the comment\n"
    "  --help        print this text and exit\n"
    "  --version     print the version and exit\n"
    "  --            end of options: every later argument is a FILE\n"
    "\n"
    "exit status: 0 every file identified, 1 a file unreadable or not\n"
    "identified, 2 usage error\n";

// A usage error: the reason and a pointer to --help on standard error.
int UsageError(const char* reason, const char* argument) {
  // The two parts are joined without a separator, so a reason that takes an argument ends in a
  // space and the others pass an empty string.
  fprintf(stderr, "vlmquery: %s%s\nTry 'vlmquery --help' for more information.\n", reason, argument);
  return 2;
}

// The files are pointers into argv, not copies; argv lasts as long as the program, so they stay
// valid.
struct Options {
  bool json = false;
  bool palette = false;
  bool comment = false;
  uint32_t wrapAfter = 0;
  uint32_t wanted = kDefaultWanted;
  uint32_t imageNumber = 0;
  std::vector<const char*> files;
};

// Base 0 lets the prefix choose: 0x10 is 16 and a leading zero means octal. An empty text is
// refused up front, because strtoul would report it as a clean 0.
bool ParseNumber(const char* text, uint32_t* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long parsed = strtoul(text, &end, 0);
  // strtoul accepts a minus and negates in the unsigned type, so where unsigned long has 32 bits
  // -1 would arrive as 4294967295; the sign is refused explicitly.
  if (errno != 0 || *end != '\0' || text[0] == '-') return false;
  *value = static_cast<uint32_t>(parsed);
  // Matters where unsigned long has 64 bits; with 32 bits strtoul has already set errno for such a
  // number. *value has been written by now, so a caller must ignore it on false.
  return parsed <= 0xFFFFFFFFul;
}

// Returns 0 to go on, -1 to exit successfully (--help, --version), else the
// exit code of a usage error.
int ParseOptions(int argc, char** argv, Options* options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Consumes the next argument only if it parses as a number. A missing value and a malformed
    // one both give false and share one message.
    auto number = [&](uint32_t* value) {
      if (i + 1 < argc && ParseNumber(argv[i + 1], value)) {
        ++i;
        return true;
      }
      return false;
    };
    // A lone "-" is a file name here, meaning standard input. arg[1] is looked at only after
    // arg[0] proved to be a dash, so an empty argument is not read past its end; it counts as a
    // file too.
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
      options->files.push_back(arg);
    } else if (strcmp(arg, "--") == 0) {
      optionsEnded = true;
    } else if (strcmp(arg, "--help") == 0) {
      fputs(kUsage, stdout);
      // Not 0, which tells main to carry on with the files.
      return -1;
    } else if (strcmp(arg, "--version") == 0) {
      puts("vlmquery " VLM_TOOL_VERSION);
      return -1;
    } else if (strcmp(arg, "--json") == 0) {
      options->json = true;
    } else if (strcmp(arg, "--palette") == 0) {
      options->palette = true;
    } else if (strcmp(arg, "--comment") == 0) {
      options->comment = true;
    } else if (strcmp(arg, "--wrap") == 0) {
      if (!number(&options->wrapAfter)) return UsageError("--wrap needs a number", "");
    } else if (strcmp(arg, "--want") == 0) {
      if (!number(&options->wanted)) return UsageError("--want needs a number", "");
    } else if (strcmp(arg, "--image") == 0) {
      if (!number(&options->imageNumber)) return UsageError("--image needs a number", "");
    } else {
      return UsageError("unknown option ", arg);
    }
  }
  if (options->files.empty()) return UsageError("no FILE given", "");
  // Done after the loop so that a later --want, which replaces the whole mask, cannot remove these
  // bits.
  if (options->palette) options->wanted |= VLM_FOUND_COLOR_TABLE;
  if (options->comment) options->wanted |= VLM_FOUND_COMMENT;
  return 0;
}

// Reads the whole file; on failure returns false with the reason in errno.
bool ReadAll(const char* path, std::vector<uint8_t>* bytes) {
  const bool standardInput = strcmp(path, "-") == 0;
  FILE* file = standardInput ? stdin : fopen(path, "rb");
  if (file == nullptr) return false;
#if defined(_WIN32)
  // In text mode the Windows C runtime rewrites line ends and takes byte 0x1A as the end of input,
  // which would corrupt image data. The switch has to come before the first read.
  if (standardInput) _setmode(_fileno(stdin), _O_BINARY);
#endif
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  const bool ok = !ferror(file);
  // fclose may change errno, and main prints the reason from it, so the value is saved around the
  // call. Standard input is left open because it was not opened here.
  const int readError = errno;
  if (!standardInput) fclose(file);
  errno = readError;
  return ok;
}

// Lays the bytes into a circular buffer. With a wrap point inside the data,
// the first wrapAfter bytes end at End and the rest begin at Start, with one
// free byte between Rear and Front, as a real producer leaves it.
void LayQueue(const std::vector<uint8_t>& bytes, uint32_t wrapAfter, std::vector<uint8_t>* buffer,
              VlmInputQueue* queue) {
  const size_t n = bytes.size();
  // No split is possible at 0 or at or beyond the last byte. An empty file also lands here; Front
  // and Rear are then equal, which marks an empty queue.
  if (wrapAfter == 0 || wrapAfter >= n) {
    buffer->assign(bytes.begin(), bytes.end());
    buffer->push_back(0);  // never read: Rear stops before it
    // Taken after push_back, which may move the storage.
    uint8_t* start = buffer->data();
    *queue = {start, start, start + n, start + n + 1};
    return;
  }
  // With 10 bytes and wrapAfter 3, second is 7: bytes 3 to 9 go to offsets 0 to 6, offset 7 stays
  // free, and bytes 0 to 2 go to offsets 8 to 10. Front is 8, Rear 7 and End 11. Without the free
  // byte Front would equal Rear and the full queue would look empty.
  const size_t second = n - wrapAfter;
  buffer->assign(n + 1, 0);
  uint8_t* start = buffer->data();
  memcpy(start, bytes.data() + wrapAfter, second);
  memcpy(start + second + 1, bytes.data(), wrapAfter);
  *queue = {start, start + second + 1, start + second, start + n + 1};
}

std::string TypeText(uint32_t code) {
  if (code == 0) return "0";
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(code >> (8 * i));
    // Quote and backslash are replaced too, which lets PrintJson put the result between quotes
    // without escaping. Bytes from 0x80 up fail the test whether char is signed or not.
    text += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? c : '?';
  }
  return text;
}

std::string JsonString(const char* text, size_t length) {
  std::string out = "\"";
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, because a negative char would be widened with its sign and print as eight hex
    // digits instead of four.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// What the printers need beyond the block: the query's return value and the verdict that decides
// the exit status.
struct Outcome {
  int32_t result;
  bool identified;
};

// The queue lives in a local buffer, so the pointers in parm->InputQueue are dead once this
// returns; the printers use only the results. The comment buffer belongs to the caller, because
// parm->Comment is still read while printing.
Outcome QueryOne(const Options& options, const std::vector<uint8_t>& bytes, ParmBlock* parm,
                 char* comment) {
  std::vector<uint8_t> buffer;
  // main reuses one block for every file; clearing it keeps the last file's results out of this
  // one and leaves Comment null when no comment is wanted.
  memset(parm, 0, sizeof *parm);
  LayQueue(bytes, options.wrapAfter, &buffer, &parm->InputQueue);
  parm->QueryWanted = options.wanted;
  parm->ImageNumber = options.imageNumber;
  // ReadAll has fetched the file to its end, so there is no more data to offer and one query is
  // enough.
  parm->InputFlags = VLM_INPUT_COMPLETE;
  if (options.comment) {
    parm->Comment = comment;
    parm->CommentSize = kCommentCapacity;
  }
  const int32_t result = VelmoraQuery(parm);
  // Status 0 alone is not enough: the type must also have been found, as the mask given with
  // --want may leave it out.
  return {result, parm->Status == 0 && (parm->QueryFound & VLM_FOUND_TYPE) != 0};
}

void PrintLine(const char* path, const Options& options, const ParmBlock& p, const Outcome& outcome) {
  const uint32_t found = p.QueryFound;
  // A value counts only if its bit is set in QueryFound; otherwise a question mark keeps a zero in
  // the block from passing for a real zero.
  auto field = [&](uint32_t bit, long long value) {
    return (found & bit) ? std::to_string(value) : std::string("?");
  };
  printf("%s: %s %sx%s bits=%s colors=%s res=%sx%s images=%s status=%d found=0x%x\n", path,
         (found & VLM_FOUND_TYPE) ? TypeText(p.Head.biCompression).c_str() : "-",
         field(VLM_FOUND_WIDTH, p.Head.biWidth).c_str(), field(VLM_FOUND_HEIGHT, p.Head.biHeight).c_str(),
         field(VLM_FOUND_BIT_COUNT, p.Head.biBitCount).c_str(),
         field(VLM_FOUND_COLORS_USED, p.Head.biClrUsed).c_str(),
         field(VLM_FOUND_X_RESOLUTION, p.Head.biXPelsPerMeter).c_str(),
         field(VLM_FOUND_Y_RESOLUTION, p.Head.biYPelsPerMeter).c_str(),
         field(VLM_FOUND_IMAGE_COUNT, p.ImageCount).c_str(), p.Status, found);
  if (options.comment && (found & VLM_FOUND_COMMENT))
    printf("  comment: %s\n", JsonString(p.Comment, p.CommentLength).c_str());
  if (options.palette && (found & VLM_FOUND_COLOR_TABLE)) {
    // biClrUsed comes from the image, so the count is capped at VLM_COLOR_TABLE_ENTRIES before it
    // is used as an index limit. PrintJson applies the same cap.
    const uint32_t entries = p.Head.biClrUsed < VLM_COLOR_TABLE_ENTRIES ? p.Head.biClrUsed : VLM_COLOR_TABLE_ENTRIES;
    for (uint32_t i = 0; i < entries; ++i) {
      const VlmRgbQuad& q = p.ColorTable[i];
      printf("  palette[%u]: %02x%02x%02x\n", i, q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
  }
  (void)outcome;
}

// Builds the whole object before printing it. The basic keys are present for every file, with null
// for what was not found, so each line has the same shape under the same options.
void PrintJson(const char* path, const Options& options, const ParmBlock& p, const Outcome& outcome) {
  const uint32_t found = p.QueryFound;
  std::string out = "{\"file\":" + JsonString(path, strlen(path));
  // Puts its comma in front, which works because "file" has already been written as the first
  // member.
  auto add = [&](const char* name, uint32_t bit, long long value) {
    out += std::string(",\"") + name + "\":" + ((found & bit) ? std::to_string(value) : "null");
  };
  out += ",\"result\":" + std::to_string(outcome.result);
  out += std::string(",\"identified\":") + (outcome.identified ? "true" : "false");
  out += ",\"type\":";
  out += (found & VLM_FOUND_TYPE) ? "\"" + TypeText(p.Head.biCompression) + "\"" : "null";
  add("width", VLM_FOUND_WIDTH, p.Head.biWidth);
  add("height", VLM_FOUND_HEIGHT, p.Head.biHeight);
  add("bitCount", VLM_FOUND_BIT_COUNT, p.Head.biBitCount);
  add("colors", VLM_FOUND_COLORS_USED, p.Head.biClrUsed);
  add("xResolution", VLM_FOUND_X_RESOLUTION, p.Head.biXPelsPerMeter);
  add("yResolution", VLM_FOUND_Y_RESOLUTION, p.Head.biYPelsPerMeter);
  add("imageCount", VLM_FOUND_IMAGE_COUNT, p.ImageCount);
  out += ",\"status\":" + std::to_string(p.Status);
  out += ",\"found\":" + std::to_string(found);
  // The key is absent when no comment was asked for and null when one was asked for but not found;
  // the palette below follows the same rule.
  if (options.comment) {
    out += ",\"comment\":";
    out += (found & VLM_FOUND_COMMENT) ? JsonString(p.Comment, p.CommentLength) : "null";
  }
  if (options.palette) {
    out += ",\"palette\":";
    if (found & VLM_FOUND_COLOR_TABLE) {
      out += "[";
      const uint32_t entries = p.Head.biClrUsed < VLM_COLOR_TABLE_ENTRIES ? p.Head.biClrUsed : VLM_COLOR_TABLE_ENTRIES;
      for (uint32_t i = 0; i < entries; ++i) {
        const VlmRgbQuad& q = p.ColorTable[i];
        char hex[16];
        snprintf(hex, sizeof hex, "%s\"%02x%02x%02x\"", i ? "," : "", q.rgbRed, q.rgbGreen, q.rgbBlue);
        out += hex;
      }
      out += "]";
    } else {
      out += "null";
    }
  }
  // puts adds the newline that makes each object one line.
  puts((out + "}").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  if (parsed == -1) return 0;
  if (parsed != 0) return parsed;

  // Static, so they stay off the stack and outlive each QueryOne call; the printers read the
  // comment through parm.Comment.
  static ParmBlock parm;
  static char comment[kCommentCapacity];
  bool allIdentified = true;
  for (const char* path : options.files) {
    std::vector<uint8_t> bytes;
    // An unreadable file is reported on standard error only and the remaining files are still
    // queried, but the exit status becomes 1.
    if (!ReadAll(path, &bytes)) {
      fprintf(stderr, "vlmquery: %s: %s\n", path, strerror(errno));
      allIdentified = false;
      continue;
    }
    const Outcome outcome = QueryOne(options, bytes, &parm, comment);
    if (options.json) {
      PrintJson(path, options, parm, outcome);
    } else {
      PrintLine(path, options, parm, outcome);
    }
    // Once false it stays false: a single unidentified file decides the exit status, whatever
    // follows it.
    allIdentified = allIdentified && outcome.identified;
  }
  return allIdentified ? 0 : 1;
}
