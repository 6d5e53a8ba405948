// The module search. Paths are built in heap blocks sized from the caller's
// strings (with overflow checks), never with caller text as a format.
#include "modules/search.h"

#include <cstring>

#include "modules/import_redirect.h"
#include "modules/registry.h"
#include "platform/platform.h"
#include "support/ascii_case.h"
#include "support/format_text.h"
#include "support/vlmos.h"

namespace modules {

namespace {

constexpr uint32_t kPathBuffer = 261;

bool IsImageList(const void* source) {
  return source != nullptr && strcmp(static_cast<const char*>(source), kImageListMarker) == 0;
}

// Cuts a module's file name after its last backslash (kept): the directory,
// empty for a name without one. False when the name cannot be obtained.
bool ModuleDirectory(void* module, char* buffer) {
  if (platform::ModuleFileName(module, buffer, kPathBuffer) == 0) return false;
  char* last = strrchr(buffer, '\\');
  if (last == nullptr) buffer[0] = '\0';
  else last[1] = '\0';
  return true;
}

// Opens, reads whole and maps one file; null on any failure, the file closed.
// *opened tells whether the file could be opened.
PeInstance* MapFile(const char* path, const char* moduleName, bool* opened) {
  void* file = platform::OpenFileForReading(path);
  *opened = file != nullptr;
  if (file == nullptr) return nullptr;
  PeInstance* instance = nullptr;
  uint32_t size = 0;
  if (platform::FileSize(file, &size) && size < 0xFFFFFFFFu) {
    void* buffer = vlmosMalloc(size + 1);
    uint32_t got = 0;
    if (buffer != nullptr && platform::ReadFileBytes(file, buffer, size, &got) && got == size)
      instance = peLoadLibrary(moduleName, buffer, size, LibraryImportResolver());
    vlmosFree(buffer);
  }
  platform::CloseFile(file);
  return instance;
}

// The current directory (third in the order, and what an empty piece of PATH
// names) is searched only when the application asks for it: otherwise a
// module planted beside a document the application opens would be mapped
// and run. The setting is read at each search.
constexpr char kCurrentDirectorySetting[] = "VLM_SEARCH_CURRENT_DIRECTORY";

bool SearchesCurrentDirectory() {
  char value[2];
  return platform::ReadEnvironmentVariable(kCurrentDirectorySetting, value, sizeof value) == 1 && value[0] == '1';
}

PeInstance* SearchPath(const char* moduleName, bool currentDirectory) {
  const uint32_t length = platform::EnvironmentVariableLength("PATH");
  if (length == 0 || length >= 0xFFFFFFFEu) return nullptr;
  char* path = static_cast<char*>(vlmosMalloc(length + 1));
  if (path == nullptr) return nullptr;
  PeInstance* found = nullptr;
  // The value may have changed since its length was read: a read that no
  // longer fits searches nothing.
  if (platform::ReadEnvironmentVariable("PATH", path, length + 1) != 0) {
    path[length] = '\0';
    char* piece = path;
    for (;;) {
      char* end = strchr(piece, ';');
      if (end != nullptr) *end = '\0';
      if (piece[0] != '\0' || currentDirectory) found = SearchDirectory(piece, moduleName);
      if (found != nullptr || end == nullptr) break;
      piece = end + 1;
    }
  }
  vlmosFree(path);
  return found;
}

PeInstance* SearchDefaultOrder(const char* moduleName) {
  char directory[kPathBuffer];
  PeInstance* found = nullptr;
  if (ModuleDirectory(gRegistry.LibModule, directory)) found = SearchDirectory(directory, moduleName);
  if (found == nullptr && ModuleDirectory(nullptr, directory)) found = SearchDirectory(directory, moduleName);
  const bool currentDirectory = SearchesCurrentDirectory();
  if (found == nullptr && currentDirectory) found = SearchDirectory(".", moduleName);
  if (found == nullptr && platform::SystemDirectory(directory, kPathBuffer) != 0)
    found = SearchDirectory(directory, moduleName);
  if (found == nullptr && platform::WindowsDirectory(directory, kPathBuffer) != 0)
    found = SearchDirectory(directory, moduleName);
  if (found == nullptr) found = SearchPath(moduleName, currentDirectory);
  return found;
}

}  // namespace

char* BuildModuleName(uint32_t group, uint32_t version) {
  char* name = static_cast<char*>(vlmosMalloc(32));
  if (name == nullptr) return nullptr;
  memcpy(name, "vlxn", 4);
  uint32_t at = 4;
  at += WriteDecimal(name + at, group, 2);
  at += WriteDecimal(name + at, version, 2);
  name[at] = '\0';
  return name;
}

PeInstance* SearchDirectory(const char* directory, const char* moduleName) {
  const size_t directoryLength = strlen(directory);
  const size_t nameLength = strlen(moduleName);
  // directory, a backslash, the name, ".SSM" and a NUL.
  if (directoryLength > 0x10000000u || nameLength > 0x10000000u) return nullptr;
  const uint32_t capacity = static_cast<uint32_t>(directoryLength + nameLength + 6);
  char* path = static_cast<char*>(vlmosMalloc(capacity));
  if (path == nullptr) return nullptr;
  size_t at = directoryLength;
  memcpy(path, directory, directoryLength);
  if (directoryLength > 0 && path[directoryLength - 1] != '\\') path[at++] = '\\';
  const size_t namePart = at;
  memcpy(path + at, moduleName, nameLength);
  at += nameLength;
  path[at] = '\0';
  char* dot = strrchr(path + namePart, '.');
  if (dot == nullptr) {
    memcpy(path + at, ".SSM", 5);
    dot = path + at;
  }
  bool opened = false;
  PeInstance* found = MapFile(path, moduleName, &opened);
  if (!opened) {
    // Only a file that cannot be opened sends the search to the other
    // extension; the capacity leaves room for 4 characters and a NUL at the dot.
    const bool wasSsm = SameNameIgnoringCase(dot, ".ssm");
    if (capacity - static_cast<size_t>(dot - path) >= 5) {
      memcpy(dot, wasSsm ? ".DLL" : ".SSM", 5);
      found = MapFile(path, moduleName, &opened);
    }
  }
  vlmosFree(path);
  return found;
}

PeInstance* FindAndMapModule(const void* source, void* resources, const char* moduleName) {
  if (IsImageList(source)) {
    const auto* list = static_cast<const ModuleImageList*>(source);
    for (uint32_t i = 0; i < list->Count; ++i) {
      const ModuleImageEntry& entry = list->Entries[i];
      if (entry.Name == nullptr || !SameNameIgnoringCase(entry.Name, moduleName)) continue;
      PeInstance* found = peLoadLibrary(entry.Name, entry.Image, entry.Size, LibraryImportResolver());
      if (found != nullptr) return found;
      break;
    }
    source = list->Directory;
  }
  if (resources != nullptr) {
    platform::ModuleResource resource{};
    if (platform::FindModuleResource(resources, "SSM", moduleName, &resource)) {
      PeInstance* found = peLoadLibrary(moduleName, resource.Bytes, resource.Size, LibraryImportResolver());
      platform::ReleaseModuleResource(&resource);
      if (found != nullptr) return found;
    }
    if (source == nullptr) return nullptr;
  }
  const char* directory = static_cast<const char*>(source);
  if (directory != nullptr && directory[0] != '\0') return SearchDirectory(directory, moduleName);
  return SearchDefaultOrder(moduleName);
}

}  // namespace modules
