// Start-of-run state for tests that drive the input readers and the FFT
// pipeline inside the test process.
#ifndef TESTS_SUPPORT_PIPELINE_STATE_H_
#define TESTS_SUPPORT_PIPELINE_STATE_H_

// Puts the whole run state back to the start of a run (reset_run): default
// settings and the unit calibration, no spacecraft housekeeping file and no
// product file, and a product writer with no failure left from an earlier
// test. A spacecraft housekeeping file still set is closed with the rest.
void reset_pipeline_state();

#endif  // TESTS_SUPPORT_PIPELINE_STATE_H_
