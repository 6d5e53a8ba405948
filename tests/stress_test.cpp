// Many threads through the whole library at once: operations through Velmora
// (direct and callback mode, nested, failing) and VelmoraCB on real mingw
// modules, loads and unloads, the one shared instance of SharedOpcode,
// threads that end while holding modules with new ones started in their
// place, nested start-up and shut-down from several threads, and full
// restarts between rounds. Every result is checked as it comes; in the end no
// hold, instance, mapped image or heap block of the library may be left.
//
// VLM_STRESS_MS sets the length of each case in milliseconds (default 1500),
// VLM_STRESS_THREADS the number of threads at once (default 12).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "modules/registry.h"
#include "modules/search.h"
#include "modules/import_redirect.h"
#include "testing/image_list.h"
#include "testing/library_audit.h"
#include "testing/library_threads.h"
#include "testing/module_table.h"
#include "testing/peld_modules.h"
#include "testing/scripted_module.h"
#include "zuzu20.h"

using namespace modules;  // the layer under test

namespace {

using Clock = std::chrono::steady_clock;

long NumberFromEnvironment(const char* name, long otherwise) {
  const char* text = getenv(name);
  const long value = text == nullptr ? 0 : strtol(text, nullptr, 10);
  return value > 0 ? value : otherwise;
}
std::chrono::milliseconds CaseLength() {
  return std::chrono::milliseconds(NumberFromEnvironment("VLM_STRESS_MS", 1500));
}
int Threads() { return static_cast<int>(NumberFromEnvironment("VLM_STRESS_THREADS", 12)); }

// Group 24 and group 5 run the scripted module (group 5's copy calls nested
// requests through its import of _VlmOp32@8); group 7 is only loaded.
constexpr int32_t kOrdinary24 = 24001, kOrdinary5 = 5001, kLoadOnly = 7000;
uint32_t KeyOf(int32_t opcode) { return ModuleKeyOf(opcode, VLM_PARM_VERSION); }

using Block = ScriptedBlock;

// The calling thread's holds on a key (0 without a record or a hold), read
// under the record's Lock as every other thread changes them.
uint32_t HoldsOf(uint32_t key) {
  const uint32_t number = ThreadNumber();
  ThreadRecord* record = number == 0 ? nullptr : FindThreadRecord(number);
  if (record == nullptr) return 0;
  platform::EnterLock(record->Lock);
  auto* hold = static_cast<ModuleHold*>(vlmmapFind(record->HoldTable, key, nullptr));
  const uint32_t holds = hold == nullptr ? 0 : hold->Holds;
  platform::LeaveLock(record->Lock);
  return holds;
}

// The instances of a key while other threads run.
uint32_t LockedInstancesOf(uint32_t key) {
  platform::EnterLock(gRegistry.ModuleTableLock);
  const uint32_t count = InstancesOf(key);
  platform::LeaveLock(gRegistry.ModuleTableLock);
  return count;
}

// What the application's functions saw on this thread.
thread_local int tCallbacks, tServiceA, tServiceB;
thread_local uint32_t tCallsWhileParked;
int CountingCallback(ParmBlock* parm, int code) {
  ++tCallbacks;
  auto* instance = static_cast<ModuleInstance*>(parm->BoundModule);
  if (KeyOf(parm->Opcode) / 256 != kSharedGroup) {
    platform::EnterLock(instance->Lock);
    tCallsWhileParked += instance->Calls;
    platform::LeaveLock(instance->Lock);
  }
  return 0;
}
void ServiceA(ParmBlock*) { ++tServiceA; }
void ServiceB(ParmBlock*) { ++tServiceB; }

// The first faults of a case, from any thread.
class Faults {
 public:
  void Add(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (++count_ <= 12) text_ += message + "\n";
  }
  uint32_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  uint32_t count_ = 0;
  std::string text_;
};

struct Tally {
  std::atomic<uint64_t> operations{0}, loads{0}, threads{0}, lifecycle{0};
};

// What the workers of a case do.
enum class Mix {
  kEverything,  // operations on 24001, 24010 and 5001, loads of those and of 7000
  kSharedOnly,  // SharedOpcode alone: never more than one instance of its module
  kLifecycle,   // as kEverything, plus VelmoraLibInit and nested start-up and shut-down
};
// Operations begun by a thread that then ended, waiting for another thread to
// go on with them (the owner-thread check lifted).
class HandedOperations {
 public:
  void Put(std::unique_ptr<Block> block) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
  }
  std::unique_ptr<Block> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (blocks_.empty()) return nullptr;
    std::unique_ptr<Block> block = std::move(blocks_.back());
    blocks_.pop_back();
    return block;
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Block>> blocks_;
};

struct Setting {
  Mix mix;
  bool libraryNesting;  // workers may pair VelmoraLibInitNest and VelmoraLibTermNest
  const void* source;
  Clock::time_point deadline;
  Faults* faults;
  Tally* tally;
  HandedOperations* handed;
};

// One thread's life: a random run of actions, each checked, then an end with
// or without a detach notification, usually still holding modules and now and
// then in the middle of an operation that another thread finishes. It keeps
// the holds it should have per key and compares them after every action.
class Worker {
 public:
  Worker(const Setting& setting, uint32_t seed) : s_(setting), random_(seed) {}

  void Run() {
    s_.tally->threads.fetch_add(1);
    if (Pick(8) != 0) platform::DeliverLibraryNotification(platform::LibraryHandle(), platform::kThreadAttach);
    const uint32_t life = 20 + Pick(300);
    // The first action starts the library when a round leaves that to the workers.
    if (Pick(2) == 0) {
      Load(PickOpcode(true));
    } else {
      Operation();
    }
    for (uint32_t i = 1; i < life && !failed_ && Clock::now() < s_.deadline; ++i) Act();
    for (; libraryNest_ > 0; --libraryNest_) VelmoraLibTermNest();
    if (!failed_ && Pick(4) == 0) HandOver();
    const uint32_t end = Pick(20);
    if (end < 15) {
      platform::DeliverLibraryNotification(platform::LibraryHandle(), platform::kThreadDetach);
    } else if (end < 19) {
      VelmoraLibThreadTerm();
    }  // else the thread ends unannounced: its record stays until shut-down
  }

  // Goes on with an operation begun by a thread that may have ended since:
  // its end gives back the owner's hold, never this thread's. False when no
  // operation waits.
  bool FinishHandedOperation() {
    std::unique_ptr<Block> block = s_.handed->Take();
    if (block == nullptr) return false;
    for (int32_t request : {2, 4})
      if (!ExpectResult("handed operation", *block, request, Velmora(&block->parm, request), 1)) return true;
    if (!ExpectRequests("handed operation", *block, {1, 2, 4})) return true;
    s_.tally->operations.fetch_add(1);
    ExpectEveryHold("finishing a handed operation");
    return true;
  }

 private:
  uint32_t Pick(uint32_t count) { return static_cast<uint32_t>(random_() % count); }

  int32_t PickOpcode(bool loading) {
    if (s_.mix == Mix::kSharedOnly) return kSharedOpcode;
    const int32_t ops[] = {kOrdinary24, kSharedOpcode, kOrdinary5, 24999, kLoadOnly};
    return ops[Pick(loading ? 5 : 3)];
  }

  void Act() {
    const uint32_t roll = Pick(100);
    if (roll < 50) return Operation();
    if (roll < 70) return Load(PickOpcode(true));
    if (roll < 88) return Unload();
    if (roll < 93) return ThreadNesting();
    if (roll < 95) return DropThreadHolds();
    if (roll < 97) {
      FinishHandedOperation();
      return;
    }
    if (s_.mix == Mix::kLifecycle) return LibraryCall();
    return Operation();
  }

  bool Fail(const std::string& what) {
    if (!failed_) s_.faults->Add("thread " + std::to_string(ThreadNumber()) + ": " + what);
    failed_ = true;
    return false;
  }
  static std::string Name(int32_t opcode) { return std::to_string(opcode); }

  bool ExpectHolds(uint32_t key, const char* after) {
    const uint32_t held = HoldsOf(key), expected = expected_[key];
    if (held == expected) return true;
    return Fail(std::string("after ") + after + ": " + std::to_string(held) + " holds on key " + std::to_string(key) +
                ", expected " + std::to_string(expected) +
                (held < expected ? " (a hold lost)" : " (a hold left over)"));
  }
  bool ExpectEveryHold(const char* after) {
    for (const auto& entry : expected_)
      if (!ExpectHolds(entry.first, after)) return false;
    return true;
  }

  bool ExpectResult(const char* what, Block& block, int32_t request, int32_t result, int32_t expected) {
    if (result == expected) return true;
    return Fail(std::string(what) + " on " + Name(block.parm.Opcode) + ": request " + std::to_string(request) +
                " returned " + std::to_string(result) + " with Status " + std::to_string(block.parm.Status) +
                ", expected " + std::to_string(expected));
  }
  bool ExpectRequests(const char* what, Block& block, const std::vector<uint32_t>& expected) {
    if (block.requests() == expected && block.parm.OpState == 0) return true;
    std::string seen;
    for (uint32_t request : block.requests()) seen += " " + std::to_string(request);
    return Fail(std::string(what) + " on " + Name(block.parm.Opcode) + ": the module saw requests" + seen +
                ", OpState " + std::to_string(block.parm.OpState));
  }

  // Right after request 1: an ordinary group's copy serves this thread alone;
  // with SharedOpcode alone in play, its module has exactly one instance.
  bool ExpectBound(Block& block) {
    ModuleInstance* instance = block.instance();
    if (instance == nullptr) return Fail("request 1 on " + Name(block.parm.Opcode) + " bound no instance");
    const uint32_t key = KeyOf(block.parm.Opcode);
    if (key / 256 != kSharedGroup) {
      platform::EnterLock(instance->Lock);
      const uint32_t users = instance->Users, calls = instance->Calls, sequences = instance->Sequences;
      platform::LeaveLock(instance->Lock);
      if (users != 1 || calls != 0 || sequences != 1)
        return Fail("the copy bound on " + Name(block.parm.Opcode) + " has Users " + std::to_string(users) +
                    ", Calls " + std::to_string(calls) + ", Sequences " + std::to_string(sequences) +
                    ", expected 1, 0, 1 while this thread alone holds it and has one operation on it");
    } else if (s_.mix == Mix::kSharedOnly) {
      const uint32_t count = LockedInstancesOf(key);
      if (count != 1)
        return Fail(std::to_string(count) + " instances of SharedOpcode's module while an operation is bound to one");
    }
    return true;
  }

  // The kinds of operation, with their weights.
  struct OperationKind {
    const char* name;
    bool (Worker::*run)(int32_t opcode);
    uint32_t weight;
  };
  void Operation() {
    static constexpr OperationKind kOperations[] = {
        {"direct operation", &Worker::Direct, 8},
        {"callback-mode operation", &Worker::CallbackMode, 8},
        {"VelmoraCB", &Worker::Driven, 8},
        {"nested operation", &Worker::Nested, 8},
        {"failing operation", &Worker::FailsWith42, 8},
        {"operation failing with -2104", &Worker::FailsDroppingHolds, 1},
    };
    const int32_t opcode = PickOpcode(false);
    uint32_t roll = Pick(41);
    const OperationKind* kind = kOperations;
    while (roll >= kind->weight) roll -= (kind++)->weight;
    if (!(this->*kind->run)(opcode)) return;
    s_.tally->operations.fetch_add(1);
    // An operation leaves the thread one hold when it had none; -2104 on a
    // request other than 4 takes every hold of the key.
    uint32_t& expected = expected_[KeyOf(opcode)];
    expected = kind->run == &Worker::FailsDroppingHolds ? 0 : std::max(expected, 1u);
    ExpectEveryHold(kind->name);
  }

  bool Direct(int32_t opcode) {
    Block block(opcode, s_.source, {{1, 0, kNone}, {VLM_RESULT_WAIT_A, 0, kNone}, {1, 0, kNone}, {1, 0, kNone}});
    const int32_t results[] = {1, VLM_RESULT_WAIT_A, 1, 1};
    for (int32_t request = 1; request <= 4; ++request) {
      if (!ExpectResult("direct operation", block, request, Velmora(&block.parm, request), results[request - 1]))
        return false;
      if (request == 1 && !ExpectBound(block)) return false;
    }
    return ExpectRequests("direct operation", block, {1, 2, 3, 4});
  }

  // The module waits on request 2; the dispatcher asks the callback and sends
  // request 3, during which the module calls the relay itself.
  bool CallbackMode(int32_t opcode) {
    Block block(opcode, s_.source,
                {{1, 0, kNone}, {VLM_RESULT_WAIT_A2, 0, kNone}, {1, 0, kCallCallback}, {1, 0, kNone}});
    if (!ExpectResult("callback-mode operation", block, 1, Velmora(&block.parm, 1), 1) || !ExpectBound(block))
      return false;
    block.parm.DispatchFlags = VLM_DISPATCH_CALLBACK_MODE;
    block.parm.Callback = &CountingCallback;
    tCallbacks = 0;
    tCallsWhileParked = 0;
    if (!ExpectResult("callback-mode operation", block, 2, Velmora(&block.parm, 2), 1) ||
        !ExpectResult("callback-mode operation", block, 4, Velmora(&block.parm, 4), 1))
      return false;
    if (tCallbacks != 2 || block.area().answers[2] != 0 || block.parm.Callback != &CountingCallback)
      return Fail("callback-mode operation on " + Name(opcode) + ": the callback ran " + std::to_string(tCallbacks) +
                  " times, expected 2");
    if (tCallsWhileParked != 0) return Fail("a call parked in the callback was counted in Calls");
    return ExpectRequests("callback-mode operation", block, {1, 2, 3, 4});
  }

  bool Driven(int32_t opcode) {
    Block block(
        opcode, s_.source,
        {{1, 0, kNone}, {VLM_RESULT_WAIT_A2, 0, kNone}, {VLM_RESULT_WAIT_B, 0, kNone}, {1, 0, kNone}, {1, 0, kNone}});
    tServiceA = tServiceB = 0;
    const int32_t returned = VelmoraCB(&block.parm, &ServiceA, &ServiceB);
    if (returned != 1 || tServiceA != 1 || tServiceB != 1)
      return Fail("VelmoraCB on " + Name(opcode) + " returned " + std::to_string(returned) + " with Status " +
                  std::to_string(block.parm.Status) + " after " + std::to_string(tServiceA) + " A and " +
                  std::to_string(tServiceB) + " B services, expected 1 after one of each");
    return ExpectRequests("VelmoraCB", block, {1, 2, 3, 3, 4});
  }

  // Each request of the outer operation runs the same request of an inner one
  // from inside the module: on this thread, on the same instance.
  bool Nested(int32_t opcode) {
    const uint32_t action = KeyOf(opcode) / 256 == 5 ? kImportedOp32 : kNested;
    Block inner(opcode, s_.source, {});
    Block outer(opcode, s_.source, {{1, 0, action}, {1, 0, action}, {1, 0, action}});
    ParmBlock* innerAddress = &inner.parm;
    memcpy(reinterpret_cast<uint8_t*>(&outer.parm) + kNestedOffset, &innerAddress, sizeof innerAddress);
    for (int32_t request : {1, 2, 4})
      if (!ExpectResult("nested operation", outer, request, Velmora(&outer.parm, request), 1)) return false;
    if (inner.instance() != outer.instance() || outer.area().answers[0] != 1 || outer.area().answers[2] != 1)
      return Fail("nested operation on " + Name(opcode) + ": the inner operation ran elsewhere or failed");
    return ExpectRequests("nested operation (inner)", inner, {1, 2, 4}) &&
           ExpectRequests("nested operation", outer, {1, 2, 4});
  }

  bool FailsWith42(int32_t opcode) { return Failing(opcode, -42); }
  bool FailsDroppingHolds(int32_t opcode) { return Failing(opcode, VLM_STATUS_DROP_HOLDS); }
  // Request 2 fails with `status`: the dispatcher ends the operation itself.
  bool Failing(int32_t opcode, int32_t status) {
    Block block(opcode, s_.source, {{1, 0, kNone}, {VLM_RESULT_ERROR, status, kNone}});
    if (!ExpectResult("failing operation", block, 1, Velmora(&block.parm, 1), 1) || !ExpectBound(block) ||
        !ExpectResult("failing operation", block, 2, Velmora(&block.parm, 2), VLM_RESULT_ERROR))
      return false;
    if (block.parm.Status != status) return Fail("failing operation: Status " + std::to_string(block.parm.Status));
    return ExpectRequests("failing operation", block, {1, 2});
  }

  // Begins an operation that the thread leaves to others as it ends.
  void HandOver() {
    auto block = std::make_unique<Block>(PickOpcode(false), s_.source, std::initializer_list<Step>{});
    if (!ExpectResult("handed operation", *block, 1, Velmora(&block->parm, 1), 1) || !ExpectBound(*block)) return;
    block->parm.DispatchFlags = VLM_DISPATCH_THREAD_RELAX;
    block->parm.ThreadRelax1326 = 2;
    s_.handed->Put(std::move(block));
  }

  void Load(int32_t opcode) {
    const int32_t status = VelmoraLoad(opcode, VLM_PARM_VERSION, s_.source);
    if (status != VLM_STATUS_OK) {
      Fail("VelmoraLoad(" + Name(opcode) + ") returned " + std::to_string(status));
      return;
    }
    s_.tally->loads.fetch_add(1);
    ++expected_[KeyOf(opcode)];
    ExpectHolds(KeyOf(opcode), "VelmoraLoad");
  }

  // Mostly a key this thread holds; now and then one it may not.
  void Unload() {
    int32_t opcode = PickOpcode(true);
    std::vector<uint32_t> held;
    for (const auto& entry : expected_)
      if (entry.second > 0) held.push_back(entry.first);
    if (!held.empty() && Pick(4) != 0) opcode = static_cast<int32_t>(held[Pick(held.size())] / 256 * 1000);
    VelmoraUnload(opcode, VLM_PARM_VERSION);
    s_.tally->loads.fetch_add(1);
    uint32_t& expected = expected_[KeyOf(opcode)];
    if (expected > 0) --expected;
    ExpectHolds(KeyOf(opcode), "VelmoraUnload");
  }

  // VelmoraLibThreadInitNest, or the matching TermNest: the last one releases
  // the thread's record and every hold in it.
  void ThreadNesting() {
    if (threadNest_ < 3 && (threadNest_ == 0 || Pick(2) == 0)) {
      VelmoraLibThreadInitNest();
      ++threadNest_;
      return;
    }
    VelmoraLibThreadTermNest();
    if (--threadNest_ == 0) expected_.clear();
    ExpectEveryHold("VelmoraLibThreadTermNest");
  }

  void DropThreadHolds() {
    VelmoraLibThreadTerm();
    expected_.clear();
    threadNest_ = 0;
    VelmoraLibThreadInit();
    if (FindThreadRecord(ThreadNumber()) == nullptr) Fail("VelmoraLibThreadInit made no thread record");
  }

  // Start-up while up answers 1 and changes nothing; a nested start-up and
  // shut-down pair leaves the library up for the others (the main thread
  // holds one more level).
  void LibraryCall() {
    s_.tally->lifecycle.fetch_add(1);
    if (!s_.libraryNesting || Pick(3) == 0) {
      if (VelmoraLibInit(nullptr) != 1) Fail("VelmoraLibInit while up did not answer 1");
      return;
    }
    if (libraryNest_ > 0 && Pick(2) == 0) {
      VelmoraLibTermNest();
      --libraryNest_;
      if (!LibInitialised()) Fail("a nested shut-down above the main thread's level shut the library down");
      return;
    }
    if (VelmoraLibInitNest(nullptr) != 1) Fail("VelmoraLibInitNest did not answer 1");
    ++libraryNest_;
  }

  const Setting& s_;
  std::minstd_rand random_;
  std::map<uint32_t, uint32_t> expected_;  // key -> holds this thread should have
  int threadNest_ = 0, libraryNest_ = 0;
  bool failed_ = false;
};

// Threads() slots until the deadline; each runs worker threads one after the
// other, a new one as soon as the last has ended.
void RunWorkers(const Setting& setting, uint32_t seed) {
  std::vector<std::thread> slots;
  for (int i = 0, count = Threads(); i < count; ++i)
    slots.emplace_back([&setting, seed, i] {
      std::minstd_rand seeds(seed * 7919u + static_cast<uint32_t>(i) + 1u);
      while (Clock::now() < setting.deadline) {
        const uint32_t workerSeed = static_cast<uint32_t>(seeds());
        std::thread worker([&setting, workerSeed] { Worker(setting, workerSeed).Run(); });
        worker.join();
      }
    });
  for (std::thread& slot : slots) slot.join();
  // Operations no thread went on with are finished here.
  Worker last(setting, seed);
  while (last.FinishHandedOperation()) {
  }
}

class Stress : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryDown();
    mappedBefore_ = peMappedBlocks();
    importsBefore_[0] = ImportInstances(1);
    importsBefore_[1] = ImportInstances(2);
    blocks_.emplace();
    for (const Bytes& image : images_) ASSERT_FALSE(image.empty());
    const char* names[] = {"vlxn2420", "vlxn0520", "vlxn0720"};
    for (int i = 0; i < 3; ++i) entries_[i] = ImageEntry(names[i], images_[i]);
    list_ = MakeImageList(entries_, 3);
  }
  void TearDown() override {
    LibraryDown();
    ExpectNothingLeft("after the last shut-down");
    blocks_.reset();
  }

  Setting Start(Mix mix, bool libraryNesting, std::chrono::milliseconds length) {
    return Setting{mix, libraryNesting, &list_, Clock::now() + length, &faults_, &tally_, &handed_};
  }

  // With every worker gone and the library still up.
  void ExpectConsistent(const std::string& when) {
    EXPECT_EQ(faults_.count(), 0u) << when << ":\n" << faults_.text();
    const std::string audit = AuditRegistry();
    EXPECT_TRUE(audit.empty()) << when << ":\n" << audit;
  }

  void ExpectNothingLeft(const std::string& when) {
    EXPECT_EQ(RegistryInstanceCount(), 0u) << when;
    EXPECT_EQ(peMappedBlocks(), mappedBefore_) << "module images still mapped " << when << ": instances leaked";
    EXPECT_EQ(blocks_->live(), 0) << "heap blocks of the library not given back " << when;
    EXPECT_EQ(ImportInstances(1), importsBefore_[0]) << "modules' imports of ZUZU20.dll not released " << when;
    EXPECT_EQ(ImportInstances(2), importsBefore_[1]) << "modules' imports of KERNEL32.DLL not released " << when;
  }

  void Report(const char* name, uint32_t rounds = 1) {
    printf(
        "%s: %llu operations, %llu loads and unloads, %llu lifecycle calls, %llu threads, %u rounds, "
        "%u instances at the end\n",
        name, static_cast<unsigned long long>(tally_.operations.load()),
        static_cast<unsigned long long>(tally_.loads.load()), static_cast<unsigned long long>(tally_.lifecycle.load()),
        static_cast<unsigned long long>(tally_.threads.load()), rounds, RegistryInstanceCount());
    EXPECT_GT(tally_.operations.load(), 0u);
  }

  Bytes images_[3] = {ReadModule("dispatch_script"), ReadModule("dispatch_import"), ReadModule("peld_plain")};
  ModuleImageEntry entries_[3];
  ModuleImageList list_;
  uint32_t mappedBefore_ = 0, importsBefore_[2] = {};
  std::optional<LiveBlockCount> blocks_;
  Faults faults_;
  Tally tally_;
  HandedOperations handed_;
};

}  // namespace

TEST_F(Stress, OperationsLoadsAndThreadsEndingWhileHolding) {
  ASSERT_EQ(VelmoraLibInit(nullptr), 1u);
  RunWorkers(Start(Mix::kEverything, false, CaseLength()), 1);
  ExpectConsistent("after every thread ended");
  Report("operations, loads and thread ends");
}

TEST_F(Stress, SharedOpcodeKeepsOneInstanceForAllThreads) {
  ASSERT_EQ(VelmoraLibInit(nullptr), 1u);
  RunWorkers(Start(Mix::kSharedOnly, false, CaseLength()), 2);
  ExpectConsistent("after every thread ended");
  EXPECT_LE(LockedInstancesOf(KeyOf(kSharedOpcode)), 1u);
  Report("SharedOpcode");
}

// Rounds of workers, each round started and ended a different way: a nested
// start-up and shut-down by the main thread, a plain pair, or a start-up on
// demand by the workers' first calls and process detach.
TEST_F(Stress, NestedStartUpAndShutDownAcrossRounds) {
  const auto end = Clock::now() + CaseLength();
  const auto roundLength = std::max(CaseLength() / 6, std::chrono::milliseconds(20));
  uint32_t round = 0;
  for (; round < 3 || Clock::now() < end; ++round) {
    const uint32_t way = round % 3;
    if (way == 0) {
      ASSERT_EQ(VelmoraLibInitNest(nullptr), 1u);
    } else if (way == 1) {
      ASSERT_EQ(VelmoraLibInit(nullptr), 1u);
      ASSERT_EQ(VelmoraLibInitNest(nullptr), 1u);
    }
    RunWorkers(Start(Mix::kLifecycle, way != 2, roundLength), 3 + round);
    const std::string when = "round " + std::to_string(round);
    ASSERT_TRUE(LibInitialised()) << when;
    ExpectConsistent(when);
    if (way == 0) {
      VelmoraLibTermNest();
    } else if (way == 1) {
      VelmoraLibTerm();
    } else {
      LibraryDown();
    }
    ASSERT_FALSE(LibInitialised()) << when;
    ExpectNothingLeft("after the shut-down of " + when);
    if (HasFailure()) break;
  }
  Report("nested start-up and shut-down", round);
}

// One owner thread hands operations over while it runs operations of its own
// on the same modules; other threads end the handed ones at the same time.
// Two keys take turns, so the ends of other threads fill the owner's
// last-hold cache with the other key while the owner reads it. With drop-all
// ends (Status -2104) on both sides, a hold released twice or an instance
// destroyed in use shows as a crash, a hang or a fault in the audit; without
// them the owner is left with exactly one hold per key.
struct HandOverCase {
  const char* name;
  bool dropAll;
};
constexpr HandOverCase kHandOverCases[] = {
    {"plain ends: one hold left per key", false},
    {"with drop-all ends on both sides", true},
};

TEST_F(Stress, OwnerOperationsRaceEndsOfOperationsItHandedOver) {
  for (const HandOverCase& c : kHandOverCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(VelmoraLibInit(nullptr), 1u);
    const Setting setting = Start(Mix::kEverything, false, CaseLength() / 2);
    std::atomic<bool> ownerDone{false};
    std::atomic<int> endersLeft{3};
    const int32_t opcodes[] = {kOrdinary24, kOrdinary5};
    // A drop-all end now and then: request 2 fails with -2104.
    auto steps = [&](uint32_t round) {
      return c.dropAll && round % 7 == 3
                 ? std::vector<Step>{{1, 0, kNone}, {VLM_RESULT_ERROR, VLM_STATUS_DROP_HOLDS, kNone}}
                 : std::vector<Step>{};
    };
    std::thread owner([&] {
      uint32_t round = 0;
      for (; Clock::now() < setting.deadline && faults_.count() == 0; ++round) {
        const int32_t opcode = opcodes[round % 2];
        auto handed = std::make_unique<Block>(opcode, &list_, steps(round));
        if (Velmora(&handed->parm, 1) != 1) faults_.Add("owner: request 1 of the handed operation failed");
        handed->parm.DispatchFlags = VLM_DISPATCH_THREAD_RELAX;
        handed->parm.ThreadRelax1326 = 2;
        handed_.Put(std::move(handed));
        // The enders keep up: a long run must not pile up blocks.
        while (handed_.size() > 64) std::this_thread::yield();
        Block own(opcode, &list_, steps(round + 1));
        const bool drops = !steps(round + 1).empty();
        for (int32_t request : {1, 2, 4}) {
          const int32_t result = Velmora(&own.parm, request);
          if (drops && request == 2) {
            if (result != VLM_RESULT_ERROR) faults_.Add("owner: the drop-all end returned " + std::to_string(result));
            break;
          }
          if (result != 1)
            faults_.Add("owner: request " + std::to_string(request) + " returned " + std::to_string(result) +
                        " with Status " + std::to_string(own.parm.Status));
        }
      }
      ownerDone = true;
      tally_.operations.fetch_add(2 * round);
      // Every handed operation has ended before the owner counts its holds.
      while (endersLeft.load() != 0) std::this_thread::yield();
      if (!c.dropAll) {
        EXPECT_EQ(HoldsOf(KeyOf(kOrdinary24)), 1u)
            << "holds of the owner on " << kOrdinary24 << " (more: a release lost)";
        EXPECT_EQ(HoldsOf(KeyOf(kOrdinary5)), 1u)
            << "holds of the owner on " << kOrdinary5 << " (more: a release lost)";
      }
    });
    std::vector<std::thread> enders;
    for (int i = 0; i < 3; ++i)
      enders.emplace_back([&] {
        for (;;) {
          std::unique_ptr<Block> block = handed_.Take();
          if (block == nullptr) {
            if (ownerDone) break;
            std::this_thread::yield();
            continue;
          }
          const bool drops = block->area().results[1] == VLM_RESULT_ERROR;
          const int32_t second = Velmora(&block->parm, 2);
          if (second != (drops ? VLM_RESULT_ERROR : 1))
            faults_.Add("ender: request 2 returned " + std::to_string(second));
          if (!drops && Velmora(&block->parm, 4) != 1) faults_.Add("ender: request 4 failed");
        }
        endersLeft.fetch_sub(1);
      });
    for (std::thread& ender : enders) ender.join();
    owner.join();
    ExpectConsistent(c.name);
    LibraryDown();
    ExpectNothingLeft(std::string("after ") + c.name);
    if (HasFailure()) break;
  }
  Report("owner's operations against ends of the operations it handed over");
}

TEST(StressSupport, LiveBlockCountFollowsEveryWayABlockComesAndGoes) {
  LiveBlockCount count;
  void* a = vlmosMalloc(8);
  void* b = vlmosCalloc(2, 8);
  void* c = vlmosRealloc(nullptr, 8);
  EXPECT_EQ(count.live(), 3);
  a = vlmosRealloc(a, 100000);  // moves
  EXPECT_EQ(count.live(), 3);
  EXPECT_EQ(vlmosRealloc(b, 0), nullptr);
  vlmosFree(nullptr);
  EXPECT_EQ(vlmosCalloc(0x10000, 0x10000), nullptr);
  EXPECT_EQ(count.live(), 2);
  vlmosFree(a);
  vlmosFree(c);
  EXPECT_EQ(count.live(), 0);
}
