// The straightforward archive loop: one record at a time with
// read_archive_record into a packet buffer of 4096 bytes. The yardstick of
// ProcARX's reading ahead, in the reference build of make bench, in the
// fast-path tests and in the archive reader's fuzz target.
#ifndef QUORL_BENCH_REFERENCE_PER_RECORD_H_
#define QUORL_BENCH_REFERENCE_PER_RECORD_H_

#include <cstdio>

// ProcARX, record by record: the same results, the same packets handed
// on and the file left at the same position.
int per_record_proc_arx(FILE* file);

#endif  // QUORL_BENCH_REFERENCE_PER_RECORD_H_
