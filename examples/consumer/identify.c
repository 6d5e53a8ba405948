/*
 * identify - the image query in an application of its own: reads each file
 * named on the command line and prints its type code and size as VelmoraQuery
 * reports them.
 *
 * usage: identify FILE...
 * exit status: 0 every file identified, 1 otherwise, 2 no FILE given.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zuzu20.h"

/* The first bytes of a file: the query reads only as far as the header. */
enum { kHeadBytes = 64 * 1024 };

/* The type code as its four characters; the bitmap family's code is 0. */
static const char* TypeName(uint32_t code, char name[5]) {
  if (code == 0) return "0";
  memcpy(name, &code, 4);
  name[4] = '\0';
  return name;
}

static int Identify(const char* path, uint8_t* buffer) {
  static ParmBlock parm; /* 2048 bytes: static rather than on the stack */
  char name[5];
  size_t length;
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    perror(path);
    return 0;
  }
  length = fread(buffer, 1, kHeadBytes, file);
  memset(&parm, 0, sizeof parm);
  VlmSetInputQueue(&parm, buffer, length);              /* also clears what a TIFF query wrote back */
  if (feof(file)) parm.InputFlags = VLM_INPUT_COMPLETE; /* no more bytes to come */
  fclose(file);
  parm.QueryWanted = VLM_FOUND_TYPE | VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_BIT_COUNT;

  if (!VelmoraQuery(&parm)) {
    printf("%s: not identified (Status %d)\n", path, (int)parm.Status);
    return 0;
  }
  printf("%s: type \"%s\", %ld x %ld, %u bits per pixel\n", path, TypeName(parm.Head.biCompression, name),
         (long)parm.Head.biWidth, labs((long)parm.Head.biHeight), (unsigned)parm.Head.biBitCount);
  return 1;
}

int main(int argc, char** argv) {
  static uint8_t buffer[kHeadBytes];
  int i, all = 1;
  if (argc < 2) {
    fprintf(stderr, "usage: identify FILE...\n");
    return 2;
  }
  for (i = 1; i < argc; ++i) all &= Identify(argv[i], buffer);
  return all ? 0 : 1;
}
