// Running one day: quorl with its product on a pipe that this process
// keeps, counts and sums; the manifest row; the derived products; the
// record. Product entries are 1020 bytes of little-endian 16-bit words
// (quorl/product_layout.h): word 18 the spin phase (0xFFFF: none), word 19
// the frame code 0-3.
#include "batch/batch_day.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "batch/batch_counts.h"
#include "batch/batch_files.h"
#include "batch/batch_manifest.h"
#include "batch/batch_sums.h"
#include "batch/batch_words.h"
#include "quorl/bytes.h"
#include "quorl/product_layout.h"

namespace {

// Lines of a failed day's standard error kept in the manifest.
constexpr int kStderrTailLines = 5;
constexpr int kChunkBytes = 1 << 20;  // product bytes read at a time
constexpr int kPipeBytes = 1 << 20;   // pipe capacity asked for [bytes]

constexpr int kRingChunks = 8;  // product chunks in flight to the hasher

// The product's bytes on their way to the SHA-256, which a thread of its own
// computes beside quorl and the copy: a ring of chunks, filled by the
// reader and emptied by the hasher.
struct product_ring {
  std::mutex lock;
  std::condition_variable changed;
  uint8_t chunk[kRingChunks][kChunkBytes];
  long size[kRingChunks];  // bytes in each chunk [bytes]
  int head = 0;            // the chunk the reader fills next
  int tail = 0;            // the chunk the hasher takes next
  int filled = 0;          // chunks waiting for the hasher
  bool ended = false;      // the reader has no more
  sha256_stream sha;
};

product_ring ring;  // the day's product on its way to the hasher

void hash_ring() {
  for (;;) {
    std::unique_lock<std::mutex> hold(ring.lock);
    ring.changed.wait(hold, [] { return ring.filled > 0 || ring.ended; });
    if (ring.filled == 0) return;
    const int at = ring.tail;
    hold.unlock();
    sha256_add(&ring.sha, ring.chunk[at], static_cast<size_t>(ring.size[at]));
    hold.lock();
    ring.tail = (ring.tail + 1) % kRingChunks;
    --ring.filled;
    ring.changed.notify_all();
  }
}

// The chunk the reader fills next, once the hasher has freed it.
uint8_t* free_chunk() {
  std::unique_lock<std::mutex> hold(ring.lock);
  ring.changed.wait(hold, [] { return ring.filled < kRingChunks; });
  return ring.chunk[ring.head];
}

// Hands n bytes of the chunk just filled to the hasher.
void pass_chunk(long n) {
  std::lock_guard<std::mutex> hold(ring.lock);
  ring.size[ring.head] = n;
  ring.head = (ring.head + 1) % kRingChunks;
  ++ring.filled;
  ring.changed.notify_all();
}

// Counts of a product read so far.
struct product_counts {
  long long entries = 0;              // whole entries
  long long frame[kFrameCodes] = {};  // entries per frame code
  long long phased = 0;               // entries with a valid spin phase
  int partial = 0;                    // bytes of the entry being read
  uint8_t entry[kEntryBytes];
};

void count_entry(product_counts* c, const uint8_t* e) {
  ++c->entries;
  const unsigned frame = get_le16(e + 2 * kWordFrame);
  // Frame codes above 3 are counted in no column.
  if (frame < kFrameCodes) ++c->frame[frame];
  if (get_le16(e + 2 * kWordPhase) != kPhaseWordInvalid) ++c->phased;
}

void count_bytes(product_counts* c, const uint8_t* p, long n) {
  while (n > 0) {
    if (c->partial == 0 && n >= kEntryBytes) {
      count_entry(c, p);
      p += kEntryBytes;
      n -= kEntryBytes;
      continue;
    }
    long take = kEntryBytes - c->partial;
    if (take > n) take = n;
    std::memcpy(c->entry + c->partial, p, take);
    c->partial += static_cast<int>(take);
    p += take;
    n -= take;
    if (c->partial == kEntryBytes) {
      count_entry(c, c->entry);
      c->partial = 0;
    }
  }
}

double monotonic_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) +
         1e-9 * static_cast<double>(ts.tv_nsec);
}

// Groups the digits of a count in threes with commas (83845: 83,845).
std::string group_digits(long long n) {
  const std::string s = std::to_string(n);
  std::string out;
  int digits = 0;
  for (size_t i = s.size(); i-- > 0;) {
    out.insert(out.begin(), s[i]);
    if (++digits % 3 == 0 && i > 0 && s[i - 1] != '-')
      out.insert(out.begin(), ',');
  }
  return out;
}

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

// The lines of text (a final line without a newline counts).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// What the user asked for and the day's product does not give, from the
// run's options, the day's files and the product counts; "" when nothing.
std::string day_warnings(const day_job& job, const product_counts& pc) {
  std::string asked;
  std::vector<std::string> w;
  std::string error;
  split_words(job.quorl_options, &w, &error);
  for (size_t k = 0; k + 1 < w.size(); k += 2)
    if (w[k] == "-t") asked = w[k + 1];
  const long long total = pc.entries;
  const bool schk = !job.files[kFileSchk].empty();
  std::string reason;
  if (pc.phased < total) {
    if (schk) {
      if (pc.phased == 0) reason = "-p file gave no sun pulses";
    } else if (job.form == "arx") {
      reason = "no -p file and no correlator packets on the archive path";
    } else if (pc.phased == 0) {
      reason = "no -p file and no correlator sun pulses";
    }
  }
  std::vector<std::string> parts;
  const int a = asked == "1" ? 1 : asked == "2" ? 2 : asked == "3" ? 3 : -1;
  if (a > 0 && pc.frame[a] < total) {
    for (int k = 0; k < kFrameCodes; ++k) {
      if (k == a || pc.frame[k] == 0) continue;
      parts.push_back("-t " + asked + " asked; " + group_digits(pc.frame[k]) +
                      " of " + group_digits(total) + " entries in frame " +
                      std::to_string(k) + ": no spin phase" +
                      (reason.empty() ? "" : " (" + reason + ")"));
    }
  } else if (!reason.empty() && schk) {
    parts.push_back(reason);
  }
  if (total <= 0) parts.push_back("no entries in the product");
  if (pc.partial != 0)
    parts.push_back("the product ends with " + std::to_string(pc.partial) +
                    " bytes of a cut entry");
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : " | ") + p;
  return text;
}

// The program tool beside quorl, else on PATH; "" when neither.
std::string find_tool(const std::string& quorl, const char* tool) {
  const std::string beside = dir_of(quorl) + "/" + tool;
  if (is_executable(beside)) return beside;
  return find_program(tool);
}

// The tool's whole complaint in one line: its first and last lines, then
// the first note or warning it gave in parentheses.
std::string complaint(const std::string& err, const std::string& tool) {
  std::vector<std::string> lines, notes;
  for (const std::string& l : lines_of(err)) {
    const std::string line = one_line(l);
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    // A note or a warning says what the tool saw, not why it failed.
    if (line.find(": note: ") != std::string::npos ||
        line.find(": warning: ") != std::string::npos)
      notes.push_back(line);
    else
      lines.push_back(line);
  }
  std::string text;
  if (lines.empty())
    text = tool + " failed";
  else if (lines.size() == 1)
    text = lines[0];
  else
    text = lines.front() + " ... " + lines.back();
  if (!notes.empty()) text += " (" + notes.front() + ")";
  return text;
}

// Runs the tool of derived product k on product into out (a stop signal
// ends it). Returns "" when it made out, else why not.
std::string run_derived_tool(const day_job& job, int k,
                             const std::string& product,
                             const std::string& out) {
  const std::string tool = find_tool(job.quorl, kDerivedTools[k]);
  if (tool.empty()) return std::string("no ") + kDerivedTools[k] + " here";
  std::vector<std::string> argv = {tool};
  if (k == kWaves || k == kWavesCdf)
    argv.insert(argv.end(), {product, "-o", out});
  else
    argv.insert(argv.end(), {"-o", out, product});
  argv.insert(argv.end(), job.tool_options[k].begin(),
              job.tool_options[k].end());
  child_output r = run_child(argv, false, 1 << 20, true);
  struct stat st;
  if (r.status != 0 || stat(out.c_str(), &st) != 0)
    return complaint(r.err, tool);
  if (k != kSpectrogram) return "";
  // The spectrogram comes with its thumbnail for the page.
  const std::string thumb = job.out_dir + "/" + job.day + ".thumb.png";
  r = run_child({tool, "--thumbnail", "-o", thumb, product}, false, 1 << 20,
                true);
  if (r.status != 0 || stat(thumb.c_str(), &st) != 0)
    return complaint(r.err, tool);
  sync_path(thumb);
  return "";
}

// Why no further derived product is made: "stopped by SIGNAL", or "".
std::string stopped_reason() {
  return stop_signal() == 0
             ? ""
             : std::string("stopped by ") + stop_signal_name(stop_signal());
}

// Makes the derived products the job asks for from the day's finished
// product; their record lines into *derived, the kinds made into *made and
// why others were not into *notes. After a stop signal none is made any
// more: each one left is recorded as not made, stopped.
void make_derived(const day_job& job, std::vector<record_derived>* derived,
                  std::string* made, std::string* notes) {
  const std::string product = job.out_dir + "/" + job.day + ".prod";
  for (int k = 0; k < kDerivedKinds; ++k) {
    if (!job.make[k]) continue;
    const std::string file = job.day + kDerivedEnds[k];
    const std::string out = job.out_dir + "/" + file;
    record_derived d;
    d.kind = kDerivedNames[k];
    std::string reason = stopped_reason();
    if (reason.empty()) reason = run_derived_tool(job, k, product, out);
    if (!reason.empty() && !stopped_reason().empty()) reason = stopped_reason();
    std::string sum;
    struct stat st;
    if (reason.empty() &&
        (sha256_file(out, &sum) != 0 || stat(out.c_str(), &st) != 0))
      reason = "cannot read " + out;
    if (!reason.empty()) {
      d.note = d.kind + " not made: " + reason;
      *notes += (notes->empty() ? "" : " | ") + d.note;
      derived->push_back(d);
      continue;
    }
    sync_path(out);
    d.file = file;
    d.size = std::to_string(static_cast<long long>(st.st_size));
    d.sha256 = sum;
    for (const std::string& w : job.tool_options[k])
      d.options += (d.options.empty() ? "" : " ") + w;
    d.made_with = job.made_with[k];
    derived->push_back(d);
    *made += (made->empty() ? "" : ",") + d.kind;
  }
}

day_outcome failed(const day_job& job, const std::string& message) {
  day_outcome o;
  o.kind = "FAIL";
  o.day = job.day;
  o.message = message;
  return o;
}

day_outcome outcome_of(const char* kind, const day_job& job) {
  day_outcome o;
  o.kind = kind;
  o.day = job.day;
  return o;
}

// Sums the job's inputs the cache does not know into sums.
void sum_inputs(const day_job& job, std::string* sums) {
  for (int k = 0; k < kDayFiles; ++k)
    if (!job.files[k].empty() && sums[k].empty()) {
      std::string s;
      if (sha256_file(job.files[k], &s) == 0) sums[k] = s;
    }
}

// The SUM lines of the inputs with a key and a checksum.
void input_sums(const day_job& job, const std::string* sums,
                std::vector<record_sum>* out) {
  for (int k = 0; k < kDayFiles; ++k)
    if (!job.files[k].empty() && !job.keys[k].empty() && !sums[k].empty())
      out->push_back({job.files[k], job.keys[k], sums[k]});
}

// Writes the record of r durably after syncing the day's files. Returns 0,
// or -1 with *error.
int save_record(const day_job& job, const day_record& r,
                const std::vector<std::string>& files, std::string* error) {
  const std::string work = job.out_dir + "/.quorl-batch";
  const std::string rec = record_path(work, job.day);
  for (const std::string& f : files) {
    const int e = sync_path(f);
    if (e != 0) {
      *error = cannot_write(f, e);
      return -1;
    }
  }
  const int e = sync_path(dir_of(job.out_dir + "/" + job.day));
  if (e != 0) {
    *error = cannot_write(dir_of(job.out_dir + "/" + job.day), e);
    return -1;
  }
  return write_durably(rec, record_text(r), 0644, true, error);
}

// Whether the day's inputs and product proved unchanged against the row's
// checksums; *sums gets the inputs' checksums.
bool unchanged(const day_job& job, std::string* sums,
               std::string* product_key) {
  sum_inputs(job, sums);
  std::string joined;
  for (int k = 0; k < kDayFiles; ++k) {
    if (k > 0) joined += ':';
    if (!job.files[k].empty()) {
      if (sums[k].empty()) return false;
      joined += sums[k];
    }
  }
  if (joined != job.prev_sums) return false;
  const std::string product = job.out_dir + "/" + job.day + ".prod";
  const std::string key = key_of(product);
  const size_t colon = job.prev_product.find(':');
  if (key.empty() || colon == std::string::npos ||
      key_size(key) != job.prev_product.substr(0, colon))
    return false;
  std::string sum;
  if (sha256_file(product, &sum) != 0 ||
      sum != job.prev_product.substr(colon + 1))
    return false;
  *product_key = key;
  return true;
}

// Fills in the checksums of a day's record: its inputs' (summed now where
// the cache did not know them) and, for a whole product (its path; "" for
// none), the product's, summed as quorl wrote it.
void fill_sums(const day_job& job, std::string* sums,
               const std::string& product, const std::string& product_key,
               const std::string& product_sum, day_record* r) {
  sum_inputs(job, sums);
  for (int k = 0; k < kDayFiles; ++k)
    if (!job.files[k].empty()) r->row[input_columns_of(k).sha256] = sums[k];
  r->sums.clear();
  input_sums(job, sums, &r->sums);
  if (product.empty()) return;
  r->row[kColProductSha256] = product_sum;
  r->sums.push_back({product, product_key, product_sum});
}

// The result of running quorl on the day.
struct quorl_run {
  int status = -1;          // quorl's exit status (128 + signal)
  product_counts counts;    // of the product it wrote
  std::string product_sum;  // SHA-256 of the product, as it was written
  std::string kept_key;     // key of the product's temporary once written
  std::string error;        // why the product could not be kept, or ""
  double seconds = 0;       // wall time [s]
  bool stopped = false;     // stopped by a signal
};

// A day's files while quorl writes them: the product and both logs, each
// under a temporary name of its own beside the file it becomes.
struct day_temps {
  std::string name[3];       // product, stdout, stderr
  int fd[3] = {-1, -1, -1};  // open for writing, or -1
};
constexpr int kTempProduct = 0, kTempStdout = 1, kTempStderr = 2;

// Makes the day's temporary files for base's .prod, .stdout and .stderr.
// Returns 0, or -1 with *error.
int open_day_temps(const std::string& base, day_temps* t, std::string* error) {
  const char* ends[3] = {".prod", ".stdout", ".stderr"};
  for (int i = 0; i < 3; ++i) {
    t->fd[i] = create_temp(base + ends[i], 0644, &t->name[i]);
    if (t->fd[i] < 0) {
      *error = cannot_write(base + ends[i], errno);
      return -1;
    }
  }
  return 0;
}

// Closes and removes the day's temporary files that are still open.
void drop_day_temps(day_temps* t) {
  for (int i = 0; i < 3; ++i) {
    if (t->fd[i] < 0) continue;
    close(t->fd[i]);
    unlink(t->name[i].c_str());
    t->fd[i] = -1;
  }
}

// quorl's arguments for the day, its product on descriptor 3.
std::vector<std::string> quorl_argv(const day_job& job) {
  std::vector<std::string> args = {job.quorl};
  if (job.form == "arx") {
    args.insert(args.end(), {"-d", job.files[kFileArx]});
  } else {
    args.insert(args.end(),
                {"-h", job.files[kFileHk], "-n", job.files[kFileSci]});
  }
  if (!job.files[kFileSchk].empty())
    args.insert(args.end(), {"-p", job.files[kFileSchk]});
  if (!job.calibration.empty())
    args.insert(args.end(), {"-c", job.calibration});
  args.insert(args.end(), {"-o", "/dev/fd/3"});
  // The plan's check made the options of plain words.
  std::vector<std::string> options;
  std::string error;
  split_words(job.quorl_options, &options, &error);
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

// Reads quorl's product from pipe until it ends (or quorl, once a stop
// signal has ended it), counting it, copying it to copy (the temporary of
// product) and handing it to the hasher. Returns quorl's exit status; read
// and write errors into *run.
int read_product(int pipe, pid_t pid, int copy, const std::string& product,
                 quorl_run* run) {
  int read_errno = 0, copy_errno = 0, status = -1;
  bool reaped = false;
  for (;;) {
    if (stop_signal() && !run->stopped) {
      run->stopped = true;
      kill(-pid, SIGTERM);
    }
    // Once stopped, the day ends with quorl, not with the last writer of
    // the pipe.
    if (run->stopped && child_ended(pid, &status) == 1) {
      reaped = true;
      break;
    }
    pollfd pf = {pipe, POLLIN, 0};
    const int ready = poll(&pf, 1, kStopPollMs);
    if (ready < 0 && errno != EINTR) {
      read_errno = errno;
      break;
    }
    if (ready <= 0) continue;
    uint8_t* chunk = free_chunk();
    const ssize_t n = read(pipe, chunk, kChunkBytes);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      read_errno = errno;
      break;
    }
    if (n == 0) break;
    count_bytes(&run->counts, chunk, n);
    // The product is still read to its end when the copy fails, so that
    // quorl is never stopped half way.
    if (copy_errno == 0)
      copy_errno = write_all(copy, chunk, static_cast<size_t>(n));
    pass_chunk(n);
  }
  if (!reaped) status = wait_child(pid);
  if (read_errno != 0)
    run->error =
        std::string("cannot read the product: ") + std::strerror(read_errno);
  else if (copy_errno != 0)
    run->error = cannot_write(product, copy_errno);
  return status;
}

// Runs quorl on the day into the temporaries t, its product on a pipe that
// this process counts, copies and sums as it comes; the inputs the cache
// does not know are summed beside it, on a core quorl leaves free, so that
// the day's record waits for no checksum once quorl has ended.
void run_quorl(const day_job& job, const day_temps& t, std::string* sums,
               quorl_run* run) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    run->error = "cannot make a pipe for the product of " + job.day + ": " +
                 std::strerror(errno);
    return;
  }
  fcntl(p[0], F_SETPIPE_SZ, kPipeBytes);
  const double t0 = monotonic_now();
  child_files files;
  files.out = t.fd[kTempStdout];
  files.err = t.fd[kTempStderr];
  files.fd3 = p[1];
  const pid_t pid = spawn_child(quorl_argv(job), files, false);
  const int spawn_errno = errno;
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    run->error =
        "cannot start quorl for " + job.day + ": " + std::strerror(spawn_errno);
    return;
  }
  ring.head = ring.tail = ring.filled = 0;
  ring.ended = false;
  sha256_begin(&ring.sha);
  std::thread summer(sum_inputs, std::cref(job), sums);
  std::thread hasher(hash_ring);
  run->status = read_product(p[0], pid, t.fd[kTempProduct],
                             job.out_dir + "/" + job.day + ".prod", run);
  close(p[0]);
  {
    std::lock_guard<std::mutex> hold(ring.lock);
    ring.ended = true;
    ring.changed.notify_all();
  }
  hasher.join();
  run->product_sum = sha256_end(&ring.sha);
  run->seconds = monotonic_now() - t0;
  summer.join();
  if (stop_signal()) run->stopped = true;
  struct stat st;
  if (run->error.empty() && fstat(t.fd[kTempProduct], &st) == 0)
    run->kept_key = file_key(st);
}

// Puts the logs of quorl's run in place as DAY.stdout and DAY.stderr, and
// its product, after status 0, as DAY.prod; after a fatal input error the
// entries written before it as DAY.partial.prod (unless the plan says
// partial = no); nothing else. *kept gets the product's path, or "".
// Returns 0, or -1 with *error.
int keep_day_files(const day_job& job, const quorl_run& run, day_temps* t,
                   std::string* kept, std::string* error) {
  const std::string base = job.out_dir + "/" + job.day;
  const char* ends[3] = {".prod", ".stdout", ".stderr"};
  for (int i = kTempStdout; i <= kTempStderr; ++i) {
    const int fd = t->fd[i];
    t->fd[i] = -1;
    if (finish_temp(fd, t->name[i], base + ends[i], false, error) != 0)
      return -1;
  }
  kept->clear();
  if (run.status == 0)
    *kept = base + ".prod";
  else if (job.partial && run.counts.entries > 0)
    *kept = base + ".partial.prod";
  if (kept->empty()) return 0;
  const int fd = t->fd[kTempProduct];
  t->fd[kTempProduct] = -1;
  return finish_temp(fd, t->name[kTempProduct], *kept, false, error);
}

// What a finished quorl run of the day says, for its row and outcome.
struct run_summary {
  day_counts counts;  // from its standard output
  std::string tail;   // the last lines of its standard error
  std::string fatal;  // its last line of standard error, after a failure
  std::string wall;   // its wall time [s], to the millisecond
};

// Reads the run's logs into *s.
void summarize_run(const std::string& base, const quorl_run& run,
                   run_summary* s) {
  std::string text;
  read_whole_file(base + ".stdout", &text);
  s->counts = count_output(text);
  text.clear();
  read_whole_file(base + ".stderr", &text);
  const std::vector<std::string> err_lines = lines_of(text);
  const size_t first = err_lines.size() > kStderrTailLines
                           ? err_lines.size() - kStderrTailLines
                           : 0;
  for (size_t i = first; i < err_lines.size(); ++i) {
    const std::string line = one_line(err_lines[i]);
    s->tail += (i > first ? " | " : "") + line;
    if (run.status != 0 && !line.empty()) s->fatal = line;
  }
  char wall[32];
  std::snprintf(
      wall, sizeof wall, "%.3f",
      static_cast<double>(static_cast<long long>(run.seconds * 1000)) / 1000);
  s->wall = wall;
}

// The day's manifest row from its job, quorl's run and its summary.
manifest_row day_row(const day_job& job, const std::string* sums,
                     const quorl_run& run, const run_summary& s, bool kept) {
  const day_counts& c = s.counts;
  manifest_row row = empty_row();
  row[kColDay] = job.day;
  row[kColForm] = job.form;
  for (int k = 0; k < kDayFiles; ++k) {
    if (job.files[k].empty()) continue;
    const input_columns c = input_columns_of(k);
    row[c.file] = job.files[k];
    row[c.size] = key_size(job.keys[k]);
    row[c.sha256] = sums[k];
  }
  row[kColCalibrationFile] = job.calibration;
  row[kColCalibrationSha256] =
      job.calibration.empty() ? "" : job.calibration_sum;
  // Without a calibration file quorl uses the unit calibration, version 0.
  row[kColCalibrationVersion] =
      job.calibration.empty() && !c.version.empty() ? "0" : c.calibration;
  row[kColQuorlOptions] = job.quorl_options;
  row[kColQuorlVersion] = c.version;
  row[kColExitStatus] = std::to_string(run.status);
  row[kColPacketsOutput] = c.output;
  row[kColPacketsSkipped] = c.skipped;
  for (int col = 0; col < kColumnCount; ++col)
    if (message_count_column(col)) row[col] = std::to_string(c.kind[col]);
  row[kColWallTime] = s.wall;
  row[kColHost] = host_name();
  row[kColFinishedUtc] = utc_now();
  const bool whole = run.status == 0;
  if (whole) {
    row[kColProductFile] = job.day + ".prod";
    row[kColProductSize] = key_size(run.kept_key);
    row[kColProductSha256] = run.product_sum;
  }
  row[kColStderrTail] = s.tail;
  if (kept) {
    for (int k = 0; k < kFrameCodes; ++k)
      row[frame_entries_column(k)] = std::to_string(run.counts.frame[k]);
    row[kColEntriesSpinPhase] = std::to_string(run.counts.phased);
  }
  row[kColWarnings] = whole ? day_warnings(job, run.counts) : "";
  if (kept && !whole) {
    row[kColPartialProductFile] = job.day + ".partial.prod";
    row[kColPartialProductEntries] = std::to_string(run.counts.entries);
  }
  row[kColFatalMessage] = s.fatal;
  return row;
}

// The stage of a day whose inputs changed on disk but not in content:
// its row stands when its product is still the one recorded. Returns 1
// with *o (SKIP, or FAIL) when it does, 0 when the day must run.
int keep_unchanged_day(const day_job& job, std::string* sums, day_outcome* o) {
  std::string product_key;
  if (job.prev_sums.empty() || !unchanged(job, sums, &product_key)) return 0;
  day_record r;
  r.day = job.day;
  input_sums(job, sums, &r.sums);
  r.sums.push_back({job.out_dir + "/" + job.day + ".prod", product_key,
                    job.prev_product.substr(job.prev_product.find(':') + 1)});
  std::string error;
  if (write_durably(record_path(job.out_dir + "/.quorl-batch", job.day),
                    record_text(r), 0644, true, &error) != 0)
    *o = failed(job, error);
  else
    *o = outcome_of("SKIP", job);
  return 1;
}

// The stage that runs quorl: the day's old product removed, quorl run
// into new temporaries, its files put in place. Returns 0 with *run and
// *kept (the product kept, or ""), or 1 with *o (STOPPED, FAIL).
int run_quorl_stage(const day_job& job, std::string* sums, quorl_run* run,
                    std::string* kept, day_outcome* o) {
  const std::string base = job.out_dir + "/" + job.day;
  // A product from other inputs, calibration or options is stale now, and
  // so is every derived product made from it.
  unlink((base + ".prod").c_str());
  unlink((base + ".partial.prod").c_str());
  for (int k = 0; k < kDerivedKinds; ++k)
    unlink((base + kDerivedEnds[k]).c_str());
  unlink((base + ".thumb.png").c_str());
  day_temps t;
  std::string error;
  if (open_day_temps(base, &t, &error) != 0) {
    drop_day_temps(&t);
    *o = failed(job, error);
    return 1;
  }
  run_quorl(job, t, sums, run);
  if (run->stopped) {
    drop_day_temps(&t);
    *o = outcome_of("STOPPED", job);
    return 1;
  }
  if (!run->error.empty() || run->kept_key.empty()) {
    drop_day_temps(&t);
    *o = failed(job, run->error.empty()
                         ? "the product of " + job.day + " could not be kept"
                         : run->error);
    return 1;
  }
  if (keep_day_files(job, *run, &t, kept, &error) != 0) {
    drop_day_temps(&t);
    *o = failed(job, error);
    return 1;
  }
  drop_day_temps(&t);
  return 0;
}

// The stage that makes the record of a day quorl ran: its row, its derived
// products, its checksums, then the record on disk after the day's files.
// With slot_fd >= 0, slot_fd is closed once only the syncs and the record
// are left, so that the pool starts the next day while this process, still
// holding the day's lock, syncs and writes.
day_outcome commit_day(const day_job& job, std::string* sums,
                       const quorl_run& run, const std::string& kept,
                       int slot_fd) {
  const std::string base = job.out_dir + "/" + job.day;
  run_summary s;
  summarize_run(base, run, &s);
  // A run that ended with status 0 prints its summary line last; without it
  // the day's standard output did not reach the disk whole.
  if (run.status == 0 && s.counts.output.empty())
    return failed(job, "cannot write " + base +
                           ".stdout whole: it ends before the summary line");
  const bool whole = run.status == 0;
  day_record r;
  r.day = job.day;
  r.has_row = true;
  r.row = day_row(job, sums, run, s, !kept.empty());
  day_outcome o = outcome_of("ROW", job);
  o.status = r.row[kColExitStatus];
  o.output = s.counts.output;
  o.skipped = s.counts.skipped;
  o.wall = s.wall;
  o.warnings = r.row[kColWarnings];
  if (whole) make_derived(job, &r.derived, &o.made, &o.notes);
  // The product reaches the disk with the day's other files, before the
  // record: a product without a record is no finished day.
  std::vector<std::string> synced = {base + ".stdout", base + ".stderr"};
  if (!kept.empty()) synced.push_back(kept);
  if (slot_fd >= 0) close(slot_fd);
  fill_sums(job, sums, whole ? kept : "", run.kept_key, run.product_sum, &r);
  std::string error;
  if (save_record(job, r, synced, &error) != 0) o = failed(job, error);
  return o;
}

// Runs quorl on the day and keeps its files and record.
day_outcome run_day(const day_job& job, int slot_fd) {
  std::string sums[kDayFiles];
  for (int k = 0; k < kDayFiles; ++k) sums[k] = job.sums[k];
  day_outcome o;
  if (keep_unchanged_day(job, sums, &o) != 0) return o;
  quorl_run run;
  std::string kept;
  if (run_quorl_stage(job, sums, &run, &kept, &o) != 0) return o;
  return commit_day(job, sums, run, kept, slot_fd);
}

// Makes only the derived products of a day done before.
day_outcome derive_day(const day_job& job) {
  day_record r;
  r.day = job.day;
  day_outcome o = outcome_of("DERIVED", job);
  make_derived(job, &r.derived, &o.made, &o.notes);
  std::string error;
  if (write_durably(record_path(job.out_dir + "/.quorl-batch", job.day),
                    record_text(r), 0644, true, &error) != 0)
    return failed(job, error);
  return o;
}

// Tab-separated fields of a line.
std::vector<std::string> tabs(const std::string& line) {
  std::vector<std::string> f(1);
  for (const char c : line) {
    if (c == '\t')
      f.emplace_back();
    else
      f.back() += c;
  }
  return f;
}

}  // namespace

void day_stop_signals() { take_stop_signals(kStopDay); }

day_outcome run_day_job(const day_job& job, int slot_fd) {
  const std::string work = job.out_dir + "/.quorl-batch";
  std::string error, holder;
  // The day's folders are the batch's own: a link there is refused.
  if (make_dirs(job.out_dir, &error) != 0 ||
      make_own_dirs(job.out_dir, dir_of(job.day), &error) != 0 ||
      make_own_dirs(job.out_dir, ".quorl-batch/done/" + dir_of(job.day),
                    &error) != 0)
    return failed(job, error);
  const int lock = take_day_lock(work, job.day, &holder, &error);
  if (lock == -1) {
    day_outcome o;
    o.kind = "BUSY";
    o.day = job.day;
    o.message = holder;
    return o;
  }
  if (lock < 0) return failed(job, error);
  if (key_of(job.out_dir + "/" + job.day + ".stdout") != job.stdout_key ||
      key_of(record_path(work, job.day)) != job.record_key) {
    release_day_lock(work, job.day, lock);
    day_outcome o;
    o.kind = "RECORDED";
    o.day = job.day;
    return o;
  }
  day_outcome o =
      job.mode == kModeDerive ? derive_day(job) : run_day(job, slot_fd);
  release_day_lock(work, job.day, lock);
  return o;
}

std::string outcome_line(const day_outcome& o) {
  return "OUTCOME\t" + o.kind + "\t" + o.day + "\t" + o.status + "\t" +
         o.output + "\t" + o.skipped + "\t" + o.wall + "\t" +
         one_line(o.warnings) + "\t" + one_line(o.notes) + "\t" + o.made +
         "\t" + one_line(o.message) + "\n";
}

int parse_outcome(const std::string& text, day_outcome* o) {
  for (const std::string& line : lines_of(text)) {
    const std::vector<std::string> f = tabs(line);
    if (f.size() != 11 || f[0] != "OUTCOME") continue;
    *o = {f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]};
    return 0;
  }
  return -1;
}

std::vector<std::string> job_words(const day_job& job) {
  std::vector<std::string> w = {
      "out=" + job.out_dir,
      "quorl=" + job.quorl,
      "calibration=" + job.calibration,
      "calibration_sum=" + job.calibration_sum,
      "options=" + job.quorl_options,
      std::string("partial=") + (job.partial ? "yes" : "no"),
      "day=" + job.day,
      "form=" + job.form,
      "prev_sums=" + job.prev_sums,
      "prev_product=" + job.prev_product,
      std::string("mode=") + (job.mode == kModeDerive ? "derive" : "run"),
      "stdout_key=" + job.stdout_key,
      "record_key=" + job.record_key};
  for (int k = 0; k < kDayFiles; ++k) {
    const std::string n = std::to_string(k);
    w.push_back("file" + n + "=" + job.files[k]);
    w.push_back("key" + n + "=" + job.keys[k]);
    w.push_back("sum" + n + "=" + job.sums[k]);
  }
  for (int k = 0; k < kDerivedKinds; ++k) {
    if (job.make[k]) w.push_back(std::string("make=") + kDerivedNames[k]);
    for (const std::string& o : job.tool_options[k])
      w.push_back(std::string(kDerivedNames[k]) + "_option=" + o);
    if (!job.made_with[k].empty())
      w.push_back(std::string(kDerivedNames[k]) +
                  "_made_with=" + job.made_with[k]);
  }
  return w;
}

int parse_job_words(const std::vector<std::string>& words, day_job* job,
                    std::string* error) {
  *job = day_job();
  for (const std::string& w : words) {
    const size_t eq = w.find('=');
    if (eq == std::string::npos) {
      *error = "a day job word without '=': " + w;
      return -1;
    }
    const std::string k = w.substr(0, eq), v = w.substr(eq + 1);
    bool known = true;
    if (k == "out")
      job->out_dir = v;
    else if (k == "quorl")
      job->quorl = v;
    else if (k == "calibration")
      job->calibration = v;
    else if (k == "calibration_sum")
      job->calibration_sum = v;
    else if (k == "options")
      job->quorl_options = v;
    else if (k == "partial")
      job->partial = v == "yes";
    else if (k == "day")
      job->day = v;
    else if (k == "form")
      job->form = v;
    else if (k == "prev_sums")
      job->prev_sums = v;
    else if (k == "prev_product")
      job->prev_product = v;
    else if (k == "stdout_key")
      job->stdout_key = v;
    else if (k == "record_key")
      job->record_key = v;
    else if (k == "mode")
      job->mode = v == "derive" ? kModeDerive : kModeRun;
    else if (k.size() == 5 && k.compare(0, 4, "file") == 0 && k[4] >= '0' &&
             k[4] < '4')
      job->files[k[4] - '0'] = v;
    else if (k.size() == 4 && k.compare(0, 3, "key") == 0 && k[3] >= '0' &&
             k[3] < '4')
      job->keys[k[3] - '0'] = v;
    else if (k.size() == 4 && k.compare(0, 3, "sum") == 0 && k[3] >= '0' &&
             k[3] < '4')
      job->sums[k[3] - '0'] = v;
    else {
      known = false;
      for (int d = 0; d < kDerivedKinds; ++d) {
        if (k == "make" && v == kDerivedNames[d]) {
          job->make[d] = true;
          known = true;
        } else if (k == std::string(kDerivedNames[d]) + "_option") {
          job->tool_options[d].push_back(v);
          known = true;
        } else if (k == std::string(kDerivedNames[d]) + "_made_with") {
          job->made_with[d] = v;
          known = true;
        }
      }
    }
    if (!known) {
      *error = "an unknown day job word: " + w;
      return -1;
    }
  }
  if (job->day.empty() || job->out_dir.empty() || job->quorl.empty() ||
      !valid_day_name(job->day)) {
    *error = "a day job without its day, output directory or quorl";
    return -1;
  }
  return 0;
}
