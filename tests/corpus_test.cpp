// Conformance over the real-world corpus beside the project (../shared/corpus):
// every file of a format family gets a result or a clean status, never a
// crash or a read outside the queue, and its width, height and bit count agree
// with the independent tools' truth table unless tests/corpus/known_differences.csv
// lists the difference with its reason (field "identified" covers a file that
// is refused although the tools read it, or that holds another format than its
// name says). Whole files never get "retry with more data", and JPEG files
// read the same behind leading bytes (field "behind-text" for those that do
// not). Skipped when the corpus is absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/query_sweep.h"
#include "testing/test_queue.h"

namespace {

const std::string kCorpus = std::string(VLM_CORPUS_DIR) + "/realworld";
const std::string kDifferences = std::string(VLM_SOURCE_DIR) + "/tests/corpus/known_differences.csv";

using Row = std::map<std::string, std::string>;

// Splits one CSV record; quoted fields may hold commas and doubled quotes.
std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  return fields;
}

std::vector<Row> ReadCsv(const std::string& path) {
  std::vector<Row> rows;
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return rows;
  const std::vector<std::string> header = SplitCsv(line);
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = SplitCsv(line);
    Row row;
    for (size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

// '*' matches any run of characters (within or across folders).
bool GlobMatches(const char* pattern, const char* text) {
  if (*pattern == '\0') return *text == '\0';
  if (*pattern == '*') return GlobMatches(pattern + 1, text) || (*text != '\0' && GlobMatches(pattern, text + 1));
  return *text != '\0' && *pattern == *text && GlobMatches(pattern + 1, text + 1);
}

struct KnownDifference {
  std::string file, field, reason;
  mutable bool used = false;
};

class Differences {
 public:
  Differences() {
    for (const Row& row : ReadCsv(kDifferences)) {
      known_.push_back({row.count("file") ? row.at("file") : "", row.count("field") ? row.at("field") : "",
                        row.count("reason") ? row.at("reason") : ""});
    }
  }
  bool Known(const std::string& file, const std::string& field) const {
    for (const KnownDifference& k : known_) {
      if (k.field == field && GlobMatches(k.file.c_str(), file.c_str())) {
        k.used = true;
        return true;
      }
    }
    return false;
  }
  // Entries of these fields about these files that no longer match any difference.
  std::vector<std::string> Stale(const std::set<std::string>& filesChecked, const std::set<std::string>& fields) const {
    std::vector<std::string> stale;
    for (const KnownDifference& k : known_) {
      if (k.used || fields.count(k.field) == 0) continue;
      for (const std::string& file : filesChecked) {
        if (GlobMatches(k.file.c_str(), file.c_str())) {
          stale.push_back(k.file + "," + k.field);
          break;
        }
      }
    }
    return stale;
  }

 private:
  std::vector<KnownDifference> known_;
};

bool ToInt(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = strtol(text.c_str(), &end, 10);
  return *end == '\0';
}

// The tools' value: Pillow's when it read the file, else ImageMagick's.
bool Truth(const Row& row, const char* pilColumn, const char* imColumn, long* value) {
  return ToInt(row.at(pilColumn), value) || ToInt(row.at(imColumn), value);
}

struct Family {
  std::set<std::string> extensions;
  std::set<uint32_t> codes;
};

// Every extension a family test covers; the rest are checked for a clean answer only.
const std::set<std::string> kFamilyExtensions = {"png", "bmp", "dib", "rle", "jpg", "jpeg", "jls", "gif", "tif", "tiff",
                                                 "pcx", "dcx", "afp", "ica", "jp2", "j2k",  "j2c", "jpf", "jb2", "tga",
                                                 "pbm", "pgm", "ppm", "pnm", "ico", "cur",  "pdf", "pcd", "wsq"};

void CheckFamily(const Family& family) {
  std::ifstream probe(kCorpus + "/truth-realworld.csv");
  if (!probe) GTEST_SKIP() << "no corpus at " << kCorpus;
  const Differences differences;
  std::set<std::string> checked;
  int identified = 0;
  for (const Row& row : ReadCsv(kCorpus + "/truth-realworld.csv")) {
    if (family.extensions.count(row.at("ext")) == 0) continue;
    const std::string& file = row.at("file");
    checked.insert(file);
    const std::vector<uint8_t> bytes = ReadFileBytes((kCorpus + "/" + file).c_str());
    ASSERT_FALSE(bytes.empty()) << file;
    const QueryOutcome outcome =
        RunQueryOn(bytes, Wanting(VLM_FOUND_TYPE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_BIT_COUNT));
    const ParmBlock& p = outcome.parm;
    const bool toolsReadIt = !row.at("pil_format").empty() && row.at("pil_error").empty();
    if (p.Status != VLM_STATUS_OK || (p.QueryFound & VLM_FOUND_TYPE) == 0) {
      EXPECT_EQ(outcome.result, 0) << file;
      EXPECT_TRUE(p.Status < 0) << file << ": refused without a status";
      if (toolsReadIt && !differences.Known(file, "identified"))
        ADD_FAILURE() << file << ": refused with Status " << p.Status << " though the tools read it";
      continue;
    }
    ++identified;
    if (family.codes.count(p.Head.biCompression) == 0) {
      if (differences.Known(file, "identified")) continue;
      ADD_FAILURE() << file << ": identified as " << TypeCodeText(p.Head.biCompression);
      continue;
    }
    long width, height, bits;
    if ((p.QueryFound & VLM_FOUND_WIDTH) && Truth(row, "width", "im_width", &width) && p.Head.biWidth != width &&
        !differences.Known(file, "width"))
      ADD_FAILURE() << file << ": width " << p.Head.biWidth << ", tools " << width;
    if ((p.QueryFound & VLM_FOUND_HEIGHT) && Truth(row, "height", "im_height", &height) &&
        std::labs(p.Head.biHeight) != height && !differences.Known(file, "height"))
      ADD_FAILURE() << file << ": height " << p.Head.biHeight << ", tools " << height;
    if ((p.QueryFound & VLM_FOUND_BIT_COUNT) && Truth(row, "bits_per_pixel", "im_bpp", &bits) &&
        p.Head.biBitCount != bits && !differences.Known(file, "bits"))
      ADD_FAILURE() << file << ": bit count " << p.Head.biBitCount << ", tools " << bits;
  }
  EXPECT_FALSE(checked.empty());
  for (const std::string& stale : differences.Stale(checked, {"identified", "width", "height", "bits"}))
    ADD_FAILURE() << "known difference no longer seen: " << stale;
  printf("%zu files, %d identified\n", checked.size(), identified);
}

}  // namespace

TEST(Corpus, Png) { CheckFamily({{"png"}, {VLM_TYPE_PNG}}); }

TEST(Corpus, Bitmap) {
  CheckFamily({{"bmp", "dib", "rle"},
               // Compression values 4, 5 and 6 (JPEG, PNG, alpha bit fields) are passed through.
               {VLM_TYPE_BMP, VLM_TYPE_R565, VLM_TYPE_BMPR, VLM_TYPE_BMPO, VLM_TYPE_VLMJ, VLM_TYPE_VLMP, VLM_TYPE_JPEG,
                VLM_TYPE_PJPG, VLM_TYPE_JPGL, VLM_TYPE_JPGE, 4, 5, 6}});
}

TEST(Corpus, Jpeg) {
  CheckFamily({{"jpg", "jpeg", "jls"}, {VLM_TYPE_JPEG, VLM_TYPE_PJPG, VLM_TYPE_JPGL, VLM_TYPE_JPGE, VLM_TYPE_JLS}});
}

TEST(Corpus, Gif) { CheckFamily({{"gif"}, {VLM_TYPE_GIFU, VLM_TYPE_GIFN, VLM_TYPE_GIFI}}); }

TEST(Corpus, Tiff) {
  CheckFamily({{"tif", "tiff"},
               {VLM_TYPE_TIFU, VLM_TYPE_TIF1, VLM_TYPE_TIFG, VLM_TYPE_TIFC, VLM_TYPE_TIFM, VLM_TYPE_TIFK, VLM_TYPE_TIFJ,
                VLM_TYPE_TIFL}});
}

TEST(Corpus, PcxDcx) {
  CheckFamily(
      {{"pcx", "dcx"},
       {VLM_TYPE_PCX1, VLM_TYPE_PCX2, VLM_TYPE_PCX3, VLM_TYPE_PCX4, VLM_TYPE_PCX8, VLM_TYPE_PCXT, VLM_TYPE_DCXZ}});
}

TEST(Corpus, Modca) { CheckFamily({{"afp", "ica"}, {VLM_TYPE_MDCA, VLM_TYPE_IOCA}}); }

TEST(Corpus, Jpeg2000) { CheckFamily({{"jp2", "j2k", "j2c", "jpf"}, {VLM_TYPE_J2K}}); }

TEST(Corpus, Jbig2) { CheckFamily({{"jb2"}, {VLM_TYPE_JB2}}); }

TEST(Corpus, Tga) {
  CheckFamily({{"tga"}, {VLM_TYPE_TGA1, VLM_TYPE_TGA2, VLM_TYPE_TGA3, VLM_TYPE_TGA9, VLM_TYPE_TGAA, VLM_TYPE_TGAB}});
}

TEST(Corpus, Pnm) {
  CheckFamily({{"pbm", "pgm", "ppm", "pnm"},
               {VLM_TYPE_PBM, VLM_TYPE_PBMA, VLM_TYPE_PGM, VLM_TYPE_PGMA, VLM_TYPE_PPM, VLM_TYPE_PPMA}});
}

TEST(Corpus, Ico) { CheckFamily({{"ico", "cur"}, {VLM_TYPE_ICON}}); }

TEST(Corpus, Pdf) { CheckFamily({{"pdf"}, {VLM_TYPE_PDF}}); }

TEST(Corpus, Pcd) { CheckFamily({{"pcd"}, {VLM_TYPE_PCD}}); }

TEST(Corpus, Wsq) { CheckFamily({{"wsq"}, {VLM_TYPE_WSQ}}); }

// Every file given whole: no answer asks for more data, and a file nothing
// identified leaves no type code behind.
TEST(Corpus, WholeFilesNeverAskForMoreData) {
  std::ifstream probe(kCorpus + "/truth-realworld.csv");
  if (!probe) GTEST_SKIP() << "no corpus at " << kCorpus;
  for (const Row& row : ReadCsv(kCorpus + "/truth-realworld.csv")) {
    const std::string& file = row.at("file");
    const QueryOutcome o = RunQueryOn(ReadFileBytes((kCorpus + "/" + file).c_str()), Wanting(0xFFFFF));
    EXPECT_NE(o.parm.Status, VLM_STATUS_TRUNCATED) << file;
    if ((o.parm.QueryFound & VLM_FOUND_TYPE) == 0) {
      EXPECT_EQ(o.parm.Status, VLM_STATUS_NOT_IDENTIFIED) << file;
      EXPECT_EQ(o.parm.Head.biCompression, 0u) << file << ": a type code left behind";
    }
  }
}

// The last-resort scan finds JPEG streams behind other bytes: every JPEG file
// the query describes is described the same behind a few lines of text,
// unless its header holds bytes the scan does not take for a JPEG stream.
TEST(Corpus, JpegStreamsBehindLeadingBytes) {
  std::ifstream probe(kCorpus + "/truth-realworld.csv");
  if (!probe) GTEST_SKIP() << "no corpus at " << kCorpus;
  const Differences differences;
  const std::string text = "these lines are not an image header.\nnor is this one.\n";
  const QueryRequest request = Wanting(VLM_FOUND_TYPE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_BIT_COUNT);
  std::set<std::string> checked;
  for (const Row& row : ReadCsv(kCorpus + "/truth-realworld.csv")) {
    const std::string& ext = row.at("ext");
    if (ext != "jpg" && ext != "jpeg" && ext != "jls") continue;
    const std::string& file = row.at("file");
    const std::vector<uint8_t> bytes = ReadFileBytes((kCorpus + "/" + file).c_str());
    const QueryOutcome alone = RunQueryOn(bytes, request);
    if (alone.result != 1) continue;
    checked.insert(file);
    std::vector<uint8_t> behind(text.begin(), text.end());
    behind.insert(behind.end(), bytes.begin(), bytes.end());
    const QueryOutcome o = RunQueryOn(behind, request);
    const bool same = o.result == 1 && memcmp(&o.parm.Head, &alone.parm.Head, sizeof o.parm.Head) == 0;
    if (!same && !differences.Known(file, "behind-text"))
      ADD_FAILURE() << file << " behind text: Status " << o.parm.Status << ", "
                    << TypeCodeText(o.parm.Head.biCompression) << " " << o.parm.Head.biWidth << "x"
                    << o.parm.Head.biHeight;
  }
  EXPECT_FALSE(checked.empty());
  for (const std::string& stale : differences.Stale(checked, {"behind-text"}))
    ADD_FAILURE() << "known difference no longer seen: " << stale;
}

TEST(Corpus, EveryOtherFileGetsAResultOrAStatus) {
  std::ifstream probe(kCorpus + "/truth-realworld.csv");
  if (!probe) GTEST_SKIP() << "no corpus at " << kCorpus;
  int checked = 0;
  for (const Row& row : ReadCsv(kCorpus + "/truth-realworld.csv")) {
    if (kFamilyExtensions.count(row.at("ext")) != 0) continue;
    const std::string& file = row.at("file");
    const QueryOutcome o = RunQueryOn(ReadFileBytes((kCorpus + "/" + file).c_str()), Wanting(0xFFFFF));
    EXPECT_TRUE(o.result == 1 || o.parm.Status <= 0) << file;
    if (o.result == 0 && (o.parm.QueryFound & VLM_FOUND_TYPE) == 0) {
      EXPECT_EQ(o.parm.Status, VLM_STATUS_NOT_IDENTIFIED) << file;
    }
    ++checked;
  }
  printf("%d other files\n", checked);
}
