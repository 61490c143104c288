// Ground record reader: a 15-byte big-endian header (CCSDS day segmented
// time, data length) followed by the data bytes.
#ifndef QUORL_INPUT_GROUND_RECORD_H_
#define QUORL_INPUT_GROUND_RECORD_H_

#include <cstdint>
#include <cstdio>

// Reads the next record's data into data (room for max_length bytes) and
// its time into time. Returns the data length (>= 1), -1 when no whole
// header can be read, -2 for a record too long, empty or cut short.
int read_ground_record(FILE* file, int max_length, uint8_t* data, double* time);

#endif  // QUORL_INPUT_GROUND_RECORD_H_
