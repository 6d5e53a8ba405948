/*
 * invert_protocol.h - the protocol between the example opcode module
 * (invert_module.c, file vlxn2420.SSM) and its applications.
 *
 * Operations (group 24):
 *   VLX_OP_INVERT     24001  every 8-bit grey pixel p becomes 255 - p
 *   VLX_OP_THRESHOLD  24002  p becomes 255 when p >= Level, else 0
 *
 * Parameters live in the ParmBlock bytes from 1932 on, which the dispatcher
 * and the query leave alone (VlxInvertArea below, 32 bytes at 1932..1963).
 * The pixels stay in the application's buffer: the module works on them in
 * place, one band of rows at a time.
 *
 * Requests and results:
 *   1  checks Width, Height, Stride and Level, allocates the module's 256-byte
 *      lookup table through the services table, sets OpState; result 1.
 *   2  starts the pass: result 3 (VLM_RESULT_WAIT_A, "give me rows").
 *   3  after a 3: the application has put Rows rows (1 or more) at Pixels;
 *      the module converts them, adds them to RowsDone and returns 4
 *      (VLM_RESULT_WAIT_B, "take the converted rows").
 *      after a 4: result 3 while RowsDone < Height, else 1 (done).
 *   4  frees the table, clears OpState; result 1.
 * Errors give result 2 with a VLX_STATUS_* code and end the operation.
 */
#ifndef INVERT_PROTOCOL_H
#define INVERT_PROTOCOL_H

#include "zuzu20.h"

enum { VLX_OP_INVERT = 24001, VLX_OP_THRESHOLD = 24002 };

/* The module's file name: group 24, ParmBlock version 20. */
#define VLX_MODULE_NAME "vlxn2420"

enum {
  VLX_STATUS_BAD_OPCODE = -24001,   /* an operation of group 24 the module does not have */
  VLX_STATUS_BAD_GEOMETRY = -24002, /* Width or Height 0, or Stride below Width */
  VLX_STATUS_BAD_ROWS = -24003,     /* a band with no rows, no Pixels, or past Height */
  VLX_STATUS_BAD_REQUEST = -24004,  /* a request code the module does not know */
  VLX_STATUS_NO_SERVICES = -24005   /* no services table in the block */
};

#define VLX_AREA_OFFSET 1932

typedef struct VlxInvertArea {
  uint8_t* Pixels;   /* 1932: the current band, Rows rows of Width pixels, Stride apart */
  uint32_t Width;    /* 1936: pixels per row */
  int32_t Stride;    /* 1940: bytes from one row to the next, at least Width */
  uint32_t Height;   /* 1944: rows of the whole image */
  uint32_t Rows;     /* 1948: rows in the current band (application, before request 3) */
  uint32_t Level;    /* 1952: threshold level, 0 to 255 (VLX_OP_THRESHOLD only) */
  uint32_t RowsDone; /* 1956: rows converted so far (module) */
  void* Context;     /* 1960: the module's state (module); null outside an operation */
} VlxInvertArea;

VLM_STATIC_ASSERT(sizeof(VlxInvertArea) == 32, "VlxInvertArea is 32 bytes");
VLM_STATIC_ASSERT(VLX_AREA_OFFSET + sizeof(VlxInvertArea) <= sizeof(ParmBlock),
                  "VlxInvertArea lies inside the ParmBlock");
VLM_STATIC_ASSERT(offsetof(ParmBlock, Reserved1932) == VLX_AREA_OFFSET,
                  "VlxInvertArea starts at the first byte left to modules");

static inline VlxInvertArea* VlxArea(ParmBlock* parm) { return (VlxInvertArea*)((uint8_t*)parm + VLX_AREA_OFFSET); }

#endif /* INVERT_PROTOCOL_H */
