// The tests' side of quorl-serve: the server started as a child process on
// a port the kernel gives (it prints the port), stopped by its pid, and a
// plain HTTP/1.1 client over a loopback socket that sends any bytes as the
// request target and reads the reply as it comes (chunked or not).
#ifndef TESTS_SERVE_SERVE_CLIENT_H_
#define TESTS_SERVE_SERVE_CLIENT_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/waiting.h"

struct serve_process {
  pid_t pid;        // the server, or -1
  int port;         // the port it listens on
  std::string err;  // file of its standard error
};

// Starts quorl-serve with args (after --listen 127.0.0.1:0) and waits for
// its first line. Returns false (with a test failure) when it does not
// come up.
bool start_serve(const std::vector<std::string>& args, const std::string& dir,
                 serve_process* s);

// Sends sig to the server and waits for it. Returns its exit status, or
// -1 when it did not exit of itself within timeout_s (it is then killed).
int stop_serve(serve_process* s, int sig = 15,
               double timeout_s = kEventuallySeconds);

struct http_reply {
  int status;           // HTTP status, 0 when none came
  std::string headers;  // the header lines as sent, lower-cased names
  std::string body;     // de-chunked
  bool complete;        // the body ended as HTTP says it should
};

// Sends "METHOD TARGET HTTP/1.1" with Host and Connection: close (and the
// extra header lines, each ending with \r\n) and reads the whole reply.
http_reply http_request(int port, const std::string& target,
                        const std::string& method = "GET",
                        const std::string& extra = "");

// The same, the request sent as the raw bytes given.
http_reply http_raw(int port, const std::string& request);

// A reply's header value, or "" (name in lower case).
std::string header_of(const http_reply& r, const std::string& name);

// A connection with a request sent and its reply read piecemeal.
int http_open(int port, const std::string& target);
// Reads at least n bytes (or to the end) into *raw. Returns false at the
// end of the connection.
bool http_read(int fd, size_t n, std::string* raw);
// Reads to the end and parses raw as a whole reply.
http_reply http_finish(int fd, std::string raw);

// A connection on which the bytes start were sent and nothing more.
int http_open_partial(int port, const std::string& start);
// Waits up to kEventuallySeconds for the other end to close fd (reading
// and dropping what comes); closes fd. Returns true when it was closed.
bool wait_closed(int fd);

// Parses a whole raw reply.
http_reply parse_reply(const std::string& raw);

#endif  // TESTS_SERVE_SERVE_CLIENT_H_
