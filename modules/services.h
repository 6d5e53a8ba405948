// The services table that request 1 hands to opcode modules (ParmBlock
// Services): nine 32-bit words.
#pragma once

#include <cstdint>

struct ServicesTable {
  uint32_t Size;  // 36, written by library start-up
  void* Malloc;
  void* Free;
  void* Calloc;
  void* Realloc;
  void* Op32;
  void* LoadFromRes;
  void* Unload;
  void* TracePrintf;
};
static_assert(sizeof(ServicesTable) == 36, "nine 32-bit words");

// The one table of the library.
const ServicesTable* Services();
// Writes 36 into the size word (start-up).
void SetServicesTableSize();
