// The run driver: prints the banner, takes the settings, forces UTC, sets
// up the reference data, opens the inputs and only then the product file,
// runs one input path, closes everything and prints the summary.
//
// Static state: the open input files of the run. The product file is owned
// by the product writer, the spacecraft housekeeping file by the run state.
#include "run/driver.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "input/archive_reader.h"
#include "input/hk_sci_merge.h"
#include "input/hk_slots.h"
#include "input/reassembly.h"
#include "output/product_file.h"
#include "quorl/run_options.h"
#include "quorl/run_state.h"
#include "quorl/version.h"
#include "reference/calibration.h"
#include "reference/spin_reference.h"
#include "spectral/screening.h"

constexpr int kInputBufferBytes = 65536;  // stream buffer of HK and SCI files

static struct {
  FILE* hk_file;       // instrument housekeeping file, or null
  FILE* sci_file;      // instrument science file, or null
  FILE* archive_file;  // packet archive file, or null
  // Ground records are read a header and a data part at a time; larger
  // stream buffers than stdio's default keep the reads few.
  char hk_buffer[kInputBufferBytes];
  char sci_buffer[kInputBufferBytes];
} files;

// Closes the files of the run in their fixed order. Returns 0, or -1 when
// the product file could not be written out completely.
static int close_files() {
  if (schk_file()) {
    std::fclose(schk_file());
    set_schk_file(nullptr);
  }
  FILE** inputs[] = {&files.hk_file, &files.sci_file, &files.archive_file};
  for (FILE** f : inputs) {
    if (*f) {
      std::fclose(*f);
      *f = nullptr;
    }
  }
  return product_file_is_open() ? close_product_file() : 0;
}

// Reports a product file that could not be written. Returns status 1.
static int write_failure(const char* out_path) {
  std::fprintf(stderr, "Error writing output file '%s'\n", out_path);
  return 1;
}

// Opens the spacecraft housekeeping file and the calibration. Returns 0, or
// the exit status 1 after its message.
static int set_up_reference(const run_options& opt) {
  if (opt.schk_path) {
    FILE* f = std::fopen(opt.schk_path, "rb");
    if (!f) {
      std::fprintf(stderr, "Can't open SC HK file '%s'\n", opt.schk_path);
      return 1;
    }
    set_schk_file(f);
  }
  init_calibration();
  if (opt.cal_path) {
    const int version = read_calibration(opt.cal_path);
    set_cal_version(version);
    if (version < 0) {
      std::fprintf(stderr, "Error processing calibration file '%s'\n",
                   opt.cal_path);
      return 1;
    }
  }
  return 0;
}

// Checks the input options and opens the input files. Returns 0, or the
// exit status 1 after its message.
static int open_inputs(const run_options& opt) {
  if (opt.archive_path) {
    if (opt.hk_path || opt.sci_path) {
      std::fputs("presence of -d excludes -h and -n\n", stderr);
      return 1;
    }
    files.archive_file = std::fopen(opt.archive_path, "rb");
    if (!files.archive_file) {
      std::fprintf(stderr, "Can't open ARX file '%s'\n", opt.archive_path);
      return 1;
    }
    return 0;
  }
  if (!opt.hk_path || !opt.sci_path) {
    std::fputs("absence of -d requires -h and -n\n", stderr);
    return 1;
  }
  files.hk_file = std::fopen(opt.hk_path, "rb");
  if (!files.hk_file) {
    std::fprintf(stderr, "Can't open HK data file '%s'\n", opt.hk_path);
    return 1;
  }
  files.sci_file = std::fopen(opt.sci_path, "rb");
  if (!files.sci_file) {
    std::fprintf(stderr, "Can't open SCI data file '%s'\n", opt.sci_path);
    return 1;
  }
  std::setvbuf(files.hk_file, files.hk_buffer, _IOFBF, sizeof files.hk_buffer);
  std::setvbuf(files.sci_file, files.sci_buffer, _IOFBF,
               sizeof files.sci_buffer);
  return 0;
}

// One input stream of the run, or null, and the path it was opened from.
struct input_stream {
  FILE* file;
  const char* path;
};

constexpr int kInputStreams = 4;

// The run's binary input streams: archive, HK, SCI, spacecraft HK.
static void list_input_streams(const run_options& opt,
                               input_stream out[kInputStreams]) {
  out[0] = {files.archive_file, opt.archive_path};
  out[1] = {files.hk_file, opt.hk_path};
  out[2] = {files.sci_file, opt.sci_path};
  out[3] = {schk_file(), opt.schk_path};
}

static bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when path names an existing file that is one of the run's input
// files or the calibration file (the same file, under whatever name or
// link). Opening it as the product would truncate telemetry or calibration
// that cannot be had back.
static bool output_is_an_input(const char* path, const run_options& opt) {
  struct stat out;
  if (stat(path, &out) != 0 || !S_ISREG(out.st_mode)) return false;
  input_stream inputs[kInputStreams];
  list_input_streams(opt, inputs);
  struct stat in;
  for (const input_stream& s : inputs)
    if (s.file && fstat(fileno(s.file), &in) == 0 && same_file(in, out))
      return true;
  return opt.cal_path && stat(opt.cal_path, &in) == 0 && same_file(in, out);
}

// The path of the first input file whose stream met a read error, or null.
// The readers take a failed read for the end of the file, which must not
// let a damaged disk or a directory end the run as a complete success.
static const char* failed_input(const run_options& opt) {
  input_stream inputs[kInputStreams];
  list_input_streams(opt, inputs);
  for (const input_stream& s : inputs)
    if (s.file && std::ferror(s.file)) return s.path;
  return nullptr;
}

// Ends a run that stopped on its input after the fatal message: closes the
// files, so entries written before it stay complete, and returns status 1.
static int end_after_input_failure(const run_options& opt) {
  if (close_files() < 0) write_failure(opt.out_path);
  return 1;
}

// Runs the chosen input path. Returns 0, or the exit status 1 after its
// message; entries already written stay in the product file.
static int run_input(const run_options& opt) {
  if (files.archive_file) {
    const int r = ProcARX(files.archive_file);
    if (wait_product_writes()) return write_failure(opt.out_path);
    if (r < -1) {
      // The offset is printed in full: archive files pass 2 GiB.
      std::fprintf(stderr,
                   "Fatal error %d processing ARX file at offset %lld.\n", r,
                   static_cast<long long>(ftello(files.archive_file)));
      return end_after_input_failure(opt);
    }
  } else {
    const int r =
        proc_file(files.hk_file, files.sci_file, opt.start_sod, opt.end_sod);
    if (wait_product_writes()) return write_failure(opt.out_path);
    if (r == 0) {
      std::fputs("Fatal error processing HK/SCI files.\n", stderr);
      return end_after_input_failure(opt);
    }
  }
  if (const char* path = failed_input(opt)) {
    std::fprintf(stderr, "Error reading input file '%s'\n", path);
    return end_after_input_failure(opt);
  }
  return 0;
}

void reset_driver() { close_files(); }

// The tables of the spectral matrix follow the calibration by themselves,
// and the text buffers of the time tags hold only the last call's result:
// neither carries anything from one run into the next.
void reset_run() {
  reset_driver();
  reset_product_file();
  reset_run_options();
  reset_run_state();
  reset_calibration();
  reset_spin_reference();
  reset_archive_reader();
  reset_hk_sci_merge();
  reset_hk_slots();
  reset_reassembly();
  reset_screening();
}

int quorl_main(int argc, char** argv) {
  std::printf("QUORL version %5.2lf\n", kProgramVersion);
  if (parse_options(argc - 1, argv + 1) <= 0) {
    print_usage();
    return 0;
  }
  const run_options& opt = get_run_options();
  setenv("TZ", "GMT", 1);
  tzset();

  // The product file is opened only once every set-up step has succeeded,
  // so a failing set-up never truncates an existing product.
  int status = set_up_reference(opt);
  if (status == 0) status = open_inputs(opt);
  if (status != 0) return status;
  if (opt.out_path && output_is_an_input(opt.out_path, opt)) {
    std::fprintf(stderr, "Output file '%s' is also an input file\n",
                 opt.out_path);
    return 1;
  }
  if (opt.out_path && open_product_file(opt.out_path) < 0) {
    std::fprintf(stderr, "Can't open output file '%s'\n", opt.out_path);
    return 1;
  }
  // Without diagnostics nothing is printed until the run ends, so nothing
  // shows how far it went past a failed write: the product's writes may
  // run ahead of the computation.
  set_product_write_ahead(opt.verbosity == 0);
  status = run_input(opt);
  if (status != 0) return status;
  if (close_files() < 0) return write_failure(opt.out_path);
  std::printf("Finished processing, %d packets output, %d skipped.\n",
              packets_output(), packets_skipped());
  return 0;
}
