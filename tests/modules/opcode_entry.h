/* The opcode entry the newer test modules share, exported as ordinal 6 from
 * each module's .def: request 1 begins an operation, 2 stores ModuleWork()
 * at offset 1932 of the block (the protocol's free run), 4 ends it; any other
 * request is refused. Include it once, from the module's one source, after
 * defining ModuleWork. */
#ifndef TESTS_MODULES_OPCODE_ENTRY_H
#define TESTS_MODULES_OPCODE_ENTRY_H

#include "zuzu20_module.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t VLMAPI Entry(ParmBlock* parm, int32_t request) {
  switch (request) {
    case VLM_REQUEST_BEGIN: parm->OpState = 1; return VLM_RESULT_DONE;
    case VLM_REQUEST_EXECUTE: {
      const int32_t work = ModuleWork();
      __builtin_memcpy(parm->Reserved1932, &work, sizeof work);
      return VLM_RESULT_DONE;
    }
    case VLM_REQUEST_END: parm->OpState = 0; return VLM_RESULT_DONE;
    default: return VLM_RESULT_ERROR;
  }
}

#ifdef __cplusplus
}
#endif

#endif
