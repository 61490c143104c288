// Fuzz target of the ground record reader. Byte 0 of the input chooses
// the room for the data (the 256 bytes of housekeeping records, the 65536
// of science records, or small rooms), the rest is the file. Records are
// read until the reader reports the end or a failure, each into a buffer
// of exactly that room, so that a write past it is caught; the time must
// stay untouched by every failure.
//
// No static state.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "input/ground_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int room = data[0];  // [bytes]
  if (data[0] == 0xFF) room = 65536;
  if (data[0] == 0xFE) room = 256;
  std::vector<uint8_t> record(static_cast<size_t>(room));
  FILE* file = open_part(fuzz_part{data + 1, size - 1});
  if (file == nullptr) return 0;
  for (;;) {
    const double untouched = -12345.5;  // [s]
    double time = untouched;
    const int r = read_ground_record(file, room, record.data(), &time);
    if (r < 0) {
      require(r == -1 || r == -2, "read_ground_record result not -1 or -2");
      require(std::memcmp(&time, &untouched, sizeof time) == 0,
              "time changed by a failed read");
      break;
    }
    require(r >= 1 && r <= room, "data length outside 1..room");
  }
  std::fclose(file);
  return 0;
}
