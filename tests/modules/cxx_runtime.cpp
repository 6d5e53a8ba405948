// A C++ module as mingw builds one by default: the C runtime's own DLL entry
// point and start-up (which constructs globals and applies the runtime
// pseudo-relocations), exceptions, and the shared C++ runtime DLLs. Its use
// of std::cout, a data object of libstdc++-6.dll, is an auto-import: the
// start-up code patches the reference in place, and aborts the process if the
// image's headers are not those of the file.
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// Constructed by the runtime's start-up, before any export can run.
struct Greeting {
  std::string text;
  Greeting() : text("constructed at start-up") {}
};
Greeting gGreeting;

int32_t CatchRoundTrip(int32_t value) {
  try {
    throw std::runtime_error(std::to_string(value));
  } catch (const std::exception& error) {
    return std::stoi(error.what());
  }
}

int32_t ModuleWork() { return static_cast<int32_t>(gGreeting.text.size()) * 1000 + CatchRoundTrip(7); }

}  // namespace

#include "opcode_entry.h"

extern "C" {

int GreetingLength() { return static_cast<int>(gGreeting.text.size()); }
int CatchThrown(int value) { return CatchRoundTrip(value); }
int NothrowNew(int value) {
  int* block = new (std::nothrow) int(value);
  const int result = block != nullptr ? *block : -1;
  delete block;
  return result;
}
// The address the auto-imported reference resolved to.
const void* ConsoleStream() { return &std::cout; }

}  // extern "C"
