// The time order of product entries in the order given, and its
// complaints. No static state.
#include "product/time_order.h"

#include <algorithm>
#include <cstdio>

#include "product/product_reader.h"
#include "product/product_stream.h"
#include "product/text_check.h"
#include "quorl/product_layout.h"
#include "quorl/time_tag.h"

// Tallies how the times of successive entries relate as a caller feeds them in, then settles the
// duplicates that need all times at once. A caller starts the struct, notes each timed entry in
// file order, finishes and reports; the results stay in the caller's time_order. Finishing sorts
// the kept times, and reads the files again only when the counts differ. The paths given to
// finishing and reporting must be the list that the noted file indices refer to.
void start_time_order(time_order* order, int keep_times) {
  *order = time_order();
  order->keep_times = keep_times;
}

// Compares with the entry just before, not with the latest time so far: 10, 30, 20, 25 counts one
// backwards entry, 20, because 25 is later than 20.
void note_time(time_order* order, const timed_place& at) {
  if (order->entries == 0) {
    order->t_min = at.t_ms;
    order->t_max = at.t_ms;
  } else {
    const int64_t before = order->t_last;
    if (at.t_ms < before) {
      if (order->backwards++ == 0) {
        order->first_backwards = at;
        order->before_backwards = before;
      }
    } else if (at.t_ms == before) {
      if (order->repeated++ == 0) order->first_repeated = at;
    }
    order->t_min = std::min(order->t_min, at.t_ms);
    order->t_max = std::max(order->t_max, at.t_ms);
  }
  order->t_last = at.t_ms;
  ++order->entries;
  if (order->keep_times) order->times.push_back(at.t_ms);
}

// The time of the entry at p (kEntryBytes), or -1 when it has none.
static int64_t entry_bytes_time(const uint8_t* p) {
  product_entry e;
  decode_entry_header(p, &e);
  return entry_has_time(e) ? entry_time_ms(e) : -1;
}

// Reads the files in the order given for the first entry whose time, one
// of twins (ascending), was seen before. Returns 0, or -1 after the
// complaint of a file that cannot be read.
static int find_first_duplicated(const char* program, int count, char** paths,
                                 const std::vector<int64_t>& twins,
                                 time_order* order) {
  // Declared outside the file loop so that twins in two different files are matched; seen[k]
  // belongs to twins[k].
  std::vector<bool> seen(twins.size(), false);
  for (int f = 0; f < count; ++f) {
    product_stream s;
    if (open_product_stream(program, paths[f], &s) != 0) return -1;
    long n = 0;
    while ((n = read_product_chunk(program, &s)) > 0) {
      for (long i = 0; i < n; ++i) {
        const int64_t t = entry_bytes_time(s.chunk.data() + i * kEntryBytes);
        const auto it = std::lower_bound(twins.begin(), twins.end(), t);
        // An entry without a time gives -1 and is passed over; the end test must come before *it
        // is read.
        if (t < 0 || it == twins.end() || *it != t) continue;
        const size_t k = static_cast<size_t>(it - twins.begin());
        if (seen[k]) {
          order->first_duplicated = {t, f,
                                     static_cast<int32_t>(s.first_entry + i)};
          close_product_stream(&s);
          return 0;
        }
        seen[k] = true;
      }
    }
    close_product_stream(&s);
    if (n < 0) return -1;
  }
  return 0;
}

int finish_time_order(const char* program, int count, char** paths,
                      time_order* order) {
  std::vector<int64_t>& times = order->times;
  std::sort(times.begin(), times.end());
  std::vector<int64_t> twins;  // times that occur more than once
  // The first kept elements are the distinct times so far. Noted times 5, 5, 7, 5 sort to 5, 5, 5,
  // 7 and leave 5, 7, with duplicated 2 and 5 once in twins.
  size_t kept = times.empty() ? 0 : 1;
  for (size_t i = 1; i < times.size(); ++i) {
    if (times[i] != times[kept - 1]) {
      times[kept++] = times[i];
      continue;
    }
    ++order->duplicated;
    if (twins.empty() || twins.back() != times[i]) twins.push_back(times[i]);
  }
  times.resize(kept);
  // A repeated entry is also a duplicated one, so equal counts mean the same entries and the same
  // first one. For 5, 5, 7, 5 repeated is 1 and duplicated 2, so the files are read again.
  if (order->duplicated == order->repeated) {
    order->first_duplicated = order->first_repeated;
    return 0;
  }
  return find_first_duplicated(program, count, paths, twins, order);
}

void report_time_order(const char* program, const time_order& order,
                       char** paths, const char* backwards_tail,
                       const char* repeated_tail) {
  char t[40];
  char before[40];
  if (order.backwards) {
    const timed_place& at = order.first_backwards;
    format_iso_ms(at.t_ms, t, sizeof t);
    format_iso_ms(order.before_backwards, before, sizeof before);
    std::fprintf(stderr,
                 "%s: times out of order: %ld entries are earlier than the "
                 "entry before them, the first %s entry %d (%s after %s)%s\n",
                 program, order.backwards, escaped_text(paths[at.file]).c_str(),
                 at.entry, t, before, backwards_tail);
  }
  if (order.repeated) {
    const timed_place& at = order.first_repeated;
    format_iso_ms(at.t_ms, t, sizeof t);
    std::fprintf(stderr,
                 "%s: repeated times: %ld entries have the time of the entry "
                 "before them, the first %s entry %d (%s)%s\n",
                 program, order.repeated, escaped_text(paths[at.file]).c_str(),
                 at.entry, t, repeated_tail);
  }
  if (order.duplicated > order.repeated) {
    const timed_place& at = order.first_duplicated;
    format_iso_ms(at.t_ms, t, sizeof t);
    std::fprintf(stderr,
                 "%s: duplicated times: %ld entries have the time of an "
                 "earlier entry, the first %s entry %d (%s)%s\n",
                 program, order.duplicated,
                 escaped_text(paths[at.file]).c_str(), at.entry, t,
                 repeated_tail);
  }
}
