/* A C translation unit that includes every public header. */
#include "fourstream/companions.h"
#include "fourstream/fourstream.h"
#include "fourstream/layout.h"

int fourstream_c_work_per_layer(void) {
    return FS_BAND_PER_LAYER + 4 + FS_EIGVAL_PER_LAYER + FS_EIGVEC_PER_LAYER + 1 +
           FS_TBPROF_PER_LAYER + FS_PARTSOL_PER_LAYER + 1 + FS_PMOM_PER_LAYER + 1 + 1;
}

float fourstream_c_first_weight(void) { return strm4_[0]; }
