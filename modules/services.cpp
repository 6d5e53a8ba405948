// The services table. Every function in it realigns the stack for the host
// build's own code where modules call it.
#include "modules/services.h"

#include "support/trace.h"
#include "support/vlmos.h"

namespace modules {

namespace {

VlmServicesTable gServices = {
    0,        &vlmosMalloc,        &vlmosFree,     &vlmosCalloc,     &vlmosRealloc,
    &VlmOp32, &VelmoraLoadFromRes, &VelmoraUnload, &_VlmTracePrintf,
};

}  // namespace

const VlmServicesTable* Services() { return &gServices; }
void SetServicesTableSize() { gServices.Size = VLM_SERVICES_TABLE_SIZE; }

}  // namespace modules
