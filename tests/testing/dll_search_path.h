// Windows only: the directories the system loader searches for a DLL named
// without a path, which is how an imported DLL is found. DLLs that a test maps
// itself import mingw runtime DLLs that lie beside the compiler, as an
// application ships them beside itself.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A path as the system loader takes it: backslashes only.
inline std::string WindowsPath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The directory part of a path ("" when there is none).
inline std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Puts the directories first on this process's PATH, once each.
inline void AddDllSearchDirectories(const std::vector<std::string>& directories) {
  char current[32768];
  const DWORD length = GetEnvironmentVariableA("PATH", current, sizeof current);
  std::string path = length < sizeof current ? std::string(current, length) : std::string();
  for (const std::string& directory : directories) {
    const std::string entry = WindowsPath(directory);
    if (!entry.empty() && (";" + path + ";").find(";" + entry + ";") == std::string::npos) path = entry + ";" + path;
  }
  SetEnvironmentVariableA("PATH", path.c_str());
}
