/* A module with resources of its own (resources.rc): a string table and an
 * RCDATA block, looked up through the handle its entry point received, as a
 * module finds its own resources. No C runtime. */
#include "zuzu20_module.h"

#define WINAPI __attribute__((stdcall))
#define IMPORT __attribute__((dllimport))
typedef void* HANDLE;

IMPORT HANDLE WINAPI FindResourceA(HANDLE module, const char* name, const char* type);
IMPORT uint32_t WINAPI SizeofResource(HANDLE module, HANDLE resource);
IMPORT HANDLE WINAPI LoadResource(HANDLE module, HANDLE resource);
IMPORT void* WINAPI LockResource(HANDLE data);
IMPORT int WINAPI LoadStringA(HANDLE module, uint32_t id, char* buffer, int size);

#define RT_RCDATA_TYPE ((const char*)10)

static HANDLE gInstance;

int WINAPI DllMain(HANDLE instance, uint32_t reason, void* reserved) {
  (void)reserved;
  if (reason == 1) gInstance = instance;
  return 1;
}

HANDLE OwnInstance(void) { return gInstance; }

/* LoadStringA's result: the length copied, 0 when the string is missing. */
int OwnString(uint32_t id, char* buffer, int size) { return LoadStringA(gInstance, id, buffer, size); }

/* The bytes of the RCDATA resource `name` and their count, or null. */
const void* OwnData(const char* name, uint32_t* size) {
  HANDLE found = FindResourceA(gInstance, name, RT_RCDATA_TYPE);
  HANDLE loaded;
  if (found == 0) return 0;
  *size = SizeofResource(gInstance, found);
  loaded = LoadResource(gInstance, found);
  return loaded != 0 ? LockResource(loaded) : 0;
}

static int32_t ModuleWork(void) {
  char text[64];
  return OwnString(101, text, sizeof text);
}

#include "opcode_entry.h"
