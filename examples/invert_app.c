/*
 * invert_app - the example application: identifies a PGM image with
 * VelmoraQuery, then runs the example module's operations (invert_protocol.h)
 * on its pixels three ways: driving Velmora itself (direct mode), through
 * VelmoraCB with two service functions, and in callback mode, where the
 * dispatcher answers the module's waiting results through the application's
 * Callback. Every result is checked against the same conversion done here.
 *
 * usage: invert_app [--modules DIR] [--band N] FILE.pgm
 *   --modules DIR  where vlxn2420.SSM lies (ModuleSource); default: the build's
 *   --band N       rows handed to the module per waiting result (default 4)
 * exit status: 0 every run converted every pixel as expected, 1 otherwise.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zuzu20.h"
#include "invert_protocol.h"

#ifndef VLX_DEFAULT_MODULE_DIR
#define VLX_DEFAULT_MODULE_DIR "."
#endif

/* An image: 8-bit grey rows, Width bytes apart. */
typedef struct Image {
  uint32_t Width, Height;
  uint8_t* Pixels;
} Image;

/*
 * One operation: the ParmBlock first, so that the services, which receive only
 * the block's address, find the rest of the job behind it.
 */
typedef struct Job {
  ParmBlock Parm;
  const Image* Source;
  Image Output;
  uint8_t* Band;
  uint32_t BandRows;
  int32_t BandStride;
  unsigned Supplied, Taken; /* services run */
} Job;

/* First service (results 3 and 8): put the next rows into the band buffer. */
static void VLMCDECL SupplyRows(ParmBlock* parm) {
  Job* job = (Job*)parm;
  VlxInvertArea* area = VlxArea(parm);
  uint32_t first = area->RowsDone, rows = job->BandRows, r;
  if (rows > job->Source->Height - first) rows = job->Source->Height - first;
  for (r = 0; r < rows; ++r)
    memcpy(job->Band + r * job->BandStride, job->Source->Pixels + (first + r) * job->Source->Width, job->Source->Width);
  area->Pixels = job->Band;
  area->Rows = rows;
  ++job->Supplied;
}

/* Second service (results 4 and 7): copy the converted rows out. */
static void VLMCDECL TakeRows(ParmBlock* parm) {
  Job* job = (Job*)parm;
  VlxInvertArea* area = VlxArea(parm);
  uint32_t first = area->RowsDone - area->Rows, r;
  for (r = 0; r < area->Rows; ++r)
    memcpy(job->Output.Pixels + (first + r) * job->Output.Width, area->Pixels + r * job->BandStride, job->Output.Width);
  ++job->Taken;
}

/* Callback mode: the dispatcher passes the module's waiting result here. */
static int VLMCDECL Relay(ParmBlock* parm, int result) {
  if (result == VLM_RESULT_WAIT_A || result == VLM_RESULT_WAIT_A2) {
    SupplyRows(parm);
    return 0;
  }
  if (result == VLM_RESULT_WAIT_B || result == VLM_RESULT_WAIT_B2) {
    TakeRows(parm);
    return 0;
  }
  return 1; /* not part of the protocol: stop */
}

static int PrepareJob(Job* job, const Image* source, int32_t opcode, uint32_t level, const char* modules,
                      uint32_t band) {
  memset(job, 0, sizeof *job);
  job->Parm.ParmVersion = VLM_PARM_VERSION;
  job->Parm.Opcode = opcode;
  job->Parm.ModuleSource = modules;
  job->Source = source;
  job->Output.Width = source->Width;
  job->Output.Height = source->Height;
  job->Output.Pixels = (uint8_t*)calloc(source->Height, source->Width);
  job->BandRows = band;
  job->BandStride = (int32_t)((source->Width + 3u) & ~3u);
  job->Band = (uint8_t*)calloc(band, (size_t)job->BandStride);
  VlxArea(&job->Parm)->Width = source->Width;
  VlxArea(&job->Parm)->Height = source->Height;
  VlxArea(&job->Parm)->Stride = job->BandStride;
  VlxArea(&job->Parm)->Level = level;
  return job->Output.Pixels != NULL && job->Band != NULL;
}

static void FreeJob(Job* job) {
  free(job->Output.Pixels);
  free(job->Band);
}

/* Compares the job's output with the conversion done here; prints the outcome. */
static int Check(const Job* job, int32_t opcode, uint32_t level) {
  const Image* source = job->Source;
  size_t i, n = (size_t)source->Width * source->Height, wrong = 0;
  for (i = 0; i < n; ++i) {
    uint8_t p = source->Pixels[i];
    uint8_t want = opcode == VLX_OP_INVERT ? (uint8_t)(255 - p) : (uint8_t)(p >= level ? 255 : 0);
    if (job->Output.Pixels[i] != want) ++wrong;
  }
  printf("   services: %u bands supplied, %u taken; sample", job->Supplied, job->Taken);
  for (i = 0; i < 6; ++i) {
    size_t at = i * (n - 1) / 5; /* six pixels spread over the image */
    printf(" %u->%u", source->Pixels[at], job->Output.Pixels[at]);
  }
  printf("\n   %s: %lu of %lu pixels as expected\n", wrong ? "FAILED" : "ok", (unsigned long)(n - wrong),
         (unsigned long)n);
  return wrong == 0;
}

static int RunDirect(const Image* source, const char* modules, uint32_t band) {
  Job job;
  int32_t r, waits = 0;
  int ok;
  printf("== direct mode: invert (operation %d), the application answers each waiting result\n", VLX_OP_INVERT);
  if (!PrepareJob(&job, source, VLX_OP_INVERT, 0, modules, band)) return 0;
  r = Velmora(&job.Parm, VLM_REQUEST_BEGIN);
  printf("   request 1 -> %d (Status %d)\n", r, job.Parm.Status);
  if (r == VLM_RESULT_DONE) {
    r = Velmora(&job.Parm, VLM_REQUEST_EXECUTE);
    while (r == VLM_RESULT_WAIT_A || r == VLM_RESULT_WAIT_A2 || r == VLM_RESULT_WAIT_B || r == VLM_RESULT_WAIT_B2) {
      if (r == VLM_RESULT_WAIT_A || r == VLM_RESULT_WAIT_A2) SupplyRows(&job.Parm);
      else TakeRows(&job.Parm);
      ++waits;
      r = Velmora(&job.Parm, VLM_REQUEST_CONTINUE);
    }
    printf("   request 2 and %d x request 3 -> %d (Status %d)\n", waits, r, job.Parm.Status);
    if (r == VLM_RESULT_DONE) {
      r = Velmora(&job.Parm, VLM_REQUEST_END);
      printf("   request 4 -> %d (Status %d)\n", r, job.Parm.Status);
    }
  }
  ok = r == VLM_RESULT_DONE && Check(&job, VLX_OP_INVERT, 0);
  FreeJob(&job);
  return ok;
}

static int RunDriver(const Image* source, const char* modules, uint32_t band) {
  uint32_t level;
  unsigned long long sum = 0;
  size_t i, n = (size_t)source->Width * source->Height;
  Job job;
  int32_t r;
  int ok;
  for (i = 0; i < n; ++i) sum += source->Pixels[i];
  level = (uint32_t)(sum / n); /* the mean grey level */
  printf("== VelmoraCB: threshold at the mean grey level %u (operation %d), two service functions\n", level,
         VLX_OP_THRESHOLD);
  if (!PrepareJob(&job, source, VLX_OP_THRESHOLD, level, modules, band)) return 0;
  r = VelmoraCB(&job.Parm, SupplyRows, TakeRows);
  printf("   VelmoraCB -> %d (Status %d)\n", r, job.Parm.Status);
  ok = r == 1 && Check(&job, VLX_OP_THRESHOLD, level);
  FreeJob(&job);
  return ok;
}

static int RunCallbackMode(const Image* source, const char* modules, uint32_t band) {
  Job job;
  int32_t r;
  int ok;
  printf("== callback mode: invert (operation %d), the dispatcher calls the application's Callback\n", VLX_OP_INVERT);
  if (!PrepareJob(&job, source, VLX_OP_INVERT, 0, modules, band)) return 0;
  job.Parm.Callback = Relay;
  job.Parm.DispatchFlags |= VLM_DISPATCH_CALLBACK_MODE;
  r = Velmora(&job.Parm, VLM_REQUEST_BEGIN);
  printf("   request 1 -> %d (Status %d)\n", r, job.Parm.Status);
  if (r == VLM_RESULT_DONE) {
    r = Velmora(&job.Parm, VLM_REQUEST_EXECUTE);
    printf("   request 2 -> %d (Status %d)\n", r, job.Parm.Status);
    if (r == VLM_RESULT_DONE) {
      r = Velmora(&job.Parm, VLM_REQUEST_END);
      printf("   request 4 -> %d (Status %d)\n", r, job.Parm.Status);
    }
  }
  ok = r == VLM_RESULT_DONE && Check(&job, VLX_OP_INVERT, 0);
  FreeJob(&job);
  return ok;
}

/* Reads a whole file; null on failure. */
static uint8_t* ReadWhole(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  uint8_t* bytes = NULL;
  size_t used = 0, capacity = 0, got;
  if (file == NULL) return NULL;
  do {
    if (used == capacity) {
      uint8_t* grown = (uint8_t*)realloc(bytes, capacity = capacity * 2 + 4096);
      if (grown == NULL) break;
      bytes = grown;
    }
    got = fread(bytes + used, 1, capacity - used, file);
    used += got;
  } while (got > 0);
  fclose(file);
  *size = used;
  return bytes;
}

/* The offset of the first pixel of a binary PGM: after the header's four
 * fields (comments allowed) and the one white-space byte that ends it. */
static size_t PgmDataOffset(const uint8_t* bytes, size_t size) {
  size_t i = 2;
  int fields = 1;
  while (i < size && fields < 4) {
    if (bytes[i] == '#') {
      while (i < size && bytes[i] != '\n') ++i;
    } else if (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n') {
      ++i;
    } else {
      while (i < size && bytes[i] >= '0' && bytes[i] <= '9') ++i;
      ++fields;
    }
  }
  return i + 1;
}

int main(int argc, char** argv) {
  const char* modules = VLX_DEFAULT_MODULE_DIR;
  const char* path = NULL;
  uint32_t band = 4;
  uint8_t* bytes;
  size_t size = 0, offset;
  ParmBlock query;
  Image image;
  int i, good = 1;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--modules") == 0 && i + 1 < argc) modules = argv[++i];
    else if (strcmp(argv[i], "--band") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) band = (uint32_t)atoi(argv[++i]);
    else if (path == NULL && argv[i][0] != '-') path = argv[i];
    else {
      fprintf(stderr, "usage: invert_app [--modules DIR] [--band N] FILE.pgm\n");
      return 2;
    }
  }
  if (path == NULL) {
    fprintf(stderr, "usage: invert_app [--modules DIR] [--band N] FILE.pgm\n");
    return 2;
  }
  bytes = ReadWhole(path, &size);
  if (bytes == NULL || size == 0) {
    fprintf(stderr, "invert_app: cannot read %s\n", path);
    return 1;
  }

  /* 1. Identify the file. */
  memset(&query, 0, sizeof query);
  VlmSetInputQueue(&query, bytes, size);
  query.InputFlags = VLM_INPUT_COMPLETE;
  query.QueryWanted = VLM_FOUND_TYPE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_BIT_COUNT;
  if (!VelmoraQuery(&query)) {
    printf("%s: not identified (Status %d)\n", path, query.Status);
    return 1;
  }
  printf("%s: type \"%.4s\", %d x %d, %u bits per pixel\n", path, (const char*)&query.Head.biCompression,
         query.Head.biWidth, query.Head.biHeight < 0 ? -query.Head.biHeight : query.Head.biHeight,
         query.Head.biBitCount);
  image.Width = (uint32_t)query.Head.biWidth;
  image.Height = (uint32_t)(query.Head.biHeight < 0 ? -query.Head.biHeight : query.Head.biHeight);
  offset = PgmDataOffset(bytes, size);
  if (query.Head.biCompression != VLM_TYPE_PGM || query.Head.biBitCount != 8 || image.Width == 0 || image.Height == 0 ||
      offset > size || size - offset < (size_t)image.Width * image.Height) {
    printf("%s: the example works on 8-bit binary PGM images only\n", path);
    return 1;
  }
  image.Pixels = bytes + offset;

  /* 2. Run the operations. */
  printf("module directory: %s, %u rows per band\n", modules, band);
  good &= RunDirect(&image, modules, band);
  good &= RunDriver(&image, modules, band);
  good &= RunCallbackMode(&image, modules, band);
  /* A complete operation leaves the module loaded for this thread, ready for
   * the next one; one unload gives that hold back. */
  VelmoraUnload(VLX_OP_INVERT, VLM_PARM_VERSION);
  printf("%s\n", good ? "all runs ok" : "some runs FAILED");
  free(bytes);
  return good ? 0 : 1;
}
