// The module registry: which copies (instances) of opcode modules are loaded,
// which threads hold them, and how busy each copy is.
//
// Lock order, outermost first; a thread never takes an earlier lock while
// holding a later one:
//   1. LibSpinLock (lifecycle; start-up and shut-down only)
//   2. ThreadTableLock (released as soon as a record's Lock is held)
//   3. a ThreadRecord's Lock
//   4. GroupLockGuard (only around the creation of a group lock, nothing else held)
//   5. the group lock of a ModuleGroup (held across a load's search and mapping)
//   6. ModuleTableLock (a walk of one key's instances, taking one over, adding
//      or removing an instance; never across I/O or a call into a module)
//   7. a ModuleInstance's Lock
//   8. the internal lock of each vlmmap
//   9. the thread-number lock (lifecycle)
// The annotations below (platform/thread_annotations.h) are the checked form
// of these rules: clang builds fail on a guarded field used without its lock.
// The loader's TLS lock (peld/tls.cpp) comes after every registry lock, with
// only the heap's and vlmmap's own locks taken inside it.
// A ModuleInstance's CallLock is never held together with its Lock.
//
// The registry knows threads only by the numbers its callers pass in.
//
// Who may change a thread record and its holds, and under which lock, is the
// rule in docs/architecture.md ("Thread records and holds"); ThreadRecord and
// ModuleHold below follow it.
//
// The held path (a thread running an operation on a module it holds) takes
// its own record's Lock for the hold and the instance's CallLock for each
// call: the thread finds its record through a thread slot of the registry and
// its hold through the record's last-hold cache, Sequences is counted with
// atomic steps and Calls under the CallLock.
#pragma once

#include <cstdint>

#include "peld/peld.h"
#include "platform/platform.h"
#include "support/vlmmap.h"
#include "zuzu20_module.h"

namespace modules {

constexpr int32_t kSharedOpcode = 24010;
// Operation 10 is answered by the dispatcher itself: no module is ever loaded for it.
constexpr int32_t kNeverLoadedOpcode = 10;
constexpr uint32_t kGroupLockSlots = 100;
constexpr uint32_t kSharedGroup = 24;

struct ModuleInstance {
  PeInstance* Image;
  VlmOpcodeEntry Entry;
  uint32_t Users VLM_GUARDED_BY(Lock);  // ModuleHold records of all threads on this instance
  // Calls into the module in progress. Changed only under the CallLock (the
  // steps require it), read with atomic loads by any thread: a guard on the
  // field would claim its readers hold the lock.
  uint32_t Calls;
  uint32_t Sequences;  // operations bound by request 1 and not yet ended; atomic steps only
  // Guards Users. Sequences changes by platform::RaiseCount and LowerCount
  // without it, and Calls by the thread holding the CallLock (atomic steps
  // for the SharedOpcode instance, which has none). A thread steps them only
  // while it has a hold on the instance or an operation in it, so a reader
  // under the Lock that sees Users 0, then Sequences 0 (ReadCount, which
  // orders every call's count before it), then Calls 0, sees an idle
  // instance that no step can be under way on.
  platform::RecursiveLock* Lock;
  // Null for the SharedOpcode instance, whose Calls steps are atomic; the
  // analysis checks them as though it had one.
  platform::RecursiveLock* CallLock;
};

// Read and changed only under the Lock of the record whose HoldTable holds it.
// (No field annotation can name that lock: the functions that use a hold
// require the record's Lock instead.)
struct ModuleHold {
  ModuleInstance* Instance;
  uint32_t Holds;
};

// Every field but Number and Lock (set once, before the record is in
// ThreadTable) is read and changed only under Lock, by every thread, the
// record's own included (docs/architecture.md, "Thread records and holds").
struct ThreadRecord {
  vlmmap* HoldTable VLM_GUARDED_BY(Lock);  // ModuleKey -> ModuleHold, at most one per key
  uint32_t Nest VLM_GUARDED_BY(Lock);      // VelmoraLibThreadInitNest count
  platform::RecursiveLock* Lock;
  uint32_t Number;                            // the thread's number, the key in ThreadTable
  uint32_t LastKey VLM_GUARDED_BY(Lock);      // the key of LastHold
  ModuleHold* LastHold VLM_GUARDED_BY(Lock);  // the hold last found or added in HoldTable, or null
};

struct Registry {
  // The table pointers are set at start-up and cleared at shut-down only; each
  // vlmmap has its own lock for its entries. ModuleTableLock orders a walk of
  // ModuleTable against the removal of what it finds.
  vlmmap* ThreadTable;                                  // ThreadNumber -> ThreadRecord
  vlmmap* ModuleTable VLM_GUARDED_BY(ModuleTableLock);  // ModuleKey -> ModuleInstance (several per key)
  platform::RecursiveLock* ThreadTableLock;
  platform::RecursiveLock* GroupLockGuard VLM_ACQUIRED_AFTER(ThreadTableLock);
  platform::RecursiveLock* ModuleTableLock VLM_ACQUIRED_AFTER(ThreadTableLock, GroupLockGuard);
  // Filled under GroupLockGuard, read whole by GroupLockOf without it.
  platform::RecursiveLock* GroupLocks[kGroupLockSlots] VLM_GUARDED_BY(GroupLockGuard);
  void* LibModule;  // the library's module handle, first directory of the search
  // Each thread's own ThreadRecord lives in a thread slot of the registry,
  // kept in modules/registry.cpp apart from this structure (which start-up
  // and shut-down copy whole).
};
extern Registry gRegistry;

// (Opcode / 1000) & 255, truncating toward zero.
inline uint32_t ModuleGroupOf(int32_t opcode) { return static_cast<uint32_t>(opcode / 1000) & 255u; }
inline uint32_t ModuleKeyOf(int32_t opcode, uint32_t version) { return ModuleGroupOf(opcode) * 256u + version; }

// Defined in modules/registry.cpp: the tables, the thread records and the
// release of holds.

// The group's lock, or null (a no-op lock). Groups 100 to 255 have no slot:
// they are ordinary groups without a group lock, and nothing indexes past
// GroupLocks for them.
platform::RecursiveLock* GroupLockOf(uint32_t group);

// Creates the locks and tables (start-up) and records the library's module
// handle: true, or false with nothing left. Called under LibSpinLock.
bool CreateRegistry(void* libModule);
// Releases every thread record, unloads every instance whatever its counts,
// deletes the registry's locks (shut-down, under LibSpinLock). For process
// detach the system modules that instances imported are left alone: the
// system is unloading them itself.
void TearDownRegistry(bool processDetach);

// The thread's record, or null. Creates nothing; takes only the table's lock.
ThreadRecord* FindThreadRecord(uint32_t threadNumber);
// The record of the calling thread (threadNumber is its number) from the
// registry's thread slot, or null when the slot holds none or the registry is
// down. Takes no lock.
ThreadRecord* OwnThreadRecord(uint32_t threadNumber);
// The record of the calling thread (threadNumber is its number), created if
// it has none; null for number 0 or without memory. No lock when the thread
// slot has it, else only table locks: only the thread creates its own record.
ThreadRecord* GetThreadRecord(uint32_t threadNumber);
// Removes and destroys a thread's record and its holds; unloads nothing.
// Takes ThreadTableLock, then the record's Lock, then instance Locks.
void ReleaseThreadRecord(uint32_t threadNumber);
// The record's hold on the key, or null: the last-hold cache, else a lookup
// in HoldTable that fills the cache. Under the record's Lock.
ModuleHold* FindHold(ThreadRecord* record, uint32_t key) VLM_REQUIRES(record->Lock);

// Gives back one hold of the record's thread on the key's module; unloads the
// instance when that was its last user and it is idle. Null record: nothing.
// Under the record's Lock; takes the group lock, ModuleTableLock and the
// instance's Lock.
void ReleaseHold(ThreadRecord* record, int32_t opcode, uint32_t version) VLM_REQUIRES(record->Lock);

// Test seam: the number of instances in ModuleTable (0 when down).
uint32_t RegistryInstanceCount();

// Counters never go below 0.
inline void Lower(uint32_t& counter) {
  if (counter > 0) --counter;
}

// No operation and no call in the instance: the Sequences and Calls half of
// the idle test, Sequences first (see ModuleInstance).
inline bool NoCallsNorSequences(const ModuleInstance* instance) {
  return platform::ReadCount(&instance->Sequences) == 0 && platform::ReadCount(&instance->Calls) == 0;
}

// Defined in modules/module_load.cpp: loading and unloading by opcode.

// Gives the calling thread (threadNumber) a hold on the module of the key:
// its existing hold, else an idle loaded instance (any instance for
// SharedOpcode), else a new instance found by the module search. Status 0 or
// negative. With status 0 and bound not null, the hold is bound to a new
// operation (an operation's hold, from its request 1 to its end): the
// instance's Sequences count goes up, the hold is kept for the thread after
// the operation, and *bound is the instance. Takes the record's Lock for the
// whole call; an existing hold takes nothing else. Otherwise the group lock
// (SharedOpcode's group only, created on first use under GroupLockGuard),
// then ModuleTableLock and instance Locks briefly.
int32_t AcquireModuleHold(uint32_t threadNumber, int32_t opcode, uint32_t version, const void* source, void* resources,
                          ModuleInstance** bound = nullptr);
// Gives back one hold of the calling thread; creates no thread record. Takes
// the record's Lock, then what ReleaseHold takes.
void DropModuleHold(uint32_t threadNumber, int32_t opcode, uint32_t version);

// Defined in modules/operation_hold.cpp: an operation's hold.

// Binds the hold to a new operation (see AcquireModuleHold). Under the
// record's Lock.
ModuleInstance* BindOperation(ModuleHold* hold);
// The operation is over: drops its Sequences count and one hold of the owner
// thread (all of them with dropAll). callerThread is the calling thread's
// number. When it is the owner, the owner's record comes from the thread slot
// and only its Lock is taken; otherwise ThreadTableLock handed over to the
// owner record's Lock. Then what ReleaseHold takes.
void EndOperationHold(uint32_t callerThread, uint32_t ownerThread, ModuleInstance* instance, int32_t opcode,
                      uint32_t version, bool dropAll);

}  // namespace modules
