// ssmpack: packs a PE DLL into the packed module format, or with --unpack
// expands a packed module back to the PE image.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "peld/peld.h"
#include "tools/ssmpack/ssm_pack.h"

namespace {

// Reads the whole file; on failure returns false with the reason in errno.
bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return false;
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes->insert(bytes->end(), buffer, buffer + got);
  const bool ok = ferror(file) == 0;
  const int error = errno;
  fclose(file);
  errno = error;
  return ok;
}

// Writes the whole file; on failure returns false with the reason in errno
// and removes what it wrote, so that no cut-short module is left where the
// module search would find it.
bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  int error = errno;
  if (fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  struct stat info;
  if (!ok) {
    if (stat(path, &info) == 0 && S_ISREG(info.st_mode)) remove(path);  // never a device such as /dev/full
    errno = error;
  }
  return ok;
}

const char kUsage[] =
    "usage: ssmpack [--unpack] INPUT OUTPUT\n"
    "Packs the PE module INPUT (an opcode module DLL) into the packed \"SSM\"\n"
    "form and writes it to OUTPUT. With --unpack, expands the packed module\n"
    "INPUT back to its PE image.\n"
    "\n"
    "options:\n"
    "  --unpack    expand INPUT instead of packing it\n"
    "  --help      print this text and exit\n"
    "  --version   print the version and exit\n"
    "  --          end of options: the next two arguments are files\n"
    "\n"
    "exit status: 0 OUTPUT written, 1 INPUT unreadable or invalid or OUTPUT\n"
    "not written, 2 usage error\n";

// A usage error: the reason and a pointer to --help on standard error.
int UsageError(const char* reason, const char* argument) {
  fprintf(stderr, "ssmpack: %s%s\nTry 'ssmpack --help' for more information.\n", reason, argument);
  return 2;
}

// A failure on a named file: "ssmpack: FILE: reason" on standard error.
int FileError(const char* path, const char* reason) {
  fprintf(stderr, "ssmpack: %s: %s\n", path, reason);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool unpack = false, optionsEnded = false;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
      files.push_back(arg);
    } else if (strcmp(arg, "--") == 0) {
      optionsEnded = true;
    } else if (strcmp(arg, "--unpack") == 0) {
      unpack = true;
    } else if (strcmp(arg, "--help") == 0) {
      fputs(kUsage, stdout);
      return 0;
    } else if (strcmp(arg, "--version") == 0) {
      puts("ssmpack " VLM_TOOL_VERSION);
      return 0;
    } else {
      return UsageError("unknown option ", arg);
    }
  }
  if (files.size() != 2) return UsageError(files.size() < 2 ? "needs INPUT and OUTPUT" : "too many files", "");
  const char* input = files[0];
  const char* output = files[1];

  std::vector<uint8_t> in;
  if (!ReadFile(input, &in)) return FileError(input, strerror(errno));
  if (in.size() > UINT32_MAX) return FileError(input, "too large");
  std::vector<uint8_t> out;
  if (unpack) {
    const uint32_t expanded = peExpandedSize(in.data(), uint32_t(in.size()));
    out.resize(size_t(expanded) + 1);
    if (expanded == 0 || !peUnpack(in.data(), uint32_t(in.size()), out.data()))
      return FileError(input, "not a valid packed module");
    out.resize(expanded);
  } else {
    if (in.size() < 2 || in[0] != 'M' || in[1] != 'Z') return FileError(input, "not a PE image");
    out = SsmPack(in.data(), uint32_t(in.size()));
  }
  if (!WriteFile(output, out)) return FileError(output, strerror(errno));
  return 0;
}
