// The averaging of product entries: bins of time and their centres and
// bounds, band-by-band means with non-finite band records left out, the
// SR2 layout undone, the choice of the de-spun frame and the entries left
// out (spinning frames, the other de-spun code, no time, out of time
// order), and every entry alone with a bin of 0.
#include "waves/wave_groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/product_entries.h"

namespace {

constexpr int64_t kT0 = 978343200;  // 2001-01-01T10:00:00Z [s], 16 s bins

// The entry that quorl's writer packs in the frame at kT0 + ms / 1000
// whose band b holds the matrix value[k] = base + b + k / 10 (k in the
// matrix's own order), as the product reader decodes it. The writer takes
// the whole seconds; the millisecond word is set exactly.
product_entry entry_at(int64_t ms, int frame, double base) {
  const int64_t t = kT0 * 1000 + ms;
  spectral_matrix m;
  for (int b = 0; b < kBands; ++b) {
    const double v = base + b;
    m.band[b] = {v,       v + 0.1, v + 0.2, v + 0.3, v + 0.4,
                 v + 0.5, v + 0.6, v + 0.7, v + 0.8};
  }
  std::vector<uint8_t> bytes;
  append_writer_entry(&bytes,
                      writer_fields(static_cast<double>(t / 1000), frame), m);
  product_entry e;
  decode_entry_bytes(bytes.data(), &e);
  e.word[kWordMillisecond] = static_cast<unsigned>(t % 1000);
  return e;
}

// Feeds entries (file 0, entry i) and collects the groups.
std::vector<wave_group> groups_of(grouping* g,
                                  const std::vector<product_entry>& entries) {
  std::vector<wave_group> out;
  wave_group done;
  for (size_t i = 0; i < entries.size(); ++i)
    if (add_group_entry(g, entries[i], entry_place{0, static_cast<long>(i)},
                        &done))
      out.push_back(done);
  if (finish_grouping(g, &done)) out.push_back(done);
  return out;
}

TEST(WaveGroups, BinsOfSixteenSecondsAndTheirMeans) {
  grouping g;
  start_grouping(&g, 16.0, kFrameFirstDespun, 1);
  const std::vector<wave_group> groups =
      groups_of(&g, {entry_at(500, 1, 1.0), entry_at(15999, 1, 3.0),
                     entry_at(16000, 1, 10.0), entry_at(47999, 1, 20.0),
                     entry_at(48000, 1, 30.0)});
  ASSERT_EQ(groups.size(), 4u);
  const int64_t t0 = kT0 * 1000;
  // k = floor(t / 16): kT0 is a multiple of 16 s.
  EXPECT_EQ(groups[0].start_ms, t0);
  EXPECT_EQ(groups[0].time_ms, t0 + 8000);
  EXPECT_EQ(groups[0].end_ms, t0 + 16000);
  EXPECT_EQ(groups[1].start_ms, t0 + 16000);
  // The empty bin 32-48 s makes no group.
  EXPECT_EQ(groups[2].start_ms, t0 + 32000);
  EXPECT_EQ(groups[3].time_ms, t0 + 56000);
  for (int b = 0; b < kBands; ++b) {
    EXPECT_EQ(groups[0].count[b], 2);
    EXPECT_EQ(groups[1].count[b], 1);
    // The mean of the two entries' p11 and s13_im.
    EXPECT_DOUBLE_EQ(groups[0].mean[b].p11,
                     (static_cast<double>(static_cast<float>(1.0 + b)) +
                      static_cast<float>(3.0 + b)) /
                         2.0);
    EXPECT_EQ(groups[1].mean[b].s13_im, static_cast<float>(10.0 + b + 0.8));
  }
  EXPECT_EQ(g.counts.used, 5);
  EXPECT_EQ(g.counts.groups, 4);
  EXPECT_EQ(g.frame, 1);
}

TEST(WaveGroups, NonFiniteBandRecordsAreLeftOutOfTheirBand) {
  std::vector<product_entry> entries = {
      entry_at(0, 1, 1.0), entry_at(1000, 1, 2.0), entry_at(2000, 1, 3.0)};
  entries[1].value[4][kFieldS23Re] = std::numeric_limits<float>::infinity();
  entries[2].value[4][kFieldP33] = std::numeric_limits<float>::quiet_NaN();
  entries[2].value[9][kFieldP11] = std::numeric_limits<float>::quiet_NaN();
  grouping g;
  start_grouping(&g, 16.0, 1, 1);
  const std::vector<wave_group> groups = groups_of(&g, entries);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].count[4], 1);
  EXPECT_EQ(groups[0].mean[4].p33, static_cast<float>(1.0 + 4 + 0.2));
  EXPECT_EQ(groups[0].count[9], 2);
  EXPECT_EQ(groups[0].mean[9].p11, 1.5 + 9);
  EXPECT_EQ(groups[0].count[3], 3);
}

TEST(WaveGroups, Sr2LayoutIsUndone) {
  grouping g;
  start_grouping(&g, 16.0, kFrameFirstDespun, 1);
  const std::vector<wave_group> groups = groups_of(&g, {entry_at(0, 2, 1.0)});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(g.frame, 2);
  const band_record& r = groups[0].mean[5];
  const double want[kBandFields] = {6.0, 6.1, 6.2, 6.3, 6.4,
                                    6.5, 6.6, 6.7, 6.8};
  const double got[kBandFields] = {r.p11,    r.p22,    r.p33,
                                   r.s12_re, r.s12_im, r.s23_re,
                                   r.s23_im, r.s13_re, r.s13_im};
  for (int k = 0; k < kBandFields; ++k)
    EXPECT_EQ(got[k], static_cast<float>(want[k])) << k;
}

TEST(WaveGroups, EntriesLeftOutAreCountedByReason) {
  std::vector<product_entry> entries = {
      entry_at(0, 0, 1.0),     // spinning antenna frame
      entry_at(1000, 3, 1.0),  // spinning antenna frame turned
      entry_at(2000, 2, 1.0),  // first de-spun entry: frame 2 is used
      entry_at(3000, 1, 1.0),  // the other de-spun code
      entry_at(4000, 2, 1.0),
      entry_at(5000, 2, 1.0),  // no time (below)
      entry_at(40000, 2, 1.0),
      entry_at(20000, 2, 1.0),  // bin before the current one
      entry_at(47999, 2, 1.0),
      entry_at(100, 2, 1.0),    // out of order again
      entry_at(48000, 0, 1.0),  // spinning, without a spin phase (below)
  };
  for (int w = kWordYear; w <= kWordMillisecond; ++w) entries[5].word[w] = 0;
  entries[10].word[kWordPhase] = kPhaseWordInvalid;
  grouping g;
  start_grouping(&g, 16.0, kFrameFirstDespun, 1);
  const std::vector<wave_group> groups = groups_of(&g, entries);
  EXPECT_EQ(g.frame, 2);
  EXPECT_EQ(g.counts.spinning, 2);
  EXPECT_EQ(g.counts.no_phase, 1);
  EXPECT_EQ(g.counts.other_frame, 1);
  EXPECT_EQ(g.counts.no_time, 1);
  EXPECT_EQ(g.counts.out_of_order, 2);
  EXPECT_EQ(g.counts.used, 4);
  EXPECT_EQ(g.out_of_order[0].entry, 7);
  EXPECT_EQ(g.out_of_order[1].entry, 9);
  EXPECT_EQ(g.out_of_order[2].entry, -1);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].count[0], 2);
  EXPECT_EQ(groups[1].count[0], 2);
}

// A group counts its entries also when only counting (the first pass of
// quorl-waves, which decodes no band record), and a band's count leaves
// out its non-finite records.
TEST(WaveGroups, GroupsCountTheirEntries) {
  std::vector<product_entry> entries = {
      entry_at(0, 1, 1.0), entry_at(1000, 1, 2.0), entry_at(2000, 1, 3.0),
      entry_at(16000, 1, 4.0)};
  entries[1].value[7][kFieldP11] = std::numeric_limits<float>::quiet_NaN();
  for (int sum_values = 0; sum_values < 2; ++sum_values) {
    SCOPED_TRACE(sum_values);
    grouping g;
    start_grouping(&g, 16.0, kFrameFirstDespun, sum_values);
    const std::vector<wave_group> groups = groups_of(&g, entries);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].entries, 3);
    EXPECT_EQ(groups[1].entries, 1);
    if (sum_values) {
      EXPECT_EQ(groups[0].count[6], 3);
      EXPECT_EQ(groups[0].count[7], 2);
    }
  }
}

TEST(WaveGroups, FrameGivenKeepsTheOtherCodeOut) {
  grouping g;
  start_grouping(&g, 16.0, 1, 1);
  const std::vector<wave_group> groups =
      groups_of(&g, {entry_at(0, 2, 1.0), entry_at(1000, 1, 1.0)});
  EXPECT_EQ(g.counts.other_frame, 1);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].count[0], 1);
}

TEST(WaveGroups, BinOfZeroKeepsEveryEntryAlone) {
  grouping g;
  start_grouping(&g, 0.0, kFrameFirstDespun, 1);
  const std::vector<wave_group> groups =
      groups_of(&g, {entry_at(250, 1, 1.0), entry_at(250, 1, 2.0),
                     entry_at(100, 1, 3.0), entry_at(1001, 1, 4.0)});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].time_ms, kT0 * 1000 + 250);
  EXPECT_EQ(groups[0].start_ms, groups[0].time_ms);
  EXPECT_EQ(groups[0].end_ms, groups[0].time_ms);
  EXPECT_EQ(groups[1].time_ms, kT0 * 1000 + 250);
  EXPECT_EQ(groups[1].mean[0].p11, 2.0);
  EXPECT_EQ(groups[2].time_ms, kT0 * 1000 + 1001);
  EXPECT_EQ(g.counts.out_of_order, 1);
  EXPECT_EQ(groups[2].count[26], 1);
}

// A bin that is not a whole number of seconds: t = whole seconds + ms /
// 1000, k = floor(t / S), centre (k + 0.5) S to the millisecond.
TEST(WaveGroups, FractionalBin) {
  grouping g;
  start_grouping(&g, 2.5, kFrameFirstDespun, 1);
  const std::vector<wave_group> groups =
      groups_of(&g, {entry_at(2499, 1, 1.0), entry_at(2500, 1, 1.0)});
  ASSERT_EQ(groups.size(), 2u);
  const double k = std::floor((kT0 + 2.499) / 2.5);
  EXPECT_EQ(groups[0].time_ms, std::llround((k + 0.5) * 2.5 * 1000.0));
  EXPECT_EQ(groups[1].start_ms, std::llround((k + 1) * 2.5 * 1000.0));
  EXPECT_EQ(groups[0].end_ms, groups[1].start_ms);
}

}  // namespace
