/* A C translation unit that includes every public header. */
#include <string.h>

#include "fourstream/companions.h"
#include "fourstream/fourstream.h"
#include "fourstream/layout.h"

int fourstream_c_work_per_layer(void) {
    return FS_BAND_PER_LAYER + 4 + FS_EIGVAL_PER_LAYER + FS_EIGVEC_PER_LAYER + 1 +
           FS_TBPROF_PER_LAYER + FS_PARTSOL_PER_LAYER + 1 + FS_PMOM_PER_LAYER + 1 + 1;
}

float fourstream_c_first_weight(void) { return strm4_[0]; }

/* The version as a C caller sees it. */
const char *fourstream_c_version(void) { return FOURSTREAM_VERSION; }

/* The zero-content switch set from C: off, read back, then on again; returns what was read. */
int fourstream_c_zero_content_rule_toggled(void) {
    fourstream_set_zero_content_rule(0);
    int off = fourstream_zero_content_rule();
    fourstream_set_zero_content_rule(1);
    return off;
}

/* An error handler written in C: it records the last report and returns. */
static int c_reports = 0;
static int c_code = 0;
static char c_routine[16];
static char c_message[80];

static void c_record(const char *routine, int code, const char *message) {
    ++c_reports;
    c_code = code;
    strncpy(c_routine, routine, sizeof c_routine - 1);
    strncpy(c_message, message, sizeof c_message - 1);
}

fourstream_error_handler fourstream_c_record_handler(void) { return c_record; }

/* Installs the C handler and returns the one it replaced. */
fourstream_error_handler fourstream_c_install(void) {
    c_reports = 0;
    c_code = 0;
    memset(c_routine, 0, sizeof c_routine);
    memset(c_message, 0, sizeof c_message);
    return fourstream_set_error_handler(c_record);
}

int fourstream_c_reports(void) { return c_reports; }
int fourstream_c_code(void) { return c_code; }
const char *fourstream_c_routine(void) { return c_routine; }
const char *fourstream_c_message(void) { return c_message; }

/* rsurf_ at one cosine, called from C. */
void fourstream_c_rsurf(int isfc, float sfcpar, float refl[2]) {
    const float freq = 37.0f, tsfc = 280.0f, wspd = 5.0f, mu = 0.8f;
    const int nmu = 1;
    rsurf_(&freq, &tsfc, &isfc, &sfcpar, &wspd, &mu, &nmu, refl);
}
