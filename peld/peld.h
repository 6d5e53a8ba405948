// The in-memory module loader: maps a 32-bit PE DLL image held in memory
// (plain or packed), relocates it, binds its imports through the resolver its
// caller gives, and looks up exports, reports the module name and unloads.
// Every diagnostic goes to the trace sink with a "PELD" prefix. The loader
// decides nothing about where an import comes from: that is the resolver's.
#pragma once

#include <cstdint>

// The handle of a mapped module: a small record of the loader's own whose
// first word, ImageOffset (u32), leads to the image (image base = handle +
// ImageOffset, modulo 2^32) and whose second is the FileName pointer. The
// mapped image keeps its headers exactly as in the file.
struct PeInstance;

// Where a module's imports come from. The loader acquires each imported
// module once per import descriptor, resolves its functions, and releases it
// by the descriptor's name when the load fails or the instance is freed.
// The resolver must outlive every instance loaded through it.
struct PeImportResolver {
  // A handle for the named module, or null when it cannot be had.
  void* (*AcquireModule)(void* context, const char* name);
  // The address of a function of an acquired module: by name, or by ordinal
  // when the value is below 65536. Null when the module has no such function.
  void* (*FindFunction)(void* context, void* module, const char* nameOrOrdinal);
  // Gives back one AcquireModule of the module of this name.
  void (*ReleaseModule)(void* context, const char* name);
  void* Context;
};

// Binds every import through the system loader (what a null resolver means).
const PeImportResolver* peSystemImportResolver();

// Maps the image; null on failure (the reason goes to the trace). The image
// bytes are only read and may be released once the call returns. A null
// resolver binds through the system loader.
PeInstance* peLoadLibrary(const char* name, const void* image, uint32_t size, const PeImportResolver* resolver);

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
// gets delta added. 0 when a block or a target lies outside the image or
// before base + firstTarget (the headers, which nothing may change), else 1.
int peRelocate(uint8_t* base, uint8_t* end, uint32_t firstTarget, const uint8_t* blocks, uint32_t blocksSize,
               uint32_t delta);

// An export by ordinal (values below 65536) or by name; null when missing,
// for an unused ordinal slot, and for a forwarder that cannot be resolved. A
// forwarder ("DLL.Name" or "DLL.#N") is resolved through the instance's
// resolver; the module it names stays acquired until the instance is freed.
void* peGetProcAddress(PeInstance* instance, const char* nameOrOrdinal);

// Stores the loaded name, cut to size - 1 characters and a NUL; returns the
// length stored, 0 on failure or for size 0.
uint32_t peGetModuleFileName(PeInstance* instance, char* buffer, uint32_t size);

// The image base of a mapped module (the handle its entry point receives), or
// null for an invalid handle.
void* peImageBase(PeInstance* instance);

// Makes the calling thread ready to run the module's code: a module with
// thread-local data gets its block in this thread on the first call. 1, or 0
// without memory (the module's code must not run then). Cheap when ready.
int pePrepareThread(PeInstance* instance);
// The library's thread notifications: a new thread gets the block of the
// module with thread-local data, if one is loaded; an ending thread's block
// leaves the loader's records (the system frees it).
void peThreadAttached();
void peThreadDetached();

// Detaches the module, releases its imports and frees the instance.
void peFreeLibrary(PeInstance* instance);

// Test seam: the number of image blocks currently mapped.
uint32_t peMappedBlocks();
// Test seam: the number of thread blocks the library placed in TLS arrays and
// still records (at most one per thread that holds one).
uint32_t peTlsBlockRecords();
