// The scripted test module (tests/modules/testmod.c, WITH_SCRIPT) reads its
// script from the record's module-owned bytes: call n returns results[n]
// (0 stands for 1) with Status statuses[n] after doing actions[n], and notes
// each request and CallOrigin it saw.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "modules/registry.h"
#include "zuzu20.h"

using namespace modules;  // the test helpers name the layer unqualified

constexpr int kScriptSteps = 16;
struct ScriptArea {
  uint32_t count;
  uint32_t requests[kScriptSteps];
  int32_t results[kScriptSteps];
  int32_t statuses[kScriptSteps];
  uint32_t actions[kScriptSteps];
  int32_t answers[kScriptSteps];
  int32_t origins[kScriptSteps];
};
constexpr uint32_t kScriptOffset = 1416, kNestedOffset = 1932;
static_assert(kScriptOffset + sizeof(ScriptArea) <= VLM_QUERY_AREA_OFFSET, "script stays in module-owned bytes");
enum Action : uint32_t { kNone = 0, kCallCallback = 1, kNested = 2, kImportedOp32 = 3, kFault = 4 };

struct Step {
  int32_t result;
  int32_t status;
  uint32_t action;
};

// A zeroed record for an opcode, its module source and its script.
struct ScriptedBlock {
  ScriptedBlock(int32_t opcode, const void* source, const std::vector<Step>& steps) {
    memset(&parm, 0, sizeof parm);
    parm.ParmVersion = VLM_PARM_VERSION;
    parm.Opcode = opcode;
    parm.ModuleSource = const_cast<void*>(source);
    Script(steps);
  }
  void Script(const std::vector<Step>& steps) {
    memset(&area(), 0, sizeof(ScriptArea));
    for (size_t i = 0; i < steps.size(); ++i) {
      area().results[i] = steps[i].result;
      area().statuses[i] = steps[i].status;
      area().actions[i] = steps[i].action;
    }
  }
  ScriptArea& area() { return *reinterpret_cast<ScriptArea*>(reinterpret_cast<uint8_t*>(&parm) + kScriptOffset); }
  std::vector<uint32_t> requests() { return std::vector<uint32_t>(area().requests, area().requests + area().count); }
  ModuleInstance* instance() const { return static_cast<ModuleInstance*>(parm.BoundModule); }
  ParmBlock parm;
};
