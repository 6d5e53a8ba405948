// The dispatch entry (Velmora, VlmOp32), request sequencing in direct and
// callback mode, and VelmoraCB, driven against the scripted test module
// (tests/modules/testmod.c, WITH_SCRIPT) served from an in-memory image list.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "modules/registry.h"
#include "modules/search.h"
#include "modules/services.h"
#include "platform/lock_guard.h"
#include "modules/import_redirect.h"
#include "testing/image_list.h"
#include "testing/library_threads.h"
#include "testing/peld_modules.h"
#include "testing/scripted_module.h"
#include "zuzu20.h"

using namespace modules;  // the layer under test

namespace {

const int32_t kOpcode = 24001;
// The key is the opcode's thousands times 256 plus the record version: 24001 with version 20 gives
// 24 * 256 + 20 = 6164. A test that changes kOpcode to another thousand has to change this too.
const uint32_t kKey = 24 * 256 + 20;
const uint32_t kDispatcherBits = 0xF00;

// A zeroed record for kOpcode with its script.
struct Block : ScriptedBlock {
  explicit Block(const void* source, const std::vector<Step>& steps = {}) : ScriptedBlock(kOpcode, source, steps) {}
};

// The calling thread's hold on the module of kOpcode, or null when the thread has no record or no
// hold. The lock covers only the lookup, so the tests ask again after each call that may drop the
// hold instead of keeping the pointer.
ModuleHold* MyHold() {
  ThreadRecord* record = FindThreadRecord(ThreadNumber());
  if (record == nullptr) return nullptr;
  platform::LockGuard lock(record->Lock);
  return static_cast<ModuleHold*>(vlmmapFind(record->HoldTable, kKey, nullptr));
}

// What the application callbacks below saw.
struct Seen {
  // Codes in the order the callbacks ran; Replacement notes its code negated, so 3 then -8 means
  // that the first callback got 3 and its replacement got 8.
  std::vector<int> codes;
  std::vector<uint32_t> flags;
  std::vector<uint32_t> calls;  // the instance's Calls while the callback ran
  // What Answer returns: 0 lets the operation go on, 1 stops it.
  int answer = 0;
  int reentryResult = 0, reentryStatus = 0;
  uint32_t reentryFlags = 0;
  std::string services;
};
// Global because the callbacks are plain function pointers that receive only the record and a
// code. It carries over from one table case to the next unless the test assigns a fresh Seen
// first.
Seen gSeen;

// Follows BoundModule without a check, so it may run only on a record that a begin request has
// bound to an instance.
void Note(ParmBlock* parm, int code) {
  gSeen.codes.push_back(code);
  gSeen.flags.push_back(parm->DispatchFlags);
  gSeen.calls.push_back(static_cast<ModuleInstance*>(parm->BoundModule)->Calls);
}
int Answer(ParmBlock* parm, int code) {
  Note(parm, code);
  return gSeen.answer;
}
int Replacement(ParmBlock* parm, int code) {
  Note(parm, -code);
  return 0;
}
// Swaps the callback while it is itself running. The dispatcher has to pick up the new pointer for
// the next waiting code and must not put the old one back at the end.
int ReplaceSelf(ParmBlock* parm, int code) {
  Note(parm, code);
  parm->Callback = &Replacement;
  return 0;
}
// The nested call's status and flags are copied at once, because the outer request goes on to
// change the flags before the test can look at the record. Returning 0 asks to go on, so a stop
// afterwards comes from the refused re-entry and not from the answer.
int Reenter(ParmBlock* parm, int code) {
  Note(parm, code);
  gSeen.reentryResult = Velmora(parm, VLM_REQUEST_EXECUTE);
  gSeen.reentryStatus = parm->Status;
  gSeen.reentryFlags = parm->DispatchFlags;
  return 0;
}
void ServiceA(ParmBlock*) { gSeen.services += "A"; }
void ServiceB(ParmBlock*) { gSeen.services += "B"; }

// Every test starts from a library brought down and up again, and ends by checking that as many
// image blocks are mapped as before. Records get the address of the fixture's own image list as
// their source, so that list has to live as long as any operation on them.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryDown();
    // Taken while the library is down, so the comparisons with it inside the tests also show that
    // initialising maps no image.
    baseline = peMappedBlocks();
    gSeen = Seen();
    ASSERT_EQ(VelmoraLibInit(nullptr), 1u);
    ASSERT_FALSE(images.image.empty());
  }
  void TearDown() override {
    LibraryDown();
    EXPECT_EQ(peMappedBlocks(), baseline);
  }
  const void* source() const { return &images.list; }
  ImageList images{ReadModule("dispatch_script")};
  uint32_t baseline = 0;
};

}  // namespace

TEST_F(Dispatch, NullRecordIsAnsweredWith9AndStartsTheLibrary) {
  // SetUp has already started the library; it is brought down again so that the null call itself
  // has to start it.
  LibraryDown();
  EXPECT_EQ(Velmora(nullptr, 1), VLM_RESULT_NO_PARM);
  EXPECT_TRUE(LibInitialised());
  EXPECT_EQ(VlmOp32(nullptr, 2), VLM_RESULT_NO_PARM);
  EXPECT_EQ(VelmoraCB(nullptr, &ServiceA, &ServiceB), 0);
}

TEST_F(Dispatch, RefusalsCallNoModuleAndLoadNothing) {
  struct Case {
    const char* name;
    uint8_t version;
    uint32_t opState;
    int32_t request;
    int32_t status;
    bool versionWritten;
  };
  // The first two rows are refused after the dispatcher has filled in its version and services
  // table, the last two before it writes either. The order of the checks inside the dispatcher is
  // therefore part of what is tested.
  const Case cases[] = {
      {"version 19", 19, 0, 1, VLM_STATUS_BAD_VERSION, true},
      {"operation still active", 20, 1, 1, VLM_STATUS_OPERATION_ACTIVE, true},
      {"execute without operation", 20, 0, 2, VLM_STATUS_NO_OPERATION, false},
      {"end without operation", 20, 0, 4, VLM_STATUS_NO_OPERATION, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block block(source());
    block.parm.ParmVersion = c.version;
    block.parm.OpState = c.opState;
    // Both callback bits are set beforehand, along with unrelated low bits, to show which requests
    // clear them: request 1 does even when it is refused, requests 2 and 4 leave them as they
    // were.
    block.parm.DispatchFlags = VLM_DISPATCH_IN_CALLBACK | VLM_DISPATCH_REENTRY_REFUSED | 0x5A;
    EXPECT_EQ(Velmora(&block.parm, c.request), VLM_RESULT_ERROR);
    EXPECT_EQ(block.parm.Status, c.status);
    EXPECT_EQ(block.area().count, 0u);
    EXPECT_EQ(peMappedBlocks(), baseline);
    EXPECT_EQ(block.parm.Services != nullptr, c.versionWritten);
    EXPECT_EQ(block.parm.DispatcherVersion[0], c.versionWritten ? 114 : 0);
    // Request 1 clears the two callback bits before any check.
    EXPECT_EQ(block.parm.DispatchFlags & 0xC00u, c.request == 1 ? 0u : 0xC00u);
  }
}

TEST_F(Dispatch, CompleteOperationWritesDispatcherFieldsAndKeepsOneHold) {
  Block block(source());
  // 0xA50000F3 has bits 8 to 11 clear and a mix of others set. The flags and Callback are compared
  // after each request, so a change that a later request undid would still fail.
  const uint32_t foreign = 0xA50000F3;  // bits that belong to modules
  block.parm.DispatchFlags = foreign;
  block.parm.Callback = &Answer;
  for (int32_t request : {1, 2, 4}) {
    EXPECT_EQ(Velmora(&block.parm, request), VLM_RESULT_DONE) << request;
    EXPECT_EQ(block.parm.DispatchFlags, foreign) << request;
    EXPECT_EQ(block.parm.Callback, &Answer);
    EXPECT_EQ(block.parm.SavedCallback, nullptr);
  }
  EXPECT_EQ(block.requests(), (std::vector<uint32_t>{1, 2, 4}));
  const uint16_t version[4] = {114, 0, 0, 1};
  EXPECT_EQ(memcmp(block.parm.DispatcherVersion, version, sizeof version), 0);
  EXPECT_EQ(block.parm.Services, Services());
  EXPECT_EQ(block.parm.OwnerThread, ThreadNumber());
  ASSERT_NE(block.instance(), nullptr);
  // Ending the operation brings the instance's counts back to zero, but the thread keeps its hold,
  // so the module stays loaded for the next operation until VelmoraUnload gives that hold up.
  EXPECT_EQ(block.instance()->Sequences, 0u);
  EXPECT_EQ(block.instance()->Calls, 0u);
  ASSERT_NE(MyHold(), nullptr);
  EXPECT_EQ(MyHold()->Holds, 1u);
  EXPECT_EQ(block.parm.OpState, 0u);
  // A second operation maps no new image and leaves the same single hold.
  const uint32_t mapped = peMappedBlocks();
  Block again(source());
  for (int32_t request : {1, 2, 4}) EXPECT_EQ(Velmora(&again.parm, request), VLM_RESULT_DONE);
  EXPECT_EQ(peMappedBlocks(), mapped);
  EXPECT_EQ(again.instance(), block.instance());
  EXPECT_EQ(MyHold()->Holds, 1u);
  VelmoraUnload(kOpcode, 20);
  EXPECT_EQ(MyHold(), nullptr);
  EXPECT_EQ(peMappedBlocks(), baseline);
}

// A module error with this status on execute leaves the thread with no hold, whether or not
// VelmoraLoad had added one. The same error on request 4 leaves one hold, as an ordinary end does.
TEST_F(Dispatch, ErrorWithStatus2104DropsEveryHoldOfTheThread) {
  struct Case {
    const char* name;
    bool loadedBefore;              // one VelmoraLoad before the operation
    std::vector<int32_t> requests;  // the last one fails with -2104
    uint32_t holdsAfter;
  };
  const Case cases[] = {
      {"on execute", false, {1, 2}, 0},
      {"on execute after VelmoraLoad", true, {1, 2}, 0},
      {"on end: one hold given back as usual", false, {1, 2, 4}, 1},
      {"on end after VelmoraLoad", true, {1, 2, 4}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.loadedBefore) {
      ASSERT_EQ(VelmoraLoad(kOpcode, 20, source()), 0);
    }
    // One step for each request, all answering done except the last. For requests 1, 2, 4 the
    // results are therefore done, done, error.
    std::vector<Step> steps(c.requests.size(), Step{1, 0, kNone});
    steps.back() = {2, VLM_STATUS_DROP_HOLDS, kNone};
    Block block(source(), steps);
    for (size_t i = 0; i < c.requests.size(); ++i)
      EXPECT_EQ(Velmora(&block.parm, c.requests[i]), i + 1 < c.requests.size() ? VLM_RESULT_DONE : VLM_RESULT_ERROR);
    EXPECT_EQ(block.parm.Status, VLM_STATUS_DROP_HOLDS);
    // A hold that is given up disappears from the table instead of staying with a count of 0, so
    // null is counted as zero here.
    EXPECT_EQ(MyHold() == nullptr ? 0u : MyHold()->Holds, c.holdsAfter);
    while (MyHold() != nullptr) VelmoraUnload(kOpcode, 20);
    // Each case has to end with nothing mapped, or the next would start with a hold it did not ask
    // for.
    EXPECT_EQ(peMappedBlocks(), baseline);
  }
}

TEST_F(Dispatch, RequestCodesOutside1To4) {
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t request;
    uint32_t moduleGets;
    int32_t result, status;
  };
  // In direct mode an unknown code reaches the module as request 4, which ends the operation, and
  // the caller gets an error. In callback mode the code is handed on unchanged and the operation
  // stays open.
  const Case cases[] = {
      {"direct 7", 0, 7, 4, VLM_RESULT_ERROR, VLM_STATUS_BAD_REQUEST},
      {"direct 0", 0, 0, 4, VLM_RESULT_ERROR, VLM_STATUS_BAD_REQUEST},
      {"direct -3", 0, -3, 4, VLM_RESULT_ERROR, VLM_STATUS_BAD_REQUEST},
      {"callback mode 7", VLM_DISPATCH_CALLBACK_MODE, 7, 7, VLM_RESULT_DONE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block block(source());
    ASSERT_EQ(Velmora(&block.parm, 1), VLM_RESULT_DONE);
    block.parm.DispatchFlags = c.flags;
    block.parm.Callback = &Answer;
    EXPECT_EQ(Velmora(&block.parm, c.request), c.result);
    EXPECT_EQ(block.parm.Status, c.status);
    // Two calls reached the module: the begin and this request. Index 1 is thus what the module
    // received in place of the odd code.
    ASSERT_EQ(block.area().count, 2u);
    EXPECT_EQ(block.area().requests[1], c.moduleGets);
    EXPECT_EQ(block.parm.DispatchFlags, c.flags);
    EXPECT_EQ(block.parm.Callback, &Answer);
    // Only the callback mode case still has an open operation; the direct ones were ended by the
    // request 4 the module got.
    if (c.result != VLM_RESULT_ERROR) Velmora(&block.parm, 4);
    EXPECT_EQ(block.instance()->Sequences, 0u);
    EXPECT_EQ(MyHold()->Holds, 1u);
  }
}

TEST_F(Dispatch, OwnerThreadCheckAndItsLifting) {
  struct Case {
    bool relax;
    uint16_t f1322, f1324, f1326;
    bool reaches;
  };
  // The flag alone lifts nothing, and the fields do nothing without the flag. With it, a 1 in
  // ThreadRelax1322 or ThreadRelax1324 is enough, while ThreadRelax1326 needs 2: the row with 1 is
  // still refused.
  const Case cases[] = {
      {false, 0, 0, 0, false}, {true, 0, 0, 0, false}, {true, 0, 0, 2, true},   {true, 0, 0, 1, false},
      {true, 0, 1, 0, true},   {true, 1, 0, 0, true},  {false, 1, 1, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.relax << " " << c.f1322 << " " << c.f1324 << " " << c.f1326);
    Block block(source());
    ASSERT_EQ(Velmora(&block.parm, 1), VLM_RESULT_DONE);
    block.parm.DispatchFlags = c.relax ? VLM_DISPATCH_THREAD_RELAX : 0;
    block.parm.ThreadRelax1322 = c.f1322;
    block.parm.ThreadRelax1324 = c.f1324;
    block.parm.ThreadRelax1326 = c.f1326;
    int32_t result = 0;
    RunNotifiedThread([&] { result = Velmora(&block.parm, 3); });
    EXPECT_EQ(result, c.reaches ? VLM_RESULT_DONE : VLM_RESULT_ERROR);
    EXPECT_EQ(block.parm.Status, c.reaches ? 0 : VLM_STATUS_WRONG_THREAD);
    // The begin counts as one call, so a refused request leaves the count at 1: the module never
    // sees it.
    EXPECT_EQ(block.area().count, c.reaches ? 2u : 1u);
    EXPECT_EQ(Velmora(&block.parm, 4), VLM_RESULT_DONE);  // the owner may always go on
    EXPECT_EQ(MyHold()->Holds, 1u);
  }
}

TEST_F(Dispatch, CallbackMode) {
  struct Case {
    const char* name;
    VlmCallback callback;
    int answer;
    std::vector<Step> steps;  // for requests 1, 2, ...
    int32_t result, status;
    std::vector<uint32_t> moduleGets;
    std::vector<int> codes;
    VlmCallback callbackAfter;
  };
  // The first step answers the begin request, which the loop sends before callback mode is on. In
  // "stop keeps the status before request 4", request 2 answers 4 with -77, the callback returns
  // 1, the module gets request 4 and sets -99, and the caller still sees result 2 with -77. In the
  // two relay rows the module calls the callback itself, so the answer goes to the module, and its
  // own result decides: even an answer of 1 brings no request 4.
  const Case cases[] = {
      {"go on", &Answer, 0, {{1, 0, kNone}, {3, 0, kNone}, {1, 0, kNone}}, 1, 0, {1, 2, 3}, {3}, &Answer},
      {"every waiting code",
       &Answer,
       0,
       {{1, 0, kNone}, {3, 0, kNone}, {4, 0, kNone}, {7, 0, kNone}, {8, 0, kNone}, {1, 0, kNone}},
       1,
       0,
       {1, 2, 3, 3, 3, 3},
       {3, 4, 7, 8},
       &Answer},
      {"stop keeps the status before request 4",
       &Answer,
       1,
       {{1, 0, kNone}, {4, -77, kNone}, {1, -99, kNone}},
       2,
       -77,
       {1, 2, 4},
       {4},
       &Answer},
      {"no callback",
       nullptr,
       0,
       {{1, 0, kNone}, {3, 0, kNone}, {1, -99, kNone}},
       2,
       VLM_STATUS_NO_CALLBACK,
       {1, 2, 4},
       {},
       nullptr},
      {"replacement stays",
       &ReplaceSelf,
       0,
       {{1, 0, kNone}, {3, 0, kNone}, {8, 0, kNone}, {1, 0, kNone}},
       1,
       0,
       {1, 2, 3, 3},
       {3, -8},
       &Replacement},
      {"re-entry refused",
       &Reenter,
       0,
       {{1, 0, kNone}, {3, 0, kNone}, {1, -99, kNone}},
       2,
       VLM_STATUS_REENTRY,
       {1, 2, 4},
       {3},
       &Reenter},
      {"module calls the relay", &Answer, 0, {{1, 0, kNone}, {1, 0, kCallCallback}}, 1, 0, {1, 2}, {1}, &Answer},
      {"module relay asked to stop", &Answer, 1, {{1, 0, kNone}, {2, -5, kCallCallback}}, 2, -5, {1, 2}, {2}, &Answer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gSeen = Seen();
    gSeen.answer = c.answer;
    Block block(source(), c.steps);
    ASSERT_EQ(Velmora(&block.parm, 1), VLM_RESULT_DONE);
    // Set only after the begin, so the callback first comes into play at request 2. The low bits
    // 0x3 stand for flags the dispatcher does not own and must survive with the mode bit.
    block.parm.DispatchFlags = VLM_DISPATCH_CALLBACK_MODE | 0x3;
    block.parm.Callback = c.callback;
    EXPECT_EQ(Velmora(&block.parm, 2), c.result);
    EXPECT_EQ(block.parm.Status, c.status);
    EXPECT_EQ(block.requests(), c.moduleGets);
    EXPECT_EQ(gSeen.codes, c.codes);
    EXPECT_EQ(block.parm.Callback, c.callbackAfter);
    EXPECT_EQ(block.parm.SavedCallback, nullptr);
    EXPECT_EQ(block.parm.DispatchFlags, VLM_DISPATCH_CALLBACK_MODE | 0x3u);
    // While the callback ran: InCallback set, the call not counted.
    for (size_t i = 0; i < gSeen.flags.size(); ++i) {
      EXPECT_NE(gSeen.flags[i] & VLM_DISPATCH_IN_CALLBACK, 0u);
      EXPECT_EQ(gSeen.calls[i], 0u);
    }
    if (c.callback == &Reenter) {
      // Values caught inside the callback: the nested call was refused there and the refusal bit
      // was set, although the flags are back to their starting value once the outer request
      // returns.
      EXPECT_EQ(gSeen.reentryResult, VLM_RESULT_ERROR);
      EXPECT_EQ(gSeen.reentryStatus, VLM_STATUS_REENTRY);
      EXPECT_NE(gSeen.reentryFlags & VLM_DISPATCH_REENTRY_REFUSED, 0u);
    }
    // The relay's run inside a module call hands the module the answer.
    if (c.steps.back().action == kCallCallback) {
      // Answers are stored by module call, the begin being 0, so index 1 belongs to request 2.
      EXPECT_EQ(block.area().answers[1], c.answer);
    }
    // An execute that failed has already closed the operation, so only the successful cases need
    // an end before the counts are compared with zero.
    if (c.result != VLM_RESULT_ERROR) Velmora(&block.parm, 4);
    EXPECT_EQ(block.instance()->Calls, 0u);
    EXPECT_EQ(block.instance()->Sequences, 0u);
    EXPECT_EQ(MyHold()->Holds, 1u);
  }
}

TEST_F(Dispatch, VlmOp32RestoresCallOrigin) {
  Block block(source());
  block.parm.CallOrigin = 1234;
  // The refused call has to restore CallOrigin too, not just one that reaches the module.
  EXPECT_EQ(VlmOp32(&block.parm, 2), VLM_RESULT_ERROR);  // refused: no operation
  EXPECT_EQ(block.parm.CallOrigin, 1234);
  for (int32_t request : {1, 2, 4}) {
    EXPECT_EQ(VlmOp32(&block.parm, request), VLM_RESULT_DONE);
    EXPECT_EQ(block.parm.CallOrigin, 1234);
  }
  // The refused call left no entry in the module's area, so index 0 is request 1 and index 2 is
  // request 4. While the module runs, CallOrigin holds -11 in place of the caller's 1234.
  EXPECT_EQ(block.area().origins[0], -11);
  EXPECT_EQ(block.area().origins[2], -11);
  // Modules importing it from "ZUZU20.dll" get the same entry.
  void* library = ImportLoadLibrary("ZUZU20.dll");
  // Both spellings, with one and with two leading underscores, have to resolve. The suffix @8 is
  // the stdcall decoration for two four-byte arguments.
  for (const char* name : {"_VlmOp32@8", "__VlmOp32@8"}) {
    auto op32 = reinterpret_cast<int32_t(VLMAPI*)(ParmBlock*, int32_t)>(ImportGetProcAddress(library, name));
    ASSERT_NE(op32, nullptr) << name;
    // A null record is enough to prove that the address is the dispatch entry: the answer is the
    // one for a missing record, and no module is needed.
    EXPECT_EQ(op32(nullptr, 1), VLM_RESULT_NO_PARM);
  }
  ImportFreeLibrary("ZUZU20.dll");
}

TEST_F(Dispatch, ModuleRunsNestedOperationsOnAnotherRecord) {
  struct Case {
    const char* name;
    const char* module;
    uint32_t action;
  };
  const Case cases[] = {
      {"through the services table", "dispatch_script", kNested},
      {"through its import of _VlmOp32@8", "dispatch_import", kImportedOp32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageList list(ReadModule(c.module));
    ASSERT_FALSE(list.image.empty());
    // Both records use the same opcode and the same list, so the inner operation runs in the
    // instance that is already executing the outer call.
    Block inner(&list.list);
    Block outer(&list.list, {{1, 0, c.action}, {1, 0, c.action}, {1, 0, c.action}});
    ParmBlock* innerAddress = &inner.parm;
    // The module finds the inner record through a pointer stored at a byte offset in the outer
    // one, hence the raw copy. Each outer request makes the module send the matching request on
    // the inner record, so inner must stay in place until the loop is over.
    memcpy(reinterpret_cast<uint8_t*>(&outer.parm) + kNestedOffset, &innerAddress, sizeof innerAddress);
    for (int32_t request : {1, 2, 4}) EXPECT_EQ(Velmora(&outer.parm, request), VLM_RESULT_DONE);
    EXPECT_EQ(inner.requests(), (std::vector<uint32_t>{1, 2, 4}));
    EXPECT_EQ(inner.area().origins[0], -11);
    EXPECT_EQ(inner.parm.CallOrigin, 0);
    EXPECT_EQ(outer.area().answers[0], VLM_RESULT_DONE);
    EXPECT_EQ(inner.instance(), outer.instance());  // the thread's hold, the recursive CallLock
    EXPECT_EQ(outer.instance()->Sequences, 0u);
    EXPECT_EQ(outer.instance()->Calls, 0u);
    EXPECT_EQ(MyHold()->Holds, 1u);
    // The hold has to go before the next case, which supplies another image under the same opcode.
    VelmoraUnload(kOpcode, 20);
    EXPECT_EQ(MyHold(), nullptr);
  }
}

TEST_F(Dispatch, VelmoraCBDrivesAWholeOperation) {
  struct Case {
    const char* name;
    uint32_t flags;
    std::vector<Step> steps;
    int32_t returned, status;
    std::vector<uint32_t> moduleGets;
    std::string services;
  };
  // The function returns 1 on success and 0 on failure. Codes 3 and 8 are served by the first
  // function, 4 and 7 by the second, and each service is followed by request 3. With begin
  // answering 3 then 7, the module gets 1, 3, 3 before execute sends 2, and the services read
  // "AB". In callback mode the waiting code is dealt with through Callback, so neither service
  // runs.
  const Case cases[] = {
      {"done at once", 0, {{1, 0, kNone}, {1, 0, kNone}}, 1, 0, {1, 2, 4}, ""},
      {"A then B", 0, {{1, 0, kNone}, {8, 0, kNone}, {4, 0, kNone}, {1, 0, kNone}}, 1, 0, {1, 2, 3, 3, 4}, "AB"},
      {"waits in the begin phase",
       0,
       {{3, 0, kNone}, {7, 0, kNone}, {1, 0, kNone}, {1, 0, kNone}},
       1,
       0,
       {1, 3, 3, 2, 4},
       "AB"},
      {"error ends without request 4", 0, {{1, 0, kNone}, {2, -42, kNone}}, 0, -42, {1, 2}, ""},
      {"unknown result", 0, {{5, 0, kNone}}, 0, VLM_STATUS_BAD_CALLBACK_RESULT, {1}, ""},
      {"callback mode serves through Callback",
       VLM_DISPATCH_CALLBACK_MODE,
       {{1, 0, kNone}, {3, 0, kNone}, {1, 0, kNone}},
       1,
       0,
       {1, 2, 3, 4},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gSeen = Seen();
    Block block(source(), c.steps);
    block.parm.DispatchFlags = c.flags;
    block.parm.Callback = &Answer;
    EXPECT_EQ(VelmoraCB(&block.parm, &ServiceA, &ServiceB), c.returned);
    EXPECT_EQ(block.parm.Status, c.status);
    EXPECT_EQ(block.requests(), c.moduleGets);
    EXPECT_EQ(gSeen.services, c.services);
    if (block.parm.OpState != 0) Velmora(&block.parm, 4);  // the unknown result left it open
    EXPECT_EQ(block.instance()->Sequences, 0u);
  }
  // A missing service function is skipped, not called: the request 3 still goes.
  Block block(source(), {{1, 0, kNone}, {8, 0, kNone}, {7, 0, kNone}, {1, 0, kNone}});
  // Codes 8 and 7 would each need one of the two functions, so this covers both being null.
  EXPECT_EQ(VelmoraCB(&block.parm, nullptr, nullptr), 1);
  EXPECT_EQ(block.requests(), (std::vector<uint32_t>{1, 2, 3, 3, 4}));
}

namespace {

// Runs body(i) on `count` notified threads at once; each passes the barrier
// only when every thread has reached it.
void RunTogether(int count, const std::function<void(int, const std::function<void()>&)>& body) {
  // Counts up and is never reset, so the barrier works once for each RunTogether. Each body has to
  // reach it, or the others spin for ever.
  std::atomic<int> arrived{0};
  const std::function<void()> barrier = [&] {
    ++arrived;
    while (arrived.load() < count) std::this_thread::yield();
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      // Attach and detach are delivered on the thread they concern, and around the whole body, so
      // the library's state for the thread exists during every request it makes.
      platform::DeliverLibraryNotification(platform::LibraryHandle(), platform::kThreadAttach);
      body(i, barrier);
      platform::DeliverLibraryNotification(platform::LibraryHandle(), platform::kThreadDetach);
    });
  // The threads use arrived, barrier and body by reference, so all of them must have finished
  // before this function returns.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

TEST_F(Dispatch, ThreadsRunTheSameOpcodeInSeparateOrSharedInstances) {
  struct Case {
    const char* name;
    int32_t opcode;
    bool shared;
  };
  const Case cases[] = {{"ordinary opcode: one instance per busy thread", kOpcode, false},
                        {"SharedOpcode: one instance for all", kSharedOpcode, true}};
  constexpr int kThreads = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Block> blocks(kThreads, Block(source()));
    // Each thread writes only its own row and the checks wait until the threads have been joined,
    // so no locking is needed.
    int32_t results[kThreads][3] = {};
    RunTogether(kThreads, [&](int i, const std::function<void()>& barrier) {
      blocks[i].parm.Opcode = c.opcode;
      results[i][0] = Velmora(&blocks[i].parm, 1);
      // Without the wait a thread could finish before another began, and fewer instances than
      // threads would then be a correct outcome.
      barrier();  // every operation is bound before any goes on
      results[i][1] = Velmora(&blocks[i].parm, 2);
      results[i][2] = Velmora(&blocks[i].parm, 4);
    });
    std::set<ModuleInstance*> instances;
    for (int i = 0; i < kThreads; ++i) {
      // Done has the value 1, so three successful requests add up to 3.
      EXPECT_EQ(results[i][0] + results[i][1] + results[i][2], 3) << i;
      EXPECT_EQ(blocks[i].requests(), (std::vector<uint32_t>{1, 2, 4}));
      instances.insert(blocks[i].instance());
    }
    EXPECT_EQ(instances.size(), c.shared ? 1u : static_cast<size_t>(kThreads));
    for (ModuleInstance* instance : instances) {
      EXPECT_EQ(instance->Sequences, 0u);
      EXPECT_EQ(instance->Calls, 0u);
    }
  }
}

TEST_F(Dispatch, AnOperationEndedOnAnotherThreadGivesBackTheOwnersHold) {
  Block block(source());
  ASSERT_EQ(Velmora(&block.parm, 1), VLM_RESULT_DONE);
  // The relaxation is set after the begin and lets the second thread continue the operation;
  // without it both of its requests would be refused for coming from the wrong thread.
  block.parm.DispatchFlags = VLM_DISPATCH_THREAD_RELAX;
  block.parm.ThreadRelax1326 = 2;
  int32_t results[2] = {};
  RunNotifiedThread([&] {
    results[0] = Velmora(&block.parm, 2);
    results[1] = Velmora(&block.parm, 4);
    EXPECT_EQ(MyHold(), nullptr) << "the other thread took no hold";
  });
  EXPECT_EQ(results[0], VLM_RESULT_DONE);
  EXPECT_EQ(results[1], VLM_RESULT_DONE);
  EXPECT_EQ(block.instance()->Sequences, 0u);
  ASSERT_NE(MyHold(), nullptr);
  // The same single hold remains as when the owner ends its own operation, so the hold given back
  // was the owner's although the request came from elsewhere.
  EXPECT_EQ(MyHold()->Holds, 1u);
}

#if defined(_WIN32)
// A module's entry point (contained) makes a request whose module faults
// inside the call: the unwind to the entry point's containment gives back the
// CallLock, the call's count and the operation, so the instance is not left
// busy for ever and its last unload unloads it.
TEST_F(Dispatch, FaultInANestedCallOfAContainedEntryPointLeavesNothingHeld) {
  const Bytes script = ReadModule("dispatch_script"), nesting = ReadModule("peld_nested_fault");
  ASSERT_FALSE(nesting.empty());
  // The digits in the names are the opcode's thousands and the record version, so opcode 5001 is
  // served by vlxn0520 and 7000 by vlxn0720.
  const ModuleImageEntry entries[] = {ImageEntry("vlxn0520", script), ImageEntry("vlxn0720", nesting)};
  const ModuleImageList list = MakeImageList(entries, 2);
  // Loading the inner module first gives this thread a hold of its own. The instance thus outlives
  // the unwound operation, and its counts can still be examined.
  ASSERT_EQ(VelmoraLoad(5001, VLM_PARM_VERSION, &list), VLM_STATUS_OK);
  EXPECT_NE(VelmoraLoad(7000, VLM_PARM_VERSION, &list), VLM_STATUS_OK) << "the entry point's attach faulted";
  ThreadRecord* record = FindThreadRecord(ThreadNumber());
  ASSERT_NE(record, nullptr);
  // MyHold looks only for the key of kOpcode, so the entry for opcode 5001 is looked up here by
  // its own key.
  auto* hold = static_cast<ModuleHold*>(vlmmapFind(record->HoldTable, 5 * 256 + VLM_PARM_VERSION, nullptr));
  ASSERT_NE(hold, nullptr);
  ModuleInstance* inner = hold->Instance;
  EXPECT_EQ(hold->Holds, 1u) << "the unwound operation's hold";
  EXPECT_EQ(inner->Calls, 0u);
  EXPECT_EQ(inner->Sequences, 0u);
  // Another thread can call into the instance: its CallLock is free.
  std::atomic<bool> entered{false};
  // This has to be a second thread: CallLock is recursive, so the thread that made the faulting
  // call could enter it again even if it had never been released.
  std::thread other([&] {
    platform::EnterLock(inner->CallLock);
    platform::LeaveLock(inner->CallLock);
    entered = true;
  });
  // Waits at most 2000 times 5 ms, about ten seconds, so that a lock still held shows up as a
  // failure and not as a hang.
  for (int i = 0; i < 2000 && !entered; ++i) platform::SleepMilliseconds(5);
  if (!entered) {
    fprintf(stderr, "the faulted call's CallLock is still held\n");
    fflush(nullptr);
    // A thread stuck on the lock can never be joined, and destroying it unjoined would terminate
    // the program, so the process leaves here. _Exit need not flush the streams, which is why that
    // is done just before.
    std::_Exit(1);
  }
  other.join();
  VelmoraUnload(5001, VLM_PARM_VERSION);
  // This was the only hold on the instance, so a count of calls or operations left above zero by
  // the fault would show here as an instance that stays registered.
  EXPECT_EQ(RegistryInstanceCount(), 0u) << "the last unload leaves an idle instance loaded";
}
#endif
