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

constexpr uint32_t kTebTlsArray = 0x2C;  // ThreadLocalStoragePointer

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

// The element of a suspended thread, or null.
void** SuspendedThreadTlsElement(HANDLE thread, QueryThread query) {
  ThreadBasicInformation information{};
  if (query(thread, 0 /* basic information */, &information, sizeof information, nullptr) != 0 ||
      information.TebBaseAddress == nullptr)
    return nullptr;
  void** array = *reinterpret_cast<void***>(static_cast<uint8_t*>(information.TebBaseAddress) + kTebTlsArray);
  return array == nullptr ? nullptr : &array[_tls_index];
}

}  // namespace

void VisitOtherThreadsTls(const OtherThreadTlsVisit& visit) {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  auto query = ntdll == nullptr ? nullptr
                                : reinterpret_cast<QueryThread>(
                                      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")));
  if (query == nullptr) return;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    void* prepared = visit.prepare(visit.context);
    void* placed = prepared;
    if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
      placed = visit.place(visit.context, SuspendedThreadTlsElement(thread, query), prepared);
      ResumeThread(thread);
    } else {
      placed = visit.place(visit.context, nullptr, prepared);
    }
    visit.finish(visit.context, placed);
    CloseHandle(thread);
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snapshot);
}

}  // namespace platform
