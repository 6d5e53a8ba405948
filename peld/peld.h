// The in-memory module loader: maps a 32-bit PE DLL image held in memory
// (plain or packed), relocates it, binds its imports through the redirection
// table (import_redirect.h), and looks up exports, reports the module name and
// unloads. Every diagnostic goes to the trace sink with a "PELD" prefix.
#pragma once

#include <cstdint>

// The handle of a mapped module: the first byte of its instance block, which
// holds ImageOffset (u32) and the FileName pointer, then the image at
// block + ImageOffset.
struct PeInstance;

// Maps the image; null on failure (the reason goes to the trace). The image
// bytes are only read and may be released once the call returns.
PeInstance* peLoadLibrary(const char* name, const void* image, uint32_t size);

// Copies count bytes from image + offset: 1, or 0 without copying when the
// range does not lie within size bytes.
int peReadAt(void* destination, const void* image, uint32_t size, uint32_t offset, uint32_t count);

// Expands a packed image into destination, which holds at least the expanded
// size stored at offset 20 of the packed header: 1 when the stream expands to
// exactly that size within packedSize bytes, else 0.
int peUnpack(const void* packed, uint32_t packedSize, void* destination);

// The expanded size a packed image declares (0 when it has no packed header).
uint32_t peExpandedSize(const void* packed, uint32_t packedSize);

// Applies the base relocation blocks at blocks (blocksSize bytes, as the
// directory declares) to the image [base, end): every 32-bit HIGHLOW target
// gets delta added. 0 when a block or a target lies outside, else 1.
int peRelocate(uint8_t* base, uint8_t* end, const uint8_t* blocks, uint32_t blocksSize, uint32_t delta);

// An export by ordinal (values below 65536) or by name; null when missing.
void* peGetProcAddress(PeInstance* instance, const char* nameOrOrdinal);

// Stores the loaded name, cut to size - 1 characters and a NUL; returns the
// length stored, 0 on failure or for size 0.
uint32_t peGetModuleFileName(PeInstance* instance, char* buffer, uint32_t size);

// Detaches the module, releases its imports and frees the instance.
void peFreeLibrary(PeInstance* instance);

// Test seam: the number of image blocks currently mapped.
uint32_t peMappedBlocks();
