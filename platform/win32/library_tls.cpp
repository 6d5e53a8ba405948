// Win32 side of the library's static TLS slot and the TEB walk that reaches
// it in other threads: what mapped modules with thread-local data need. The
// TEB offsets are those of 32-bit x86, the only build that maps modules.
#include <windows.h>
#include <tlhelp32.h>

#include "platform/platform.h"

// The TLS index the system wrote for this image (the C runtime's TLS
// directory names it).
extern "C" ULONG _tls_index;

namespace platform {

bool LibraryTlsIndex(uint32_t* index) {
  *index = _tls_index;
  return true;
}

void** LibraryTlsElement() {
  void** array;
  __asm__("movl %%fs:0x2C, %0" : "=r"(array));  // the TEB's ThreadLocalStoragePointer
  return array == nullptr ? nullptr : &array[_tls_index];
}

namespace {

constexpr uint32_t kTebTlsArray = 0x2C;   // ThreadLocalStoragePointer
constexpr uint32_t kTebTlsSlots = 0xE10;  // TlsSlots, the first 64 TlsAlloc values
constexpr DWORD kTebTlsSlotCount = 64;

struct ThreadBasicInformation {
  LONG ExitStatus;
  void* TebBaseAddress;
  void* UniqueProcess;
  void* UniqueThread;
  ULONG_PTR AffinityMask;
  LONG Priority;
  LONG BasePriority;
};
using QueryThread = LONG(WINAPI*)(HANDLE thread, ULONG infoClass, void* info, ULONG size, ULONG* returned);

// Looked up once, when the image starts: a visit runs under the loader's TLS
// lock, which a new thread's attach takes while it holds the system's loader
// lock, so a visit must not ask the system loader for anything.
QueryThread FindQueryThread() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll == nullptr ? nullptr
                          : reinterpret_cast<QueryThread>(
                                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")));
}
const QueryThread gQueryThread = FindQueryThread();
// The slot each ending thread marks (EndThreadTlsVisits), read by the visits
// from the suspended thread's own TEB; TLS_OUT_OF_INDEXES when none of the
// first 64 could be had, and then no visit reaches any thread.
const DWORD gEndingSlot = [] {
  const DWORD slot = TlsAlloc();
  if (slot == TLS_OUT_OF_INDEXES || slot < kTebTlsSlotCount) return slot;
  TlsFree(slot);
  return TLS_OUT_OF_INDEXES;
}();

// The element of a thread that is suspended and stopped, or null when it
// cannot be reached or its thread has marked its end.
void** SuspendedThreadTlsElement(HANDLE thread) {
  ThreadBasicInformation information{};
  if (gEndingSlot == TLS_OUT_OF_INDEXES ||
      gQueryThread(thread, 0 /* basic information */, &information, sizeof information, nullptr) != 0 ||
      information.TebBaseAddress == nullptr)
    return nullptr;
  auto* teb = static_cast<uint8_t*>(information.TebBaseAddress);
  if (reinterpret_cast<void**>(teb + kTebTlsSlots)[gEndingSlot] != nullptr) return nullptr;
  void** array = *reinterpret_cast<void***>(teb + kTebTlsArray);
  return array == nullptr ? nullptr : &array[_tls_index];
}

// SuspendThread returns before the thread has stopped; reading its context
// waits until it has.
bool SuspendAndStop(HANDLE thread) {
  if (SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
  CONTEXT context;
  context.ContextFlags = CONTEXT_CONTROL;
  if (GetThreadContext(thread, &context)) return true;
  ResumeThread(thread);
  return false;
}

}  // namespace

void EndThreadTlsVisits() {
  if (gEndingSlot != TLS_OUT_OF_INDEXES) TlsSetValue(gEndingSlot, reinterpret_cast<void*>(1));
}

void VisitOtherThreadsTls(const OtherThreadTlsVisit& visit) {
  if (gQueryThread == nullptr) return;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
    HANDLE thread =
        OpenThread(THREAD_SUSPEND_RESUME | THREAD_QUERY_INFORMATION | THREAD_GET_CONTEXT, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    void* prepared = visit.Prepare(visit.Context);
    void* placed = prepared;
    if (SuspendAndStop(thread)) {
      placed = visit.Place(visit.Context, SuspendedThreadTlsElement(thread), prepared);
      ResumeThread(thread);
    } else {
      placed = visit.Place(visit.Context, nullptr, prepared);
    }
    visit.Finish(visit.Context, placed);
    CloseHandle(thread);
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snapshot);
}

}  // namespace platform
