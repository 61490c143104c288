// The cadence of a product's entry times: the median positive step.
#include "product/entry_times.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(EntryTimes, CadenceIsTheMedianPositiveStep) {
  struct row {
    std::vector<int64_t> t;  // ascending times [ms]
    double expected;         // [ms]
  };
  const row rows[] = {
      {{0, 1000, 2000, 3000}, 1000},
      {{0, 1000, 2000, 30000, 31000}, 1000},  // one long gap changes nothing
      {{0, 0, 0, 1000, 1000, 2000}, 1000},    // equal times are not steps
      {{0, 900, 2000, 3300}, 1100},           // 900, 1100, 1300
      {{0, 900, 2000, 3300, 4800}, 1100},     // even count: the lower middle
      {{5000}, 333},                          // one entry: the fallback
      {{5000, 5000}, 333},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.t.size() << " times, expect " << r.expected);
    EXPECT_EQ(cadence_ms(r.t.data(), static_cast<int>(r.t.size()), 333),
              r.expected);
  }
}

}  // namespace
