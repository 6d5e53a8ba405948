/*
 * invert_module.c - an example opcode module for group 24 (vlxn2420): inverts
 * or thresholds 8-bit grey pixels in the application's buffers, one band of
 * rows at a time, asking the application for each band with a waiting result.
 * The protocol is in invert_protocol.h.
 *
 * Built without a C runtime (-nostdlib): the module imports nothing, and
 * reaches the dispatcher only through the services table in the ParmBlock, so
 * the same image runs wherever the dispatcher maps it.
 */
#include "zuzu20_module.h"
#include "invert_protocol.h"

/* What the module keeps between requests of one operation (on the heap of the
 * services table, so that several operations can run on separate blocks). */
typedef struct Context {
  uint8_t Table[256]; /* the new value of each grey level */
  uint32_t Phase;     /* 0 nothing asked yet, 3 rows asked for, 4 rows handed back */
} Context;

static int32_t Fail(ParmBlock* parm, int32_t status) {
  parm->Status = status;
  return VLM_RESULT_ERROR;
}

/* Frees the state and marks the block idle: every way out of an operation. */
static void EndOperation(ParmBlock* parm) {
  VlxInvertArea* area = VlxArea(parm);
  const VlmServicesTable* services = VlmServices(parm);
  if (area->Context != 0 && services != 0) services->Free(area->Context);
  area->Context = 0;
  parm->OpState = 0;
}

static int32_t FailAndEnd(ParmBlock* parm, int32_t status) {
  EndOperation(parm);
  return Fail(parm, status);
}

static int32_t Begin(ParmBlock* parm) {
  VlxInvertArea* area = VlxArea(parm);
  const VlmServicesTable* services = VlmServices(parm);
  Context* context;
  uint32_t level;
  int i;
  if (services == 0 || services->Size < VLM_SERVICES_TABLE_SIZE) return Fail(parm, VLX_STATUS_NO_SERVICES);
  if (parm->Opcode != VLX_OP_INVERT && parm->Opcode != VLX_OP_THRESHOLD) return Fail(parm, VLX_STATUS_BAD_OPCODE);
  if (area->Width == 0 || area->Height == 0 || area->Stride < (int32_t)area->Width || area->Level > 255)
    return Fail(parm, VLX_STATUS_BAD_GEOMETRY);
  context = (Context*)services->Malloc(sizeof(Context));
  if (context == 0) return Fail(parm, VLM_STATUS_NO_MEMORY);
  level = area->Level;
  for (i = 0; i < 256; ++i) {
    if (parm->Opcode == VLX_OP_INVERT) context->Table[i] = (uint8_t)(255 - i);
    else context->Table[i] = (uint32_t)i >= level ? 255 : 0;
  }
  context->Phase = 0;
  area->Context = context;
  area->RowsDone = 0;
  parm->OpState = 1;
  parm->Status = 0;
  services->TracePrintf("vlxn2420: operation %d begins, %u x %u", parm->Opcode, area->Width, area->Height);
  return VLM_RESULT_DONE;
}

/* Converts the band at Pixels in place. */
static int32_t ConvertBand(ParmBlock* parm, Context* context) {
  VlxInvertArea* area = VlxArea(parm);
  uint8_t* row = area->Pixels;
  uint32_t r, x;
  if (row == 0 || area->Rows == 0 || area->Rows > area->Height - area->RowsDone)
    return FailAndEnd(parm, VLX_STATUS_BAD_ROWS);
  for (r = 0; r < area->Rows; ++r, row += area->Stride)
    for (x = 0; x < area->Width; ++x) row[x] = context->Table[row[x]];
  area->RowsDone += area->Rows;
  context->Phase = VLM_RESULT_WAIT_B;
  return VLM_RESULT_WAIT_B;
}

static int32_t AskOrFinish(ParmBlock* parm, Context* context) {
  if (VlxArea(parm)->RowsDone >= VlxArea(parm)->Height) {
    context->Phase = 0;
    return VLM_RESULT_DONE;
  }
  context->Phase = VLM_RESULT_WAIT_A;
  return VLM_RESULT_WAIT_A;
}

/* Exported under ordinal 6 (invert_module.def). */
int32_t VLMAPI Entry(ParmBlock* parm, int32_t request) {
  Context* context;
  if (request == VLM_REQUEST_BEGIN) return Begin(parm);
  context = (Context*)VlxArea(parm)->Context;
  if (context == 0) return Fail(parm, VLX_STATUS_BAD_REQUEST);
  switch (request) {
    case VLM_REQUEST_EXECUTE: VlxArea(parm)->RowsDone = 0; return AskOrFinish(parm, context);
    case VLM_REQUEST_CONTINUE:
      if (context->Phase == VLM_RESULT_WAIT_A) return ConvertBand(parm, context);
      if (context->Phase == VLM_RESULT_WAIT_B) return AskOrFinish(parm, context);
      return FailAndEnd(parm, VLX_STATUS_BAD_REQUEST);
    case VLM_REQUEST_END: EndOperation(parm); return VLM_RESULT_DONE;
    default: return FailAndEnd(parm, VLX_STATUS_BAD_REQUEST);
  }
}
