// Safe writing of a tool's output file: an output that is one of the
// tool's inputs is refused; a regular file (or a new name) is written to
// a temporary file beside it and renamed into place only when it is whole
// and on disk, so that a failed or interrupted write never leaves a cut
// file under the final name and never replaces a good older file. An
// output that is not a regular file (a character device such as
// /dev/null, a FIFO, a socket, or "-" for standard output) is written as
// it is and never replaced, where the tool's writer can write a stream; a
// directory or a block device is refused.
//
// Static state: the name of the one temporary file open at a time and the
// SIGINT/SIGTERM handlers that remove it (a fixed buffer, so the handler
// needs nothing but unlink and _exit); SIGXFSZ ignored from then on.
#ifndef PRODUCT_OUTPUT_FILE_H_
#define PRODUCT_OUTPUT_FILE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// How a tool writes its output, which decides the outputs it can take.
// A library that seeks in the file it writes (netCDF, CDF) needs a
// regular file. A writer of a stream of bytes in order through
// open_output_stream (text, CSV) writes a device, a FIFO, a socket or
// standard output directly. A writer that takes a file name (the
// picture's) writes such an output through a temporary file in $TMPDIR
// (else /tmp), copied to it when whole.
constexpr int kWritesSeekable = 0;
constexpr int kWritesStream = 1;
constexpr int kWritesNamed = 2;

// An output being written.
struct output_file {
  std::string path;         // final name as given ("-": standard output)
  std::string target_path;  // the file replaced: path, or where its link leads
  std::string temp_path;    // the file the tool writes: the temporary file
                            // beside target_path, or (kWritesNamed) the one
                            // copied to a stream; "" for a stream written
                            // directly
  int straight;             // 1: a device, FIFO, socket or standard output
  int fd;                   // straight: its descriptor until a stream or
                            // finish takes it; else -1
};

// Refuses, after "program: ..." on standard error naming the file, an
// output path that is one of inputs (the same device and inode, so ./x, a
// symbolic or a hard link count; an output that does not exist yet is
// fine), a directory, a block device, an output that is not a regular
// file for a kWritesSeekable writer, or a regular output whose directory
// cannot take a temporary file. Else readies out: for a regular file or
// a new name, an empty temporary file in the output's directory (named
// '.', the final name and a unique suffix); for a device, a FIFO (waiting
// for its reader), a socket (connected) or "-", the open descriptor. While
// a temporary file exists, SIGINT and SIGTERM remove it and end the
// program with status 130 and 143; SIGXFSZ is ignored from then on, so
// that a write past the file size limit fails as on a full disk. Returns
// 0, or -1.
int begin_output_file(const char* program, const char* path,
                      const std::vector<std::string>& inputs, output_file* out,
                      int writes = kWritesSeekable);

// 1 when path is "-" or names an existing character device, FIFO or
// socket (through links), which a stream writer writes as it is; else 0.
int names_a_stream(const char* path);

// The stream a kWritesStream tool writes its output to: the temporary
// file, or the device, FIFO, socket or standard output itself. Returns
// null after "program: PATH: cannot write: reason".
FILE* open_output_stream(const char* program, output_file* out);

// Closes the stream of open_output_stream (standard output is flushed,
// not closed). Returns 0, or -1 after "program: PATH: cannot write:
// reason" when a write or the close failed.
int close_output_stream(const char* program, const output_file& out, FILE* f);

// Refuses, after "program: standard output: ..." on standard error naming
// the file, a standard output that is one of inputs (as with
// "quorl-dump --csv day.bin >> day.bin"). Returns 0, or -1.
int check_standard_output(const char* program,
                          const std::vector<std::string>& inputs);

// Flushes the temporary file to disk, gives it the mode of a new file
// (0666 less the umask) and renames it over path, or, when path is a
// symbolic link, over the file the link leads to (the link stays); for an
// output written straight, copies the temporary file of a kWritesNamed
// writer to it and closes it. Returns 0, or -1 after a message naming path
// and the reason (the temporary file removed).
int finish_output_file(const char* program, output_file* out);

// Why a write to the temporary file at temp_path may have failed where
// the library that wrote it gives no reason of its own: "the file size
// limit (ulimit -f) of N bytes is reached" when the file is within 1 MiB
// of the limit, "the file system of DIR is full (N bytes free)" when less
// than 1 MiB is free, else "".
std::string write_room_note(const char* temp_path);

// The time an output is written [s since 1970], for the dates the files
// give: SOURCE_DATE_EPOCH when it holds a whole number of seconds (for
// reproducible files), else the clock.
int64_t output_writing_time();

// Removes the temporary file and closes a device, FIFO or socket still
// open (failure paths).
void abandon_output_file(output_file* out);

#endif  // PRODUCT_OUTPUT_FILE_H_
