// Fuzz target of the housekeeping/science merge with re-assembly and
// routing. Byte 0 of the input is the verbosity bit mask, byte 1 picks the
// start and end of the window of seconds of day; the rest holds two parts
// (32-bit big-endian length of the first, then the rest): the instrument
// housekeeping file and the instrument science file. proc_file reads them
// as a run does; packets reach the FFT pipeline and the correlator handler.
//
// No static state.
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_input.h"
#include "fuzz/run_reset.h"
#include "input/hk_sci_merge.h"
#include "input/reassembly.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  reset_whole_run(data[0]);
  // Window ends in steps of 6 minutes; bit 7 opens the window at 12:00.
  const int start_sod = (data[1] & 0x80) ? 43200 : 0;   // [s]
  const int end_sod = (data[1] & 0x7F) == 0x7F ? 86400  // [s]
                                               : (data[1] & 0x7F) * 360 * 2;
  fuzz_part parts[2];
  split_parts(data + 2, size - 2, 2, parts);
  FILE* hk = open_part(parts[0]);
  FILE* sci = open_part(parts[1]);
  if (hk != nullptr && sci != nullptr) {
    const int r = proc_file(hk, sci, start_sod, end_sod);
    require(r == 0 || r == 1, "proc_file result not 0 or 1");
    // The end-of-input call, which a run never makes, must be harmless.
    const uint8_t none[2] = {0, 0};
    reassemble_block(none, 0, 0.0);
  }
  if (hk != nullptr) std::fclose(hk);
  if (sci != nullptr) std::fclose(sci);
  return 0;
}
