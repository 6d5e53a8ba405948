/*
 * zuzu20_module.h - the module side of ZUZU20.dll: what an opcode module
 * implements and what the dispatcher hands it.
 *
 * An opcode module is a 32-bit PE DLL that serves one group of 1000 operation
 * numbers (group = (Opcode / 1000) & 255). The dispatcher maps it with its own
 * loader (never the system loader) and finds it by the name "vlxnGGVV" (group
 * and ParmBlock version, two decimal digits each, e.g. vlxn2420 for group 24)
 * with the extension ".SSM" or ".DLL", as an "SSM" resource of that name, or in
 * an in-memory image list. The image may be plain or packed with ssmpack.
 *
 * The contract:
 *
 *   - The module exports its entry under ordinal 6 (the dispatcher looks it up
 *     by ordinal only; the name does not matter):
 *
 *         int32_t __stdcall Entry(ParmBlock* parm, int32_t request);
 *
 *     The entry removes its own 8 bytes of arguments. request is 1 (begin),
 *     2 (execute), 3 (continue after a waiting result) or 4 (end); in callback
 *     mode other codes are passed on unchanged and the module should refuse
 *     them with VLM_RESULT_ERROR.
 *   - The entry returns a result code: VLM_RESULT_DONE, VLM_RESULT_ERROR (with
 *     a negative Status of the module's own choosing), or a waiting result:
 *     VLM_RESULT_WAIT_A / VLM_RESULT_WAIT_A2 ask the caller for its first
 *     service, VLM_RESULT_WAIT_B / VLM_RESULT_WAIT_B2 for its second; the
 *     caller answers both with request 3. What the services are is the
 *     module's protocol with its applications.
 *   - OpState (offset 1176) belongs to the module: set it nonzero when request
 *     1 starts an operation, and back to 0 when the operation ends (request 4,
 *     or any VLM_RESULT_ERROR after the start). The dispatcher only reads it:
 *     requests 2 to 4 are refused while it is 0, request 1 while it is not.
 *   - VLM_RESULT_ERROR ends the operation: the dispatcher drops its hold on
 *     the module and sends no request 4. Status VLM_STATUS_DROP_HOLDS (-2104)
 *     with that result, for a request other than 4, also drops the thread's
 *     remaining holds on the module.
 *   - Bytes of the ParmBlock that the dispatcher and the query do not use
 *     (among them 1932 to 2047) carry the module's own parameters; the
 *     dispatcher neither reads nor clears them.
 *   - Services (offset 1404) points to the VlmServicesTable below from request
 *     1 on. Memory from its heap functions comes from the process heap the
 *     library uses, so either side may free what the other allocated.
 *   - A module that needs its C runtime avoids it: it is mapped in-process by
 *     the dispatcher, and its imports from "ZUZU20.dll" (VlmOp32,
 *     VelmoraLoadFromRes, VelmoraUnload, VelmoraTrace) and the KERNEL32 heap
 *     functions are served by the library itself. The services table needs no
 *     import at all.
 *
 * Plain C; includes zuzu20.h. 32-bit x86 only.
 */
#ifndef ZUZU20_MODULE_H
#define ZUZU20_MODULE_H

#include "zuzu20.h"

#if !VLM_HAS_OPERATIONS
#error "Opcode modules are 32-bit x86 code: the module interface has no 64-bit form."
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The ordinal under which every opcode module exports its entry. */
#define VLM_ENTRY_ORDINAL 6

/* The module entry (ordinal 6). */
typedef int32_t(VLMAPI* VlmOpcodeEntry)(ParmBlock* parm, int32_t request);

/* The size word of the services table. */
#define VLM_SERVICES_TABLE_SIZE 36

/*
 * The dispatcher's services, nine 32-bit words. The heap functions and
 * TracePrintf are cdecl (the caller removes the arguments); Op32, LoadFromRes
 * and Unload are stdcall, like the exports of the same names.
 */
typedef struct VlmServicesTable {
  uint32_t Size; /* 0: 36 */
  void*(VLMCDECL* Malloc)(uint32_t size); /* 4: null on failure */
  void(VLMCDECL* Free)(void* block); /* 8: null is ignored */
  void*(VLMCDECL* Calloc)(uint32_t count, uint32_t size); /* 12: zero-filled; null on failure */
  void*(VLMCDECL* Realloc)(void* block, uint32_t size); /* 16: null block: Malloc; size 0: Free, null */
  int32_t(VLMAPI* Op32)(ParmBlock* parm, int32_t request); /* 20: VlmOp32, nested operations */
  int32_t(VLMAPI* LoadFromRes)(int32_t opcode, uint32_t version, const void* source,
                               void* resources); /* 24: VelmoraLoadFromRes */
  void(VLMAPI* Unload)(int32_t opcode, uint32_t version); /* 28: VelmoraUnload */
  void(VLMCDECL* TracePrintf)(const char* format, ...); /* 32: _VlmTracePrintf */
} VlmServicesTable;

/* The services table of a block that request 1 has reached (null before). */
static inline const VlmServicesTable* VlmServices(const ParmBlock* parm) {
  return (const VlmServicesTable*)parm->Services;
}

#ifdef __cplusplus
}
#endif

/* The table is a binary contract: nine 32-bit words at fixed offsets. */
#define VLM_SERVICES_PIN(field, offset) \
  VLM_STATIC_ASSERT(offsetof(VlmServicesTable, field) == (offset), "VlmServicesTable." #field)
VLM_STATIC_ASSERT(sizeof(VlmServicesTable) == VLM_SERVICES_TABLE_SIZE, "the services table is 36 bytes");
VLM_SERVICES_PIN(Size, 0);
VLM_SERVICES_PIN(Malloc, 4);
VLM_SERVICES_PIN(Free, 8);
VLM_SERVICES_PIN(Calloc, 12);
VLM_SERVICES_PIN(Realloc, 16);
VLM_SERVICES_PIN(Op32, 20);
VLM_SERVICES_PIN(LoadFromRes, 24);
VLM_SERVICES_PIN(Unload, 28);
VLM_SERVICES_PIN(TracePrintf, 32);
#undef VLM_SERVICES_PIN

#endif /* ZUZU20_MODULE_H */
