// Housekeeping and science merge: reads the instrument housekeeping and
// science files in time lockstep, sets the eight housekeeping time slots
// and walks science records telemetry block by instrument block.
#ifndef QUORL_INPUT_HK_SCI_MERGE_H_
#define QUORL_INPUT_HK_SCI_MERGE_H_

#include <cstdio>

// Runs the housekeeping/science path. Returns 1 after a normal end, 0 after
// a malformed record. Stops early, returning 1, once the product file has
// failed.
int proc_file(FILE* hk_file, FILE* sci_file, int start_sod, int end_sod);

// Back to the start-of-run state (tests).
void reset_hk_sci_merge();

#endif  // QUORL_INPUT_HK_SCI_MERGE_H_
