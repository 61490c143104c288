// quorl-batch-scan: the product counts that quorl-batch keeps for a day.
// A product is a plain sequence of 1020-byte entries of little-endian
// 16-bit words (quorl/product_layout.h); word 18 holds the spin phase in
// 4096ths of a spin (0xFFFF when the phase was not valid) and word 19 the
// frame code 0-3.
//
//   quorl-batch-scan [--sync] COPY < PRODUCT
//
// reads a product on standard input, writes it to COPY (synced to disk
// with --sync) and passes it on to standard output, and ends with "counts "
// and the counts on standard error, after any message, then "kept " and
// COPY's SIZE:MTIME:INODE. The counts,
// "ENTRIES F0 F1 F2 F3 PHASED TRAILING": whole entries, entries per frame
// code, entries with a valid spin phase and the bytes after the last whole
// entry. Standard error carries them so that a full file system cannot
// take them.
//
// Exit status: 0 when everything was read and written, 1 when a file could
// not be read or written (named on standard error with the reason), 2 for
// a bad command line.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quorl/bytes.h"
#include "quorl/product_layout.h"

namespace {

constexpr int kChunkBytes = 1 << 20;  // bytes read at a time
// Pipe capacity asked for on standard input [bytes].
constexpr int kPipeBytes = 1 << 20;

// Counts of a product read so far.
struct product_counts {
  long long entries;             // whole entries
  long long frame[kFrameCodes];  // entries per frame code
  long long phased;              // entries with a valid spin phase
  int partial;                   // bytes of the entry being read [0, 1020)
  uint8_t entry[kEntryBytes];
};

product_counts counts;       // the product being read
uint8_t chunk[kChunkBytes];  // the bytes read last

void count_entry(const uint8_t* e) {
  ++counts.entries;
  const unsigned frame = get_le16(e + 2 * kWordFrame);
  // Frame codes above 3 are counted in no column.
  if (frame < kFrameCodes) ++counts.frame[frame];
  if (get_le16(e + 2 * kWordPhase) != kPhaseWordInvalid) ++counts.phased;
}

// Counts the entries of n more bytes of the product.
void count_bytes(const uint8_t* p, long n) {
  while (n > 0) {
    if (counts.partial == 0 && n >= kEntryBytes) {
      count_entry(p);
      p += kEntryBytes;
      n -= kEntryBytes;
      continue;
    }
    long take = kEntryBytes - counts.partial;
    if (take > n) take = n;
    std::memcpy(counts.entry + counts.partial, p, take);
    counts.partial += static_cast<int>(take);
    p += take;
    n -= take;
    if (counts.partial == kEntryBytes) {
      count_entry(counts.entry);
      counts.partial = 0;
    }
  }
}

// Writes n bytes to fd. Returns 0, or -1 with errno set.
int write_all(int fd, const uint8_t* p, long n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, static_cast<size_t>(n));
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += w;
    n -= w;
  }
  return 0;
}

// Writes prefix and the counts as one line in one write, so that it never
// mixes with what other processes write to the same pipe. Returns 0, or -1.
int print_counts(int fd, const char* prefix) {
  char line[256];
  const int n = std::snprintf(
      line, sizeof line, "%s%lld %lld %lld %lld %lld %lld %d\n", prefix,
      counts.entries, counts.frame[0], counts.frame[1], counts.frame[2],
      counts.frame[3], counts.phased, counts.partial);
  return write_all(fd, reinterpret_cast<const uint8_t*>(line), n);
}

// Reads fd to its end, counting; copies to copy_fd (when not negative)
// until a write to it fails, and to out_fd (when not negative) while it
// takes them. Returns 0, or the errno of the failed read; *copy_errno gets
// the errno of the first failed write to copy_fd.
int read_product(int fd, int copy_fd, int out_fd, int* copy_errno) {
  *copy_errno = 0;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    count_bytes(chunk, n);
    // Downstream first, so that it works on the bytes while they are kept.
    if (out_fd >= 0 && write_all(out_fd, chunk, n) < 0) out_fd = -1;
    if (copy_fd >= 0 && *copy_errno == 0 && write_all(copy_fd, chunk, n) < 0)
      *copy_errno = errno;
  }
}

int copy_product(const char* copy, bool sync_copy) {
  // A reader that goes away downstream leaves the copy to be finished.
  signal(SIGPIPE, SIG_IGN);
  // Wide pipes on both sides let quorl, this copy and the checksum run
  // side by side instead of in step.
  fcntl(STDIN_FILENO, F_SETPIPE_SZ, kPipeBytes);
  fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeBytes);
  const int fd = open(copy, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int copy_errno = fd < 0 ? errno : 0;
  int write_errno = 0;
  // Without the copy the product is still read to its end, so that the
  // writer upstream is never stopped half way.
  const int read_errno = read_product(STDIN_FILENO, copy_errno ? -1 : fd,
                                      STDOUT_FILENO, &write_errno);
  if (copy_errno == 0) copy_errno = write_errno;
  struct stat st;
  int have_stat = 0;
  if (fd >= 0) {
    if (sync_copy && copy_errno == 0 && fdatasync(fd) != 0) copy_errno = errno;
    have_stat = fstat(fd, &st) == 0;
    if (close(fd) != 0 && copy_errno == 0) copy_errno = errno;
  }
  int status = 0;
  if (read_errno != 0) {
    std::fprintf(stderr, "quorl-batch-scan: cannot read the product: %s\n",
                 std::strerror(read_errno));
    status = 1;
  }
  if (copy_errno != 0) {
    std::fprintf(stderr, "quorl-batch-scan: cannot write %s: %s\n", copy,
                 std::strerror(copy_errno));
    status = 1;
  }
  print_counts(STDERR_FILENO, "counts ");
  // The copy's size, modification time [s, 9 decimals] and inode, which a
  // rename keeps: the key of its checksum in quorl-batch's cache.
  if (have_stat && copy_errno == 0) {
    char line[128];
    const int n = std::snprintf(
        line, sizeof line, "kept %lld:%lld.%09ld:%llu\n",
        static_cast<long long>(st.st_size),
        static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
        static_cast<unsigned long long>(st.st_ino));
    write_all(STDERR_FILENO, reinterpret_cast<const uint8_t*>(line), n);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && argv[1][0] != '-') return copy_product(argv[1], false);
  if (argc == 3 && std::strcmp(argv[1], "--sync") == 0)
    return copy_product(argv[2], true);
  std::fprintf(stderr, "usage: quorl-batch-scan [--sync] COPY < PRODUCT\n");
  return 2;
}
