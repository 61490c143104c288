// The request log of quorl-serve: one line a request, written when its
// response has ended, with the time (UTC), the client, the method and
// target, the HTTP status and HAPI code, the bytes sent, the time taken
// and how the response ended. The log is a file opened for appending
// (opened again on SIGHUP, so that a rotation can move it away), or
// standard error.
//
// Static state: the log's file descriptor and its path, under a lock,
// since responses end on several threads. Times in ms since 1970.
#ifndef SERVE_SERVE_LOG_H_
#define SERVE_SERVE_LOG_H_

#include <cstdint>
#include <string>

// Opens path (null: standard error) as the log. Returns 0, or -1 after
// "quorl-serve: cannot open log PATH: REASON" on standard error.
int open_log(const char* path);

// Opens the log's file again under its name. Returns 0, or -1 after the
// complaint (the old file is kept).
int reopen_log();

// Writes line and a newline to the log in one write.
void log_line(const std::string& line);

// The current time [ms since 1970], from the system's real-time clock.
int64_t now_ms();

// text with every byte outside the printable ASCII letters, and "%" and
// '"', written as %XX, and cut after max_chars characters of that with
// "..." (a "." of the text is itself): what a log line may show of a
// request.
std::string log_escaped(const std::string& text, size_t max_chars);

#endif  // SERVE_SERVE_LOG_H_
