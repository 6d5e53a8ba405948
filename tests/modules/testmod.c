/* One source, several test modules (see CMakeLists.txt for the variants).
 * Built without a C runtime: everything the code needs comes through its
 * imports, which the loader redirects, so the same code runs in a Linux i386
 * process once mapped. */
typedef unsigned int u32;
typedef void* HANDLE;

#define WINAPI __attribute__((stdcall))
#define IMPORT __attribute__((dllimport))

#ifdef WITH_ZUZU
IMPORT void WINAPI VelmoraTrace(const char* message);
#define TRACE(text) VelmoraTrace(text)
#else
#define TRACE(text) ((void)0)
#endif

#ifdef WITH_HEAP
IMPORT HANDLE WINAPI GetProcessHeap(void);
IMPORT void* WINAPI HeapAlloc(HANDLE heap, u32 flags, u32 size);
IMPORT int WINAPI HeapFree(HANDLE heap, u32 flags, void* block);
IMPORT void* WINAPI HeapReAlloc(HANDLE heap, u32 flags, void* block, u32 size);
IMPORT HANDLE WINAPI GlobalAlloc(u32 flags, u32 size);
IMPORT void* WINAPI GlobalLock(HANDLE memory);
IMPORT int WINAPI GlobalUnlock(HANDLE memory);
IMPORT HANDLE WINAPI GlobalFree(HANDLE memory);
IMPORT void WINAPI OutputDebugStringA(const char* text);
#endif

#ifdef DETACH_LOADS
/* Its detach entry loads a module: a module that calls the library while
 * the library shuts down. */
IMPORT int WINAPI VelmoraLoadFromRes(int opcode, u32 version, const void* source, void* resources);
#endif

#ifdef WITH_CRT
IMPORT unsigned strlen(const char* text);
#endif

#ifdef WITH_ORDINAL
IMPORT int OrdinalOnly(void);
#endif

#ifdef FAULT_RAISE
IMPORT void WINAPI RaiseException(u32 code, u32 flags, u32 count, const void* arguments);
#endif

/* FAULT_AT names the notification (1 attach, 0 detach) at which the entry
 * point faults; FAULT_WRITE, FAULT_ILLEGAL, FAULT_RAISE and FAULT_OVERFLOW
 * say how. */
#ifdef FAULT_OVERFLOW
/* Not a tail call: the frames pile up until the stack runs out. */
static int __attribute__((noinline)) Deeper(volatile char* above) {
  volatile char frame[1024];
  frame[0] = above[0];
  return Deeper(frame) + frame[1];
}
#endif
#ifdef FAULT_AT
static void Fault(void) {
#if defined(FAULT_OVERFLOW)
  char first = 0;
  Deeper(&first);
#elif defined(FAULT_WRITE)
  *(volatile int*)0 = 1;
#elif defined(FAULT_ILLEGAL)
  __asm__ volatile("ud2");
#elif defined(FAULT_RAISE)
  RaiseException(0xE0564C4Du, 0, 0, 0);
#endif
}
#endif

/* Data holding absolute addresses: only correct after relocation. */
static int gValues[4] = {11, 22, 33, 44};
int* gPointer = &gValues[2];
static int Twice(int x) { return 2 * x; }
static int Square(int x) { return x * x; }
int (*gTable[2])(int) = {Twice, Square};
const char* gGreeting = "relocated string";

static int gAttached;

#ifdef ATTACH_NESTS
/* Its entry point, at process attach, runs request 1 of opcode 5001 (the
 * scripted module, which its loading thread already holds) with a script
 * whose first call faults: a fault inside a nested call of a contained entry
 * point. The attach succeeds only if the request returns. */
IMPORT int WINAPI _VlmOp32(void* parm, int request);
/* A ParmBlock (2048 bytes, zeroed): ParmVersion 20 at offset 8, Opcode at 16. */
static u32 gNested[512];
static int NestFaultingRequest(void) {
  unsigned char* bytes = (unsigned char*)gNested;
  bytes[8] = 20;
  gNested[4] = 5001;
  /* The script's actions[0] (tests/testing/scripted_module.h, ScriptArea). */
  *(u32*)(bytes + 1416 + 4 + 3 * 16 * 4) = 4;
  return _VlmOp32(gNested, 1);
}
#endif

int WINAPI DllMain(HANDLE instance, u32 reason, void* reserved) {
  (void)instance;
  (void)reserved;
#ifdef FAULT_AT
  if (reason == FAULT_AT) {
    TRACE("testmod: about to fault");
    Fault();
  }
#endif
#ifdef ENTRY_FAILS
  if (reason == 1) {
    TRACE("testmod: attach refused");
    return 0;
  }
#endif
#ifdef ATTACH_NESTS
  if (reason == 1) {
    TRACE("testmod: nested request");
    NestFaultingRequest();
  }
#endif
  if (reason == 1) {
    gAttached = 1;
    TRACE("testmod: attach");
  } else if (reason == 0) {
    gAttached = 0;
    TRACE("testmod: detach");
#ifdef DETACH_LOADS
    VelmoraLoadFromRes(7000, 20, 0, 0);
#endif
  }
  return 1;
}

#ifdef WITH_SCRIPT
/* A scripted opcode module. The record's module-owned bytes from offset 1416
 * hold the script: call n (from 0) records its request and the CallOrigin it
 * saw, writes statuses[n] to Status, performs actions[n] and returns
 * results[n] (0 stands for 1). Calls past the script return 1. The module
 * keeps OpState: 1 after request 1 unless the result is 2, 0 after request 4
 * or a result 2. Actions: 1 the callback, 2 a nested request through the
 * services table, 3 the same through the import of _VlmOp32, 4 a fault. See
 * tests/testing/scripted_module.h (ScriptArea). */
enum { kSteps = 16, kScriptOffset = 1416, kNestedOffset = 1932 };
typedef struct {
  u32 count;
  u32 requests[kSteps];
  int results[kSteps];
  int statuses[kSteps];
  u32 actions[kSteps];
  int answers[kSteps];
  int origins[kSteps];
} Script;
typedef int(__attribute__((cdecl)) * Callback)(void* parm, int code);
typedef int(WINAPI* Op32)(void* parm, int request);
#ifdef WITH_OP32_IMPORT
IMPORT int WINAPI _VlmOp32(void* parm, int request);
#endif
#define FIELD(type, offset) (*(type*)((unsigned char*)parm + (offset)))

/* Exported with ordinal 6. */
int WINAPI Entry(void* parm, int request) {
  Script* script = (Script*)((unsigned char*)parm + kScriptOffset);
  u32 n = script->count;
  int result;
  if (n >= kSteps) return 1;
  script->count = n + 1;
  script->requests[n] = (u32)request;
  script->origins[n] = FIELD(int, 1372);
  result = script->results[n] != 0 ? script->results[n] : 1;
  FIELD(int, 12) = script->statuses[n];
  if (script->actions[n] == 1) {
    /* calls the record's Callback (the relay in callback mode) mid-call */
    Callback callback = FIELD(Callback, 1244);
    script->answers[n] = callback != 0 ? callback(parm, result) : -1;
#ifdef WITH_OP32_IMPORT
  } else if (script->actions[n] == 3) {
    /* the same through the import of "_VlmOp32@8" from ZUZU20.dll */
    script->answers[n] = _VlmOp32(FIELD(void*, kNestedOffset), request);
#endif
  } else if (script->actions[n] == 4) {
    /* faults in the middle of the call */
    *(volatile int*)0 = 1;
  } else if (script->actions[n] == 2) {
    /* a nested request on another record through the services table */
    void** services = FIELD(void**, 1404);
    script->answers[n] = ((Op32)services[5])(FIELD(void*, kNestedOffset), request);
  }
  if (request == 1 && result != 2) FIELD(u32, 1176) = 1;
  if (request == 4 || result == 2) FIELD(u32, 1176) = 0;
  return result;
}
#else
/* Exported with ordinal 6: the opcode-entry shape (parm, request). */
int WINAPI Entry(void* parm, int request) { return request * 100 + gAttached + (parm ? 1 : 0) * 10; }
#endif

int Sum(int a, int b) { return a + b; }
int ReadPointer(void) { return *gPointer; }
int CallTable(int index, int x) { return gTable[index & 1](x); }
char GreetingChar(int index) { return gGreeting[index]; }
int DupA(void) { return 1; }
int DupB(void) { return 2; }

#ifdef WITH_HEAP
/* Sums 0..n-1 through heap blocks; -1 when zero-fill or locking misbehaves. */
int UseHeap(int n) {
  HANDLE heap = GetProcessHeap();
  int* block = (int*)HeapAlloc(heap, 8, 4);
  int i, total = 0;
  if (block == 0 || block[0] != 0) return -1;
  block = (int*)HeapReAlloc(heap, 0, block, (u32)n * 4u);
  if (block == 0) return -1;
  for (i = 0; i < n; ++i) block[i] = i;
  for (i = 0; i < n; ++i) total += block[i];
  if (!HeapFree(heap, 0, block)) return -1;
  {
    HANDLE memory = GlobalAlloc(0x42, 64);
    unsigned char* bytes = (unsigned char*)GlobalLock(memory);
    if (bytes != (unsigned char*)memory) return -1;
    for (i = 0; i < 64; ++i)
      if (bytes[i] != 0) return -1;
    GlobalUnlock(memory);
    if (GlobalFree(memory) != 0) return -1;
  }
  OutputDebugStringA("testmod: debug output");
  return total;
}

#else
int UseHeap(int n) { return -2; }
#endif

#ifdef WITH_CRT
int Length(const char* text) { return (int)strlen(text); }
#else
int Length(const char* text) { return -2; }
#endif

#ifdef WITH_ORDINAL
int CallOrdinal(void) { return OrdinalOnly(); }
#else
int CallOrdinal(void) { return -2; }
#endif
