// Yardstick of make bench: the archive read record by record
// (per_record.cc), in place of the read-ahead of src/input/archive_reader.cc
// in quorl-reference.
//
// No static state.
#include "input/archive_reader.h"

#include "bench/reference/per_record.h"

int ProcARX(FILE* file) { return per_record_proc_arx(file); }

// No read buffer to empty.
void reset_archive_reader() {}
