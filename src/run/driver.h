// One complete run of quorl: banner, settings, files, one input path,
// summary and exit status.
#ifndef QUORL_RUN_DRIVER_H_
#define QUORL_RUN_DRIVER_H_

// Runs quorl on the command line. Returns the exit status: 0 after a
// complete run or the usage text, 1 after a set-up failure, a fatal input
// error or a failed write of the product file.
int quorl_main(int argc, char** argv);

// Closes every file that an early end of the last run left open: the
// input files, the spacecraft housekeeping file and the product file.
void reset_driver();

// Puts the whole run state back to the start of a run, so that one process
// can make run after run (tests, in-process fuzzing): closes what an
// earlier run left open (reset_driver) and resets the settings, the run
// counters, the calibration, the spin reference, the archive reader, the
// merge, the housekeeping time slots, re-assembly, screening and the
// product writer, each by the reset of the file that owns it.
void reset_run();

#endif  // QUORL_RUN_DRIVER_H_
