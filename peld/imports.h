// The import descriptors of a mapped image. Binding and releasing walk them
// the same way: from the import directory, 20 bytes each, up to the first
// descriptor without a name or an import address table (the system loader's
// end mark), every read bounded by the image.
#pragma once

#include <cstdint>

#include "peld/load_error.h"
#include "peld/pe_image.h"
#include "peld/peld.h"

namespace peld {

// Acquires each descriptor's module and writes the address of every imported
// function (by name or by ordinal) into the image's import address table. The
// names are read from the lookup table (OriginalFirstThunk) when there is
// one, so a table bound in advance is bound again. *acquired counts the
// descriptors whose module was acquired, also on failure, so that exactly
// those are released.
LoadError BindImports(const RvaView& image, uint32_t tableRva, const PeImportResolver& resolver, uint32_t* acquired);

// Releases the modules of the first `count` descriptors (all of them for
// UINT32_MAX), in descriptor order, by name.
void ReleaseImports(const RvaView& image, uint32_t tableRva, const PeImportResolver& resolver, uint32_t count);

}  // namespace peld
