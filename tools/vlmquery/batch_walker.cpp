#include "tools/vlmquery/batch_walker.h"

#include "tools/vlmquery/file_system.h"

namespace vlmquery {
namespace {

class BatchWalker {
 public:
  BatchWalker(const WalkRules& rules, const BatchVisitor& visitor) : rules_(rules), visitor_(visitor) {}

  void Operand(const std::string& name) {
    if (!IsWildcardPattern(name)) return Name(name);
    const std::vector<std::string> matches = ExpandWildcardPattern(name);
    if (matches.empty()) visitor_.Failure(name, "no file matches");
    for (const std::string& match : matches) Name(match);
  }

  // A file, a directory or a special file (a device, a pipe), which is read
  // when named: the caller asked for it.
  void Name(const std::string& name) {
    if (name == "-") return visitor_.File(name);
    FileKind kind;
    std::string error;
    if (!KindOfFile(name, &kind, &error)) return visitor_.Failure(name, error);
    if (kind != FileKind::kDirectory) return visitor_.File(name);
    if (!rules_.Recursive) return visitor_.Failure(name, "is a directory (-r queries the files in it)");
    Directory(name);
  }

  // Regular files and directories below; special files, broken links and
  // links to directories are passed over, each with a word, so that a walk
  // never blocks on a pipe or goes round a loop.
  void Directory(const std::string& directory) {
    std::vector<DirectoryEntry> entries;
    std::string error;
    if (!ListDirectory(directory, &entries, &error)) return visitor_.Failure(directory, error);
    for (const DirectoryEntry& entry : entries) {
      const std::string path = JoinPath(directory, entry.Name);
      if (entry.Kind == FileKind::kRegular) {
        visitor_.File(path);
      } else if (entry.Kind == FileKind::kDirectory && !entry.LinkedDirectory) {
        Directory(path);
      } else if (entry.LinkedDirectory) {
        visitor_.PassedOver(path, "a link to a directory, not followed");
      } else {
        visitor_.PassedOver(path, entry.NotFollowed.empty() ? "not a regular file" : entry.NotFollowed);
      }
    }
  }

  // The names of a list, each walked as it ends. A newline-separated list
  // may have Windows line ends; empty names are skipped.
  void List(const std::string& list) {
    InputFile input;
    std::string error;
    if (!input.Open(list, &error)) return visitor_.Failure(list, error);
    const char separator = rules_.ListNulSeparated ? '\0' : '\n';
    std::string name;
    char block[16384];
    for (;;) {
      const size_t got = input.ReadAvailable(block, sizeof block, &error);
      for (size_t i = 0; i < got; ++i) {
        if (block[i] != separator) {
          name += block[i];
          continue;
        }
        ListEntry(&name);
      }
      if (!error.empty()) return visitor_.Failure(list, error);
      if (got == 0) break;
    }
    ListEntry(&name);
  }

 private:
  void ListEntry(std::string* name) {
    if (!rules_.ListNulSeparated && !name->empty() && name->back() == '\r') name->pop_back();
    if (!name->empty()) Name(*name);
    name->clear();
  }

  const WalkRules& rules_;
  const BatchVisitor& visitor_;
};

}  // namespace

void WalkInputs(const std::vector<InputSource>& inputs, const WalkRules& rules, const BatchVisitor& visitor) {
  BatchWalker walker(rules, visitor);
  for (const InputSource& input : inputs) {
    if (input.IsList) {
      walker.List(input.Name);
    } else {
      walker.Operand(input.Name);
    }
  }
}

}  // namespace vlmquery
