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
#include <sys/wait.h>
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

volatile sig_atomic_t stop_signal = 0;  // the signal that stops the day, or 0

// Lines of a failed day's standard error kept in the manifest.
constexpr int kStderrTailLines = 5;
constexpr int kChunkBytes = 1 << 20;  // product bytes read at a time
constexpr int kPipeBytes = 1 << 20;   // pipe capacity asked for [bytes]
constexpr int kStopPollMs = 200;      // how often a read looks for a stop [ms]

void on_stop(int sig) { stop_signal = sig; }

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

int write_all(int fd, const uint8_t* p, long n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, static_cast<size_t>(n));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= w;
  }
  return 0;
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
  if (access(beside.c_str(), X_OK) == 0) return beside;
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string d = dirs.substr(at, end - at);
    const std::string p = (d.empty() ? "." : d) + "/" + tool;
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(p.c_str(), X_OK) == 0)
      return p;
    at = end + 1;
  }
  return "";
}

// Runs program with args, standard input and output on /dev/null; its
// standard error into *err. Returns its exit status (128 + signal), or -1.
int run_tool(const std::string& program, const std::vector<std::string>& args,
             std::string* err) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(p[0]);
    close(p[1]);
    return -1;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(p[1], 2);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    std::fprintf(stderr, "cannot run %s: %s\n", program.c_str(),
                 std::strerror(errno));
    _exit(127);
  }
  close(p[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(p[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    err->append(buffer, static_cast<size_t>(n));
  }
  close(p[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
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

// Makes the derived products the job asks for from the day's finished
// product; their record lines into *derived, the kinds made into *made and
// why others were not into *notes.
void make_derived(const day_job& job, std::vector<record_derived>* derived,
                  std::string* made, std::string* notes) {
  const std::string product = job.out_dir + "/" + job.day + ".prod";
  for (int k = 0; k < kDerivedKinds; ++k) {
    if (!job.make[k]) continue;
    const std::string file = job.day + kDerivedEnds[k];
    const std::string out = job.out_dir + "/" + file;
    std::string options;
    for (const std::string& w : job.tool_options[k])
      options += (options.empty() ? "" : " ") + w;
    record_derived d;
    d.kind = kDerivedNames[k];
    const std::string tool = find_tool(job.quorl, kDerivedTools[k]);
    std::string reason;
    if (tool.empty()) {
      reason = std::string("no ") + kDerivedTools[k] + " here";
    } else {
      std::vector<std::string> args;
      if (k == kWaves || k == kWavesCdf)
        args = {product, "-o", out};
      else
        args = {"-o", out, product};
      args.insert(args.end(), job.tool_options[k].begin(),
                  job.tool_options[k].end());
      std::string err;
      const int status = run_tool(tool, args, &err);
      struct stat st;
      if (status != 0 || stat(out.c_str(), &st) != 0) {
        reason = complaint(err, tool);
      } else if (k == kSpectrogram) {
        // The spectrogram comes with its thumbnail for the page.
        const std::string thumb = job.out_dir + "/" + job.day + ".thumb.png";
        err.clear();
        if (run_tool(tool, {"--thumbnail", "-o", thumb, product}, &err) != 0 ||
            stat(thumb.c_str(), &st) != 0)
          reason = complaint(err, tool);
        else
          sync_path(thumb);
      }
    }
    if (!reason.empty()) {
      d.note = d.kind + " not made: " + reason;
      *notes += (notes->empty() ? "" : " | ") + d.note;
      derived->push_back(d);
      continue;
    }
    std::string sum;
    struct stat st;
    if (sha256_file(out, &sum) != 0 || stat(out.c_str(), &st) != 0) {
      d.note = d.kind + " not made: cannot read " + out;
      *notes += (notes->empty() ? "" : " | ") + d.note;
      derived->push_back(d);
      continue;
    }
    sync_path(out);
    d.file = file;
    d.size = std::to_string(static_cast<long long>(st.st_size));
    d.sha256 = sum;
    d.options = options;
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
  return write_durably(rec, record_text(r), true, error);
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
// none), the product's (summed now when product_sum is ""). Returns 0, or
// -1 with *error.
int fill_sums(const day_job& job, std::string* sums, const std::string& product,
              const std::string& product_key, std::string product_sum,
              day_record* r, std::string* error) {
  sum_inputs(job, sums);
  for (int k = 0; k < kDayFiles; ++k)
    if (!job.files[k].empty()) r->row[input_columns_of(k).sha256] = sums[k];
  r->sums.clear();
  input_sums(job, sums, &r->sums);
  if (product.empty()) return 0;
  if (product_sum.empty()) {
    const int e = sha256_file(product, &product_sum);
    if (e != 0) {
      *error = "cannot read " + product + ": " + std::strerror(e);
      return -1;
    }
  }
  r->row[kColProductSha256] = product_sum;
  r->sums.push_back({product, product_key, product_sum});
  return 0;
}

// The result of running quorl on the day.
struct quorl_run {
  int status = -1;          // quorl's exit status (128 + signal)
  product_counts counts;    // of the product it wrote
  std::string product_sum;  // SHA-256 of the product
  std::string kept_key;     // key of DAY.prod.part once written
  std::string error;        // why the product could not be kept, or ""
  double seconds = 0;       // wall time [s]
  bool stopped = false;     // stopped by a signal
};

// Runs quorl on the day with its product on a pipe kept in part; with
// sum_now, sums the unknown inputs and the product beside it.
void run_quorl(const day_job& job, const std::string& part,
               const std::string& stdout_path, const std::string& stderr_path,
               bool sum_now, std::string* sums, quorl_run* run) {
  std::vector<std::string> args;
  if (job.form == "arx") {
    args = {"-d", job.files[kFileArx]};
  } else {
    args = {"-h", job.files[kFileHk], "-n", job.files[kFileSci]};
  }
  if (!job.files[kFileSchk].empty())
    args.insert(args.end(), {"-p", job.files[kFileSchk]});
  if (!job.calibration.empty())
    args.insert(args.end(), {"-c", job.calibration});
  args.insert(args.end(), {"-o", "/dev/fd/3"});
  {
    // The plan's check made the options of plain words.
    std::vector<std::string> options;
    std::string error;
    split_words(job.quorl_options, &options, &error);
    args.insert(args.end(), options.begin(), options.end());
  }
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    run->error = "cannot make a pipe for the product of " + job.day + ": " +
                 std::strerror(errno);
    return;
  }
  fcntl(p[0], F_SETPIPE_SZ, kPipeBytes);
  const int copy =
      open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int copy_errno = copy < 0 ? errno : 0;
  const double t0 = monotonic_now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    const int out = open(stdout_path.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(stderr_path.c_str(), O_WRONLY | O_TRUNC);
    if (null < 0 || out < 0 || err < 0) _exit(126);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    dup2(p[1], 3);
    // quorl and whatever it starts form a group the day can stop at once.
    setpgid(0, 0);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(job.quorl.c_str()));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(job.quorl.c_str(), argv.data());
    std::fprintf(stderr, "quorl-batch: cannot run %s: %s\n", job.quorl.c_str(),
                 std::strerror(errno));
    _exit(127);
  }
  close(p[1]);
  if (pid > 0) setpgid(pid, pid);
  if (pid < 0) {
    close(p[0]);
    if (copy >= 0) close(copy);
    run->error =
        "cannot start quorl for " + job.day + ": " + std::strerror(errno);
    return;
  }
  ring.head = ring.tail = ring.filled = 0;
  ring.ended = false;
  std::thread summer, hasher;
  if (sum_now) {
    summer = std::thread(sum_inputs, std::cref(job), sums);
    sha256_begin(&ring.sha);
    hasher = std::thread(hash_ring);
  }
  int read_errno = 0;
  int wstatus = 0;
  bool reaped = false;
  for (;;) {
    if (stop_signal && !run->stopped) {
      run->stopped = true;
      kill(-pid, SIGTERM);
    }
    // Once stopped, the day ends with quorl, not with the last writer of
    // the pipe.
    if (run->stopped && waitpid(pid, &wstatus, WNOHANG) == pid) {
      reaped = true;
      break;
    }
    pollfd pf = {p[0], POLLIN, 0};
    const int ready = poll(&pf, 1, kStopPollMs);
    if (ready < 0 && errno != EINTR) {
      read_errno = errno;
      break;
    }
    if (ready <= 0) continue;
    uint8_t* chunk = free_chunk();
    const ssize_t n = read(p[0], chunk, kChunkBytes);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      read_errno = errno;
      break;
    }
    if (n == 0) break;
    count_bytes(&run->counts, chunk, n);
    // The product is still read to its end when the copy fails, so that
    // quorl is never stopped half way.
    if (copy_errno == 0) copy_errno = write_all(copy, chunk, n);
    if (sum_now) pass_chunk(n);
  }
  close(p[0]);
  {
    std::lock_guard<std::mutex> hold(ring.lock);
    ring.ended = true;
    ring.changed.notify_all();
  }
  if (sum_now) {
    hasher.join();
    run->product_sum = sha256_end(&ring.sha);
  }
  while (!reaped && waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  run->seconds = monotonic_now() - t0;
  if (sum_now) summer.join();
  run->status =
      WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (stop_signal) run->stopped = true;
  if (copy >= 0) {
    struct stat st;
    if (copy_errno == 0 && fstat(copy, &st) == 0) run->kept_key = file_key(st);
    if (close(copy) != 0 && copy_errno == 0) copy_errno = errno;
  }
  if (read_errno != 0)
    run->error =
        std::string("cannot read the product: ") + std::strerror(read_errno);
  else if (copy_errno != 0)
    run->error = cannot_write(part, copy_errno);
}

// Runs quorl on the day and keeps its files and record; with commit_fd,
// the files are synced and the record written by a process of its own,
// which writes the day's outcome line to commit_fd (COMMITTING).
day_outcome run_day(const day_job& job, int commit_fd) {
  const std::string base = job.out_dir + "/" + job.day;
  const std::string product = base + ".prod", part = product + ".part";
  const std::string partial = base + ".partial.prod";
  std::string sums[kDayFiles];
  for (int k = 0; k < kDayFiles; ++k) sums[k] = job.sums[k];

  // Inputs that changed on disk but not in content leave the day's row
  // standing when its product is still the one recorded.
  if (!job.prev_sums.empty()) {
    std::string product_key;
    if (unchanged(job, sums, &product_key)) {
      day_record r;
      r.day = job.day;
      input_sums(job, sums, &r.sums);
      r.sums.push_back(
          {product, product_key,
           job.prev_product.substr(job.prev_product.find(':') + 1)});
      std::string error;
      if (write_durably(record_path(job.out_dir + "/.quorl-batch", job.day),
                        record_text(r), true, &error) != 0)
        return failed(job, error);
      day_outcome o;
      o.kind = "SKIP";
      o.day = job.day;
      return o;
    }
  }
  // A product from other inputs, calibration or options is stale now.
  unlink(product.c_str());
  unlink(part.c_str());
  unlink(partial.c_str());
  // quorl's messages go straight to DAY.stdout and DAY.stderr: only the
  // record tells that a day finished.
  for (const std::string& f : {base + ".stdout", base + ".stderr"}) {
    const int fd =
        open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failed(job, cannot_write(f, errno));
    close(fd);
  }
  // A day whose record a process of its own writes leaves the checksums to
  // it too, off the path of the next day.
  const bool sum_now = commit_fd < 0;
  quorl_run run;
  run_quorl(job, part, base + ".stdout", base + ".stderr", sum_now, sums, &run);
  if (run.stopped) {
    unlink(part.c_str());
    day_outcome o;
    o.kind = "STOPPED";
    o.day = job.day;
    return o;
  }
  if (!run.error.empty() || run.kept_key.empty()) {
    unlink(part.c_str());
    return failed(job, run.error.empty()
                           ? "the product of " + job.day + " could not be kept"
                           : run.error);
  }
  std::string out_text;
  read_whole_file(base + ".stdout", &out_text);
  const day_counts c = count_output(out_text);
  // A run that ended with status 0 prints its summary line last; without it
  // the day's standard output did not reach the disk whole.
  if (run.status == 0 && c.output.empty()) {
    unlink(part.c_str());
    return failed(job, "cannot write " + base +
                           ".stdout whole: it ends before the summary line");
  }
  // The product: DAY.prod after status 0; after a fatal input error, the
  // entries written before it as DAY.partial.prod (unless the plan says
  // partial = no); nothing else.
  std::string kept;
  if (run.status == 0)
    kept = product;
  else if (job.partial && run.counts.entries > 0)
    kept = partial;
  if (!kept.empty()) {
    if (rename(part.c_str(), kept.c_str()) != 0) {
      const int e = errno;
      unlink(part.c_str());
      return failed(job, cannot_write(kept, e));
    }
  } else {
    unlink(part.c_str());
  }
  std::string err_text;
  read_whole_file(base + ".stderr", &err_text);
  const std::vector<std::string> err_lines = lines_of(err_text);
  std::string tail, fatal;
  const size_t first = err_lines.size() > kStderrTailLines
                           ? err_lines.size() - kStderrTailLines
                           : 0;
  for (size_t i = first; i < err_lines.size(); ++i) {
    const std::string line = one_line(err_lines[i]);
    tail += (i > first ? " | " : "") + line;
    if (run.status != 0 && !line.empty()) fatal = line;
  }
  char wall[32];
  std::snprintf(
      wall, sizeof wall, "%.3f",
      static_cast<double>(static_cast<long long>(run.seconds * 1000)) / 1000);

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
  for (int col = kColDespinSunSpikeSkips; col <= kColResyncLines; ++col)
    row[col] = std::to_string(c.kind[col]);
  row[kColWallTime] = wall;
  row[kColHost] = host_name();
  row[kColFinishedUtc] = utc_now();
  const bool whole = run.status == 0;
  if (whole) {
    row[kColProductFile] = job.day + ".prod";
    row[kColProductSize] = key_size(run.kept_key);
    row[kColProductSha256] = run.product_sum;
  }
  row[kColStderrTail] = tail;
  if (!kept.empty()) {
    for (int k = 0; k < kFrameCodes; ++k)
      row[kColEntriesFrame0 + k] = std::to_string(run.counts.frame[k]);
    row[kColEntriesSpinPhase] = std::to_string(run.counts.phased);
  }
  const std::string warnings = whole ? day_warnings(job, run.counts) : "";
  row[kColWarnings] = warnings;
  if (!kept.empty() && !whole) {
    row[kColPartialProductFile] = job.day + ".partial.prod";
    row[kColPartialProductEntries] = std::to_string(run.counts.entries);
  }
  row[kColFatalMessage] = fatal;

  day_record r;
  r.day = job.day;
  r.has_row = true;
  r.row = row;
  day_outcome o;
  o.kind = "ROW";
  o.day = job.day;
  o.status = row[kColExitStatus];
  o.output = c.output;
  o.skipped = c.skipped;
  o.wall = wall;
  o.warnings = warnings;
  if (whole) make_derived(job, &r.derived, &o.made, &o.notes);
  std::string error;
  // The product reaches the disk with the day's other files, before the
  // record: a product without a record is no finished day.
  std::vector<std::string> synced = {base + ".stdout", base + ".stderr"};
  if (!kept.empty()) synced.push_back(kept);
  if (commit_fd >= 0) {
    // The day's files reach the disk while the next day runs; the process
    // that syncs them holds the day's lock (and the batch's) until the
    // record is there.
    const pid_t pid = fork();
    if (pid == 0) {
      day_outcome done = o;
      if (fill_sums(job, sums, whole ? product : "", run.kept_key,
                    run.product_sum, &r, &error) != 0 ||
          save_record(job, r, synced, &error) != 0)
        done = failed(job, error);
      const std::string line = outcome_line(done);
      if (write(commit_fd, line.data(), line.size()) < 0) {
      }
      _exit(0);
    }
    if (pid > 0) {
      o.kind = "COMMITTING";
      return o;
    }
  }
  if (fill_sums(job, sums, whole ? product : "", run.kept_key, run.product_sum,
                &r, &error) != 0 ||
      save_record(job, r, synced, &error) != 0)
    return failed(job, error);
  return o;
}

// Makes only the derived products of a day done before.
day_outcome derive_day(const day_job& job) {
  day_record r;
  r.day = job.day;
  day_outcome o;
  o.kind = "DERIVED";
  o.day = job.day;
  make_derived(job, &r.derived, &o.made, &o.notes);
  std::string error;
  if (write_durably(record_path(job.out_dir + "/.quorl-batch", job.day),
                    record_text(r), true, &error) != 0)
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

void day_stop_signals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // A coordinator that has gone away leaves the day to finish.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
}

day_outcome run_day_job(const day_job& job, int commit_fd) {
  const std::string work = job.out_dir + "/.quorl-batch";
  std::string error, holder;
  const std::string dir = dir_of(job.out_dir + "/" + job.day);
  if (make_dirs(dir, &error) != 0 ||
      make_dirs(dir_of(record_path(work, job.day)), &error) != 0)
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
      job.mode == kModeDerive ? derive_day(job) : run_day(job, commit_fd);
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
