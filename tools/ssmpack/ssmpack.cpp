// ssmpack: packs a PE DLL into the packed module format, or with --unpack
// expands a packed module back to the PE image.
#include <cstdio>
#include <cstring>
#include <vector>

#include "peld/peld.h"
#include "tools/ssmpack/ssm_pack.h"

namespace {

bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return false;
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + got);
  const bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && ok;
}

int Usage() {
  fprintf(stderr,
          "usage: ssmpack INPUT.dll OUTPUT.ssm     pack a PE module\n"
          "       ssmpack --unpack INPUT OUTPUT    expand a packed module\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool unpack = argc == 4 && strcmp(argv[1], "--unpack") == 0;
  if (argc != 3 && !unpack) return Usage();
  const char* input = argv[unpack ? 2 : 1];
  const char* output = argv[unpack ? 3 : 2];
  std::vector<uint8_t> in;
  if (!ReadFile(input, &in) || in.size() > UINT32_MAX) {
    fprintf(stderr, "ssmpack: cannot read %s\n", input);
    return 1;
  }
  std::vector<uint8_t> out;
  if (unpack) {
    const uint32_t expanded = peExpandedSize(in.data(), uint32_t(in.size()));
    out.resize(size_t(expanded) + 1);
    if (expanded == 0 || !peUnpack(in.data(), uint32_t(in.size()), out.data())) {
      fprintf(stderr, "ssmpack: %s is not a valid packed module\n", input);
      return 1;
    }
    out.resize(expanded);
  } else {
    if (in.size() < 2 || in[0] != 'M' || in[1] != 'Z') {
      fprintf(stderr, "ssmpack: %s is not a PE image\n", input);
      return 1;
    }
    out = SsmPack(in.data(), uint32_t(in.size()));
  }
  if (!WriteFile(output, out)) {
    fprintf(stderr, "ssmpack: cannot write %s\n", output);
    return 1;
  }
  return 0;
}
