// The time order of the entries of several product files taken in the
// order given: entries earlier than the one before them, entries of the
// same time as the one before them, and entries of the time of any earlier
// entry, each counted with the first place where it happens, and the
// complaints that name them. quorl-export and quorl-plot report alike.
//
// No static state: the caller owns a time_order. Unless told not to, it
// keeps every timed entry's time (8 bytes an entry). Times in ms since
// 1970 (UTC).
#ifndef PRODUCT_TIME_ORDER_H_
#define PRODUCT_TIME_ORDER_H_

#include <cstdint>
#include <vector>

// Where a timed entry is: its file (index in the list of files given) and
// its index in that file, with its time.
struct timed_place {
  int64_t t_ms;   // entry time [ms since 1970]
  int32_t file;   // index of its file
  int32_t entry;  // entry index in its file
};

struct time_order {
  long entries;                  // timed entries noted
  int64_t t_min;                 // earliest time [ms]
  int64_t t_max;                 // latest time [ms]
  int64_t t_last;                // time of the entry noted last [ms]
  long backwards;                // entries earlier than the one before
  timed_place first_backwards;   // the first of them
  int64_t before_backwards;      // the time of the entry before it [ms]
  long repeated;                 // entries of the time of the one before
  timed_place first_repeated;    // the first of them
  long duplicated;               // entries of the time of an earlier one
  timed_place first_duplicated;  // the first of them
  int keep_times;                // 1: times is kept
  std::vector<int64_t> times;    // every noted time; after
                                 // finish_time_order ascending and each
                                 // time once
};

// Empties order for a new first pass, which keeps the times noted when
// keep_times is 1 (for finish_time_order). A caller that keeps them
// otherwise counts the duplicated times itself.
void start_time_order(time_order* order, int keep_times);

// Notes the next timed entry in the order given.
void note_time(time_order* order, const timed_place& at);

// Sorts the times, counts the entries of the time of an earlier one and
// finds the first of them in the order given; when some of them are not
// next to their twin, the files are read once more for it. Leaves
// order->times ascending with each time once. Returns 0, or -1 after the
// complaint of a file that cannot be read again.
int finish_time_order(const char* program, int count, char** paths,
                      time_order* order);

// Writes the complaints about times out of order, repeated and
// duplicated times to standard error. The tails end the lines: what the
// program does with entries out of order, and with entries of a repeated
// or duplicated time ("" for nothing).
void report_time_order(const char* program, const time_order& order,
                       char** paths, const char* backwards_tail,
                       const char* repeated_tail);

#endif  // PRODUCT_TIME_ORDER_H_
