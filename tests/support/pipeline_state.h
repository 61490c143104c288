// Start-of-run state for tests that drive the input readers and the FFT
// pipeline inside the test process.
#ifndef TESTS_SUPPORT_PIPELINE_STATE_H_
#define TESTS_SUPPORT_PIPELINE_STATE_H_

// Puts every module a packet passes through back to the start of a run:
// default settings, run counters, spin reference, screening, the unit
// calibration, the housekeeping/science merge and re-assembly, and a
// product writer with no failure left from an earlier test. No spacecraft
// housekeeping file is set; one the test opened is the test's to close.
void reset_pipeline_state();

#endif  // TESTS_SUPPORT_PIPELINE_STATE_H_
