// Spectral product file writer. One entry per accepted packet, packed by
// product_entry.cc straight into the writer's ring of entries, from which
// the file is written in file order.
//
// Two ways of writing, with the same bytes in the file:
// - in step (the default): the bytes go to the file 64 KiB at a time, each
//   64 KiB written as soon as an entry reaches past it (the end of the file
//   at the close), by the caller of write_product_record, so a failed write
//   is known at the entry that made it;
// - running ahead (set_product_write_ahead): the 64 KiB steps that entries
//   have reached past are handed, four at a time, to a writer thread that
//   writes them while the next packets are computed, and a failure becomes
//   known a little later. Only a run that prints nothing until it ends asks
//   for it, and before its last lines it waits for the writes: the wait
//   writes every step the run in step would have written by then, and not
//   a byte more, so that a failure shows before the same line as in step.
// Either way every write is checked; after the first failure nothing more
// is written, so every byte that reached the file is where it belongs.
// Every write but the last starts and ends at a 64 KiB step of the file,
// so that the kernel fills whole pages.
//
// Running ahead, the writer thread's write copies each entry out of the
// ring on another core, which leaves the ring's cache lines in that core's
// caches. Packing the next turn of the ring into them would then wait for
// each line to be taken back, one store after another; instead the lines of
// the entry two ahead are asked for, for writing, once that slot has been
// written out, so that they arrive while the packets between are computed.
//
// Static state: the open file, the ring, the byte counts of the file
// (packed, handed to the writer, done with), the failure flag, and the
// writer thread with its lock and wake-ups. The ring and the counts are
// shared with the writer thread under the lock; the counts and the flag
// are atomic, so that the packing side reads them without it.
#include "output/product_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <atomic>
#include <cstdint>

#include "quorl/packet.h"
#include "quorl/product_layout.h"
#include "quorl/run_state.h"
#include "reference/spin_reference.h"

// The ring holds whole entries, so that every entry is packed in place.
constexpr int kRingEntries = 1028;                          // [entries]
constexpr int64_t kRingBytes = kRingEntries * kEntryBytes;  // about 1 MiB
// The steps of the file: in step it is written 64 KiB at a time [bytes].
constexpr int64_t kStepBytes = 65536;
// Running ahead: the steps are handed on this many bytes at a time.
constexpr int64_t kPieceBytes = 4 * kStepBytes;  // [bytes]
// A piece being written, the next one being packed and the step and entry
// that are packed before a piece is handed on.
static_assert(kRingBytes >= 3 * kPieceBytes + kStepBytes + kEntryBytes,
              "room to pack while writing");
// The slot whose cache lines are claimed after an entry is packed, in
// entries after that entry (the packets between hide the time the lines
// take to arrive).
constexpr int kClaimAhead = 2;       // [entries]
constexpr int kCacheLineBytes = 64;  // [bytes]

static struct {
  int fd;                        // open product file, or -1
  int ahead;                     // 1: a writer thread writes the pieces
  int writer_running;            // 1 while the writer thread exists
  int closing;                   // 1: the writer ends once all is written
  int claim;                     // 1: the processor takes write prefetches
  pthread_t writer;              // the writer thread
  std::atomic<int64_t> packed;   // bytes packed into the ring [bytes]
  std::atomic<int64_t> handed;   // of them handed to be written [bytes]
  std::atomic<int64_t> settled;  // of them written or given up [bytes]
  std::atomic<int> failed;       // 1 once a write has failed
} product = {-1, 0, 0, 0, 0, {}, {0}, {0}, {0}, {0}};

// The entries of the file, at their file offset % kRingBytes; apart from
// the struct above so that it takes no room in the program file.
static uint8_t ring[kRingBytes];

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t work_ready = PTHREAD_COND_INITIALIZER;  // handed grew
static pthread_cond_t settled_moved = PTHREAD_COND_INITIALIZER;

// Asks for the cache line holding p, for writing (PREFETCHW on x86-64): a
// hint only, which never faults and changes no byte. (The compiler drops a
// prefetch builtin in a function it finds without effects.)
static inline void claim_line(const uint8_t* p) {
#if defined(__x86_64__)
  asm volatile("prefetchw %0" : : "m"(*p));
#else
  __builtin_prefetch(p, 1, 3);
#endif
}

// Claims every cache line of the entry slot at slot.
static void claim_slot(const uint8_t* slot) {
  for (int at = 0; at < kEntryBytes; at += kCacheLineBytes)
    claim_line(slot + at);
  claim_line(slot + kEntryBytes - 1);
}

// 1 when the processor has the write prefetch (on x86-64: CPUID
// 0x80000001, ECX bit 8); without it no line is claimed.
static int processor_claims_lines() {
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_PRFCHW) ? 1 : 0;
#else
  return 1;
#endif
}

// After the entry ending at end is packed: claims the slot kClaimAhead
// entries on once the bytes it held a turn of the ring before are written.
static void claim_slot_ahead(int64_t end) {
  const int64_t from = end + (kClaimAhead - 1) * kEntryBytes;  // [bytes]
  if (product.settled.load() < from + kEntryBytes - kRingBytes) return;
  claim_slot(ring + from % kRingBytes);
}

// The end of the steps that entries ending at end have reached past: what
// a run in step has written by then [bytes].
static int64_t step_end(int64_t end) {
  return end > 0 ? (end - 1) / kStepBytes * kStepBytes : 0;
}

// Writes the bytes [from, to) of the file from the ring, at most a ring's
// worth, each call one writev of the one or two runs of the ring that hold
// them, as many calls as it takes. Returns 0, or -1 at the first call that
// fails (a call that writes nothing counts as failed).
static int write_range(int64_t from, int64_t to) {
  while (from < to) {
    const int64_t at = from % kRingBytes;
    const int64_t count = to - from;
    const int64_t first = count < kRingBytes - at ? count : kRingBytes - at;
    iovec runs[2] = {{ring + at, static_cast<size_t>(first)},
                     {ring, static_cast<size_t>(count - first)}};
    const ssize_t n = ::writev(product.fd, runs, count > first ? 2 : 1);
    if (n <= 0) return -1;
    from += n;
  }
  return 0;
}

// The writer thread: writes what is handed to it in file order until the
// close, or until a write fails.
static void* writer_main(void*) {
  pthread_mutex_lock(&lock);
  for (;;) {
    const int64_t from = product.settled.load();
    const int64_t to = product.handed.load();
    if (from == to) {
      if (product.closing) break;
      pthread_cond_wait(&work_ready, &lock);
      continue;
    }
    pthread_mutex_unlock(&lock);
    const int r = write_range(from, to);
    pthread_mutex_lock(&lock);
    if (r != 0) product.failed.store(1);
    product.settled.store(to);
    pthread_cond_broadcast(&settled_moved);
    if (r != 0) break;
  }
  pthread_mutex_unlock(&lock);
  return nullptr;
}

// Hands the packed bytes up to to on: in step, writes them at once; running
// ahead, to the writer thread, started at the first piece. A failure sets
// the flag.
static void hand_on(int64_t to) {
  if (!product.ahead) {
    if (write_range(product.handed.load(), to) != 0) product.failed.store(1);
    product.handed.store(to);
    product.settled.store(to);
    return;
  }
  pthread_mutex_lock(&lock);
  product.handed.store(to);
  if (!product.writer_running) {
    product.closing = 0;
    if (pthread_create(&product.writer, nullptr, writer_main, nullptr) == 0) {
      product.writer_running = 1;
    } else {
      // Without a thread the bytes are written in step from here on.
      product.ahead = 0;
      pthread_mutex_unlock(&lock);
      if (write_range(product.settled.load(), to) != 0) product.failed.store(1);
      product.settled.store(to);
      return;
    }
  }
  pthread_cond_signal(&work_ready);
  pthread_mutex_unlock(&lock);
}

// Waits until the ring has room for one more entry. Returns 0, or -1 when
// a write failed meanwhile.
static int wait_for_room() {
  const int64_t need = product.packed.load() + kEntryBytes - kRingBytes;
  if (product.settled.load() >= need) return 0;
  pthread_mutex_lock(&lock);
  while (product.settled.load() < need && !product.failed.load())
    pthread_cond_wait(&settled_moved, &lock);
  pthread_mutex_unlock(&lock);
  return product.failed.load() ? -1 : 0;
}

// Ends the writer thread after it has written everything handed to it.
static void stop_writer() {
  if (!product.writer_running) return;
  pthread_mutex_lock(&lock);
  product.closing = 1;
  pthread_cond_signal(&work_ready);
  pthread_mutex_unlock(&lock);
  pthread_join(product.writer, nullptr);
  product.writer_running = 0;
  product.closing = 0;
}

int open_product_file(const char* path) {
  if (product.fd >= 0) close_product_file();
  product.failed.store(0);
  product.packed.store(0);
  product.handed.store(0);
  product.settled.store(0);
  product.claim = processor_claims_lines();
  // Created or truncated, as an ordinary program's output.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return -1;
  product.fd = fd;
  return 0;
}

int product_file_is_open() { return product.fd >= 0; }

void set_product_write_ahead(int ahead) {
  // Only between files, or before the first entry of one.
  if (product.packed.load() != 0 && product.fd >= 0) return;
  product.ahead = ahead ? 1 : 0;
}

void write_product_record(const uint8_t* work, int fft_interval_ms,
                          double spectrum_time, double spin_phase,
                          int frame_code, const spectral_matrix& matrix) {
  if (product.fd < 0 || product.failed.load()) return;
  if (wait_for_room() != 0) return;
  product_fields fields;
  fields.status_word = fft_status_word(work);
  fields.fft_count = fft_count(work);
  fields.fft_interval_ms = fft_interval_ms;
  fields.spectrum_time = spectrum_time;
  fields.phase_valid = get_spin_state().phase_valid;
  fields.spin_phase = spin_phase;
  fields.frame_code = frame_code;
  fields.cal_version = cal_version();
  fields.word6 = archive_word6();
  fields.word10 = archive_word10();
  const int64_t start = product.packed.load();
  pack_product_entry(fields, matrix, ring + start % kRingBytes);
  const int64_t end = start + kEntryBytes;
  product.packed.store(end);
  if (product.claim) claim_slot_ahead(end);
  // Each 64 KiB that this entry reaches past is due, the bytes of the
  // entry beyond it later: in step it is written now, running ahead handed
  // on with the next steps.
  const int64_t due = step_end(end);
  if (product.ahead) {
    if (due - product.handed.load() >= kPieceBytes) hand_on(due);
  } else if (due > product.handed.load()) {
    hand_on(due);
  }
}

int product_file_failed() { return product.failed.load(); }

int wait_product_writes() {
  // The steps due and not yet handed on go now; a file that has not needed
  // the writer thread writes them in step.
  const int64_t due = step_end(product.packed.load());
  if (product.ahead && !product.failed.load() && due > product.handed.load()) {
    if (!product.writer_running) product.ahead = 0;
    hand_on(due);
  }
  if (product.writer_running) {
    pthread_mutex_lock(&lock);
    while (product.settled.load() < product.handed.load() &&
           !product.failed.load())
      pthread_cond_wait(&settled_moved, &lock);
    pthread_mutex_unlock(&lock);
    // A failed write ends the writer thread, and the run ends without
    // closing the file: the thread is joined now, not left behind.
    if (product.failed.load()) stop_writer();
  }
  return product.failed.load();
}

int close_product_file() {
  if (product.fd < 0) return product.failed.load() ? -1 : 0;
  // A file that never needed the writer thread is finished in step.
  if (!product.writer_running) product.ahead = 0;
  if (!product.failed.load() && product.packed.load() > product.handed.load())
    hand_on(product.packed.load());
  stop_writer();
  const int closed = ::close(product.fd);
  product.fd = -1;
  if (closed != 0) product.failed.store(1);
  return product.failed.load() ? -1 : 0;
}

void reset_product_file() {
  if (product.fd >= 0) close_product_file();
  product.failed.store(0);
  product.ahead = 0;
}
