// Run-wide state shared between subsystems: the packet counters, the
// calibration version, the spacecraft housekeeping file and the archive
// header words passed through to the product file.
#include "quorl/run_state.h"

static struct {
  int packets_output;   // accepted FFT packets
  int packets_skipped;  // FFT packets screened out
  int cal_version;      // calibration file version, 0 without one
  FILE* schk_file;      // spacecraft housekeeping file, or null
  unsigned word6;       // archive header word 6 of the last record
  unsigned word10;      // archive header word 10 of the last record
} state;

void count_packet_output() { ++state.packets_output; }
void count_packet_skipped() { ++state.packets_skipped; }
int packets_output() { return state.packets_output; }
int packets_skipped() { return state.packets_skipped; }

int cal_version() { return state.cal_version; }
void set_cal_version(int version) { state.cal_version = version; }

FILE* schk_file() { return state.schk_file; }
void set_schk_file(FILE* file) { state.schk_file = file; }

unsigned archive_word6() { return state.word6; }
unsigned archive_word10() { return state.word10; }
void set_archive_words(unsigned word6, unsigned word10) {
  state.word6 = word6 & 0xFFFF;
  state.word10 = word10 & 0xFFFF;
}

void reset_run_state() {
  FILE* keep = state.schk_file;
  state = {};
  state.schk_file = keep;
}
