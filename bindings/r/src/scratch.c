/* SPDX-License-Identifier: Apache-2.0 */
/* Reusable scratch space for the row-major copies of matrices (see glue.h). */
#include <stdlib.h>

#include "glue.h"

/* Larger requests take fresh memory that R reclaims when the call ends, so that the package
 * never keeps more than SV_R_SCRATCH_SLOTS times this between calls. */
#define SV_R_SCRATCH_KEPT_BYTES ((size_t)32 << 20)

static void* slots[SV_R_SCRATCH_SLOTS];
static size_t slot_bytes[SV_R_SCRATCH_SLOTS];

void* sv_r_scratch(int slot, size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes > SV_R_SCRATCH_KEPT_BYTES) return R_alloc(bytes, 1);
  if (bytes > slot_bytes[slot]) {
    free(slots[slot]);
    slots[slot] = NULL;
    slot_bytes[slot] = 0;
    void* memory = malloc(bytes);
    if (memory == NULL) Rf_error("cannot allocate %.0f bytes", (double)bytes);
    slots[slot] = memory;
    slot_bytes[slot] = bytes;
  }
  return slots[slot];
}

void sv_r_scratch_release(void) {
  for (int slot = 0; slot < SV_R_SCRATCH_SLOTS; ++slot) {
    free(slots[slot]);
    slots[slot] = NULL;
    slot_bytes[slot] = 0;
  }
}
