// Waits of the tests for what another process must soon do (a server that
// answers, a day that starts, a log line, a file): on one monotonic clock,
// bounded by one generous time, so that a loaded machine running the
// sanitizer build takes longer without failing, and only a thing that does
// not happen fails a test.
#ifndef TESTS_SUPPORT_WAITING_H_
#define TESTS_SUPPORT_WAITING_H_

#include <functional>

// How long a test waits for what must soon happen [s]: what one step of a
// run takes, on the sanitizer build, with the machine loaded several times
// over its cores, and ample room beyond.
constexpr double kEventuallySeconds = 60;

// Bound on one whole run of a program that a test starts under timeout(1)
// (a browser loading a page, a batch over hosts that may never answer),
// beyond which it is taken for hung [s]: many times what the run takes on
// the sanitizer build of a loaded machine.
constexpr int kHungSeconds = 300;

// Seconds on the monotonic clock [s], from an arbitrary origin.
double monotonic_seconds();

// Whole milliseconds from now until deadline on the monotonic clock (a
// timeout for poll), rounded up; 0 once it has passed.
int milliseconds_until(double deadline);

// Sleeps at least s seconds [s].
void sleep_seconds(double s);

// Asks done() every step seconds until it holds or bound seconds have
// passed on the monotonic clock; whether it held.
bool eventually(const std::function<bool()>& done, double step = 0.02,
                double bound = kEventuallySeconds);

#endif  // TESTS_SUPPORT_WAITING_H_
