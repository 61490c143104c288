/*
 * Passes the tests' reset straight on to the driver's reset_run.
 */
#include "support/pipeline_state.h"

#include "run/driver.h"

void reset_pipeline_state() { reset_run(); }
