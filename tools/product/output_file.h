// Safe writing of a tool's output file: an output that is one of the
// tool's inputs is refused; the output is written to a temporary file
// beside it and renamed into place only when it is whole and on disk, so
// a failed or interrupted write never leaves a cut file under the final
// name and never replaces a good older file.
//
// Static state: the name of the one temporary file open at a time and the
// SIGINT/SIGTERM handlers that remove it (a fixed buffer, so the handler
// needs nothing but unlink and _exit); SIGXFSZ ignored from then on.
#ifndef PRODUCT_OUTPUT_FILE_H_
#define PRODUCT_OUTPUT_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

// An output being written.
struct output_file {
  std::string path;         // final name as given
  std::string target_path;  // the file replaced: path, or where its link leads
  std::string temp_path;    // the temporary file beside target_path
};

// Refuses, after "program: ..." on standard error naming the file, an
// output path that is one of inputs (the same device and inode, so ./x, a
// symbolic or a hard link count; an output that does not exist yet is
// fine), or whose directory cannot take a temporary file; else creates an
// empty temporary file in the output's directory (named '.', the final
// name and a unique suffix) and sets out. While it exists, SIGINT and
// SIGTERM remove it and end the program with status 130 and 143; SIGXFSZ
// is ignored from then on, so that a write past the file size limit fails
// as on a full disk. Returns 0, or -1.
int begin_output_file(const char* program, const char* path,
                      const std::vector<std::string>& inputs, output_file* out);

// Refuses, after "program: standard output: ..." on standard error naming
// the file, a standard output that is one of inputs (as with
// "quorl-dump --csv day.bin >> day.bin"). Returns 0, or -1.
int check_standard_output(const char* program,
                          const std::vector<std::string>& inputs);

// Flushes the temporary file to disk, gives it the mode of a new file
// (0666 less the umask) and renames it over path, or, when path is a
// symbolic link, over the file the link leads to (the link stays). Returns 0,
// or -1 after a message naming path and the reason (the temporary file
// removed).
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

// Removes the temporary file (failure paths).
void abandon_output_file(output_file* out);

#endif  // PRODUCT_OUTPUT_FILE_H_
