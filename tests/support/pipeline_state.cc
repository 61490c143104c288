#include "support/pipeline_state.h"

#include "input/hk_sci_merge.h"
#include "input/hk_slots.h"
#include "input/reassembly.h"
#include "output/product_file.h"
#include "quorl/run_options.h"
#include "quorl/run_state.h"
#include "reference/calibration.h"
#include "reference/spin_reference.h"
#include "spectral/screening.h"

void reset_pipeline_state() {
  // A failed product file stays failed after closing; a fresh open and
  // close of a file that takes every byte clears it.
  if (product_file_is_open()) close_product_file();
  if (product_file_failed() && open_product_file("/dev/null") == 0)
    close_product_file();
  reset_run_options();
  reset_run_state();
  set_schk_file(nullptr);
  reset_spin_reference();
  reset_screening();
  init_calibration();
  reset_hk_sci_merge();
  reset_hk_slots();
  reset_reassembly();
}
