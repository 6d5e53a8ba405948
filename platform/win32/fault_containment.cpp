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

void SetChainHead(EXCEPTION_REGISTRATION_RECORD* head) {
  __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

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

EXCEPTION_DISPOSITION __cdecl ContainFault(EXCEPTION_RECORD* record, void* establisher, CONTEXT*, void*) {
  // Called again while an outer handler unwinds: nothing of ours to undo.
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0)
    return ExceptionContinueSearch;
  ContainmentFrame* frame = static_cast<ContainmentFrame*>(establisher);
  frame->code = record->ExceptionCode;
  UnwindFramesAbove(establisher, record);
  __builtin_longjmp(frame->resume, 1);
}

}  // namespace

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
  return false;
}

}  // namespace platform
