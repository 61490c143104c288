// One complete run of quorl: banner, settings, files, one input path,
// summary and exit status.
#ifndef QUORL_RUN_DRIVER_H_
#define QUORL_RUN_DRIVER_H_

// Runs quorl on the command line. Returns the exit status: 0 after a
// complete run or the usage text, 1 after a set-up failure, a fatal input
// error or a failed write of the product file.
int quorl_main(int argc, char** argv);

// Closes every file that an early end of the last run left open, so that
// one process can make run after run (tests, in-process fuzzing).
void reset_driver();

#endif  // QUORL_RUN_DRIVER_H_
