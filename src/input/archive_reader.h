// Packet archive reader: 64-byte-header records, each holding one FFT
// packet payload and its own calendar time.
#ifndef QUORL_INPUT_ARCHIVE_READER_H_
#define QUORL_INPUT_ARCHIVE_READER_H_

#include <cstdint>
#include <cstdio>

// Reads the next archive record into packet (room for max_length bytes),
// building packet bytes 0-3, and stores the record time through time.
// Returns the packet length (> 4), or -1 no further complete header,
// -2 packet longer than max_length, -3 version not 1, -4 payload cut short.
int read_archive_record(FILE* file, int max_length, uint8_t* packet,
                        double* time);

// Processes the whole archive file within the start/end window. Returns 0
// when stopped past end_sod, -1 at the end of the file, or the -2, -3 or -4
// of read_archive_record. Stops early, returning 0, once the product file
// has failed.
int ProcARX(FILE* file);

// Empties the read buffer of ProcARX (start of a run).
void reset_archive_reader();

#endif  // QUORL_INPUT_ARCHIVE_READER_H_
