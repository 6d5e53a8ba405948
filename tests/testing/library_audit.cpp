#include "testing/library_audit.h"

#include <map>
#include <sstream>

#include "modules/registry.h"
#include "platform/lock_guard.h"
#include "testing/module_table.h"

using namespace modules;  // the layer under test

LiveBlockCount::LiveBlockCount() {
  observer_.BeforeAllocate = nullptr;
  observer_.Context = this;
  observer_.LiveBlocksChanged = &LiveBlockCount::Changed;
  vlmosSetObserver(&observer_);
}

LiveBlockCount::~LiveBlockCount() { vlmosSetObserver(nullptr); }

void LiveBlockCount::Changed(void* context, int32_t change) {
  static_cast<LiveBlockCount*>(context)->live_.fetch_add(change);
}

namespace {
// The first faults in full, then their number.
class FaultList {
 public:
  // The count rises before the comparison, so faults 1 to 8 reach the text, while the ninth and
  // later go to a stream that is never read.
  std::ostream& Add() { return ++count_ <= kShown ? text_ : discarded_; }
  std::string str() const {
    std::string all = text_.str();
    if (count_ > kShown) all += "... " + std::to_string(count_) + " faults in all\n";
    return all;
  }

 private:
  static constexpr uint32_t kShown = 8;
  uint32_t count_ = 0;
  std::ostringstream text_, discarded_;
};

// What is wrong with an instance of `key` that `records` hold records point
// at, or null.
const char* InstanceFault(uint32_t key, const ModuleInstance& instance, uint32_t records) VLM_REQUIRES(instance.Lock) {
  if (instance.Users > records) return "Users left over (a hold went without lowering Users)";
  if (instance.Users < records) return "Users short (a hold taken without raising Users)";
  if (instance.Calls != 0) return "a call never ended";
  if (instance.Sequences != 0) return "an operation never ended";
  if (key / 256 != kSharedGroup && instance.Users > 1) return "a copy of an ordinary group with several users";
  return nullptr;
}
}  // namespace

// The audit runs with no other thread in the library, so it walks the tables
// and reads the holds without their locks.
std::string AuditRegistry() VLM_NO_THREAD_SAFETY_ANALYSIS {
  FaultList faults;
  if (gRegistry.ThreadTable == nullptr || gRegistry.ModuleTable == nullptr) return "";
  std::map<const ModuleInstance*, uint32_t> holders;  // hold records per instance
  uint32_t number = 0;
  int32_t position = -1;
  for (void* r = vlmmapFirst(gRegistry.ThreadTable, &number, &position); r != nullptr;
       r = vlmmapNext(gRegistry.ThreadTable, &number, &position)) {
    auto* record = static_cast<ThreadRecord*>(r);
    uint32_t key = 0;
    int32_t at = -1;
    for (void* h = vlmmapFirst(record->HoldTable, &key, &at); h != nullptr;
         h = vlmmapNext(record->HoldTable, &key, &at)) {
      auto* hold = static_cast<ModuleHold*>(h);
      if (hold->Holds == 0)
        faults.Add() << "thread " << number << ": a hold record on key " << key << " with no holds\n";
      ++holders[hold->Instance];
    }
  }
  ForEachModuleInstance([&](uint32_t key, const ModuleInstance& instance) {
    platform::LockGuard lock(instance.Lock);
    const auto held = holders.find(&instance);
    const uint32_t records = held == holders.end() ? 0 : held->second;
    if (held != holders.end()) holders.erase(held);
    const char* what = InstanceFault(key, instance, records);
    if (what != nullptr)
      faults.Add() << "instance of key " << key << ": Users " << instance.Users << ", hold records " << records
                   << ", Calls " << instance.Calls << ", Sequences " << instance.Sequences << ": " << what << "\n";
  });
  for (const auto& left : holders)
    faults.Add() << left.second << " hold records on an instance that is not in ModuleTable (freed while held)\n";
  return faults.str();
}
