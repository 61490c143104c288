// Waits of the tests on the monotonic clock.
#include "support/waiting.h"

#include <errno.h>
#include <time.h>

double monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) +
         1e-9 * static_cast<double>(ts.tv_nsec);
}

int milliseconds_until(double deadline) {
  const double left = deadline - monotonic_seconds();
  return left > 0 ? static_cast<int>(left * 1000) + 1 : 0;
}

void sleep_seconds(double s) {
  if (s <= 0) return;
  timespec ts = {static_cast<time_t>(s),
                 static_cast<long>(
                     (s - static_cast<double>(static_cast<time_t>(s))) * 1e9)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool eventually(const std::function<bool()>& done, double step, double bound) {
  const double deadline = monotonic_seconds() + bound;
  for (;;) {
    if (done()) return true;
    if (monotonic_seconds() > deadline) return false;
    sleep_seconds(step);
  }
}
