// The module registry, loading and unloading, with the real test modules
// served from an in-memory image list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lifecycle/thread_numbers.h"
#include "modules/import_redirect.h"
#include "modules/registry.h"
#include "modules/search.h"
#include "modules/services.h"
#include "platform/lock_guard.h"
#include "testing/image_list.h"
#include "support/vlmos.h"
#include "testing/library_threads.h"
#include "testing/module_table.h"
#include "testing/peld_modules.h"
#include "zuzu20.h"

using namespace modules;    // the layer under test
using namespace lifecycle;  // the layer under test

namespace {

ModuleHold* MyHold(uint32_t key) {
  ThreadRecord* record = FindThreadRecord(ThreadNumber());
  if (record == nullptr) return nullptr;
  platform::LockGuard lock(record->Lock);
  return static_cast<ModuleHold*>(vlmmapFind(record->HoldTable, key, nullptr));
}

// An instance's counters as the tests read and stage them, under the locks
// that guard them.
uint32_t UsersOf(const ModuleInstance* instance) {
  platform::LockGuard lock(instance->Lock);
  return instance->Users;
}
void SetCalls(ModuleInstance* instance, uint32_t calls) {
  platform::LockGuard lock(instance->CallLock);
  instance->Calls = calls;
}

// Starts each test from a library that is down and then freshly initialised, and counts mapped
// blocks against the baseline taken in between. The images are a member, so they exist before
// SetUp and outlast the shut-down in TearDown.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryDown();
    baseline = peMappedBlocks();
    ASSERT_EQ(VelmoraLibInit(nullptr), 1u);
    ASSERT_FALSE(images.image.empty());
  }
  void TearDown() override {
    LibraryDown();
    EXPECT_EQ(peMappedBlocks(), baseline) << "every instance is unloaded at shut-down";
  }
  // Every group the tests use, served from memory.
  ImageList images{ReadModule("peld_plain"), {"vlxn2420", "vlxn0520", "vlxn0720", "vlxn1520", "vlxn2320"}};
  const void* source() const { return &images.list; }
  uint32_t baseline = 0;
};

const uint32_t kKey24 = ModuleKeyOf(24000, 20);

// Two loads with one key give one hold counted to 2 and one mapped block. The block goes only with
// the second unload.
TEST_F(Registry, HoldsPerThreadShareOneKeyAndCountDown) {
  ASSERT_EQ(VelmoraLoad(24000, 20, source()), 0);
  ASSERT_EQ(VelmoraLoad(24999, 20, source()), 0);  // same ModuleKey: same hold
  EXPECT_EQ(peMappedBlocks(), baseline + 1);
  ASSERT_NE(MyHold(kKey24), nullptr);
  EXPECT_EQ(MyHold(kKey24)->Holds, 2u);
  VelmoraUnload(24000, 20);
  EXPECT_EQ(peMappedBlocks(), baseline + 1);
  VelmoraUnload(24999, 20);
  EXPECT_EQ(peMappedBlocks(), baseline);
  EXPECT_EQ(InstancesOf(kKey24), 0u);
  VelmoraUnload(24000, 20);  // nothing held: nothing happens
  EXPECT_EQ(MyHold(kKey24), nullptr);
}

TEST_F(Registry, StatusesOfLoads) {
  Bytes noEntry = images.image;  // export ordinal base moved: no ordinal 6
  PeLayout layout(noEntry);
  const uint32_t exports = layout.FileOffset(GetDword(noEntry, layout.Directory(0)));
  ASSERT_NE(exports, 0u);
  // Offset 16 of an export directory is its ordinal base. With 100 there the first export has
  // ordinal 100, so a lookup of ordinal 6 finds nothing although the image itself is still valid.
  PutDword(noEntry, exports + 16, 100);
  const ModuleImageEntry entry = ImageEntry("vlxn0520", noEntry);
  const ModuleImageList list = MakeImageList(&entry, 1);
  // Kept in a named string because the case table stores only its c_str pointer.
  const std::string missingDirectory = std::string(VLM_BIN_DIR) + "/no-such-directory";
  struct Case {
    int32_t opcode;
    const void* source;
    int32_t status;
  } cases[] = {
      {10, source(), VLM_STATUS_OPCODE_10},
      {5000, &list, VLM_STATUS_NO_ENTRY},
      {7000, missingDirectory.c_str(), VLM_STATUS_MODULE_NOT_FOUND},
      {7000, source(), VLM_STATUS_OK},
  };
  // Each case runs on a thread of its own, and the successful one comes last: its instance stays
  // mapped after the thread ends and would raise the block count expected by any case after it.
  for (const Case& c : cases) {
    RunNotifiedThread([&] {
      EXPECT_EQ(VelmoraLoad(c.opcode, 20, c.source), c.status) << c.opcode;
      EXPECT_EQ(peMappedBlocks(), baseline + (c.status == 0 ? 1 : 0)) << c.opcode;
    });
  }
  // Opcode 10 on a thread without attach creates no record.
  std::thread([&] {
    EXPECT_EQ(VelmoraLoad(10, 20, source()), VLM_STATUS_OPCODE_10);
    EXPECT_EQ(FindThreadRecord(ThreadNumber()), nullptr);
    VelmoraUnload(5000, 20);
    EXPECT_EQ(FindThreadRecord(ThreadNumber()), nullptr);
  }).join();
}

TEST_F(Registry, FailedLoadKeepsEarlierHolds) {
  ASSERT_EQ(VelmoraLoad(24000, 20, source()), 0);
  EXPECT_EQ(VelmoraLoad(7000, 20, "no-such-directory"), VLM_STATUS_MODULE_NOT_FOUND);
  ASSERT_NE(MyHold(kKey24), nullptr);
  EXPECT_EQ(MyHold(kKey24)->Holds, 1u);
  EXPECT_EQ(MyHold(ModuleKeyOf(7000, 20)), nullptr);
}

// Refuses the allocation numbered `failAt` (0 = none) from the time it is set.
struct FailNth {
  static bool Before(void* context, uint32_t) {
    return ++static_cast<FailNth*>(context)->seen != static_cast<FailNth*>(context)->failAt;
  }
  uint32_t failAt = 0, seen = 0;
};

TEST_F(Registry, LoadWithoutMemoryLeavesNothingBehind) {
  ASSERT_EQ(VelmoraLoad(24000, 20, source()), 0);
  ASSERT_EQ(VelmoraLoad(7000, 20, source()), 0);
  VelmoraLibThreadTerm();  // an idle instance of group 7 to take over
  ASSERT_EQ(VelmoraLoad(24000, 20, source()), 0);
  // A new instance (group 5), a taken-over one (group 7), the shared one.
  for (int32_t opcode : {5000, 7000, 24010}) {
    const uint32_t key = ModuleKeyOf(opcode, 20);
    const uint32_t instancesBefore = InstancesOf(key);
    const uint32_t mapped = peMappedBlocks();
    for (uint32_t failAt = 1;; ++failAt) {
      FailNth fail;
      fail.failAt = failAt;
      const VlmosObserver observer{&FailNth::Before, &fail};
      int32_t status = 0;
      RunNotifiedThread([&] {
        vlmosSetObserver(&observer);
        status = VelmoraLoad(opcode, 20, source());
        vlmosSetObserver(nullptr);
        if (status != 0) {
          EXPECT_EQ(MyHold(key), nullptr) << opcode << " " << failAt;
        }
      });
      if (status == 0) {
        // The thread ended: its instance stays, idle or taken over.
        EXPECT_GE(InstancesOf(key), instancesBefore) << opcode;
        break;
      }
      // The loader reports its own failures as no image (or no entry).
      EXPECT_TRUE(status == VLM_STATUS_NO_MEMORY || status == VLM_STATUS_MODULE_NOT_FOUND ||
                  status == VLM_STATUS_NO_ENTRY)
          << status;
      EXPECT_EQ(peMappedBlocks(), mapped) << opcode << " " << failAt;
      EXPECT_EQ(InstancesOf(key), instancesBefore) << opcode << " " << failAt;
      ASSERT_LT(failAt, 200u);
    }
  }
  ASSERT_NE(MyHold(kKey24), nullptr);
  EXPECT_EQ(MyHold(kKey24)->Holds, 1u) << "the thread's earlier hold survives";
  // Instances left idle by failed take-overs keep their Users at 0.
  ForEachModuleInstanceOf(ModuleKeyOf(7000, 20),
                          [](const ModuleInstance& instance) { EXPECT_EQ(UsersOf(&instance), 0u); });
}

TEST_F(Registry, BusyInstancePerThreadAndIdleInstanceTakenOver) {
  ASSERT_EQ(VelmoraLoad(5000, 20, source()), 0);
  // Another thread while this one holds the instance: a copy of its own.
  RunNotifiedThread([&] { EXPECT_EQ(VelmoraLoad(5000, 20, source()), 0); });
  // That thread ended: its instance stays, idle.
  EXPECT_EQ(InstancesOf(ModuleKeyOf(5000, 20)), 2u);
  EXPECT_EQ(peMappedBlocks(), baseline + 2);
  RunNotifiedThread([&] {
    EXPECT_EQ(VelmoraLoad(5000, 20, source()), 0);
    EXPECT_EQ(peMappedBlocks(), baseline + 2) << "the idle instance is taken over";
    VelmoraUnload(5000, 20);  // last hold of an idle instance: unloaded
    EXPECT_EQ(peMappedBlocks(), baseline + 1);
  });
  // Releasing the last hold on an instance another thread holds keeps it.
  ModuleInstance* mine = MyHold(ModuleKeyOf(5000, 20))->Instance;
  RunNotifiedThread([&] {
    ThreadRecord* record = GetThreadRecord(ThreadNumber());
    ModuleHold* hold = static_cast<ModuleHold*>(vlmosCalloc(1, sizeof(ModuleHold)));
    hold->Instance = mine;
    hold->Holds = 1;
    {
      platform::LockGuard instanceLock(mine->Lock);
      ++mine->Users;
    }
    {
      platform::LockGuard recordLock(record->Lock);
      ASSERT_TRUE(vlmmapInsert(record->HoldTable, ModuleKeyOf(5000, 20), hold));
    }
    VelmoraUnload(5000, 20);
  });
  EXPECT_EQ(UsersOf(mine), 1u);
  EXPECT_EQ(peMappedBlocks(), baseline + 1);
}

TEST_F(Registry, CallsOrSequencesKeepAnIdleInstanceFromOthers) {
  ASSERT_EQ(VelmoraLoad(7000, 20, source()), 0);
  ModuleInstance* first = MyHold(ModuleKeyOf(7000, 20))->Instance;
  VelmoraLibThreadTerm();  // the record goes; the instance stays loaded
  EXPECT_EQ(UsersOf(first), 0u);
  EXPECT_EQ(InstancesOf(ModuleKeyOf(7000, 20)), 1u);
  struct Case {
    uint32_t calls, sequences;
    bool takenOver;
  } cases[] = {{1, 0, false}, {0, 1, false}, {0, 0, true}};
  for (const Case& c : cases) {
    SetCalls(first, c.calls);
    first->Sequences = c.sequences;
    RunNotifiedThread([&] {
      EXPECT_EQ(VelmoraLoad(7000, 20, source()), 0);
      EXPECT_EQ(MyHold(ModuleKeyOf(7000, 20))->Instance == first, c.takenOver) << c.calls << c.sequences;
      VelmoraLibThreadTerm();
    });
  }
  SetCalls(first, 0);
  first->Sequences = 0;
}

TEST_F(Registry, SharedOpcodeSharedWhileBusy) {
  ASSERT_EQ(VelmoraLoad(24010, 20, source()), 0);
  ModuleInstance* shared = MyHold(kKey24)->Instance;
  EXPECT_EQ(shared->CallLock, nullptr);
  EXPECT_NE(GroupLockOf(24), nullptr);
  SetCalls(shared, 1);
  RunNotifiedThread([&] {
    EXPECT_EQ(VelmoraLoad(24010, 20, source()), 0);
    EXPECT_EQ(MyHold(kKey24)->Instance, shared);
    EXPECT_EQ(UsersOf(shared), 2u);
  });
  SetCalls(shared, 0);
  EXPECT_EQ(InstancesOf(kKey24), 1u);
  EXPECT_EQ(UsersOf(shared), 1u);
  // Other groups, and groups past the lock slots, have no group lock.
  for (uint32_t group : {0u, 5u, 99u, 100u, 255u}) EXPECT_EQ(GroupLockOf(group), nullptr) << group;
}

TEST_F(Registry, GroupsPastTheLockSlotsLoadAndUnload) {
  // 150000 and -1000: groups 150 and 255.
  for (int32_t opcode : {150000, -1000, 255999}) {
    const uint32_t group = ModuleGroupOf(opcode);
    char name[16];
    snprintf(name, sizeof name, "vlxn%.2u20", group);
    const ModuleImageEntry entry = ImageEntry(name, images.image);
    const ModuleImageList list = MakeImageList(&entry, 1);
    EXPECT_EQ(VelmoraLoad(opcode, 20, &list), 0) << opcode;
    EXPECT_EQ(InstancesOf(ModuleKeyOf(opcode, 20)), 1u) << opcode;
    VelmoraUnload(opcode, 20);
    EXPECT_EQ(InstancesOf(ModuleKeyOf(opcode, 20)), 0u) << opcode;
  }
}

TEST_F(Registry, ShutDownUnloadsWhateverTheCounts) {
  ASSERT_EQ(VelmoraLoad(24010, 20, source()), 0);
  ASSERT_EQ(VelmoraLoad(5000, 20, source()), 0);
  SetCalls(MyHold(ModuleKeyOf(5000, 20))->Instance, 3);
  MyHold(ModuleKeyOf(5000, 20))->Instance->Sequences = 2;
  RunNotifiedThread([&] { EXPECT_EQ(VelmoraLoad(5000, 20, source()), 0); });
  EXPECT_EQ(peMappedBlocks(), baseline + 3);
  VelmoraLibTerm();
  EXPECT_FALSE(LibInitialised());
  EXPECT_EQ(peMappedBlocks(), baseline);
  VelmoraUnload(5000, 20);  // down: nothing happens
}

TEST_F(Registry, ServicesTable) {
  const VlmServicesTable* services = Services();
  EXPECT_EQ(services->Size, 36u);
  EXPECT_EQ(reinterpret_cast<void*>(services->Malloc), reinterpret_cast<void*>(&vlmosMalloc));
  auto load = reinterpret_cast<int32_t(VLMAPI*)(int32_t, uint32_t, const void*, void*)>(services->LoadFromRes);
  auto unload = reinterpret_cast<void(VLMAPI*)(int32_t, uint32_t)>(services->Unload);
  EXPECT_EQ(load(5000, 20, source(), nullptr), 0);
  EXPECT_NE(MyHold(ModuleKeyOf(5000, 20)), nullptr);
  unload(5000, 20);
  EXPECT_EQ(MyHold(ModuleKeyOf(5000, 20)), nullptr);
  // The fifth slot is VlmOp32: a record of the wrong version is refused.
  ParmBlock parm{};
  auto op32 = reinterpret_cast<int32_t(VLMAPI*)(ParmBlock*, int32_t)>(services->Op32);
  EXPECT_EQ(op32(&parm, 1), VLM_RESULT_ERROR);
  EXPECT_EQ(parm.Status, VLM_STATUS_BAD_VERSION);
  EXPECT_EQ(op32(nullptr, 1), VLM_RESULT_NO_PARM);
}

TEST_F(Registry, ModulesImportLoadAndUnload) {
  void* library = ImportLoadLibrary("ZUZU20.dll");
  using LoadFromRes = int32_t(VLMAPI*)(int32_t, uint32_t, const void*, void*);
  using Unload = void(VLMAPI*)(int32_t, uint32_t);
  for (const char* name : {"VelmoraLoadFromRes@16", "_VelmoraLoadFromRes@16"}) {
    auto load = reinterpret_cast<LoadFromRes>(ImportGetProcAddress(library, name));
    ASSERT_NE(load, nullptr) << name;
    EXPECT_EQ(load(10, 20, nullptr, nullptr), VLM_STATUS_OPCODE_10);
    EXPECT_EQ(load(5000, 20, source(), nullptr), 0);
  }
  EXPECT_EQ(MyHold(ModuleKeyOf(5000, 20))->Holds, 2u);
  for (const char* name : {"VelmoraUnload@8", "_VelmoraUnload@8"}) {
    auto unload = reinterpret_cast<Unload>(ImportGetProcAddress(library, name));
    ASSERT_NE(unload, nullptr) << name;
    unload(5000, 20);
  }
  EXPECT_EQ(MyHold(ModuleKeyOf(5000, 20)), nullptr);
  ImportFreeLibrary("ZUZU20.dll");
}

}  // namespace
