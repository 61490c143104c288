// Housekeeping time slots and the error line of the telemetry walk: the
// times that the housekeeping/science merge sets and re-assembly reads.
#ifndef QUORL_INPUT_HK_SLOTS_H_
#define QUORL_INPUT_HK_SLOTS_H_

// Stores time in slot counter mod 8 and back-fills the empty slots.
void set_hk_time_slot(int counter, double time);

// Time of housekeeping slot k (0-7); 0.0 when empty.
double hk_time_slot(int k);

// Prints "Error: (time) message" on standard output.
void report_error(double time, const char* message);

// Empties every slot (start of a run).
void reset_hk_slots();

#endif  // QUORL_INPUT_HK_SLOTS_H_
