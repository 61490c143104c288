// Housekeeping time slots: the slot of each counter, the back-fill of the
// empty slots from one record, and records that only replace their own.
#include "input/hk_slots.h"

#include <gtest/gtest.h>

namespace {

constexpr double kStep = 5.15222168;  // between consecutive HK counters [s]

TEST(HkSlots, BackFill) {
  struct Row {
    const char* what;
    int counter;
    double time;      // [s]
    double slots[8];  // afterwards, from an empty start
  } rows[] = {
      {"counter 10 at 1000.0",
       10,
       1000.0,
       {1000.0 - 2 * kStep, 1000.0 - 1 * kStep, 1000.0, 1000.0 - 7 * kStep,
        1000.0 - 6 * kStep, 1000.0 - 5 * kStep, 1000.0 - 4 * kStep,
        1000.0 - 3 * kStep}},
      {"counter 3, below 7",
       3,
       500.0,
       {500.0 - 3 * kStep, 500.0 - 2 * kStep, 500.0 - 1 * kStep, 500.0,
        500.0 - 7 * kStep, 500.0 - 6 * kStep, 500.0 - 5 * kStep,
        500.0 - 4 * kStep}},
      {"counter 0",
       0,
       40.0,
       {40.0, 40.0 - 7 * kStep, 40.0 - 6 * kStep, 40.0 - 5 * kStep,
        40.0 - 4 * kStep, 40.0 - 3 * kStep, 40.0 - 2 * kStep,
        40.0 - 1 * kStep}},
      {"counter 65535",
       65535,
       40.0,
       {40.0 - 7 * kStep, 40.0 - 6 * kStep, 40.0 - 5 * kStep, 40.0 - 4 * kStep,
        40.0 - 3 * kStep, 40.0 - 2 * kStep, 40.0 - 1 * kStep, 40.0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    reset_hk_slots();
    set_hk_time_slot(r.counter, r.time);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(hk_time_slot(k), r.slots[k]) << k;
  }

  // Once every slot is set, each record replaces only its own slot.
  reset_hk_slots();
  set_hk_time_slot(10, 1000.0);
  set_hk_time_slot(11, 1005.0);
  EXPECT_EQ(hk_time_slot(3), 1005.0);
  EXPECT_EQ(hk_time_slot(2), 1000.0);
  EXPECT_EQ(hk_time_slot(4), 1000.0 - 6 * kStep);
}

TEST(HkSlots, OutsideSlotsAreEmpty) {
  reset_hk_slots();
  set_hk_time_slot(5, 100.0);
  EXPECT_EQ(hk_time_slot(-1), 0.0);
  EXPECT_EQ(hk_time_slot(8), 0.0);
  EXPECT_EQ(hk_time_slot(5), 100.0);
  reset_hk_slots();
  for (int k = 0; k < 8; ++k) EXPECT_EQ(hk_time_slot(k), 0.0) << k;
}

}  // namespace
