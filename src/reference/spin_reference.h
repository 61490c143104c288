// Spin reference: sun reference pulse time, spin period and the validity
// of the spin phase, from the spacecraft housekeeping file or from
// correlator packets and instrument housekeeping records.
#ifndef QUORL_REFERENCE_SPIN_REFERENCE_H_
#define QUORL_REFERENCE_SPIN_REFERENCE_H_

#include <cstdint>

struct spin_state {
  double srp_time;     // current sun reference pulse (time tag) [s]
  double spin_period;  // current spin period, 0.0 while unknown [s]
  int phase_valid;     // 1 when srp_time and spin_period suit the last time
  double srp_delay;    // correlator packet after the SRP [spins], 0..4095/4096
  int hk_mode;         // mode bits from instrument housekeeping, 0-3
};

const spin_state& get_spin_state();

// Takes the SRP delay and mode from an instrument housekeeping record
// (256-byte buffer). Returns 1.
int proc_hk(const uint8_t* record, double time);

// Places an SRP from a correlator packet (at least 8 bytes). Returns 1
// when it set a new srp_time, 0 otherwise.
int ProcCorrel(const uint8_t* packet, double time);

// Takes the next SRP from the spacecraft housekeeping file. Returns 0 when
// the file is absent or ended, 1 otherwise.
int GetNewSRP();

// Advances the SRP for packet time t, then sets and returns phase_valid.
int update_spin_phase(double t);

// Back to the start-of-run state (tests).
void reset_spin_reference();

// Replaces spin_state wholesale, leaving the private SRP and correlator
// history as it is (tests of the modules that read spin_state).
void set_spin_state_for_test(const spin_state& state);

#endif  // QUORL_REFERENCE_SPIN_REFERENCE_H_
