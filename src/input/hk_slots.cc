// Housekeeping time slots. Every housekeeping record sets the slot of its
// counter modulo 8; a packet finds the time of its housekeeping record in
// the slot named by its hk_slot field. A slot still empty when a record
// comes gets the time that record's counter implies for it.
//
// Static state: the eight slot times (time tags in seconds, 0.0 for an
// empty slot).
#include "input/hk_slots.h"

#include <cstdio>

#include "quorl/time_tag.h"

constexpr int kHkSlots = 8;
// Time between two housekeeping records of consecutive counters [s].
constexpr double kSlotStep = 5.15222168;

static double slots[kHkSlots];  // housekeeping time slots [s], 0.0 empty

void reset_hk_slots() {
  for (double& s : slots) s = 0.0;
}

void report_error(double time, const char* message) {
  std::printf("Error: (%s) %s\n", format_time(time), message);
}

double hk_time_slot(int k) {
  if (k < 0 || k >= kHkSlots) return 0.0;
  return slots[k];
}

// Slot index of a counter: the counter modulo 8, from 0 to 7 also for a
// negative difference.
static int slot_of(int counter) {
  return ((counter % kHkSlots) + kHkSlots) % kHkSlots;
}

void set_hk_time_slot(int counter, double time) {
  slots[slot_of(counter)] = time;
  // An empty slot gets the time that a housekeeping record d counts
  // earlier would have had.
  for (int d = 7; d >= 1; --d) {
    const int k = slot_of(counter - d);
    if (slots[k] == 0.0) slots[k] = time - d * kSlotStep;
  }
}
