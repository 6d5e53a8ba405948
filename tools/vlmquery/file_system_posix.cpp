// POSIX side of the tool's file access. The build defines _FILE_OFFSET_BITS
// 64, so files above 2 GB open and stat on the 32-bit build too.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/vlmquery/file_system.h"

namespace vlmquery {
namespace {

// The modes passed in come from stat, which follows links, so a link is judged by its target;
// devices, pipes and sockets are kOther.
FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

}  // namespace

bool KindOfFile(const std::string& name, FileKind* kind, std::string* error) {
  struct stat status;
  if (stat(name.c_str(), &status) != 0) {
    *error = ErrorText(errno);
    return false;
  }
  *kind = KindOfMode(status.st_mode);
  return true;
}

bool ListDirectory(const std::string& directory, std::vector<DirectoryEntry>* entries, std::string* error) {
  DIR* stream = opendir(directory.c_str());
  if (stream == nullptr) {
    *error = ErrorText(errno);
    return false;
  }
  // Cleared only once the directory is open: a failed opendir leaves the caller's list as it was,
  // while a failure during reading leaves it partly filled and unsorted.
  entries->clear();
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it
  // has to be zero before the call.
  errno = 0;
  while (const dirent* entry = readdir(stream)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    DirectoryEntry found{name, FileKind::kOther, false, ""};
    // The entry's type saves a stat per file; links and file systems that do
    // not fill it in are asked.
    if (entry->d_type == DT_REG) {
      found.Kind = FileKind::kRegular;
    } else if (entry->d_type == DT_DIR) {
      found.Kind = FileKind::kDirectory;
    } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // d_name is relative to the directory, not to the working directory, so stat needs the
      // joined path.
      const std::string path = JoinPath(directory, name);
      struct stat status;
      if (stat(path.c_str(), &status) == 0) {
        found.Kind = KindOfMode(status.st_mode);
      } else {
        // Kind stays kOther here, and the non-empty reason marks the entry as one that could not
        // be followed.
        found.NotFollowed = errno == ENOENT  ? "a link to nothing"
                            : errno == ELOOP ? "a link loop"
                                             : "a link not followed: " + ErrorText(errno);
      }
      struct stat link;
      // stat has already followed any link, so only lstat can tell a linked directory from a real
      // one; both reach this point when the type is DT_UNKNOWN.
      if (found.Kind == FileKind::kDirectory && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        found.LinkedDirectory = true;
    }
    entries->push_back(std::move(found));
    // The stat calls above may have left an error behind, which would pass for a readdir failure
    // at the end of the directory.
    errno = 0;
  }
  // Saved first because closedir may change errno.
  const int readError = errno;
  closedir(stream);
  if (readError != 0) {
    *error = ErrorText(readError);
    return false;
  }
  std::sort(entries->begin(), entries->end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.Name < b.Name; });
  return true;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  // The root "/" gives "/a.png" rather than "//a.png".
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

bool IsWildcardPattern(const std::string&) { return false; }

std::vector<std::string> ExpandWildcardPattern(const std::string& pattern) { return {pattern}; }

InputFile::~InputFile() {
  // Standard input belongs to the process and stays open.
  if (descriptor_ >= 0 && !standardInput_) close(descriptor_);
}

bool InputFile::Open(const std::string& name, std::string* error) {
  if (name == "-") {
    descriptor_ = STDIN_FILENO;
    standardInput_ = true;
    return true;
  }
  descriptor_ = open(name.c_str(), O_RDONLY);
  if (descriptor_ < 0) {
    *error = ErrorText(errno);
    return false;
  }
  return true;
}

size_t InputFile::ReadAvailable(void* buffer, size_t count, std::string* error) {
  for (;;) {
    const ssize_t got = read(descriptor_, buffer, count);
    if (got >= 0) return static_cast<size_t>(got);
    // A signal that interrupts the read before any byte arrives is no failure, so the read is
    // tried again. At the end of input 0 is returned with *error untouched, which is how callers
    // tell it from a failure.
    if (errno != EINTR) {
      *error = ErrorText(errno);
      return 0;
    }
  }
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }
bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

std::string ErrorText(int errorNumber) { return strerror(errorNumber); }

}  // namespace vlmquery
