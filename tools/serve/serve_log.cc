// The request log: a file appended to with one write(2) a line (O_APPEND,
// so lines of several threads never mix), or standard error.
#include "serve/serve_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "product/text_check.h"

static std::mutex log_lock;   // held around the log's state
static int log_fd = 2;        // the log, standard error until opened
static std::string log_path;  // its name, "" for standard error

int open_log(const char* path) {
  std::lock_guard<std::mutex> hold(log_lock);
  if (!path) {
    log_fd = 2;
    log_path.clear();
    return 0;
  }
  const int fd =
      open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "quorl-serve: cannot open log %s: %s\n",
                 escaped_text(path).c_str(), std::strerror(errno));
    return -1;
  }
  if (log_fd > 2) close(log_fd);
  log_fd = fd;
  log_path = path;
  return 0;
}

int reopen_log() {
  std::string path;
  {
    std::lock_guard<std::mutex> hold(log_lock);
    if (log_path.empty()) return 0;
    path = log_path;
  }
  return open_log(path.c_str());
}

void log_line(const std::string& line) {
  std::lock_guard<std::mutex> hold(log_lock);
  const std::string text = line + "\n";
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = write(log_fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written loses the line
    at += static_cast<size_t>(n);
  }
}

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string log_escaped(const std::string& text, size_t max_chars) {
  std::string out;
  for (const unsigned char c : text) {
    char hex[4] = {static_cast<char>(c), 0, 0, 0};
    if (c < 0x21 || c > 0x7E || c == '%' || c == '"')
      std::snprintf(hex, sizeof hex, "%%%02X", c);
    if (out.size() + std::strlen(hex) > max_chars) {
      out += "...";
      break;
    }
    out += hex;
  }
  return out;
}
