// Fuzz target of quorl-batch's day record reader: the whole input is the
// text of a record OUTPUT/.quorl-batch/done/DAY.rec. A text it reads is a
// whole record: written out again it reads back to the same text.
//
// No static state.
#include <cstdint>
#include <string>

#include "batch/batch_files.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  day_record r;
  if (parse_record(text, &r) != 0) return 0;
  require(!r.day.empty(), "a record read without its day");
  const std::string written = record_text(r);
  day_record again;
  require(parse_record(written, &again) == 0,
          "a record written from one read that does not read back");
  require(record_text(again) == written, "a record text that changes");
  require(again.row == r.row, "a record's row that changes");
  return 0;
}
