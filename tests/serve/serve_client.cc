// The server as a child process and a small HTTP/1.1 client.
#include "serve/serve_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "support/waiting.h"

bool start_serve(const std::vector<std::string>& args, const std::string& dir,
                 serve_process* s) {
  s->pid = -1;
  s->port = 0;
  s->err = dir + "/serve.err";
  int out[2];
  if (pipe(out) != 0) return false;
  std::vector<std::string> all = {QUORL_SERVE_BINARY, "--listen",
                                  "127.0.0.1:0"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(s->err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out[1], 1);
    if (err >= 0) dup2(err, 2);
    close(out[0]);
    setenv("TZ", "America/New_York", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return false;
  }
  s->pid = pid;
  std::string line;
  pollfd p = {out[0], POLLIN, 0};
  const double deadline = monotonic_seconds() + kEventuallySeconds;
  while (line.find('\n') == std::string::npos &&
         poll(&p, 1, milliseconds_until(deadline)) == 1) {
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, n);
  }
  close(out[0]);
  const size_t at = line.find("port ");
  if (at == std::string::npos) {
    ADD_FAILURE() << "quorl-serve did not start: " << line;
    stop_serve(s, SIGKILL);
    return false;
  }
  s->port = std::atoi(line.c_str() + at + 5);
  return s->port > 0;
}

int stop_serve(serve_process* s, int sig, double timeout_s) {
  if (s->pid <= 0) return -1;
  kill(s->pid, sig);
  int status = 0;
  if (eventually([&] { return waitpid(s->pid, &status, WNOHANG) == s->pid; },
                 0.02, timeout_s)) {
    s->pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  kill(s->pid, SIGKILL);
  waitpid(s->pid, &status, 0);
  s->pid = -1;
  return -1;
}

// A connection to the server; a receive buffer of rcvbuf bytes when not 0.
static int connect_loopback(int port, int rcvbuf = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static bool send_all(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n =
        send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

bool http_read(int fd, size_t n, std::string* raw) {
  const size_t want = raw->size() + n;
  while (raw->size() < want) {
    char buf[65536];
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return false;
    raw->append(buf, got);
  }
  return true;
}

http_reply parse_reply(const std::string& raw) {
  http_reply r{0, "", "", false};
  const size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return r;
  r.status = std::atoi(raw.c_str() + 9);
  std::string headers = raw.substr(0, end + 2);
  // Names in lower case, for lookups.
  for (size_t at = headers.find("\r\n"); at != std::string::npos;
       at = headers.find("\r\n", at + 2))
    for (size_t i = at + 2; i < headers.size() && headers[i] != ':'; ++i)
      headers[i] = static_cast<char>(std::tolower(headers[i]));
  r.headers = headers;
  const std::string rest = raw.substr(end + 4);
  if (header_of(r, "transfer-encoding") == "chunked") {
    size_t at = 0;
    for (;;) {
      const size_t line = rest.find("\r\n", at);
      if (line == std::string::npos) return r;
      const long size = std::strtol(rest.c_str() + at, nullptr, 16);
      at = line + 2;
      if (size == 0) {
        r.complete = true;
        return r;
      }
      if (at + size + 2 > rest.size()) {
        r.body += rest.substr(at);
        return r;
      }
      r.body += rest.substr(at, size);
      at += size + 2;
    }
  }
  const std::string length = header_of(r, "content-length");
  r.body = rest;
  r.complete = length.empty() ||
               std::strtoull(length.c_str(), nullptr, 10) == rest.size();
  return r;
}

std::string header_of(const http_reply& r, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = r.headers.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return r.headers.substr(from, r.headers.find("\r\n", from) - from);
}

http_reply http_raw(int port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return http_reply{0, "", "", false};
  send_all(fd, request);
  return http_finish(fd, "");
}

http_reply http_request(int port, const std::string& target,
                        const std::string& method, const std::string& extra) {
  return http_raw(port, method + " " + target +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
                            "Connection: close\r\n\r\n");
}

int http_open(int port, const std::string& target) {
  // A small receive buffer, so that the server must wait for the reader.
  const int fd = connect_loopback(port, 4096);
  if (fd < 0) return -1;
  send_all(fd, "GET " + target +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return fd;
}

http_reply http_finish(int fd, std::string raw) {
  while (http_read(fd, 1 << 20, &raw)) {
  }
  close(fd);
  return parse_reply(raw);
}

int http_open_partial(int port, const std::string& start) {
  const int fd = connect_loopback(port);
  if (fd >= 0) send_all(fd, start);
  return fd;
}

bool wait_closed(int fd) {
  const double deadline = monotonic_seconds() + kEventuallySeconds;
  pollfd p = {fd, POLLIN, 0};
  bool closed = false;
  while (!closed && poll(&p, 1, milliseconds_until(deadline)) == 1) {
    char buf[4096];
    closed = read(fd, buf, sizeof buf) <= 0;
  }
  close(fd);
  return closed;
}
