// Host (Linux i386) side of the platform layer: the C heap and POSIX threads
// stand in for the Win32 process heap and critical sections.
#include <pthread.h>

#include <cstdlib>

#include "platform/platform.h"

namespace platform {

// The C heap's realloc frees on size 0; the process heap keeps a block, so
// every request is for at least one byte.
static size_t AtLeastOne(uint32_t size) { return size == 0 ? 1 : size; }

void* AllocateHeap(uint32_t size, bool zeroFill) {
  return zeroFill ? calloc(1, AtLeastOne(size)) : malloc(AtLeastOne(size));
}

void* ReallocateHeap(void* block, uint32_t size) { return realloc(block, AtLeastOne(size)); }

void ReleaseHeap(void* block) { free(block); }

struct RecursiveLock {
  pthread_mutex_t mutex;
};

RecursiveLock* CreateRecursiveLock() {
  auto* lock = static_cast<RecursiveLock*>(AllocateHeap(sizeof(RecursiveLock), true));
  if (lock == nullptr) return nullptr;
  pthread_mutexattr_t attributes;
  bool ready = pthread_mutexattr_init(&attributes) == 0;
  ready = ready && pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
          pthread_mutex_init(&lock->mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  if (!ready) {
    ReleaseHeap(lock);
    return nullptr;
  }
  return lock;
}

void DestroyRecursiveLock(RecursiveLock* lock) {
  if (lock == nullptr) return;
  pthread_mutex_destroy(&lock->mutex);
  ReleaseHeap(lock);
}

void EnterLock(RecursiveLock* lock) {
  if (lock != nullptr) pthread_mutex_lock(&lock->mutex);
}

void LeaveLock(RecursiveLock* lock) {
  if (lock != nullptr) pthread_mutex_unlock(&lock->mutex);
}

}  // namespace platform
