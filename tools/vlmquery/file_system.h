// The operating system as the tool sees it. Names are UTF-8 strings on every
// platform (the Windows side converts to and from UTF-16 here and nowhere
// else); files are read as bytes, from the start, never by seeking, so that
// size limits of the C library's offsets never apply.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vlmquery {

enum class FileKind { kRegular, kDirectory, kOther };

// What a name refers to, links followed. False with the reason in *error.
bool KindOfFile(const std::string& name, FileKind* kind, std::string* error);

struct DirectoryEntry {
  std::string Name;         // the entry's own name, not joined to the directory
  FileKind Kind;            // a link counts as what it points to, except:
  bool LinkedDirectory;     // a link (or junction) to a directory, which a walk does not enter
  std::string NotFollowed;  // a link that leads nowhere: why ("a link to nothing", "a link loop")
};

// The entries of a directory without "." and "..", sorted by their bytes.
bool ListDirectory(const std::string& directory, std::vector<DirectoryEntry>* entries, std::string* error);

// directory and name joined with the platform's separator.
std::string JoinPath(const std::string& directory, const std::string& name);

// Windows only: a name whose last part holds '*' or '?' stands for the
// matching names, which the command shell there leaves to the program. Other
// platforms' shells expand patterns, so there it is always false.
bool IsWildcardPattern(const std::string& name);
// The names matching pattern, sorted; empty when none match.
std::vector<std::string> ExpandWildcardPattern(const std::string& pattern);

// An input opened for reading bytes; "-" is standard input (in binary mode).
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  bool Open(const std::string& name, std::string* error);
  // Reads until count bytes are in or the input ends; returns the bytes
  // read, and sets *error (non-empty) when reading failed.
  size_t Read(void* buffer, size_t count, std::string* error);
  // One read: what is there now, up to count bytes (0 at the end), so that
  // a pipe's data is taken as it comes.
  size_t ReadAvailable(void* buffer, size_t count, std::string* error);

 private:
  int descriptor_ = -1;
  bool standardInput_ = false;
};

bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();

// The text of a C library error number.
std::string ErrorText(int errorNumber);

#if defined(_WIN32)
// The arguments of wmain, each as UTF-8 (an unpaired surrogate as its
// three-byte form, so that every name converts back to what it was).
std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv);
#endif

}  // namespace vlmquery
