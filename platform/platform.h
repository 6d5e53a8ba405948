// The library's one view of the operating system. Everything the library needs
// from Win32 is declared here and implemented once per platform:
// platform/win32 over the real services, platform/host over POSIX, so that the
// same code runs in a Linux i386 process for fast tests, sanitizers and fuzzing
// (and what runs no module code in an x86-64 one). The services a 64-bit build
// leaves out, since only mapping and running modules needs them, are the
// system loader, static TLS, fault containment and the library notifications.
#pragma once

#include <cstdint>

#include "platform/thread_annotations.h"

// Marks every function of the library that opcode modules call (exports,
// services, import replacements, the relay). Modules are Windows code, which
// keeps the stack only 4-byte aligned; on the host such a function realigns
// it to what the host's own code expects.
#if defined(_WIN32)
#define VLM_CALLED_BY_MODULES
#else
#define VLM_CALLED_BY_MODULES __attribute__((force_align_arg_pointer))
#endif

namespace platform {

// Process heap. Allocation returns null on failure; release accepts null.
// ReallocateHeap with a null block allocates.
void* AllocateHeap(uint32_t size, bool zeroFill);
void* ReallocateHeap(void* block, uint32_t size);
void ReleaseHeap(void* block);

// Recursive lock. Creation returns null on failure; entering, leaving or
// destroying a null lock does nothing, so an empty lock slot is harmless.
// The analysis treats a null lock as a lock too: code is checked as though
// every slot were filled. LockGuard (platform/lock_guard.h) holds one for a scope.
struct VLM_CAPABILITY("lock") RecursiveLock;
RecursiveLock* CreateRecursiveLock();
void DestroyRecursiveLock(RecursiveLock* lock);
void EnterLock(RecursiveLock* lock) VLM_ACQUIRE(lock);
void LeaveLock(RecursiveLock* lock) VLM_RELEASE(lock);

// Image memory for mapped modules: page-aligned, committed read-write on
// reservation; protection then changes per page range. Null on failure.
enum class PageAccess { kReadOnly, kReadWrite, kReadExecute, kReadWriteExecute };
uint32_t PageSize();
// At address 0 anywhere; at any other address only there (null when that
// range is taken). The memory reads as zeros.
void* ReserveImageMemory(uint32_t size, uintptr_t address);
bool ProtectImageMemory(void* address, uint32_t size, PageAccess access);
// Size is the one given to ReserveImageMemory.
void ReleaseImageMemory(void* block, uint32_t size);

// Heap functions with an explicit heap handle and Win32 heap flags (0x8 zero
// fill; for HeapResize also 0x10, in place only: null rather than a move),
// for the heap imports that in-memory modules make. HeapBlockSize is the
// usable size of a block, 0 on failure.
constexpr uint32_t kHeapInPlaceOnly = 0x10;
void* ProcessHeap();
void* HeapAllocate(void* heap, uint32_t flags, uint32_t size);
bool HeapRelease(void* heap, uint32_t flags, void* block);
void* HeapResize(void* heap, uint32_t flags, void* block, uint32_t size);
uint32_t HeapBlockSize(void* heap, void* block);

// The system's global-memory functions, for handles the library did not make
// (on the host, which has none, every call fails: null, or the handle back
// from SystemGlobalFree, or 0).
void* SystemGlobalFree(void* memory);
void* SystemGlobalHandle(void* memory);
void* SystemGlobalLock(void* memory);
void* SystemGlobalReAlloc(void* memory, uint32_t size, uint32_t flags);
int SystemGlobalUnlock(void* memory);

// The system's static TLS array of the calling thread (the array a module's
// code indexes with its TLS index). The library's own image has a TLS
// directory, so the system gave it an index and a block in every thread:
// LibraryTlsElement is the calling thread's array element at that index,
// LibraryTlsIndex the index. Null, and false, where there is no such array
// (the host).
bool LibraryTlsIndex(uint32_t* index);
void** LibraryTlsElement();
// The same element of every other thread of the process, one thread at a
// time: prepare runs with the thread going on; place runs with the thread
// suspended and gets its element (null when the thread cannot be reached)
// and what prepare gave, and returns what finish gets once the thread runs
// again. place must not allocate or take a lock: the suspended thread may
// hold one. A thread is suspended and stopped before place runs; a thread that
// has called EndThreadTlsVisits, or whose element cannot be reached, gets
// place with a null element. Does nothing where there is no TLS array.
// EndThreadTlsVisits: the calling thread is ending, and the system is about to
// free its TLS array and blocks; later visits leave it alone.
void EndThreadTlsVisits();
struct OtherThreadTlsVisit {
  void* (*Prepare)(void* context);
  void* (*Place)(void* context, void** element, void* prepared);
  void (*Finish)(void* context, void* placed);
  void* Context;
};
void VisitOtherThreadsTls(const OtherThreadTlsVisit& visit);

// The system loader, for imports that the redirection table does not serve.
// A module handle is opaque; null means failure or "not loaded".
void* LoadSystemModule(const char* name);
void* FindSystemFunction(void* module, const char* name);
void ReleaseSystemModule(void* module);
void* FindLoadedSystemModule(const char* name);

// Calls call(context) and reports whether it returned. On win32 an exception
// raised inside it and not handled there (an access violation, an illegal
// instruction, a RaiseException) ends the call instead of the process: the
// handlers of the frames it leaves are run (the UnwindActions among them),
// *exceptionCode receives the exception's code and the result is false. A
// stack overflow is contained too, and the stack's guard page set again, so
// that the next overflow is caught as well. The host build calls straight
// through: a fault there is the host process's own.
bool CallContainingFaults(void (*call)(void* context), void* context, uint32_t* exceptionCode);

// An undo step for a contained fault: while registered, a fault contained by
// an outer CallContainingFaults, which unwinds the frames between, first
// calls action(context), innermost registration first. The frame that
// registers one keeps it on its stack and unregisters it before it returns,
// in the reverse order of registration. The host build contains no fault, so
// there both do nothing (inline, at no cost).
struct UnwindAction {
  void* Registration[2];  // the system's record of the frame (win32)
  void (*Action)(void* context);
  void* Context;
};
#if defined(_WIN32)
void PushUnwindAction(UnwindAction* frame);
void PopUnwindAction(UnwindAction* frame);
#else
inline void PushUnwindAction(UnwindAction*) {}
inline void PopUnwindAction(UnwindAction*) {}
#endif

// Thread-local slots: one value per thread and slot, 0 until set. Allocation
// reports false when no slot is free; a new slot reads 0 in every thread.
bool AllocateThreadSlot(uint32_t* slot);
void ReleaseThreadSlot(uint32_t slot);
uintptr_t GetThreadSlot(uint32_t slot);
bool SetThreadSlot(uint32_t slot, uintptr_t value);

// The calling thread's identity: never 0, distinct among running threads.
uintptr_t CurrentThreadIdentity();

// Atomic exchange (full barrier), a sleep, and the millisecond tick count.
uint32_t ExchangeWord(volatile uint32_t* target, uint32_t value);
// Counters that threads step without a common lock (full barrier each).
// What a thread did before a step happens before what another thread does
// after a later ReadCount of the same counter that sees the step. LowerCount
// never takes a counter below 0.
void RaiseCount(volatile uint32_t* counter);
void LowerCount(volatile uint32_t* counter);
uint32_t ReadCount(const volatile uint32_t* counter);
void SleepMilliseconds(uint32_t milliseconds);
uint32_t TickCount();

// Files, read only. Paths use Windows separators ('\\'); the host build maps
// them to '/'. Open gives null when the file cannot be opened; others may read
// it meanwhile. FileSize moves to the end, reads the position and moves back
// to the start. ReadFileBytes reports the bytes read.
void* OpenFileForReading(const char* path);
bool FileSize(void* file, uint32_t* size);
bool ReadFileBytes(void* file, void* buffer, uint32_t size, uint32_t* bytesRead);
void CloseFile(void* file);

// Paths of the system. Each writes a NUL-terminated string into buffer and
// returns its length; 0 when it cannot be obtained or does not fit.
// A null module is the program's executable. On the host build the system and
// Windows directories are the values of VLM_SYSTEM_DIR and VLM_WINDOWS_DIR
// (not obtainable when unset), and file names use '\\' separators.
uint32_t ModuleFileName(void* module, char* buffer, uint32_t size);
uint32_t SystemDirectory(char* buffer, uint32_t size);
uint32_t WindowsDirectory(char* buffer, uint32_t size);
// Length of the variable's value without its NUL; 0 when unset or empty.
uint32_t EnvironmentVariableLength(const char* name);
// Copies the value and a NUL when it fits in size bytes: its length, else 0.
uint32_t ReadEnvironmentVariable(const char* name, char* buffer, uint32_t size);

// Resources of a module: the bytes of the resource of this type and name,
// locked until ReleaseModuleResource. On the host build a resource module is
// a HostResourceModule (below); on win32 a module handle.
struct ModuleResource {
  const void* Bytes;
  uint32_t Size;
  void* Handle;
};
bool FindModuleResource(void* module, const char* type, const char* name, ModuleResource* resource);
void ReleaseModuleResource(ModuleResource* resource);

// The host build's stand-in for a module with resources: a table of named
// blobs. Names and types compare without regard to ASCII case.
constexpr uint32_t kHostResourceMagic = 0x52534C56;  // "VLSR"
struct HostResource {
  const char* Type;
  const char* Name;
  const void* Bytes;
  uint32_t Size;
};
struct HostResourceModule {
  uint32_t Magic;  // kHostResourceMagic
  uint32_t Count;
  const HostResource* Resources;
};

// The reasons of the module notifications: the values a DLL entry point
// receives, for the library's own and for the modules the loader maps.
enum : uint32_t { kProcessDetach = 0, kProcessAttach = 1, kThreadAttach = 2, kThreadDetach = 3 };

// The library's module notifications. Implemented by the lifecycle; the
// platform calls it: the DLL entry on win32, on the host a constructor at
// load (kProcessAttach) and a destructor at unload (kProcessDetach), with the
// library's own handle.
void DeliverLibraryNotification(void* module, uint32_t reason);
// The handle the host build hands to process attach (an address inside the
// library); null on win32 until the DLL entry has run.
void* LibraryHandle();

}  // namespace platform
