// Fuzz target of the sun reference pulse texts. Byte 0 of the input: bit 0
// clear, the rest is a spacecraft housekeeping file whose records carry two
// SRP times as texts at data bytes 157 and 182; GetNewSRP takes them all,
// then update_spin_phase judges a few packet times. Bit 0 set, the rest is
// one text for parse_iso_time, shown with format_time. Bit 1 turns on the
// SRP lines (verbosity 0x01).
//
// No static state.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/run_reset.h"
#include "quorl/run_state.h"
#include "quorl/time_tag.h"
#include "reference/spin_reference.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

// Takes every SRP of the file, then the phase validity of packet times
// around the last SRP.
static void take_all_srps(const fuzz_part& file_bytes) {
  FILE* file = open_part(file_bytes);
  if (file == nullptr) return;
  set_schk_file(file);
  // Each call that returns 1 reads a record of at least 16 bytes or takes
  // the pending second SRP, so the loop ends.
  const size_t most_calls = 2 * (file_bytes.size / 16) + 2;
  size_t calls = 0;
  while (GetNewSRP() != 0) require(++calls <= most_calls, "GetNewSRP loops");
  const double srp = get_spin_state().srp_time;                    // [s]
  const double offsets[] = {-7.0, -1.0, 0.0, 0.5, 1.0, 5.5, 1e9};  // [s]
  for (double d : offsets) {
    const int valid = update_spin_phase(srp + d);
    require(valid == 0 || valid == 1, "phase_valid not 0 or 1");
  }
  set_schk_file(nullptr);
  std::fclose(file);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  reset_whole_run((data[0] & 2) ? kVerboseSrp : 0);
  const fuzz_part rest{data + 1, size - 1};
  if (data[0] & 1) {
    std::vector<char> text(rest.data, rest.data + rest.size);
    text.push_back('\0');
    std::printf("%s\n", format_time(parse_iso_time(text.data())));
    return 0;
  }
  take_all_srps(rest);
  return 0;
}
