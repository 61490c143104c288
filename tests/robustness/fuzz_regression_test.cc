// Damaged inputs that once broke a reader, each kept with its exact bytes
// and run both through the unit that failed and through quorl as a
// program. In the sanitizer build the old faults stop the program, so a
// return of the fault fails these tests there as well as here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quorl/time_tag.h"
#include "quorl/version.h"
#include "support/run_program.h"
#include "telemetry/archive_encoder.h"
#include "telemetry/fft_encoder.h"
#include "telemetry/ground_encoder.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr double kT0 = 978343200.0;  // 2001-01-01T10:00:00Z [s]

// An SRP text whose seconds field carries the time tag to the year
// 2147484000: the printed year, 1900 plus the year field, overflowed int.
const char kSrpTextPastIntYears[] = "1970-01-01T00:00:67767987341549800";

TEST(FuzzRegression, SrpTextPastTheIntYearsPrintsWrapped) {
  const double t = parse_iso_time(kSrpTextPastIntYears);
  EXPECT_EQ(t, 67767987341549800.0);
  // The year wraps into the int range, the other fields stay exact.
  EXPECT_STREQ(format_time(t), "-2147483296/01/01 00:16:40.000000");
}

TEST(FuzzRegression, SrpTextPastTheIntYearsInARun) {
  const std::string dir = make_temp_dir();
  // A spacecraft housekeeping record whose first SRP text is the damaged
  // one; the text runs into the second SRP's place, which then does not
  // convert.
  bytes data(256, 0);
  std::memcpy(&data[157], kSrpTextPastIntYears,
              sizeof kSrpTextPastIntYears - 1);
  write_file(dir + "/schk.dat", encode_ground_record(kT0, data));
  fft_packet_recipe recipe;
  const bytes p = encode_fft_packet(recipe);
  archive_fields f;
  f.hour = 10;
  f.payload.assign(p.begin() + 4, p.end());
  write_file(dir + "/day.arx", encode_archive_record(f));

  const program_result r =
      run_quorl({"-d", dir + "/day.arx", "-p", dir + "/schk.dat", "-v", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "QUORL version  " QUORL_VERSION
                   "\n"
                   "GetNewSRP (): SRP1 -2147483296/01/01 00:16:40.000000, "
                   "SRP2 1970/01/01 00:00:00.000000\n"
                   "Finished processing, 1 packets output, 0 skipped.\n");
  remove_temp_dir(dir);
}

}  // namespace
