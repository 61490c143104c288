// Puts the whole run state back to the start of a run, so that a fuzz
// target can make one run per input inside one process.
//
// No static state of its own: reset_run calls the reset of each module.
#ifndef FUZZ_RUN_RESET_H_
#define FUZZ_RUN_RESET_H_

#include "quorl/run_options.h"
#include "run/driver.h"

// Closes what an earlier run left open and resets every module; the
// settings become the defaults with the given verbosity bit mask. The unit
// calibration a run starts with costs nothing once it is in place, so only
// an input that changed the table makes the spectral code rebuild its
// calibration terms.
inline void reset_whole_run(int verbosity) {
  reset_run();
  run_options options = get_run_options();
  options.verbosity = verbosity;
  set_run_options(options);
}

#endif  // FUZZ_RUN_RESET_H_
