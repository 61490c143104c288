// The FFT pipeline: intake, the order of its stages, the skip messages and
// counters, spectrum time and spin phase.
#include "spectral/fft_pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorl/run_options.h"
#include "quorl/run_state.h"
#include "reference/spin_reference.h"
#include "spectral/screening.h"
#include "support/pipeline_state.h"
#include "telemetry/fft_encoder.h"

namespace {

constexpr double kT = 978343200.0;  // 2001-01-01T10:00:00Z [s]

class FftPipeline : public testing::Test {
 protected:
  void SetUp() override { reset_pipeline_state(); }
  void set_verbosity(int v) {
    run_options o = get_run_options();
    o.verbosity = v;
    set_run_options(o);
  }
  // Runs ProcFFT on an exact-size copy of the packet, so a read beyond its
  // length is caught by the address sanitizer. Returns what it printed.
  std::string run(const std::vector<uint8_t>& packet, double time,
                  int* result = nullptr) {
    std::vector<uint8_t> copy(packet);
    testing::internal::CaptureStdout();
    const int r = ProcFFT(copy.empty() ? nullptr : copy.data(),
                          static_cast<int>(copy.size()), time);
    if (result) *result = r;
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(FftPipeline, DropsOtherPacketsSilentlyAndUncounted) {
  set_verbosity(0x7F);
  fft_packet_recipe good;
  std::vector<uint8_t> mode0 = encode_fft_packet(good);
  fft_packet_recipe no_udef0 = good;
  no_udef0.udef0 = 0;
  fft_packet_recipe only_udef1 = no_udef0;
  only_udef1.udef1 = 1;
  fft_packet_recipe mode7 = good;
  mode7.mode = 7;
  std::vector<uint8_t> long_packet = mode0;
  long_packet.push_back(0);
  std::vector<uint8_t> short_packet(mode0.begin(), mode0.end() - 1);
  const std::vector<std::vector<uint8_t>> dropped = {
      encode_fft_packet(no_udef0),
      encode_fft_packet(only_udef1),
      long_packet,
      short_packet,
      {mode0.begin(), mode0.begin() + 5},  // shorter than its status word
      {mode0.begin(), mode0.begin() + 1},
      encode_fft_packet(mode7),  // empty: nothing of it may be read
  };
  for (size_t i = 0; i < dropped.size(); ++i) {
    SCOPED_TRACE(i);
    int result = -1;
    EXPECT_EQ(run(dropped[i], kT, &result), "");
    EXPECT_EQ(result, 0);
  }
  EXPECT_EQ(packets_output(), 0);
  EXPECT_EQ(packets_skipped(), 0);
}

TEST_F(FftPipeline, SkipsAreCountedAndReportedUnderTheirBits) {
  // A calibration file makes mixed gain a skip.
  set_cal_version(7);
  fft_packet_recipe mixed;
  mixed.gain = 3;
  fft_packet_recipe reset_spike;
  reset_spike.mc_count = 300;
  fft_packet_recipe both_udef = reset_spike;  // no spike tests with UDEF1 set
  both_udef.udef1 = 1;
  run_options o = get_run_options();
  o.reset_window_min = 290;
  o.reset_window_max = 310;
  o.verbosity = 0x60;
  set_run_options(o);

  EXPECT_EQ(run(encode_fft_packet(mixed), kT),
            "ProcFFT: 2001/01/01 10:00:00.000000 mixed gain skipped\n");
  EXPECT_EQ(run(encode_fft_packet(reset_spike), kT + 1),
            "ProcFFT: 2001/01/01 10:00:01.000000 reset spike skipped, MC "
            "count 300\n");
  EXPECT_EQ(run(encode_fft_packet(both_udef), kT + 2), "");
  EXPECT_EQ(packets_skipped(), 2);
  EXPECT_EQ(packets_output(), 1);

  // The same skips without their bits print nothing but still count.
  o.verbosity = 0x1F;
  set_run_options(o);
  EXPECT_EQ(run(encode_fft_packet(mixed), kT), "");
  EXPECT_EQ(packets_skipped(), 3);
}

TEST_F(FftPipeline, PowerLimitSpikeIsSkippedAfterTheMatrix) {
  run_options o = get_run_options();
  o.power_limit = 20;
  o.verbosity = 0x22;
  set_run_options(o);
  fft_packet_recipe quiet;
  fft_packet_recipe loud;
  loud.power[1][2] = 120;  // band 2 of component 2: about 45 dB louder
  testing::internal::CaptureStdout();
  ProcFFT(encode_fft_packet(quiet).data(), 168, kT);
  testing::internal::GetCapturedStdout();
  const std::string out = run(encode_fft_packet(loud), kT + 1);
  EXPECT_EQ(out.rfind("ProcFFT: 2001/01/01 10:00:01.000000 power limit spike "
                      "skipped, power ",
                      0),
            0u)
      << out;
  EXPECT_EQ(packets_output(), 1);
  EXPECT_EQ(packets_skipped(), 1);
}

TEST_F(FftPipeline, SpectrumTimeAndPerPacketLine) {
  set_verbosity(0x06);
  run_options o = get_run_options();
  o.transform = 1;  // keep the de-spun frame
  set_run_options(o);
  fft_packet_recipe zero_count;
  zero_count.fft_count = 0;  // infinite powers, spectrum time after the packet
  zero_count.mc_count = 0x1ABC;
  std::string out = run(encode_fft_packet(zero_count), kT);
  // inf x 0 is not-a-number; its sign bit is the processor's choice.
  for (size_t at; (at = out.find("-nan")) != std::string::npos;)
    out.replace(at, 4, " nan");
  EXPECT_EQ(out,
            "ProcFFT: Pkt time 2001/01/01 10:00:00.000000, MC count 6844, VS "
            "0, spinphase  0.0000, FFT count  0\n"
            "2001/01/01 10:00:00.075000 1        inf        inf        inf    "
            "    inf,       nan        inf,       nan        inf,       nan\n");
  // The infinite power switched nothing off: the mean stays unset.
  EXPECT_EQ(mean_power_db(), 0.0);
}

TEST_F(FftPipeline, SpinReferenceAdvancesForSkippedPackets) {
  spin_state s = {};
  s.srp_time = kT;
  s.spin_period = 4.0;
  set_spin_state_for_test(s);
  set_cal_version(1);
  fft_packet_recipe mixed;
  mixed.gain = 3;
  run(encode_fft_packet(mixed), kT + 7.0);  // 7 s > 1.5 spins: no phase
  EXPECT_EQ(get_spin_state().phase_valid, 0);
  run(encode_fft_packet(mixed), kT + 1.0);
  EXPECT_EQ(get_spin_state().phase_valid, 1);
}

}  // namespace
