// The spin reference: SRPs taken from spacecraft housekeeping records in
// file order with the period rule, SRP texts read only from the record
// data, the advance of the SRP for a packet time and the validity of the
// spin phase, the instrument housekeeping fields, and the correlator path
// in both housekeeping modes.
#include "reference/spin_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "quorl/run_options.h"
#include "quorl/run_state.h"
#include "quorl/time_tag.h"
#include "support/pipeline_state.h"
#include "support/run_program.h"
#include "telemetry/ground_encoder.h"
#include "telemetry/srp_encoder.h"

namespace {

// 2000-01-01T00:00:00 UTC, the SRP epoch [time tag].
constexpr double kEpoch = 946684800.0;
constexpr double kBlank = -1.0;                     // an SRP text left blank
constexpr long kRecordBytes = 15 + kSchkDataBytes;  // a whole SC HK record

// The SRP time that the text of kEpoch + seconds converts to.
double srp_of(double seconds) {
  return parse_iso_time(srp_iso_text(kEpoch + seconds).c_str());
}

std::vector<uint8_t> srp_record(double srp1, double srp2,
                                int data_length = kSchkDataBytes) {
  return encode_srp_record(kEpoch, srp1 < 0.0 ? kBlank : kEpoch + srp1,
                           srp2 < 0.0 ? kBlank : kEpoch + srp2, data_length);
}

void set_verbosity(int verbosity) {
  run_options options = get_run_options();
  options.verbosity = verbosity;
  set_run_options(options);
}

// Instrument housekeeping record data with the given mode and 12-bit SRP
// delay [1/4096 spin].
std::vector<uint8_t> hk_record(int mode, unsigned delay) {
  return encode_hk_data(0, mode, delay, 256);
}

class SpinReference : public testing::Test {
 protected:
  void SetUp() override {
    start();
    dir_ = make_temp_dir();
  }
  void TearDown() override {
    close_schk();
    remove_temp_dir(dir_);
  }

  // A fresh start-of-run state without a spacecraft housekeeping file.
  void start() {
    close_schk();
    reset_pipeline_state();
  }

  // Writes the records one after the other and installs the file as the
  // spacecraft housekeeping file.
  void install_schk(const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> bytes;
    for (const auto& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
    const std::string path = dir_ + "/schk.dat";
    write_file(path, bytes);
    file_ = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file_, nullptr);
    set_schk_file(file_);
  }

  void close_schk() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    set_schk_file(nullptr);
  }

  long position() const { return std::ftell(file_); }

  std::string dir_;
  FILE* file_ = nullptr;
};

TEST_F(SpinReference, TakesSrpsInFileOrderReadingEachRecordOnce) {
  std::vector<uint8_t> cut = srp_record(116.0, 120.0);
  cut.resize(cut.size() - 10);  // data cut short by the end of the file
  install_schk({srp_record(100.0, 104.0), srp_record(108.0, 112.0), cut});
  struct Row {
    double srp_time;  // [s after the epoch]
    double period;    // [s]
    long position;    // file position after the call [bytes]
  } rows[] = {
      {100.0, 0.0, kRecordBytes},      // first SRP: no period yet
      {104.0, 4.0, kRecordBytes},      // pending second SRP, no read
      {108.0, 4.0, 2 * kRecordBytes},  // next record
      {112.0, 4.0, 2 * kRecordBytes},
  };
  testing::internal::CaptureStdout();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.srp_time);
    EXPECT_EQ(GetNewSRP(), 1);
    EXPECT_EQ(get_spin_state().srp_time, kEpoch + r.srp_time);
    EXPECT_EQ(get_spin_state().spin_period, r.period);
    EXPECT_EQ(position(), r.position);
  }
  // The cut record ends the supply; so does every later call.
  EXPECT_EQ(GetNewSRP(), 0);
  EXPECT_EQ(GetNewSRP(), 0);
  EXPECT_EQ(get_spin_state().srp_time, kEpoch + 112.0);
  EXPECT_EQ(get_spin_state().spin_period, 4.0);
  EXPECT_EQ(get_spin_state().phase_valid, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SpinReference, PeriodRuleTakesOnlyDifferencesStrictlyNearFourSeconds) {
  struct Row {
    const char* what;
    double third;  // SRP after 96.0 and 100.0 [s after the epoch]
    bool taken;    // third - 100.0 becomes the period
  } rows[] = {
      {"gap of 8 s, one record missing", 108.0, false},
      {"exactly 3.5 s", 103.5, false},
      {"exactly 4.5 s", 104.5, false},
      {"just above 3.5 s", 103.501, true},
      {"just below 4.5 s", 104.499, true},
      {"1 ms above 4.0 s", 104.001, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    start();
    install_schk({srp_record(96.0, 100.0), srp_record(r.third, kBlank)});
    for (int call = 0; call < 3; ++call) EXPECT_EQ(GetNewSRP(), 1);
    EXPECT_EQ(get_spin_state().srp_time, srp_of(r.third));
    EXPECT_EQ(get_spin_state().spin_period,
              r.taken ? srp_of(r.third) - srp_of(100.0) : 4.0);
  }
}

TEST_F(SpinReference, BlankTextsAreAbsent) {
  install_schk({srp_record(100.0, kBlank), srp_record(kBlank, 104.0),
                srp_record(kBlank, kBlank), srp_record(108.0, kBlank)});
  struct Row {
    const char* what;
    double srp_time;  // [s after the epoch]
    double period;    // [s]
    long records;     // records read after the call
  } rows[] = {
      {"first record, second text blank", 100.0, 0.0, 1},
      {"blank first text: no change", 100.0, 0.0, 2},
      {"its second text, without a read", 104.0, 4.0, 2},
      {"both texts blank: no change", 104.0, 4.0, 3},
      {"the next record", 108.0, 4.0, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(GetNewSRP(), 1);
    EXPECT_EQ(get_spin_state().srp_time, kEpoch + r.srp_time);
    EXPECT_EQ(get_spin_state().spin_period, r.period);
    EXPECT_EQ(position(), r.records * kRecordBytes);
  }
  EXPECT_EQ(GetNewSRP(), 0);
}

TEST_F(SpinReference, ReadsTextsOnlyFromTheRecordData) {
  // The record before holds other digits where the shorter record's data
  // end, so none of its bytes may show through.
  const char kAbsent[] = "1970/01/01 00:00:00.000000";
  struct Row {
    int data_length;   // [bytes]
    const char* srp1;  // shown first SRP
    const char* srp2;  // shown second SRP
  } rows[] = {
      {256, "2000/01/01 00:01:40.125000", "2000/01/01 00:01:44.375000"},
      {206, "2000/01/01 00:01:40.125000", "2000/01/01 00:01:44.375000"},
      {201, "2000/01/01 00:01:40.125000", "2000/01/01 00:01:44.000000"},
      {192, "2000/01/01 00:01:40.125000", kAbsent},  // date only
      {182, "2000/01/01 00:01:40.125000", kAbsent},  // wholly beyond
      {178, "2000/01/01 00:01:40.100000", kAbsent},  // "...:40.1"
      {176, "2000/01/01 00:01:40.000000", kAbsent},  // "...:40"
      {175, "2000/01/01 00:01:04.000000", kAbsent},  // "...:4"
      {173, kAbsent, kAbsent},                       // no seconds field
      {157, kAbsent, kAbsent},                       // both wholly beyond
      {1, kAbsent, kAbsent},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.data_length);
    start();
    set_verbosity(kVerboseSrp);
    install_schk({srp_record(200.875, 204.625),
                  srp_record(100.125, 104.375, r.data_length)});
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetNewSRP(), 1);
    EXPECT_EQ(GetNewSRP(), 1);
    const std::string before = testing::internal::GetCapturedStdout();
    EXPECT_EQ(before,
              "GetNewSRP (): SRP1 2000/01/01 00:03:20.875000, "
              "SRP2 2000/01/01 00:03:24.625000\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetNewSRP(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("GetNewSRP (): SRP1 ") + r.srp1 + ", SRP2 " + r.srp2 +
                  "\n");
    const bool has_srp1 = std::string(r.srp1) != kAbsent;
    EXPECT_EQ(std::string(format_time(get_spin_state().srp_time)),
              has_srp1 ? r.srp1 : "2000/01/01 00:03:24.625000");
    // A second SRP that was there is taken by the next call, without a
    // read and without a line.
    const bool has_srp2 = std::string(r.srp2) != kAbsent;
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetNewSRP(), has_srp2 ? 1 : 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    if (has_srp2) {
      EXPECT_EQ(std::string(format_time(get_spin_state().srp_time)), r.srp2);
    }
  }
}

TEST_F(SpinReference, DamagedTextsLeaveTheRunGoing) {
  // Texts that convert to huge or non-finite times, and a huge year.
  set_verbosity(kVerboseSrp);
  install_schk({
      encode_ground_record(kEpoch, encode_schk_data("2000-01-01T00:00:infZ",
                                                    "2000-01-01T00:00:nanZ")),
      encode_ground_record(kEpoch,
                           encode_schk_data("2000-01-01T00:00:1e308Z",
                                            "2147483647-12-31T23:59:59.999Z")),
  });
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetNewSRP(), 1);
  EXPECT_TRUE(std::isinf(get_spin_state().srp_time));  // later than the epoch
  EXPECT_EQ(get_spin_state().spin_period, 0.0);
  EXPECT_EQ(update_spin_phase(kEpoch + 100.0), 0);  // no advance, no phase
  EXPECT_EQ(position(), kRecordBytes);
  EXPECT_EQ(GetNewSRP(), 1);  // the not-a-number second SRP is absent
  EXPECT_EQ(get_spin_state().srp_time, kEpoch + 1e308);
  EXPECT_EQ(GetNewSRP(), 1);  // the huge year is a (far) later SRP
  EXPECT_GT(get_spin_state().srp_time, kEpoch + 1.0e16);
  EXPECT_EQ(get_spin_state().spin_period, 0.0);
  EXPECT_EQ(GetNewSRP(), 0);
  EXPECT_EQ(update_spin_phase(kEpoch + 100.0), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);  // a line a record
  EXPECT_EQ(out.rfind("GetNewSRP (): SRP1 ", 0), 0u);
}

TEST_F(SpinReference, AdvancesTheSrpToThePacketTime) {
  // SRPs every 4 s from T = 100 s after the epoch; the calls before the
  // packet take T and T + 4, so a period of 4.0 is known.
  const double t = kEpoch + 100.0;
  struct Row {
    const char* what;
    double packet_time;  // [time tag]
    double srp_time;     // current SRP afterwards [time tag]
    int phase_valid;
    long records;  // records read afterwards
  } rows[] = {
      {"T + 5.5: past T + 4 + 1, stops at T + 8", t + 5.5, t + 8.0, 1, 2},
      {"T + 5.0: T + 4 + 1 is not before it", t + 5.0, t + 4.0, 1, 1},
      {"exactly 1.5 periods before the SRP", t + 4.0 - 6.0, t + 4.0, 0, 1},
      {"just inside 1.5 periods", t + 4.0 - 5.999, t + 4.0, 1, 1},
      {"far beyond the file's last SRP", t + 100.0, t + 12.0, 0, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    start();
    install_schk({srp_record(100.0, 104.0), srp_record(108.0, 112.0)});
    EXPECT_EQ(GetNewSRP(), 1);
    EXPECT_EQ(GetNewSRP(), 1);
    ASSERT_EQ(get_spin_state().spin_period, 4.0);
    EXPECT_EQ(update_spin_phase(r.packet_time), r.phase_valid);
    EXPECT_EQ(get_spin_state().phase_valid, r.phase_valid);
    EXPECT_EQ(get_spin_state().srp_time, r.srp_time);
    EXPECT_EQ(get_spin_state().spin_period, 4.0);
    EXPECT_EQ(position(), r.records * kRecordBytes);
  }
}

TEST_F(SpinReference, NoValidPhaseWithoutAPeriod) {
  const double t = kEpoch + 100.0;
  // No source at all.
  EXPECT_EQ(GetNewSRP(), 0);
  EXPECT_EQ(update_spin_phase(t), 0);
  EXPECT_EQ(get_spin_state().srp_time, 0.0);

  // A forced valid phase without a period falls back to 0.
  spin_state forced = get_spin_state();
  forced.srp_time = t;
  forced.phase_valid = 1;
  set_spin_state_for_test(forced);
  EXPECT_EQ(get_spin_state().phase_valid, 1);
  EXPECT_EQ(update_spin_phase(t), 0);

  // The first SRP alone gives no period either.
  start();
  install_schk({srp_record(100.0, kBlank)});
  EXPECT_EQ(update_spin_phase(t + 0.5), 0);
  EXPECT_EQ(get_spin_state().srp_time, t);
  EXPECT_EQ(get_spin_state().spin_period, 0.0);
}

TEST_F(SpinReference, ProcHkTakesDelayAndModeBits) {
  struct Row {
    const char* what;
    int mode;          // encoded mode, 0-3
    unsigned delay;    // encoded 12-bit delay [1/4096 spin]
    uint8_t junk30;    // bits of byte 30 that must be ignored
    uint8_t junk32;    // bits of byte 32 that must be ignored
    double srp_delay;  // [spins]
  } rows[] = {
      {"0xF8 0x00 -> 0.5, byte 30 0x07 -> mode 3", 3, 0x800, 0x04, 0xF0, 0.5},
      {"largest delay", 0, 0xFFF, 0xFC, 0x00, 4095 / 4096.0},
      {"smallest step", 2, 0x001, 0x00, 0x00, 1 / 4096.0},
      {"high bits of byte 32 alone", 1, 0x000, 0xF8, 0xF0, 0.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    start();
    std::vector<uint8_t> record = hk_record(r.mode, r.delay);
    record[30] |= r.junk30;
    record[32] |= r.junk32;
    EXPECT_EQ(proc_hk(record.data(), kEpoch), 1);
    EXPECT_EQ(get_spin_state().srp_delay, r.srp_delay);
    EXPECT_EQ(get_spin_state().hk_mode, r.mode);
  }
}

TEST_F(SpinReference, ProcHkPrintsItsLineOnlyAtVerbosity8) {
  const std::vector<uint8_t> record = encode_hk_data(0xBEEF, 1, 0x400, 256);
  set_verbosity(kVerboseSrp | kVerbosePacket);
  testing::internal::CaptureStdout();
  proc_hk(record.data(), kEpoch + 100.25);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  set_verbosity(kVerboseHk);
  testing::internal::CaptureStdout();
  proc_hk(record.data(), kEpoch + 100.25);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "proc_hk: time 2000/01/01 00:01:40.250000, EW5RSCNT 48879\n");
}

TEST_F(SpinReference, CorrelatorInMode0PlacesAnSrpFromEachPacket) {
  const double t = kEpoch + 100.0;
  proc_hk(hk_record(0, 0x400).data(), t - 1.0);  // delay 0.25 spin
  set_verbosity(kVerboseSrp);
  const std::vector<uint8_t> packet = encode_correlator_packet(2, 0, 7);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ProcCorrel(packet.data(), t), 1);
  EXPECT_EQ(get_spin_state().srp_time, t);
  EXPECT_EQ(get_spin_state().spin_period, 0.0);
  EXPECT_EQ(update_spin_phase(t + 0.5), 0);  // one SRP alone

  EXPECT_EQ(ProcCorrel(packet.data(), t + 4.0), 1);  // same number: no wait
  EXPECT_EQ(get_spin_state().spin_period, 4.0);
  EXPECT_EQ(get_spin_state().srp_time, t + 3.0);
  EXPECT_EQ(update_spin_phase(t + 4.5), 1);

  EXPECT_EQ(ProcCorrel(packet.data(), t + 12.0), 1);  // a gap keeps 4.0
  EXPECT_EQ(get_spin_state().spin_period, 4.0);
  EXPECT_EQ(get_spin_state().srp_time, t + 11.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ProcCorrel: SRP 2000/01/01 00:01:40.000000, period 0.0000\n"
            "ProcCorrel: SRP 2000/01/01 00:01:43.000000, period 4.0000\n"
            "ProcCorrel: SRP 2000/01/01 00:01:51.000000, period 4.0000\n");
}

TEST_F(SpinReference, CorrelatorInMode1WaitsForANewSequenceNumber) {
  const double t = kEpoch + 100.0;
  proc_hk(hk_record(1, 0x400).data(), t - 1.0);  // delay 0.25 spin
  set_verbosity(kVerboseSrp);
  struct Row {
    int seq;
    double time;  // packet time [time tag]
    int result;
    double srp_time;  // afterwards [time tag]
    double period;    // afterwards [s]
  } rows[] = {
      {3, t, 1, 0.0, 0.0},  // differs from the initial 0: from corr_time 0.0
      {3, t + 1.0, 0, 0.0, 0.0},
      {3, t + 2.0, 0, 0.0, 0.0},
      {4, t + 3.0, 1, t + 2.0, 0.0},  // from the third packet's time
      {4, t + 6.0, 0, t + 2.0, 0.0},
      {5, t + 7.0, 1, t + 5.0, 4.0},  // fifth's time, 4.0 after the third's
  };
  testing::internal::CaptureStdout();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.time - t);
    const std::vector<uint8_t> packet = encode_correlator_packet(0, 0, r.seq);
    EXPECT_EQ(ProcCorrel(packet.data(), r.time), r.result);
    EXPECT_EQ(get_spin_state().srp_time, r.srp_time);
    EXPECT_EQ(get_spin_state().spin_period, r.period);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ProcCorrel: SRP 1970/01/01 00:00:00.000000, period 0.0000\n"
            "ProcCorrel: SRP 2000/01/01 00:01:42.000000, period 0.0000\n"
            "ProcCorrel: SRP 2000/01/01 00:01:45.000000, period 4.0000\n");
}

TEST_F(SpinReference, CorrelatorIgnoredWithSpacecraftFile) {
  const double t = kEpoch + 100.0;
  install_schk({srp_record(100.0, 104.0)});
  proc_hk(hk_record(0, 0x400).data(), t - 1.0);
  set_verbosity(kVerboseSrp | kVerboseHk);
  const spin_state before = get_spin_state();
  testing::internal::CaptureStdout();
  for (int seq : {1, 1, 2}) {
    EXPECT_EQ(ProcCorrel(encode_correlator_packet(0, 0, seq).data(), t + seq),
              0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const spin_state& after = get_spin_state();
  EXPECT_EQ(after.srp_time, before.srp_time);
  EXPECT_EQ(after.spin_period, before.spin_period);
  EXPECT_EQ(after.phase_valid, before.phase_valid);
  EXPECT_EQ(after.srp_delay, before.srp_delay);
  EXPECT_EQ(after.hk_mode, before.hk_mode);
  EXPECT_EQ(position(), 0);
}

}  // namespace
