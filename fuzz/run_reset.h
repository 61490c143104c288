// Puts every piece of run-wide state back to the start of a run, so that a
// fuzz target can make one run per input inside one process.
//
// No static state of its own: it calls the reset function of each module.
#ifndef FUZZ_RUN_RESET_H_
#define FUZZ_RUN_RESET_H_

#include "input/hk_sci_merge.h"
#include "input/hk_slots.h"
#include "input/reassembly.h"
#include "quorl/run_options.h"
#include "quorl/run_state.h"
#include "reference/spin_reference.h"
#include "run/driver.h"
#include "spectral/screening.h"

// Closes what an earlier run left open and resets every module; the
// settings become the defaults with the given verbosity bit mask. The
// calibration table is left as it is: each new table costs the spectral
// code a rebuild of its calibration terms, so the targets that never
// change it set it up once (a whole run sets it up itself).
inline void reset_whole_run(int verbosity) {
  reset_driver();
  reset_run_options();
  run_options options = get_run_options();
  options.verbosity = verbosity;
  set_run_options(options);
  reset_run_state();
  reset_hk_sci_merge();
  reset_hk_slots();
  reset_reassembly();
  reset_spin_reference();
  reset_screening();
}

#endif  // FUZZ_RUN_RESET_H_
