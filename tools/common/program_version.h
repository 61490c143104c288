// The answer of every companion program to --version: its name and the
// one version of quorl and its programs (quorl/version.h). No state.
#ifndef COMMON_PROGRAM_VERSION_H_
#define COMMON_PROGRAM_VERSION_H_

// Writes "PROGRAM VERSION" as one line on standard output. Returns 0, or
// -1 when it could not be written, after saying why on standard error.
int print_program_version(const char* program);

#endif  // COMMON_PROGRAM_VERSION_H_
