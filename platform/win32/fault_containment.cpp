// Containing a fault of code the library calls but did not write: an
// exception-handler frame of its own on the thread's handler chain (fs:[0]),
// whose handler unwinds the frames above it and resumes at the call.
#include <windows.h>

#include "platform/platform.h"

namespace platform {
namespace {

struct ContainmentFrame {
  // First: the chain points at this record, and the handler gets its address.
  EXCEPTION_REGISTRATION_RECORD record;
  void* resume[5];  // __builtin_setjmp's buffer
  volatile DWORD code;
};

EXCEPTION_REGISTRATION_RECORD* ChainHead() {
  EXCEPTION_REGISTRATION_RECORD* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetChainHead(EXCEPTION_REGISTRATION_RECORD* head) { __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

// Runs the unwind handlers of every frame above target and leaves target at
// the head of the chain. The system's unwind does not keep ebx, esi and edi,
// which the compiler expects a call to keep, so they are saved here.
__attribute__((noinline)) void UnwindFramesAbove(void* target, EXCEPTION_RECORD* record) {
  void* unwind = reinterpret_cast<void*>(&RtlUnwind);
  __asm__ volatile(
      "pushl %%ebx\n\t"
      "pushl %%esi\n\t"
      "pushl %%edi\n\t"
      "pushl %%ebp\n\t"
      "pushl $0\n\t"
      "pushl %1\n\t"
      "pushl $0\n\t"
      "pushl %0\n\t"
      "call *%2\n\t"
      "popl %%ebp\n\t"
      "popl %%edi\n\t"
      "popl %%esi\n\t"
      "popl %%ebx"
      :
      : "r"(target), "r"(record), "r"(unwind)
      : "eax", "ecx", "edx", "memory", "cc");
}

EXCEPTION_DISPOSITION __cdecl RunUnwindAction(EXCEPTION_RECORD* record, void* establisher, CONTEXT*, void*);

// An UnwindAction's frame lies between the head of the chain and target.
bool UndoStepsAbove(EXCEPTION_REGISTRATION_RECORD* target) {
  for (EXCEPTION_REGISTRATION_RECORD* at = ChainHead();
       at != target && at != nullptr && at != reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(-1); at = at->Next)
    if (at->Handler == reinterpret_cast<PEXCEPTION_ROUTINE>(&RunUnwindAction)) return true;
  return false;
}

EXCEPTION_DISPOSITION __cdecl ContainFault(EXCEPTION_RECORD* record, void* establisher, CONTEXT*, void*) {
  // Called again while an outer handler unwinds: nothing of ours to undo.
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
  ContainmentFrame* frame = static_cast<ContainmentFrame*>(establisher);
  frame->code = record->ExceptionCode;
  if (record->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    // What is left of the stack does not hold the system's unwind. Frames of
    // the faulting code are dropped without their handlers; where library
    // frames with undo steps lie between, the overflow is not contained (it
    // is the process's own), since their steps could not run.
    if (UndoStepsAbove(&frame->record)) return ExceptionContinueSearch;
    __builtin_longjmp(frame->resume, 1);
  }
  UnwindFramesAbove(establisher, record);
  __builtin_longjmp(frame->resume, 1);
}

// An UnwindAction's frame: nothing to do while an exception is looked for,
// its action while the frames are unwound.
EXCEPTION_DISPOSITION __cdecl RunUnwindAction(EXCEPTION_RECORD* record, void* establisher, CONTEXT*, void*) {
  if ((record->ExceptionFlags & EXCEPTION_UNWINDING) != 0) {
    UnwindAction* frame = static_cast<UnwindAction*>(establisher);
    frame->Action(frame->Context);
  }
  return ExceptionContinueSearch;
}

// After an overflow the system has used up the stack's guard page: the lowest
// committed page of the stack that can be read and written (above any page
// without access that ends the stack) becomes the guard again, when the
// frames still in use are well above it.
void RearmStackGuard() {
  MEMORY_BASIC_INFORMATION region;
  volatile char here = 0;
  if (VirtualQuery(const_cast<char*>(&here), &region, sizeof region) == 0) return;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  auto* at = static_cast<uint8_t*>(region.AllocationBase);
  while (VirtualQuery(at, &region, sizeof region) != 0 &&
         (region.State != MEM_COMMIT || (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) == PAGE_NOACCESS))
    at += region.RegionSize;
  if (region.State != MEM_COMMIT || (region.Protect & PAGE_GUARD) != 0) return;
  if (at + 2 * system.dwPageSize > reinterpret_cast<const uint8_t*>(const_cast<char*>(&here))) return;
  DWORD previous;
  VirtualProtect(at, system.dwPageSize, PAGE_READWRITE | PAGE_GUARD, &previous);
}

}  // namespace

static_assert(sizeof(UnwindAction::Registration) == sizeof(EXCEPTION_REGISTRATION_RECORD), "one record");

void PushUnwindAction(UnwindAction* frame) {
  auto* record = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(frame->Registration);
  record->Next = ChainHead();
  record->Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(&RunUnwindAction);
  SetChainHead(record);
}

void PopUnwindAction(UnwindAction* frame) {
  SetChainHead(reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(frame->Registration)->Next);
}

__attribute__((noinline)) bool CallContainingFaults(void (*call)(void* context), void* context,
                                                    uint32_t* exceptionCode) {
  ContainmentFrame frame;
  frame.code = 0;
  frame.record.Next = ChainHead();
  frame.record.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(&ContainFault);
  if (__builtin_setjmp(frame.resume) == 0) {
    SetChainHead(&frame.record);
    call(context);
    SetChainHead(frame.record.Next);
    return true;
  }
  SetChainHead(frame.record.Next);
  *exceptionCode = frame.code;
  if (frame.code == EXCEPTION_STACK_OVERFLOW) RearmStackGuard();
  return false;
}

}  // namespace platform
