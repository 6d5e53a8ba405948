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
// A name that would turn a terminal's text red and return to the line's start.
const char kTerminalName[] = "red\x1b[31m\r.png";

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
    fs::create_directory(PathOf(In("emptydir")));
#if !defined(_WIN32)
    WriteFile(In("bad\xff.png"), Bytes(Sample("gradient.png")));
    fs::create_directory_symlink("sub", In("link"));  // a walk that followed it would list sub twice
    fs::create_symlink("nowhere", In("dangling"));
    fs::create_symlink("loop", In("loop"));
    mkfifo(In("pipe").c_str(), 0600);  // a walk that read it would hang
    WriteFile(In(kTerminalName), Bytes(Sample("gradient.png")));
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

// The usage, the manual page and the bash completion each know every option.
TEST(VlmqueryTool, HelpDocumentsTheOptions) {
  const ToolRun run = RunTool({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  const std::string manual = Bytes(std::string(VLM_SOURCE_DIR) + "/tools/vlmquery/vlmquery.1");
  const std::string completion = Bytes(std::string(VLM_SOURCE_DIR) + "/tools/vlmquery/vlmquery.bash-completion");
  for (const std::string option :
       {"--json",    "--json-array", "--tsv",     "--format",    "--wrap",       "--want",    "--image",
        "--palette", "--comment",    "--no-scan", "--recursive", "--files-from", "--null",    "--max-read",
        "--summary", "--progress",   "--quiet",   "--print0",    "--help",       "--version", "-r",
        "-0",        "-q",           "-Z",        "--"}) {
    SCOPED_TRACE(option);
    EXPECT_NE(run.output.find(option), std::string::npos);
    std::string troff;  // troff writes each '-' of an option as "\-"
    for (const char c : option) troff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find(troff), std::string::npos);
    EXPECT_TRUE(std::regex_search(completion, std::regex("[ ']" + option + "[ '\n]")));
  }
}

// A script tells the outcomes apart by the exit status alone: identified,
// not identified, usage, unreadable, output not written.
TEST(VlmqueryTool, ExitStatusTellsTheOutcomesApart) {
  const std::string png = Sample("gradient.png");
  const struct {
    const char* what;
    Arguments arguments;
    int exitCode;
  } cases[] = {
      {"identified", {png}, 0},
      {"not identified", {"-"}, 1},
      {"usage", {"--bogus", png}, 2},
      {"unreadable", {"/nonexistent/file"}, 3},
      {"unreadable beside one not identified", {"-", "/nonexistent/file", png}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunTool(c.arguments, "not an image").exitCode, c.exitCode);
  }
  const ToolRun run = RunTool({"-"}, "not an image");
  EXPECT_EQ(run.output,
            "-: - ?x? ? bits=? colors=? res=? images=? mime=? "
            "status=-1009 (not an image format the library knows) found=0x0\n");
#if !defined(_WIN32)
  // Output that cannot be written is a failure, also for --help.
  for (const char* arguments : {" --help", " --version",
                                " "
                                "'" VLM_SOURCE_DIR "/samples/gradient.png'"}) {
    SCOPED_TRACE(arguments);
    const ToolRun full = RunShell(Tool() + arguments + " >/dev/full");
    EXPECT_EQ(full.exitCode, 4);
    EXPECT_EQ(full.errors, "vlmquery: standard output: No space left on device\n");
  }
#endif
}

TEST(VlmqueryTool, JsonPrintsOneObjectPerFile) {
  const ToolRun run = RunTool({"--json", "--wrap", "3", "-", "-"}, "xyzzy");
  EXPECT_EQ(run.exitCode, 1);
  const std::string nothingFound =
      "\"type\":null,\"typeCode\":null,\"typeName\":null,\"mimeType\":null,\"width\":null,\"height\":null,"
      "\"orientation\":null,\"bitCount\":null,\"colors\":null,\"xResolution\":null,\"yResolution\":null,"
      "\"resolution\":null,\"imageCount\":null,\"status\":-1009,";
  // Standard input is read once; the second "-" finds it at its end.
  EXPECT_EQ(run.output, "{\"file\":\"-\",\"result\":0,\"identified\":false," + nothingFound +
                            "\"statusText\":\"not an image format the library knows\",\"found\":0,\"bytesRead\":5,"
                            "\"embeddedOffset\":null,\"error\":null}\n"
                            "{\"file\":\"-\",\"result\":0,\"identified\":false," +
                            nothingFound +
                            "\"statusText\":\"the input is empty\",\"found\":0,\"bytesRead\":0,\"embeddedOffset\":null,"
                            "\"error\":null}\n");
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

  // Names as bytes, each ended by NUL, read back as a NUL-separated list.
  const ToolRun names = RunTool({"-r", "-q", "--print0", "--format", "{file}", corpus});
  EXPECT_EQ(static_cast<size_t>(std::count(names.output.begin(), names.output.end(), '\0')), count);
  const ToolRun walked = RunTool({"-r", "-q", "--json", corpus});
  const ToolRun listed = RunTool({"-q", "--json", "-0", "--files-from", "-"}, names.output);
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
      {"a template naming no field",
       {"--format", "{nope}", png},
       2,
       nullptr,
       "^vlmquery: --format: no field \\{nope\\}"},
      {"a template with an open brace", {"--format", "{width", png}, 2, nullptr, "'\\{' without its '\\}'"},
      {"a read limit above what the query can describe",
       {"--max-read", "4G", png},
       2,
       nullptr,
       "^vlmquery: --max-read: 4G is above the largest read limit, 4095M\n"},
      {"NUL-ended answers in one JSON array",
       {"--print0", "--json-array", png},
       2,
       nullptr,
       "^vlmquery: --print0 ends each answer"},
      {"missing file", {"/nonexistent/file"}, 3, nullptr, "^vlmquery: /nonexistent/file: .+\n$"},
      {"after --, an option's name is a file", {"--", "--json"}, 3, nullptr, "^vlmquery: --json: "},
      {"identified file: no summary for one",
       {png},
       0,
       "gradient\\.png: PNG \\(PNG\\) 16x12 top-down bits=4 .* mime=image/png status=0 \\(success\\) found=0x42036\n$",
       nullptr},
      {"a missing file does not stop the rest",
       {"/nonexistent/file", png},
       3,
       "gradient\\.png: PNG ",
       "^vlmquery: /nonexistent/file: [^\n]+\nvlmquery: 2 files: 1 identified, 1 failed\n"},
      {"--summary for one file",
       {"--summary", png},
       0,
       "PNG",
       "^vlmquery: 1 file: 1 identified, 0 failed\nvlmquery:   1 PNG \\(PNG\\)\n$"},
      {"--quiet: no summary", {"-q", png, png}, 0, "PNG", nullptr},
      {"--progress even when no terminal",
       {"--progress", png, png},
       0,
       "PNG",
       "\rvlmquery: 1 file: [^\r]*gradient\\.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    ExpectStreams(run, c.output, c.errors);
  }
}

// Readable answers: the name and MIME type beside the code (a bare JPEG 2000
// codestream told from a JP2 file), positive sizes with the row order said
// apart, for every sample.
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
            "gradient.tif|TIFL|TIFF, LZW compression|image/tiff|16x12 top-down\n"
            "gradient.wbmp|WBMP|wireless bitmap|image/vnd.wap.wbmp|16x12 top-down\n"
            "grey8_9x5.j2k|J2K|JPEG 2000|image/x-jp2-codestream|9x5 top-down\n"
            "image_pack.pcd|PCD|PhotoCD image pack|image/x-photo-cd|?x? ?\n"
            "rgb8_13x7.jp2|J2K|JPEG 2000|image/jp2|13x7 top-down\n"
            "sequential_two_pages.jb2|JB2|JBIG2|?|10x20 top-down\n"
            "three_pages.afp|MDCA|MO:DCA document|application/vnd.afpc.modca|1728x2200 top-down\n");
}

// The row order each file states, in the words of the tool: the TIFF
// Orientation tag (1 to 8, or TIFF's default without one), a JPEG's Exif
// orientation, the TGA descriptor's two bits, the sign of a bitmap's height,
// the CALS rorient record (a pel path and a line progression turned from
// it).
TEST(VlmqueryTool, RowOrderFromWhatEachFileSays) {
  const std::string fixtures = std::string(VLM_FIXTURE_DIR) + "/";
  const std::string corpus = std::string(VLM_CORPUS_DIR) + "/realworld/";
  const struct {
    std::string file;
    const char* orientation;
  } cases[] = {
      {fixtures + "orientation/tiff_orientation_1.tif", "top-down"},
      {fixtures + "orientation/tiff_orientation_2.tif", "top-down-mirrored"},
      {fixtures + "orientation/tiff_orientation_3.tif", "bottom-up-mirrored"},
      {fixtures + "orientation/tiff_orientation_4.tif", "bottom-up"},
      {fixtures + "orientation/tiff_orientation_5.tif", "left-right"},
      {fixtures + "orientation/tiff_orientation_6.tif", "right-left"},
      {fixtures + "orientation/tiff_orientation_7.tif", "right-left-mirrored"},
      {fixtures + "orientation/tiff_orientation_8.tif", "left-right-mirrored"},
      {fixtures + "orientation/tiff_no_orientation_tag.tif", "top-down"},
      {fixtures + "tiff/multipage_2_msb.tif", "top-down"},  // big-endian
      {fixtures + "orientation/jpeg_exif_orientation_3.jpg", "bottom-up-mirrored"},
      {fixtures + "orientation/jpeg_exif_orientation_8.jpg", "left-right-mirrored"},
      {fixtures + "jpeg/jfif_72dpi.jpg", "top-down"},  // no Exif
      {fixtures + "orientation/tga_topleft.tga", "top-down"},
      {fixtures + "orientation/tga_topright.tga", "top-down-mirrored"},
      {fixtures + "orientation/tga_bottomright.tga", "bottom-up-mirrored"},
      {fixtures + "orientation/tga_bottomleft.tga", "bottom-up"},
      {fixtures + "bmp/rgb24_3x2.bmp", "bottom-up"},
      {fixtures + "cals/topleft_40x20.cal", "top-down"},                // 000,270
      {fixtures + "cals/bottomright_300dpi.cal", "top-down-mirrored"},  // 180,090
      {fixtures + "cals/righttop_line180.cal", "?"},                    // a line progression of 180: no image
      {corpus + "Pillow/g4_orientation_6.tif", "right-left"},
      {corpus + "Pillow/hopper_orientation_6.jpg", "right-left"},
      {corpus + "Pillow/bmp/g/pal8topdown.bmp", "top-down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A checkout without the shared corpus checks the fixtures alone.
    if (c.file.rfind(corpus, 0) == 0 && !fs::is_regular_file(PathOf(c.file))) continue;
    EXPECT_EQ(RunTool({"--format", "{orientation}", c.file}).output, c.orientation);
  }
}

// A JPEG stream inside other data (a medical image's pixel data, an archive
// member) is answered with where it lies, in every output form; --no-scan
// asks only for an image at the first byte.
TEST(VlmqueryTool, ImagesInsideOtherDataSayWhere) {
  const std::string dicom = std::string(VLM_SOURCE_DIR) + "/tests/fixtures/jpeg/dicom_gray_33x8.dcm";
  const std::string tar = std::string(VLM_SOURCE_DIR) + "/tests/fixtures/jpeg/ustar_gray_33x8.tar";
  const std::string jpeg = std::string(VLM_SOURCE_DIR) + "/tests/fixtures/jpeg/gray_33x8.jpg";
  const struct {
    const char* name;
    Arguments arguments;
    int exitCode;
    const char* output;
  } cases[] = {
      {"text", {dicom}, 0, "dicom_gray_33x8\\.dcm: JPEG \\(JPEG\\) 33x8 .*\n  JPEG inside other data at offset 846\n$"},
      {"JSON", {"--json", tar}, 0, "\"bytesRead\":2048,\"embeddedOffset\":512,\"error\":null\\}\n$"},
      {"a template", {"--format", "{type}@{embeddedOffset}\\n", dicom, jpeg}, 0, "^JPEG@846\nJPEG@\\?\n$"},
      {"no note for a JPEG file", {jpeg}, 0, "^[^\n]*gray_33x8\\.jpg: JPEG [^\n]*\n$"},
      {"the scan turned off", {"--no-scan", dicom}, 1, "status=-1009 \\(not an image format the library knows\\)"},
      {"a file at its first byte is found all the same", {"--no-scan", jpeg}, 0, "gray_33x8\\.jpg: JPEG \\(JPEG\\)"},
      {"the row order from the Exif segment where the scan found the JPEG",
       {std::string(VLM_SOURCE_DIR) + "/tests/fixtures/orientation/ustar_jpeg_exif_orientation_8.tar"},
       0,
       " 4x3 left-right-mirrored .*\n  JPEG inside other data at offset 512\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(std::regex_search(run.output, std::regex(c.output))) << run.output;
  }
}

// A TIFF whose later directories lie past the first block: with the count
// wanted, the file is read on until the query can count them all, within the
// read limit; without it, the first block is enough.
TEST(VlmqueryTool, CountsAreReadOnForUntilKnown) {
  const std::string tiff = std::string(VLM_SOURCE_DIR) + "/tests/fixtures/tiff/three_pages_far_directories.tif";
  const struct {
    const char* name;
    Arguments arguments;
    const char* output;
  } cases[] = {
      {"count wanted", {"--json", tiff}, "\"imageCount\":3,.*\"bytesRead\":80861,"},
      {"count not wanted", {"--json", "--want", "0x26", tiff}, "\"imageCount\":null,.*\"bytesRead\":65536,"},
      {"the read limit first",
       {"--json", "--max-read", "64K", tiff},
       "\"imageCount\":null,\"status\":0,.*\"bytesRead\":65536,"},
      {"text", {tiff}, " images=3 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(std::regex_search(run.output, std::regex(c.output))) << run.output;
  }
}

// Bitmaps whose type code is the file's compression value print it as a
// number with a name and the bitmap MIME type, also for values the library
// does not name: CMYK (11, written only by Windows' own printing path, so
// the 54-byte headers are made here) and a value no writer uses (7).
TEST(VlmqueryTool, BitmapCompressionCodesAreNamed) {
  const std::string format = "{type}|{typeName}|{mimeType}\\n";
  const struct {
    char compression;
    const char* answer;
  } cases[] = {{11, "11|Windows bitmap, CMYK|image/bmp\n"}, {7, "7|Windows bitmap, compression 7|image/bmp\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    std::string header(
        "BM\x46\0\0\0\0\0\0\0\x36\0\0\0"               // file header: 70 bytes, pixels at 54
        "\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0",  // 40-byte header: 2x2, 1 plane, 24 bits
        30);
    header += std::string(1, c.compression) + std::string(3, '\0');
    header += std::string("\x10\0\0\0", 4) + std::string(16, '\0');  // 16 bytes of pixels; no resolution, colours
    const std::string path = ToolRunFile("_compression.bmp");
    WriteFile(path, header + std::string(16, '\0'));
    EXPECT_EQ(RunTool({"-q", "--format", format, path}).output, c.answer);
    fs::remove(PathOf(path));
  }
  const std::string bmp = std::string(VLM_CORPUS_DIR) + "/realworld/Pillow/bmp/q/";
  if (!fs::is_directory(PathOf(bmp))) GTEST_SKIP() << "no corpus at " << bmp;
  const ToolRun run = RunTool({"-q", "--format", format, bmp + "rgb24jpeg.bmp", bmp + "rgb24png.bmp"});
  EXPECT_EQ(run.output, "4|Windows bitmap, JPEG compression|image/bmp\n5|Windows bitmap, PNG compression|image/bmp\n");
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
      {"a real file cut short inside its header",
       {In("cut.jpg")},
       1,
       "cut\\.jpg: JPEG \\(JPEG\\) \\?x\\? \\? .* status=-1515 \\(truncated: the input ends inside its header\\)",
       nullptr},
      {"an empty file", {In("empty.bin")}, 1, "status=-1009 \\(the input is empty\\)", nullptr},
      {"a text file", {In("notes.txt")}, 1, "status=-1009 \\(not an image format the library knows\\)", nullptr},
      {"above 2 GB: read only as far as the header",
       {"--json", In("big.png")},
       0,
       "\"identified\":true,\"type\":\"PNG\",.*\"height\":12,.*\"bytesRead\":65536,",
       nullptr},
      {"a header beyond the read limit",
       {"--json", "--max-read", "1M", In("far.tif")},
       1,
       "\"status\":-1515,\"statusText\":\"truncated: the header runs past the first 1048576 bytes, the read "
       "limit \\(--max-read\\)\",\"found\":41,\"bytesRead\":1048576,",
       nullptr},
      {"a directory without -r",
       {root_},
       3,
       nullptr,
       "tool_run_[0-9]+_tree: is a directory \\(-r queries the files in it\\)\n$"},
      {"a missing file: a JSON record with its error",
       {"--json", In("missing")},
       3,
       "^\\{\"file\":\"[^\"]*missing\",\"result\":null,\"identified\":false,.*\"error\":\"No such file or "
       "directory\"\\}\n$",
       "missing: No such file or directory\n$"},
      {"a missing list", {"--files-from", In("missing")}, 3, nullptr, "missing: No such file or directory\n$"},
      {"a UTF-8 name stays UTF-8 in JSON",
       {"--json", In(kUtf8Name)},
       0,
       u8"^\\{\"file\":\"[^\"]*ünï cödé\\.png\",",
       nullptr},
      {"tab-separated: a header, then one line per file",
       {"--tsv", In("a.png"), In("missing")},
       3,
       "^file\tresult\tidentified\ttype\ttypeCode\ttypeName\tmimeType\twidth\theight\torientation\tbitCount\t"
       "colors\txResolution\tyResolution\tresolution\timageCount\tstatus\tstatusText\tfound\tbytesRead\tembeddedOffset"
       "\t"
       "error\n"
       "[^\t\n]*a\\.png\t0\ttrue\tPNG\t0x20474e50\tPNG\timage/png\t16\t12\ttop-down\t4\t\t\t\t\t1\t0\tsuccess\t"
       "0x42036\t347\t\t\n"
       "[^\t\n]*missing\t\tfalse(\t){19}No such file or directory\n$",
       "missing: No such file"},
      {"one JSON array",
       {"-q", "--json-array", In("a.png"), In("b.gif")},
       0,
       "^\\[\n\\{\"file\":[^\n]*a\\.png\"[^\n]*\\},\n\\{\"file\":[^\n]*b\\.gif\"[^\n]*\\}\n\\]\n$",
       nullptr},
      {"a template",
       {"--format", "{type} {width}x{height} {orientation} {mimeType} {{{bytesRead}}}\\n", In("a.png")},
       0,
       "^PNG 16x12 top-down image/png \\{347\\}\n$",
       nullptr},
  });
}

// What a script gets for the inputs and options whose answers it relies on.
TEST_F(VlmqueryTree, ScriptsGetAnAnswerForEveryInput) {
  const std::string tga = std::string(VLM_FIXTURE_DIR) + "/tga/";
  const std::string notes = In("notes.txt");
  RunCases({
      {"--format carries the error of an unreadable input",
       {"--format", "{file}|{type}|{error}\\n", In("missing")},
       3,
       "missing\\|\\?\\|No such file or directory\n$",
       "missing: No such file or directory\n$"},
      {"--want 0: identification only, the type from the result",
       {"--want", "0", In("a.png"), In("b.gif")},
       0,
       "a\\.png: PNG \\(PNG\\) \\?x\\? \\? .* status=0 \\(success\\) found=0x0\n[^\n]*b\\.gif: GIFN \\(GIF\\)",
       "^vlmquery: 2 files: 2 identified, 0 failed\n"},
      {"a read limit of 1 byte: not told, not 'no image'",
       {"--max-read", "1", In("a.png")},
       1,
       "status=-1515 \\(truncated: not identified from the first 1 byte, the read limit \\(--max-read\\)\\)",
       nullptr},
      {"a read limit of 2 bytes",
       {"--json", "--max-read", "2", In("a.png")},
       1,
       "\"status\":-1515,\"statusText\":\"truncated: not identified from the first 2 bytes, the read limit",
       nullptr},
      {"a read limit that holds the whole file",
       {"--max-read", "347", In("a.png")},
       0,
       "status=0 \\(success\\)",
       nullptr},
      {"an empty directory: a summary of none",
       {"-r", In("emptydir")},
       0,
       nullptr,
       "^vlmquery: 0 files: 0 identified, 0 failed\n$"},
      {"resolution in dots per inch where the file gives it",
       {"-q", std::string(VLM_FIXTURE_DIR) + "/cals/topleft_40x20.cal", In("a.png")},
       0,
       "topleft_40x20\\.cal: .* res=200x200 dpi images=.*\n[^\n]*a\\.png: .* res=\\? images=",
       nullptr},
      {"tab-separated with the comment and the palette",
       {"--tsv", "--comment", "--palette", tga + "palette-4x3.tga"},
       0,
       "\terror\tcomment\tpalette\n[^\n]*palette-4x3\\.tga\t[^\n]*\t\t\tff0000,0000ff,800080\n$",
       nullptr},
      {"a template that names the comment and the palette asks for them",
       {"-q", "--format", "{comment}|{palette}\\n", tga + "truecolour-top-id-3x2.tga", tga + "palette-4x3.tga"},
       0,
       "^made by a test\\|\\?\n\\?\\|ff0000,0000ff,800080\n$",
       nullptr},
      {"the summary's counts in one column, an empty file 'empty'",
       {In("a.png"), In("empty.bin"), notes, notes, notes, notes, notes, notes, notes, notes, notes, notes},
       1,
       ".",
       "\nvlmquery:    1 PNG \\(PNG\\)\nvlmquery:   10 not an image format the library knows \\(-1009\\)\n"
       "vlmquery:    1 empty\n$"},
  });
  // NUL-ended records: JSON Lines and the text line alike.
  EXPECT_EQ(RunTool({"--print0", "--format", "{type}", In("a.png"), In("b.gif")}).output,
            std::string("PNG\0GIFN\0", 9));
  const ToolRun json = RunTool({"-q", "--print0", "--json", In("a.png"), In("b.gif")});
  ASSERT_EQ(std::count(json.output.begin(), json.output.end(), '\0'), 2);
  EXPECT_EQ(json.output.find('\n'), std::string::npos);
  EXPECT_EQ(json.output.substr(json.output.size() - 2), std::string("}\0", 2));
}

#if !defined(_WIN32)
// A name holding an escape sequence or a carriage return reaches a terminal
// as octal escapes, on standard output, on standard error and in the
// progress line; JSON escapes it its own way, and --print0 gives its bytes.
TEST_F(VlmqueryTree, NamesCannotDriveTheTerminal) {
  const std::string escaped = "red\\\\033\\[31m\\\\015\\.png";
  RunCases({
      {"the text line", {In(kTerminalName)}, 0, ("^[^\n]*/" + escaped + ": PNG ").c_str(), nullptr},
      {"an error", {In(std::string(kTerminalName) + "x")}, 3, nullptr, ("/" + escaped + "x: No such file").c_str()},
      {"the progress line",
       {"--progress", In(kTerminalName), In(kTerminalName)},
       0,
       ".",
       ("\rvlmquery: 1 file: [^\r]*/" + escaped).c_str()},
      {"a template", {"--format", "{file}", In(kTerminalName)}, 0, ("/" + escaped + "$").c_str(), nullptr},
      {"JSON", {"--json", In(kTerminalName)}, 0, "/red\\\\u001b\\[31m\\\\u000d\\.png\"", nullptr},
  });
  for (const ToolRun& run : {RunTool({"--progress", In(kTerminalName), In(kTerminalName) + "x"}),
                             RunTool({"--json", "--progress", In(kTerminalName)})}) {
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
    EXPECT_EQ(run.errors.find('\x1b'), std::string::npos) << run.errors;
  }
  EXPECT_EQ(RunTool({"--print0", "--format", "{file}", In(kTerminalName)}).output, In(kTerminalName) + '\0');
}

// Each answer reaches a pipe when it is made: the list's writer waits for
// the first answer before it names the second file, which deadlocks (and
// times out) if the tool holds its answers back.
TEST_F(VlmqueryTree, EachAnswerReachesAPipeAtOnce) {
  const std::string names = In("names.fifo"), answers = In("answers.fifo");
  ASSERT_EQ(mkfifo(names.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(answers.c_str(), 0600), 0);
  const std::string script = ShellQuoted(Tool()) + " -q --json --files-from " + ShellQuoted(names) + " >" +
                             ShellQuoted(answers) + " & exec 4<" + ShellQuoted(answers) + " 3>" + ShellQuoted(names) +
                             "; echo " + ShellQuoted(In("a.png")) + " >&3; read -r first <&4; echo \"$first\"; echo " +
                             ShellQuoted(In("b.gif")) + " >&3; exec 3>&-; cat <&4; wait $!";
  const ToolRun run = RunShell("timeout 60 sh -c " + ShellQuoted(script));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(
      std::regex_search(run.output, std::regex("^\\{\"file\":\"[^\"]*a\\.png\"[^\n]*\n\\{\"file\":\"[^\"]*b\\.gif\"")))
      << run.output;
  fs::remove(names);
  fs::remove(answers);
}

// A read limit below the first block, over a pipe.
TEST_F(VlmqueryTree, ReadLimitOverAPipe) {
  const ToolRun run = RunShell("cat " + ShellQuoted(In("a.png")) + " | " + ShellQuoted(Tool()) + " --max-read 4 -");
  EXPECT_EQ(run.exitCode, 1);
  ExpectStreams(run, "status=-1515 \\(truncated: not identified from the first 4 bytes, the read limit", nullptr);
}
#endif

#if !defined(_WIN32)
// Inputs only a POSIX system has: devices, pipes and names that are bytes.
TEST_F(VlmqueryTree, AwkwardPosixInputs) {
  RunCases({
      {"endless zeros: not identified from the first block",
       {"--json", "/dev/zero"},
       1,
       "\"status\":-1009,.*\"bytesRead\":65536,",
       nullptr},
      {"a name that is not UTF-8 is escaped losslessly",
       {"--json", In("bad\xff.png")},
       0,
       "^\\{\"file\":\"[^\"]*bad\\\\udcff\\.png\",",
       nullptr},
      {"a directory that cannot be read as a file", {"--files-from", "/"}, 3, nullptr, "^vlmquery: /: .+\n$"},
  });
  // A JPEG start followed by endless zeros asks for more data for ever; the
  // tool stops at its read limit.
  const ToolRun endless = RunShell("(printf '\\377\\330'; cat /dev/zero) | " + Tool() + " --json --max-read 4M -");
  EXPECT_EQ(endless.exitCode, 1);
  ExpectStreams(endless, "\"type\":\"JPEG\",.*\"status\":-1515,.*\"bytesRead\":4194304,", nullptr);
}
#endif

// A directory batch: every regular file below, in the order of the names,
// links to directories and special files passed over with a word each, and
// the summary. The names come back as their bytes, each ended by NUL.
TEST_F(VlmqueryTree, DirectoryBatchInNameOrder) {
  const ToolRun run = RunTool({"-r", "--max-read", "1M", "--print0", "--format", "{file}", root_});
  EXPECT_EQ(run.exitCode, 1);
  std::vector<std::string> names;
  std::istringstream records(run.output);
  for (std::string name; std::getline(records, name, '\0');) {
    name = name.substr(root_.size() + 1);
    std::replace(name.begin(), name.end(), '\\', '/');
    names.push_back(name);
  }
  std::vector<std::string> expected = {"a.png",   "b.gif",     "big.png",   "cut.jpg",          "empty.bin",
                                       "far.tif", "notes.txt", "sub/c.bmp", "sub/deeper/d.tga", kUtf8Name};
#if !defined(_WIN32)
  expected.insert(expected.begin() + 2, "bad\xff.png");  // bytes: "b." < "ba" < "bi"
  expected.insert(expected.begin() + 8, kTerminalName);  // "notes.txt" < "red..." < "sub/"
#endif
  EXPECT_EQ(names, expected);
  const std::string identified = std::to_string(expected.size() - 4);
  std::string passedOver;
#if !defined(_WIN32)
  passedOver =
      "^vlmquery: [^\n]*/dangling: passed over: a link to nothing\n"
      "vlmquery: [^\n]*/link: passed over: a link to a directory, not followed\n"
      "vlmquery: [^\n]*/loop: passed over: a link loop\n"
      "vlmquery: [^\n]*/pipe: passed over: not a regular file\n";
#endif
  ExpectStreams(run, ".",
                (passedOver + "vlmquery: " + std::to_string(expected.size()) + " files: " + identified +
                 " identified, 4 failed\n[^]*  2 truncated \\(-1515\\)\n"
                 "vlmquery:   1 empty\nvlmquery:   1 not an image format the library knows \\(-1009\\)\n$")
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
  EXPECT_EQ(run.exitCode, 3);
#if defined(_WIN32)
  EXPECT_EQ(run.output, "PNG PNG PNG ? ");  // a.png, big.png, the UTF-8 name; no match
  ExpectStreams(run, ".", "^vlmquery: [^\n]*\\*\\.xyz: no file matches\n$");
#else
  EXPECT_EQ(run.output, "? ? ");
  ExpectStreams(run, "\\? \\? ", "\\*\\.png: No such file or directory\n[^\n]*\\*\\.xyz: No such file or directory\n$");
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
  const int32_t statuses[] = {VLM_STATUS_OK,
                              VLM_STATUS_BAD_REQUEST,
                              VLM_STATUS_NO_OPERATION,
                              VLM_STATUS_OPERATION_ACTIVE,
                              VLM_STATUS_BAD_CALLBACK_RESULT,
                              VLM_STATUS_OPCODE_10,
                              VLM_STATUS_NO_HOLD,
                              VLM_STATUS_MODULE_NOT_FOUND,
                              VLM_STATUS_NO_ENTRY,
                              VLM_STATUS_DROP_HOLDS,
                              VLM_STATUS_BAD_VERSION,
                              VLM_STATUS_INIT_FAILED,
                              VLM_STATUS_WRONG_THREAD,
                              VLM_STATUS_NO_CALLBACK,
                              VLM_STATUS_REENTRY,
                              VLM_STATUS_NO_MEMORY,
                              VLM_STATUS_INVALID_HEADER,
                              VLM_STATUS_NOT_IDENTIFIED,
                              VLM_STATUS_UNSUPPORTED_FEATURE,
                              VLM_STATUS_TRUNCATED,
                              VLM_STATUS_NO_SUCH_IMAGE,
                              VLM_STATUS_NULL_QUEUE,
                              VLM_STATUS_MODCA_MALFORMED_FIELD,
                              VLM_STATUS_MODCA_FIELD_CLASS,
                              VLM_STATUS_MODCA_END_PAGE_IN_IMAGE,
                              VLM_STATUS_IOCA_ELEMENT_SIZE,
                              VLM_STATUS_IOCA_SHORT_SIZE,
                              VLM_STATUS_IOCA_NOT_SUPPORTED,
                              VLM_STATUS_IOCA_NOT_RECOGNISED,
                              VLM_STATUS_JBIG2_LENGTH_NOT_GIVEN,
                              VLM_STATUS_CALS_RASTER_TYPE_2};
  for (const int32_t status : statuses) EXPECT_NE(VlmStatusText(status), nullptr) << status;
  EXPECT_STREQ(VlmStatusText(VLM_STATUS_TRUNCATED), "truncated: the header runs past the data");
  EXPECT_EQ(VlmStatusText(-24001), nullptr);
  for (const int32_t result : {VLM_RESULT_DONE, VLM_RESULT_ERROR, VLM_RESULT_WAIT_A, VLM_RESULT_WAIT_B,
                               VLM_RESULT_WAIT_B2, VLM_RESULT_WAIT_A2, VLM_RESULT_NO_PARM})
    EXPECT_NE(VlmResultText(result), nullptr) << result;
  EXPECT_EQ(VlmResultText(5), nullptr);
  EXPECT_EQ(VlmTypeName(VLM_FOURCC('X', 'Y', 'Z', 'W')), nullptr);
  EXPECT_STREQ(VlmTypeMimeType(VLM_TYPE_MDCA), "application/vnd.afpc.modca");
  EXPECT_EQ(VlmTypeMimeType(VLM_TYPE_IOCA), nullptr);
}
