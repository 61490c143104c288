// Run-wide state shared between subsystems: the two packet counters, the
// calibration version, the spacecraft housekeeping file and the two archive
// header words passed through to the product file. Owned by
// src/run/run_state.cc.
#ifndef QUORL_RUN_STATE_H_
#define QUORL_RUN_STATE_H_

#include <cstdio>

void count_packet_output();
void count_packet_skipped();
int packets_output();
int packets_skipped();

// Calibration version: 0 without a calibration file.
int cal_version();
void set_cal_version(int version);

// Spacecraft housekeeping file (sun reference pulses), or null when absent.
FILE* schk_file();
void set_schk_file(FILE* file);

// Header words 6 and 10 of the last archive record read; 0 on the
// housekeeping/science path.
unsigned archive_word6();
unsigned archive_word10();
void set_archive_words(unsigned word6, unsigned word10);

// Back to the start-of-run values (tests). Does not close schk_file.
void reset_run_state();

#endif  // QUORL_RUN_STATE_H_
