// Fuzz target of the packet archive reader. Byte 0 of the input holds the
// verbosity bit mask (bits 0-6) and, in bit 7, a start/end window of
// 10:00:01 to 10:00:03; byte 1 the room given to a last reading pass; the
// rest is the archive file.
//
// ProcARX reads the file as a run does, handing each packet to the FFT
// pipeline. The same file is then read by the archive loop of the
// benchmark's yardstick, record by record on read_archive_record
// (bench/reference/per_record.cc), from the same start: both must
// give the same result, the same counts, archive words and printed lines,
// and leave the file at the same position. Last, read_archive_record reads
// the file into a buffer of exactly the given room, so that a write past
// the room is caught.
//
// Static state: the in-memory file that takes standard output.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/reference/per_record.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_reset.h"
#include "input/archive_reader.h"
#include "quorl/packet.h"
#include "quorl/run_state.h"
#include "quorl/time_tag.h"
#include "spectral/fft_pipeline.h"

static int printed_fd = -1;  // in-memory file behind standard output

// Empties the in-memory standard output. It is put behind standard output
// at the first input, after the fuzzer has set its own streams up.
static void clear_printed() {
  std::fflush(stdout);
  if (printed_fd < 0) {
    printed_fd = memfd_create("printed", 0);
    if (printed_fd < 0 || dup2(printed_fd, 1) < 0) std::abort();
  }
  if (ftruncate(1, 0) != 0 || lseek(1, 0, SEEK_SET) != 0) std::abort();
}

// What was printed since clear_printed.
static std::string printed() {
  std::fflush(stdout);
  std::string text;
  char chunk[4096];
  ssize_t n;
  for (off_t at = 0; (n = pread(1, chunk, sizeof chunk, at)) > 0; at += n)
    text.append(chunk, static_cast<size_t>(n));
  return text;
}

// Everything a pass over the archive leaves behind.
struct archive_pass {
  int result;
  long long position;  // [bytes]
  int output;
  int skipped;
  unsigned word6;
  unsigned word10;
  std::string text;  // standard output
};

// One pass from the start of a run over the file, by ProcARX or by the
// record-by-record loop.
static archive_pass run_pass(const fuzz_part& file_bytes, int settings,
                             bool by_record) {
  reset_whole_run(settings & 0x7F);
  if (settings & 0x80) {
    run_options options = get_run_options();
    options.start_sod = 36001;  // 10:00:01 [s]
    options.end_sod = 36003;    // 10:00:03 [s]
    set_run_options(options);
  }
  clear_printed();
  archive_pass pass{};
  FILE* file = open_part(file_bytes);
  if (file == nullptr) std::abort();
  pass.result = by_record ? per_record_proc_arx(file) : ProcARX(file);
  pass.position = ftello(file);
  std::fclose(file);
  pass.output = packets_output();
  pass.skipped = packets_skipped();
  pass.word6 = archive_word6();
  pass.word10 = archive_word10();
  pass.text = printed();
  return pass;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const fuzz_part file_bytes{data + 2, size - 2};

  const archive_pass fast = run_pass(file_bytes, data[0], false);
  require(fast.result >= -4 && fast.result <= 0,
          "ProcARX result outside 0..-4");
  const archive_pass plain = run_pass(file_bytes, data[0], true);
  require(fast.result == plain.result, "ProcARX result differs");
  require(fast.position == plain.position, "ProcARX file position differs");
  require(fast.output == plain.output && fast.skipped == plain.skipped,
          "ProcARX packet counts differ");
  require(fast.word6 == plain.word6 && fast.word10 == plain.word10,
          "ProcARX archive words differ");
  require(fast.text == plain.text, "ProcARX printed lines differ");

  // Rooms from 4 to 1020 bytes, and the full 4096 for a zero byte.
  const int room = data[1] == 0 ? 4096 : data[1] * 4;  // [bytes]
  std::vector<uint8_t> packet(static_cast<size_t>(room));
  FILE* file = open_part(file_bytes);
  if (file == nullptr) return 0;
  for (;;) {
    double time = 0.0;
    const int length = read_archive_record(file, room, packet.data(), &time);
    if (length < 0) {
      require(length >= -4, "read_archive_record result below -4");
      break;
    }
    require(length > 4 && length <= room, "packet length outside 5..room");
  }
  std::fclose(file);
  return 0;
}
