// Windows side of the tool's file access, through the C runtime's wide
// functions: names arrive and leave as UTF-8 and are UTF-16 only here.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/vlmquery/file_system.h"

namespace vlmquery {
namespace {

constexpr unsigned kReparsePoint = 0x400;  // a junction or link: the walk does not enter it

// UTF-8 to UTF-16. Bytes that are not UTF-8 become U+FFFD; the three-byte
// forms of surrogates come back as the surrogates they stand for.
std::wstring Wide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The leading bits of the first byte give the length: 110 means two bytes, 1110 three, 11110
    // four. A continuation byte in first place, or 0xF8 and above, gives 0.
    unsigned length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Keeps the payload bits of the first byte; each further byte adds six. E2 82 AC starts as 2,
    // becomes 0x82 and ends as 0x20AC.
    uint32_t point = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    // The length is checked against the text before the loop reads ahead, so a sequence cut off at
    // the end counts as invalid.
    bool valid = length != 0 && i + length <= text.size();
    for (unsigned k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next >> 6) == 2;
      point = (point << 6) | (next & 0x3F);
    }
    if (!valid) {
      out += L'\xFFFD';
      // Only one byte is skipped, so that good text after a broken start survives: C3 followed by
      // "A" gives U+FFFD and then "A".
      ++i;
      continue;
    }
    // wchar_t has 16 bits on Windows, so higher points need a surrogate pair: U+1F600 leaves
    // 0xF600, whose upper bits give D83D and lower ten bits DE00.
    if (point >= 0x10000) {
      point -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (point >> 10));
      out += static_cast<wchar_t>(0xDC00 + (point & 0x3FF));
    } else {
      out += static_cast<wchar_t>(point);
    }
    i += length;
  }
  return out;
}

// Surrogates are not refused: a lone D800 takes the three-byte branch as ED A0 80, which Wide
// turns back into D800.
void AppendUtf8(uint32_t point, std::string* out) {
  if (point < 0x80) {
    *out += static_cast<char>(point);
  } else if (point < 0x800) {
    *out += static_cast<char>(0xC0 | (point >> 6));
    *out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    *out += static_cast<char>(0xE0 | (point >> 12));
    *out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (point >> 18));
    *out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

std::string Utf8(const wchar_t* text) {
  std::string out;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t point = static_cast<uint16_t>(text[i]);
    // Reading one unit ahead stays in bounds, because at the last character it meets the
    // terminating zero, which cannot complete a pair.
    const uint32_t next = static_cast<uint16_t>(text[i + 1]);
    if (point >= 0xD800 && point < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
      point = 0x10000 + ((point - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    }
    AppendUtf8(point, &out);
  }
  return out;
}

// The colon counts so that "C:*.png" splits into "C:" and "*.png". Bytes of multi-byte UTF-8
// characters are all 0x80 or above and cannot match.
bool IsSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// The part of name up to and including its last separator.
std::string DirectoryPart(const std::string& name) {
  // Stays empty for a name without a separator, so that joining it to a match adds nothing.
  size_t end = name.size();
  while (end > 0 && !IsSeparator(name[end - 1])) --end;
  return name.substr(0, end);
}

}  // namespace

bool KindOfFile(const std::string& name, FileKind* kind, std::string* error) {
  struct _stat64 status;
  if (_wstat64(Wide(name).c_str(), &status) != 0) {
    *error = ErrorText(errno);
    return false;
  }
  *kind = (status.st_mode & _S_IFDIR)   ? FileKind::kDirectory
          : (status.st_mode & _S_IFREG) ? FileKind::kRegular
                                        : FileKind::kOther;
  return true;
}

bool ListDirectory(const std::string& directory, std::vector<DirectoryEntry>* entries, std::string* error) {
  entries->clear();
  _wfinddata64_t found;
  // The search takes a pattern, not a directory, hence the "*" joined to the name.
  const intptr_t search = _wfindfirst64(Wide(JoinPath(directory, "*")).c_str(), &found);
  if (search == -1) {
    // An empty directory still lists "." and "..", so no match at all means
    // the directory itself could not be read.
    *error = ErrorText(errno);
    return false;
  }
  do {
    const std::string name = Utf8(found.name);
    // In a do-while loop, continue goes to the condition at the bottom, so the next entry is still
    // fetched.
    if (name == "." || name == "..") continue;
    // The attributes separate only directories from the rest; kOther is not reported here, unlike
    // in KindOfFile.
    const bool directoryEntry = (found.attrib & _A_SUBDIR) != 0;
    entries->push_back({name, directoryEntry ? FileKind::kDirectory : FileKind::kRegular,
                        directoryEntry && (found.attrib & kReparsePoint) != 0, ""});
  } while (_wfindnext64(search, &found) == 0);
  _findclose(search);
  std::sort(entries->begin(), entries->end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.Name < b.Name; });
  return true;
}

// Joined with the separator the directory's name already uses, so that
// "Z:/pictures" gives "Z:/pictures/a.png" and "C:\\pictures" a backslash.
std::string JoinPath(const std::string& directory, const std::string& name) {
  // A bare "C:" gives "C:a.png", in the drive's current directory; an added backslash would mean
  // its root.
  if (!directory.empty() && IsSeparator(directory.back())) return directory + name;
  const size_t last = directory.find_last_of("/\\");
  const char separator = last != std::string::npos && directory[last] == '/' ? '/' : '\\';
  return directory + separator + name;
}

bool IsWildcardPattern(const std::string& name) {
  // Only the last part is examined, so the '?' in a "\\\\?\\" prefix does not make a name a
  // pattern.
  const std::string last = name.substr(DirectoryPart(name).size());
  return last.find_first_of("*?") != std::string::npos;
}

std::vector<std::string> ExpandWildcardPattern(const std::string& pattern) {
  std::vector<std::string> names;
  const std::string directory = DirectoryPart(pattern);
  _wfinddata64_t found;
  const intptr_t search = _wfindfirst64(Wide(pattern).c_str(), &found);
  // No match and a failed search look the same to the caller: an empty list.
  if (search == -1) return names;
  do {
    const std::string name = Utf8(found.name);
    // The search returns bare names, so the pattern's directory is put back: "pics\\*.png" yields
    // "pics\\a.png". Matching directories are kept too.
    if (name != "." && name != "..") names.push_back(directory + name);
  } while (_wfindnext64(search, &found) == 0);
  _findclose(search);
  std::sort(names.begin(), names.end());
  return names;
}

InputFile::~InputFile() {
  if (descriptor_ >= 0 && !standardInput_) _close(descriptor_);
}

bool InputFile::Open(const std::string& name, std::string* error) {
  if (name == "-") {
    descriptor_ = _fileno(stdin);
    standardInput_ = true;
    // In text mode the runtime would turn CR LF into LF and take byte 0x1A for the end of input,
    // which would corrupt binary data.
    _setmode(descriptor_, _O_BINARY);
    return true;
  }
  descriptor_ = _wopen(Wide(name).c_str(), _O_RDONLY | _O_BINARY);
  if (descriptor_ < 0) {
    *error = ErrorText(errno);
    return false;
  }
  return true;
}

size_t InputFile::ReadAvailable(void* buffer, size_t count, std::string* error) {
  // _read returns an int and refuses counts above INT_MAX, so a request is capped at 1 GiB; Read
  // loops for the remainder.
  const int got = _read(descriptor_, buffer, static_cast<unsigned>(std::min<size_t>(count, 1u << 30)));
  if (got >= 0) return static_cast<size_t>(got);
  *error = ErrorText(errno);
  return 0;
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

std::string ErrorText(int errorNumber) { return strerror(errorNumber); }

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  // Starts at 1 to leave out the program's own name.
  for (int i = 1; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
  return arguments;
}

}  // namespace vlmquery
