/* A module with static thread-local storage, built by clang for the MSVC ABI
 * and linked by lld-link without a C runtime. The compiler reaches each
 * thread's copy of the variables through the thread's TLS array (fs:[0x2C])
 * at the index the loader writes into _tls_index; the template below is not
 * zero, so a thread that sees the right block reads 1234, {5, 6, 7, 8} and 0.
 * A TLS callback and the entry point record every notification they get. */
#include "zuzu20_module.h"

#define WINAPI __stdcall
typedef void(WINAPI* TlsCallback)(void* module, uint32_t reason, void* reserved);

/* What the C runtime would define: the TLS array's offset in the thread's
 * block, the index, the bounds of the template and of the callback array,
 * and the directory itself, which lld-link finds by the name _tls_used. */
__asm__(".globl __tls_array\n__tls_array = 44");
uint32_t _tls_index = 0;
__attribute__((section(".tls"))) char _tls_start = 0;
__attribute__((section(".tls$ZZZ"))) char _tls_end = 0;
__attribute__((section(".CRT$XLA"))) TlsCallback __xl_a = 0;
__attribute__((section(".CRT$XLZ"))) TlsCallback __xl_z = 0;

struct TlsDirectory {
  const void* StartAddressOfRawData;
  const void* EndAddressOfRawData;
  uint32_t* AddressOfIndex;
  const TlsCallback* AddressOfCallBacks;
  uint32_t SizeOfZeroFill;
  uint32_t Characteristics;
};
const struct TlsDirectory _tls_used = {&_tls_start, &_tls_end, &_tls_index, &__xl_a + 1, 0, 0};

_Thread_local int32_t gValue = 1234;
_Thread_local int32_t gRow[4] = {5, 6, 7, 8};
_Thread_local int32_t gZero;

/* Events in the order they happened: kFromCallback or kFromEntry plus the
 * reason (0 process detach, 1 process attach, 2 thread attach, 3 thread
 * detach). A watcher's log gets a copy of each later event, so that the
 * detach events of an unload can be read after the module is gone. */
enum { kFromCallback = 0x10, kFromEntry = 0x20, kEventCapacity = 64 };
static int32_t gEvents[kEventCapacity];
static int32_t gEventCount;
static int32_t* gWatcher;
static int32_t gWatcherCapacity;

static void RecordEvent(int32_t event) {
  const int32_t n = __atomic_fetch_add(&gEventCount, 1, __ATOMIC_SEQ_CST);
  if (n < kEventCapacity) gEvents[n] = event;
  if (gWatcher != 0 && n < gWatcherCapacity) gWatcher[n] = event;
}

static void WINAPI OnTlsNotification(void* module, uint32_t reason, void* reserved) {
  (void)module;
  (void)reserved;
  RecordEvent(kFromCallback | (int32_t)reason);
#ifdef CALLBACK_FAULTS
  if (reason == 1) *(volatile int32_t*)0 = 1;
#endif
}
/* Between __xl_a and __xl_z: the callback array the directory points to. */
__attribute__((section(".CRT$XLB"), used)) TlsCallback gTlsCallback = OnTlsNotification;

int WINAPI DllMain(void* instance, uint32_t reason, void* reserved) {
  (void)instance;
  (void)reserved;
  RecordEvent(kFromEntry | (int32_t)reason);
  return 1;
}

int32_t ReadValue(void) { return gValue; }
void WriteValue(int32_t value) { gValue = value; }
int32_t RowSum(void) { return gRow[0] + gRow[1] + gRow[2] + gRow[3] + gZero; }
int32_t* ValueAddress(void) { return &gValue; }
uint32_t TlsIndex(void) { return _tls_index; }
int32_t EventCount(void) { return gEventCount; }
int32_t EventAt(int32_t index) { return index >= 0 && index < kEventCapacity ? gEvents[index] : -1; }
/* Every later event n (counted from the load) is also written to log[n]. */
void WatchEvents(int32_t* log, int32_t capacity) {
  gWatcherCapacity = capacity;
  gWatcher = log;
}

static int32_t ModuleWork(void) { return gValue; }

#include "opcode_entry.h"
