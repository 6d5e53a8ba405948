// The query tool as a person uses it: exit codes, options and output forms,
// the inputs it must answer without aborting (cut short, empty, above 2 GB,
// endless, unreadable, oddly named), and batches from directories and lists.
// The win32 build runs the Windows tool under Wine with the same cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/tool_run.h"
#include "zuzu20.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using Arguments = std::vector<std::string>;

std::string Tool() {
#if defined(_WIN32)
  return std::string(VLM_BIN_DIR) + "/vlmquery.exe";
#else
  return std::string(VLM_BIN_DIR) + "/vlmquery";
#endif
}

ToolRun RunTool(const Arguments& arguments, const std::string& input = "", bool errorsIntoOutput = false) {
  return RunProgram(Tool(), arguments, input, errorsIntoOutput);
}

std::string Sample(const char* name) { return std::string(VLM_SOURCE_DIR) + "/samples/" + name; }

fs::path PathOf(const std::string& utf8) { return fs::u8path(utf8); }

std::string Bytes(const std::string& utf8Path) {
  std::ifstream file(PathOf(utf8Path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& utf8Path, const std::string& bytes) {
  std::ofstream(PathOf(utf8Path), std::ios::binary) << bytes;
}

// A file of size bytes that starts with header and holds nothing after it:
// sparse, so that a file above 2 GB costs no disk.
void WriteSparseFile(const std::string& utf8Path, const std::string& header, uint64_t size) {
  WriteFile(utf8Path, header);
#if defined(_WIN32)
  FILE* file = _wfopen(PathOf(utf8Path).c_str(), L"r+b");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(_fseeki64(file, static_cast<long long>(size - 1), SEEK_SET), 0);
  fputc(0, file);
  fclose(file);
#else
  ASSERT_EQ(truncate64(utf8Path.c_str(), static_cast<off64_t>(size)), 0);
#endif
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

constexpr uint64_t kThreeGigabytes = 3ull << 30;
const char kUtf8Name[] = u8"ünï cödé.png";

// A tree of real files and the awkward inputs beside them, made once.
class VlmqueryTree : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = ToolRunFile("_tree");
    fs::remove_all(PathOf(root_));
    fs::create_directories(PathOf(In("sub/deeper")));
    WriteFile(In("a.png"), Bytes(Sample("gradient.png")));
    WriteFile(In("b.gif"), Bytes(Sample("gradient.gif")));
    WriteFile(In("cut.jpg"), Bytes(Sample("gradient.jpg")).substr(0, 100));
    WriteFile(In("empty.bin"), "");
    WriteFile(In("notes.txt"), "not an image\n");
    WriteSparseFile(In("big.png"), Bytes(Sample("gradient.png")), kThreeGigabytes);
    // A TIFF whose first directory lies at 2.5 GB.
    WriteSparseFile(In("far.tif"), std::string("II*\0\0\0\0\xA0", 8), kThreeGigabytes);
    WriteFile(In("sub/c.bmp"), Bytes(Sample("gradient.bmp")));
    WriteFile(In("sub/deeper/d.tga"), Bytes(Sample("gradient.tga")));
    WriteFile(In(kUtf8Name), Bytes(Sample("gradient.png")));
#if !defined(_WIN32)
    WriteFile(In("bad\xff.png"), Bytes(Sample("gradient.png")));
    fs::create_directory_symlink("sub", In("link"));  // a walk that followed it would list sub twice
    mkfifo(In("pipe").c_str(), 0600);                 // a walk that read it would hang
#endif
  }
  static void TearDownTestSuite() { fs::remove_all(PathOf(root_)); }

  static std::string In(const std::string& name) { return root_ + "/" + name; }

  static std::string root_;
};

std::string VlmqueryTree::root_;

// One call of the tool on the tree and what a script relying on it may
// expect: patterns searched for in each stream, null for an empty stream.
struct TreeCase {
  const char* what;
  Arguments arguments;
  int exitCode;
  const char* output;
  const char* errors;
};

void RunCases(const std::vector<TreeCase>& cases) {
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    ExpectStreams(run, c.output, c.errors);
  }
}

}  // namespace

TEST(VlmqueryTool, UsageErrorsExitWith2) {
  EXPECT_EQ(RunTool({}).exitCode, 2);
  EXPECT_EQ(RunTool({"--bogus", "x"}).exitCode, 2);
  EXPECT_EQ(RunTool({"--wrap"}).exitCode, 2);
  EXPECT_EQ(RunTool({"--want", "zz", "x"}).exitCode, 2);
}

TEST(VlmqueryTool, HelpDocumentsTheOptions) {
  const ToolRun run = RunTool({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* option : {"--json", "--json-array", "--tsv", "--format", "--wrap", "--want", "--image", "--palette",
                             "--comment", "--recursive", "--files-from", "--null", "--max-read", "--summary",
                             "--progress", "--quiet", "--version", "--"})
    EXPECT_NE(run.output.find(option), std::string::npos) << option;
}

TEST(VlmqueryTool, UnreadableOrUnrecognisedFilesExitWith1) {
  EXPECT_EQ(RunTool({"/nonexistent/file"}).exitCode, 1);
  const ToolRun run = RunTool({"-"}, "not an image");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output,
            "-: - ?x? ? bits=? colors=? res=?x? images=? mime=? "
            "status=-1009 (not an image format the library knows) found=0x0\n");
}

TEST(VlmqueryTool, JsonPrintsOneObjectPerFile) {
  const ToolRun run = RunTool({"--json", "--wrap", "3", "-", "-"}, "xyzzy");
  EXPECT_EQ(run.exitCode, 1);
  const std::string nothingFound =
      "\"type\":null,\"typeCode\":null,\"typeName\":null,\"mimeType\":null,\"width\":null,\"height\":null,"
      "\"orientation\":null,\"bitCount\":null,\"colors\":null,\"xResolution\":null,\"yResolution\":null,"
      "\"imageCount\":null,\"status\":-1009,";
  // Standard input is read once; the second "-" finds it at its end.
  EXPECT_EQ(run.output,
            "{\"file\":\"-\",\"result\":0,\"identified\":false," + nothingFound +
                "\"statusText\":\"not an image format the library knows\",\"found\":0,\"bytesRead\":5,"
                "\"error\":null}\n"
                "{\"file\":\"-\",\"result\":0,\"identified\":false," +
                nothingFound + "\"statusText\":\"the input is empty\",\"found\":0,\"bytesRead\":0,\"error\":null}\n");
}

#if !defined(_WIN32)
// Every corpus file named on one command line (longer than Windows allows).
TEST(VlmqueryTool, HandlesTheWholeCorpus) {
  const fs::path corpus = std::string(VLM_CORPUS_DIR) + "/realworld";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::string files;
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    files += " '" + entry.path().string() + "'";
    ++count;
  }
  const ToolRun run = RunShell(Tool() + " --json" + files);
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
#endif

// The corpus walked with -r and read back from a list gives one record per
// file, the same records in the same order.
TEST(VlmqueryTool, CorpusByDirectoryAndByList) {
  const std::string corpus = std::string(VLM_CORPUS_DIR) + "/realworld";
  if (!fs::is_directory(PathOf(corpus))) GTEST_SKIP() << "no corpus at " << corpus;
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(PathOf(corpus))) count += entry.is_regular_file();

  const ToolRun names = RunTool({"-r", "-q", "--format", "{file}\\n", corpus});
  EXPECT_EQ(Lines(names.output).size(), count);
  const ToolRun walked = RunTool({"-r", "-q", "--json", corpus});
  const ToolRun listed = RunTool({"-q", "--json", "--files-from", "-"}, names.output);
  EXPECT_EQ(walked.exitCode, listed.exitCode);
  EXPECT_EQ(Lines(walked.output).size(), count);
  EXPECT_EQ(walked.output, listed.output);
}

// What a script relies on: which stream gets what, and the exit code. A null
// pattern means the stream stays empty.
TEST(VlmqueryTool, StreamsAndExitCodes) {
  const std::string png = Sample("gradient.png");
  const TreeCase cases[] = {
      {"version", {"--version"}, 0, "^vlmquery [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n$", nullptr},
      {"help on standard output", {"--help"}, 0, "^usage: vlmquery ", nullptr},
      {"no file", {}, 2, nullptr, "^vlmquery: no FILE given\nTry 'vlmquery --help'"},
      {"unknown option", {"--bogus", "x"}, 2, nullptr, "^vlmquery: unknown option --bogus\n"},
      {"unknown letter", {"-x", "x"}, 2, nullptr, "^vlmquery: unknown option -x\n"},
      {"option without its number", {"x", "--wrap"}, 2, nullptr, "^vlmquery: --wrap needs a number\n"},
      {"number that is none", {"--image", "3x", "x"}, 2, nullptr, "^vlmquery: --image needs a number\n"},
      {"a flag given a value", {"--json=yes", "x"}, 2, nullptr, "^vlmquery: --json takes no value\n"},
      {"two output forms", {"--json", "--tsv", "x"}, 2, nullptr, "^vlmquery: choose one of --json"},
      {"a size that is none", {"--max-read", "lots", "x"}, 2, nullptr, "^vlmquery: --max-read needs a size"},
      {"standard input twice", {"--files-from", "-", "-"}, 2, nullptr, "^vlmquery: standard input cannot be both"},
      {"a template naming no field", {"--format", "{nope}", png}, 2, nullptr,
       "^vlmquery: --format: no field \\{nope\\}"},
      {"a template with an open brace", {"--format", "{width", png}, 2, nullptr, "'\\{' without its '\\}'"},
      {"missing file", {"/nonexistent/file"}, 1, nullptr, "^vlmquery: /nonexistent/file: .+\n$"},
      {"after --, an option's name is a file", {"--", "--json"}, 1, nullptr, "^vlmquery: --json: "},
      {"identified file: no summary for one", {png}, 0,
       "gradient\\.png: PNG \\(PNG\\) 16x12 top-down bits=4 .* mime=image/png status=0 \\(success\\) found=0x40036\n$",
       nullptr},
      {"a missing file does not stop the rest", {"/nonexistent/file", png}, 1, "gradient\\.png: PNG ",
       "^vlmquery: /nonexistent/file: [^\n]+\nvlmquery: 2 files: 1 identified, 1 failed\n"},
      {"--summary for one file", {"--summary", png}, 0, "PNG",
       "^vlmquery: 1 file: 1 identified, 0 failed\nvlmquery:   1 PNG \\(PNG\\)\n$"},
      {"--quiet: no summary", {"-q", png, png}, 0, "PNG", nullptr},
      {"--progress even when no terminal", {"--progress", png, png}, 0, "PNG",
       "\rvlmquery: 1 file: [^\r]*gradient\\.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    ExpectStreams(run, c.output, c.errors);
  }
}

// Readable answers: the name and MIME type beside the code, positive sizes
// with the row order said apart, for every sample.
TEST(VlmqueryTool, ReadableAnswersOfTheSamples) {
  const ToolRun run =
      RunTool({"-r", "-q", "--format", "{file}|{type}|{typeName}|{mimeType}|{width}x{height} {orientation}\\n",
               std::string(VLM_SOURCE_DIR) + "/samples"});
  EXPECT_EQ(run.exitCode, 1);  // README.md is no image
  std::string answers;
  for (const std::string& line : Lines(run.output)) answers += line.substr(line.find("samples") + 8) + "\n";
  EXPECT_EQ(answers,
            "README.md|?|?|?|?x? ?\n"
            "bare_segment_300dpi.ica|IOCA|IOCA image segment|?|1728x2200 top-down\n"
            "container.vlm|VM2J|toolkit container, JPEG|?|16x12 top-down\n"
            "empty.pdf|PDF|PDF|application/pdf|?x? ?\n"
            "frame_640x480.wsq|WSQ|WSQ fingerprint image|?|640x480 top-down\n"
            "gradient.bmp|0|Windows bitmap|image/bmp|16x12 bottom-up\n"
            "gradient.cal|CALS|CALS raster|?|16x12 top-down\n"
            "gradient.dcx|PCXT|PCX, 24 bits|image/x-pcx|16x12 top-down\n"
            "gradient.gif|GIFN|GIF|image/gif|16x12 top-down\n"
            "gradient.ico|ICON|Windows icon|image/x-icon|16x16 bottom-up\n"
            "gradient.jpg|JPEG|JPEG|image/jpeg|16x12 top-down\n"
            "gradient.pbm|PBM|portable bitmap|image/x-portable-bitmap|16x12 top-down\n"
            "gradient.pcx|PCXT|PCX, 24 bits|image/x-pcx|16x12 top-down\n"
            "gradient.pgm|PGM|portable greymap|image/x-portable-greymap|16x12 top-down\n"
            "gradient.png|PNG|PNG|image/png|16x12 top-down\n"
            "gradient.ppm|PPM|portable pixmap|image/x-portable-pixmap|16x12 top-down\n"
            "gradient.tga|TGA2|TGA, true colour|image/x-tga|16x12 bottom-up\n"
            "gradient.tif|TIFL|TIFF, LZW compression|image/tiff|16x12 bottom-up\n"
            "gradient.wbmp|WBMP|wireless bitmap|image/vnd.wap.wbmp|16x12 top-down\n"
            "grey8_9x5.j2k|J2K|JPEG 2000|image/jp2|9x5 top-down\n"
            "image_pack.pcd|PCD|PhotoCD image pack|image/x-photo-cd|?x? ?\n"
            "rgb8_13x7.jp2|J2K|JPEG 2000|image/jp2|13x7 top-down\n"
            "sequential_two_pages.jb2|JB2|JBIG2|?|10x20 top-down\n"
            "three_pages.afp|MDCA|MO:DCA document|?|1728x2200 top-down\n");
}

// Bitmaps whose type code is the file's compression value print it as a
// number with its name, not as unprintable characters.
TEST(VlmqueryTool, BitmapCompressionCodesAreNamed) {
  const std::string bmp = std::string(VLM_CORPUS_DIR) + "/realworld/Pillow/bmp/q/";
  if (!fs::is_directory(PathOf(bmp))) GTEST_SKIP() << "no corpus at " << bmp;
  const ToolRun run = RunTool({"-q", "--format", "{type}|{typeName}\\n", bmp + "rgb24jpeg.bmp", bmp + "rgb24png.bmp"});
  EXPECT_EQ(run.output, "4|Windows bitmap, JPEG compression\n5|Windows bitmap, PNG compression\n");
}

// The palette of a 256-colour PCX image ends the file, and the query reads
// it only from a whole image: asked for it, the tool reads on to the end.
TEST(VlmqueryTool, PaletteAtTheEndOfALargePcx) {
  const std::string pcx = std::string(VLM_CORPUS_DIR) + "/realworld/TwelveMonkeys/pcx/GMARBLES.PCX";
  if (!fs::is_regular_file(PathOf(pcx))) GTEST_SKIP() << "no corpus file " << pcx;
  const ToolRun plain = RunTool({"--json", pcx});
  EXPECT_TRUE(std::regex_search(plain.output, std::regex("\"type\":\"PCX8\",.*\"bytesRead\":65536,"))) << plain.output;
  const ToolRun palette = RunTool({"--json", "--palette", pcx});
  EXPECT_EQ(palette.exitCode, 0);
  const std::regex wholeFileAndPalette(
      "\"found\":42622,\"bytesRead\":1330054,.*\"palette\":\\[(\"[0-9a-f]{6}\",){255}\"");
  EXPECT_TRUE(std::regex_search(palette.output, wholeFileAndPalette)) << palette.output;
}

// The inputs that once aborted the tool or read whole files, and what a
// script gets for each.
TEST_F(VlmqueryTree, AwkwardInputs) {
  RunCases({
      {"a real file cut short inside its header", {In("cut.jpg")}, 1,
       "cut\\.jpg: JPEG \\(JPEG\\) \\?x\\? \\? .* status=-1515 \\(truncated: the input ends inside its header\\)",
       nullptr},
      {"an empty file", {In("empty.bin")}, 1, "status=-1009 \\(the input is empty\\)", nullptr},
      {"a text file", {In("notes.txt")}, 1, "status=-1009 \\(not an image format the library knows\\)", nullptr},
      {"above 2 GB: read only as far as the header", {"--json", In("big.png")}, 0,
       "\"identified\":true,\"type\":\"PNG\",.*\"height\":12,.*\"bytesRead\":65536,", nullptr},
      {"a header beyond the read limit", {"--json", "--max-read", "1M", In("far.tif")}, 1,
       "\"status\":-1515,\"statusText\":\"truncated: the header runs past the first 1048576 bytes, the read "
       "limit \\(--max-read\\)\",\"found\":41,\"bytesRead\":1048576,",
       nullptr},
      {"a directory without -r", {root_}, 1, nullptr,
       "tool_run_[0-9]+_tree: is a directory \\(-r queries the files in it\\)\n$"},
      {"a missing file: a JSON record with its error", {"--json", In("missing")}, 1,
       "^\\{\"file\":\"[^\"]*missing\",\"result\":null,\"identified\":false,.*\"error\":\"No such file or "
       "directory\"\\}\n$",
       "missing: No such file or directory\n$"},
      {"a missing list", {"--files-from", In("missing")}, 1, nullptr, "missing: No such file or directory\n$"},
      {"a UTF-8 name stays UTF-8 in JSON", {"--json", In(kUtf8Name)}, 0, u8"^\\{\"file\":\"[^\"]*ünï cödé\\.png\",",
       nullptr},
      {"tab-separated: a header, then one line per file", {"--tsv", In("a.png"), In("missing")}, 1,
       "^file\tresult\tidentified\ttype\ttypeCode\ttypeName\tmimeType\twidth\theight\torientation\tbitCount\t"
       "colors\txResolution\tyResolution\timageCount\tstatus\tstatusText\tfound\tbytesRead\terror\n"
       "[^\t\n]*a\\.png\t0\ttrue\tPNG\t0x20474e50\tPNG\timage/png\t16\t12\ttop-down\t4\t\t\t\t\t0\tsuccess\t"
       "0x40036\t347\t\n"
       "[^\t\n]*missing\t\tfalse(\t){17}No such file or directory\n$",
       "missing: No such file"},
      {"one JSON array", {"-q", "--json-array", In("a.png"), In("b.gif")}, 0,
       "^\\[\n\\{\"file\":[^\n]*a\\.png\"[^\n]*\\},\n\\{\"file\":[^\n]*b\\.gif\"[^\n]*\\}\n\\]\n$", nullptr},
      {"a template", {"--format", "{type} {width}x{height} {orientation} {mimeType} {{{bytesRead}}}\\n", In("a.png")},
       0, "^PNG 16x12 top-down image/png \\{347\\}\n$", nullptr},
  });
}

#if !defined(_WIN32)
// Inputs only a POSIX system has: devices, pipes and names that are bytes.
TEST_F(VlmqueryTree, AwkwardPosixInputs) {
  RunCases({
      {"endless zeros: not identified from the first block", {"--json", "/dev/zero"}, 1,
       "\"status\":-1009,.*\"bytesRead\":65536,", nullptr},
      {"a name that is not UTF-8 is escaped losslessly", {"--json", In("bad\xff.png")}, 0,
       "^\\{\"file\":\"[^\"]*bad\\\\udcff\\.png\",", nullptr},
      {"a directory that cannot be read as a file", {"--files-from", "/"}, 1, nullptr, "^vlmquery: /: .+\n$"},
  });
  // A JPEG start followed by endless zeros asks for more data for ever; the
  // tool stops at its read limit.
  const ToolRun endless =
      RunShell("(printf '\\377\\330'; cat /dev/zero) | " + Tool() + " --json --max-read 4M -");
  EXPECT_EQ(endless.exitCode, 1);
  ExpectStreams(endless, "\"type\":\"JPEG\",.*\"status\":-1515,.*\"bytesRead\":4194304,", nullptr);
}
#endif

// A directory batch: every regular file below, in the order of the names,
// links to directories and special files passed over, and the summary.
TEST_F(VlmqueryTree, DirectoryBatchInNameOrder) {
  const ToolRun run = RunTool({"-r", "--max-read", "1M", "--format", "{file}\\n", root_});
  EXPECT_EQ(run.exitCode, 1);
  std::vector<std::string> names;
  for (std::string line : Lines(run.output)) {
    line = line.substr(root_.size() + 1);
    std::replace(line.begin(), line.end(), '\\', '/');
    names.push_back(line);
  }
  std::vector<std::string> expected = {"a.png",     "b.gif",     "big.png",          "cut.jpg",  "empty.bin",
                                       "far.tif",   "notes.txt", "sub/c.bmp", "sub/deeper/d.tga", kUtf8Name};
#if !defined(_WIN32)
  expected.insert(expected.begin() + 2, "bad\xff.png");  // bytes: "b." < "ba" < "bi"
#endif
  EXPECT_EQ(names, expected);
  const std::string identified = std::to_string(expected.size() - 4);
  ExpectStreams(run, ".",
                ("^vlmquery: " + std::to_string(expected.size()) + " files: " + identified +
                 " identified, 4 failed\n[^]*  2 not an image format the library knows \\(-1009\\)\n"
                 "vlmquery:   2 truncated \\(-1515\\)\n$")
                    .c_str());
}

// A list names the same inputs as the command line: newline-separated with
// Windows line ends and empty lines, or NUL-separated on standard input; a
// directory in it is walked with -r.
TEST_F(VlmqueryTree, FilesFromListsTheSameAsNames) {
  const Arguments names = {In("a.png"), In("cut.jpg"), In(kUtf8Name), In("missing")};
  Arguments jsonNames = {"--json"};
  jsonNames.insert(jsonNames.end(), names.begin(), names.end());
  const ToolRun direct = RunTool(jsonNames);
  ASSERT_EQ(Lines(direct.output).size(), names.size());

  std::string crlf, nul;
  for (const std::string& name : names) {
    crlf += name + "\r\n\r\n";
    nul += name + '\0';
  }
  WriteFile(In("list.txt"), crlf);
  const ToolRun fromFile = RunTool({"--json", "--files-from", In("list.txt")});
  const ToolRun fromInput = RunTool({"--json", "-0", "--files-from", "-"}, nul);
  for (const ToolRun* run : {&fromFile, &fromInput}) {
    EXPECT_EQ(run->exitCode, direct.exitCode);
    EXPECT_EQ(run->output, direct.output);
    EXPECT_EQ(run->errors, direct.errors);
  }

  WriteFile(In("dirs.txt"), In("sub") + "\n");
  const ToolRun walked = RunTool({"-r", "-q", "--format", "{type} ", "--files-from", In("dirs.txt")});
  EXPECT_EQ(walked.output, "0 TGA2 ");
  fs::remove(PathOf(In("list.txt")));
  fs::remove(PathOf(In("dirs.txt")));
}

// On Windows the shell leaves patterns to the program, which expands them
// in name order; elsewhere the shell has expanded them, and a name holding
// '*' is a name.
TEST_F(VlmqueryTree, WildcardPatterns) {
  const ToolRun run = RunTool({"-q", "--format", "{type} ", In("*.png"), In("*.xyz")});
  EXPECT_EQ(run.exitCode, 1);
#if defined(_WIN32)
  EXPECT_EQ(run.output, "PNG PNG PNG ");  // a.png, big.png, and the UTF-8 name
  ExpectStreams(run, ".", "^vlmquery: [^\n]*\\*\\.xyz: no file matches\n$");
#else
  EXPECT_EQ(run.output, "");
  ExpectStreams(run, nullptr, "\\*\\.png: No such file or directory\n[^\n]*\\*\\.xyz: No such file or directory\n$");
#endif
}

// Results and errors reach a stream that takes both in the order they
// happened, not results first.
TEST_F(VlmqueryTree, ErrorsInterleaveWithResults) {
  const ToolRun run = RunTool({"-q", In("a.png"), In("missing"), In("b.gif")}, "", true);
  EXPECT_TRUE(std::regex_search(run.output, std::regex("^[^\n]*a\\.png: PNG [^\n]*\nvlmquery: [^\n]*missing: No such "
                                                       "file or directory\n[^\n]*b\\.gif: GIFN [^\n]*\n$")))
      << run.output;
}

// The header's helpers, which the tool's answers rest on.
TEST(VlmqueryHeaderHelpers, QueueOverConstBytes) {
  const std::string png = Bytes(Sample("gradient.png"));
  const uint8_t* data = reinterpret_cast<const uint8_t*>(png.data());
  ParmBlock parm{};
  VlmSetInputQueue(&parm, data, png.size());
  EXPECT_EQ(parm.InputQueue.Start, data);
  EXPECT_EQ(parm.InputQueue.Front, data);
  EXPECT_EQ(parm.InputQueue.Rear, data + png.size());
  EXPECT_EQ(parm.InputQueue.End, data + png.size());
  parm.QueryWanted = VLM_FOUND_TYPE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT;
  EXPECT_EQ(VelmoraQuery(&parm), 1);
  EXPECT_EQ(parm.Head.biCompression, VLM_TYPE_PNG);
  VlmSetInputQueue(&parm, nullptr, 0);
  EXPECT_EQ(VelmoraQuery(&parm), 0);
  EXPECT_EQ(parm.Status, VLM_STATUS_NULL_QUEUE);
}

// A query of a TIFF writes the selected directory's offset back into the
// record; setting the queue again clears it, so the record's second query of
// the same file is a query of a TIFF file again and not of a bare directory.
TEST(VlmqueryHeaderHelpers, ReusedRecordQueriesTiffAgain) {
  const std::string tiff = Bytes(Sample("gradient.tif"));
  ParmBlock parm{};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    VlmSetInputQueue(&parm, tiff.data(), tiff.size());
    parm.QueryWanted = VLM_FOUND_TYPE | VLM_FOUND_WIDTH;
    parm.InputFlags = VLM_INPUT_COMPLETE;
    ASSERT_EQ(VelmoraQuery(&parm), 1);
    EXPECT_EQ(VlmTypeMimeType(parm.Head.biCompression), std::string("image/tiff"));
    EXPECT_NE(parm.TiffIfdOffset, 0u);
  }
}

// Every status and result the header defines has words; other codes (an
// opcode module's own) have none, so that a caller can print the number.
TEST(VlmqueryHeaderHelpers, EveryCodeHasWords) {
  const int32_t statuses[] = {
      VLM_STATUS_OK, VLM_STATUS_BAD_REQUEST, VLM_STATUS_NO_OPERATION, VLM_STATUS_OPERATION_ACTIVE,
      VLM_STATUS_BAD_CALLBACK_RESULT, VLM_STATUS_OPCODE_10, VLM_STATUS_NO_HOLD, VLM_STATUS_MODULE_NOT_FOUND,
      VLM_STATUS_NO_ENTRY, VLM_STATUS_DROP_HOLDS, VLM_STATUS_BAD_VERSION, VLM_STATUS_INIT_FAILED,
      VLM_STATUS_WRONG_THREAD, VLM_STATUS_NO_CALLBACK, VLM_STATUS_REENTRY, VLM_STATUS_NO_MEMORY,
      VLM_STATUS_INVALID_HEADER, VLM_STATUS_NOT_IDENTIFIED, VLM_STATUS_UNSUPPORTED_FEATURE, VLM_STATUS_TRUNCATED,
      VLM_STATUS_NO_SUCH_IMAGE, VLM_STATUS_NULL_QUEUE, VLM_STATUS_MODCA_MALFORMED_FIELD,
      VLM_STATUS_MODCA_FIELD_CLASS, VLM_STATUS_MODCA_END_PAGE_IN_IMAGE, VLM_STATUS_IOCA_ELEMENT_SIZE,
      VLM_STATUS_IOCA_SHORT_SIZE, VLM_STATUS_IOCA_NOT_SUPPORTED, VLM_STATUS_IOCA_NOT_RECOGNISED,
      VLM_STATUS_JBIG2_LENGTH_NOT_GIVEN, VLM_STATUS_CALS_RASTER_TYPE_2};
  for (const int32_t status : statuses) EXPECT_NE(VlmStatusText(status), nullptr) << status;
  EXPECT_STREQ(VlmStatusText(VLM_STATUS_TRUNCATED), "truncated: the header runs past the data");
  EXPECT_EQ(VlmStatusText(-24001), nullptr);
  for (const int32_t result : {VLM_RESULT_DONE, VLM_RESULT_ERROR, VLM_RESULT_WAIT_A, VLM_RESULT_WAIT_B,
                               VLM_RESULT_WAIT_B2, VLM_RESULT_WAIT_A2, VLM_RESULT_NO_PARM})
    EXPECT_NE(VlmResultText(result), nullptr) << result;
  EXPECT_EQ(VlmResultText(5), nullptr);
  EXPECT_EQ(VlmTypeName(VLM_FOURCC('X', 'Y', 'Z', 'W')), nullptr);
  EXPECT_EQ(VlmTypeMimeType(VLM_TYPE_MDCA), nullptr);
}
