// SPDX-License-Identifier: Apache-2.0
// Export of the library's version text.
#include "stavelin.h"

#define STAVELIN_TEXT_OF(x) #x
#define STAVELIN_TEXT(x) STAVELIN_TEXT_OF(x)

extern "C" {

SV_API const char* sv_version(void) {
  // Built from the header's macros, so the text cannot drift from the version the build uses.
  return STAVELIN_TEXT(STAVELIN_VERSION_MAJOR) "." STAVELIN_TEXT(
      STAVELIN_VERSION_MINOR) "." STAVELIN_TEXT(STAVELIN_VERSION_PATCH);
}

}  // extern "C"
