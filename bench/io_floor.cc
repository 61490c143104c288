// quorl-io-floor: the yardstick of quorl's run time, the I/O of a run and
// nothing else. It reads the input files as quorl reads them (64 KiB
// blocks through stdio) and writes as many bytes as the product file in
// 64 KiB writes, the writes spread over the reading as a run spreads its
// entries over its input: after each block read, the product's share of
// the input read so far.
//
// The bytes written repeat one entry-sized pattern; the kernel's work for a
// write does not depend on what the bytes are.
//
// Usage: quorl-io-floor OUTPUT BYTES INPUT...
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

constexpr size_t kBlockBytes = 65536;  // reads and writes [bytes]
constexpr int kEntryBytes = 1020;      // pattern of the bytes written

// Writes count bytes of block to fd. Returns 0, or -1 after the message.
static int write_all(int fd, const uint8_t* block, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, block, count);
    if (n <= 0) {
      std::perror("quorl-io-floor: write");
      return -1;
    }
    block += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: quorl-io-floor OUTPUT BYTES INPUT...\n", stderr);
    return 2;
  }
  const long long total_out = std::atoll(argv[2]);  // [bytes]
  long long total_in = 0;                           // [bytes]
  for (int i = 3; i < argc; ++i) {
    FILE* f = std::fopen(argv[i], "rb");
    if (!f || std::fseek(f, 0, SEEK_END) != 0) {
      std::fprintf(stderr, "quorl-io-floor: cannot read '%s'\n", argv[i]);
      return 1;
    }
    total_in += std::ftell(f);
    std::fclose(f);
  }
  const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) {
    std::perror("quorl-io-floor: open");
    return 1;
  }
  std::vector<uint8_t> block(kBlockBytes);
  for (size_t i = 0; i < kBlockBytes; ++i)
    block[i] = static_cast<uint8_t>((i % kEntryBytes) * 37 + 11);
  std::vector<uint8_t> in(kBlockBytes);
  long long read_so_far = 0;  // [bytes]
  long long written = 0;      // [bytes]
  for (int i = 3; i < argc; ++i) {
    FILE* f = std::fopen(argv[i], "rb");
    if (!f) return 1;
    std::setvbuf(f, nullptr, _IONBF, 0);
    size_t got;
    while ((got = std::fread(in.data(), 1, kBlockBytes, f)) > 0) {
      read_so_far += static_cast<long long>(got);
      const long long due =
          total_in > 0 ? static_cast<long long>(static_cast<double>(total_out) *
                                                read_so_far / total_in)
                       : total_out;
      while (written + static_cast<long long>(kBlockBytes) <= due) {
        if (write_all(out, block.data(), kBlockBytes) != 0) return 1;
        written += kBlockBytes;
      }
    }
    std::fclose(f);
  }
  if (written < total_out &&
      write_all(out, block.data(), static_cast<size_t>(total_out - written)) !=
          0)
    return 1;
  if (close(out) != 0) {
    std::perror("quorl-io-floor: close");
    return 1;
  }
  return 0;
}
