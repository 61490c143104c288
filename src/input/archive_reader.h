// Packet archive reader: the records of archive_record.h, read ahead in
// large blocks and handed on one by one.
#ifndef QUORL_INPUT_ARCHIVE_READER_H_
#define QUORL_INPUT_ARCHIVE_READER_H_

#include <cstdio>

#include "input/archive_record.h"

// Processes the whole archive file within the start/end window. Returns 0
// when stopped past end_sod, -1 at the end of the file, or the -2, -3 or -4
// of read_archive_record. Stops early, returning 0, once the product file
// has failed.
int ProcARX(FILE* file);

// Empties the read buffer of ProcARX (start of a run).
void reset_archive_reader();

#endif  // QUORL_INPUT_ARCHIVE_READER_H_
