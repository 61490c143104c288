// The records, the stale files and the locks of a batch.
#include "batch/batch_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "batch/batch_plan.h"
#include "quorl/time_tag.h"

std::string host_name() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the last zero stays and a name cut to fit is
  // still terminated.
  if (gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

std::string utc_now() {
  const calendar_record c =
      gmtime_or_hms(static_cast<int64_t>(std::time(nullptr)));
  char text[96];
  // The year counts from 1900 and the month from 0, so year 124 and month 0 print as 2024-01; the
  // day is printed as it is.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ",
                c.year + 1900, c.month + 1, c.day, c.hour, c.minute, c.second);
  return text;
}

std::string record_text(const day_record& r) {
  std::string text;
  if (r.has_row)
    text += "ROW\t" + row_csv(r.row) + "\n";
  else
    text += "SKIP\t" + r.day + "\n";
  for (const record_sum& s : r.sums)
    text += "SUM\t" + s.path + "\t" + s.key + "\t" + s.sum + "\n";
  for (const record_derived& d : r.derived)
    text += "DER\t" + r.day + "\t" + d.kind + "\t" + d.file + "\t" + d.size +
            "\t" + d.sha256 + "\t" + d.options + "\t" + d.note + "\t" +
            d.made_with + "\n";
  text += "END\t" + r.day + "\n";
  return text;
}

// Fields of a tab-separated line.
static std::vector<std::string> tab_fields(const std::string& line) {
  // Starting with one empty field means the result is never empty, so f[0] can be read even for a
  // blank line. Empty fields are kept: a DER line with an empty note still has its 8 fields.
  std::vector<std::string> f(1);
  for (const char c : line) {
    if (c == '\t')
      f.emplace_back();
    else
      f.back() += c;
  }
  return f;
}

int parse_record(const std::string& text, day_record* r, size_t* line) {
  *r = day_record();
  bool ended = false, started = false;
  std::vector<int> columns;
  for (int i = 0; i < kColumnCount; ++i) columns.push_back(i);
  size_t at = 0, n = 0;
  size_t ignored = 0;
  if (!line) line = &ignored;
  while (at < text.size()) {
    *line = ++n;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return -1;  // cut short
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const std::vector<std::string> f = tab_fields(line);
    std::vector<std::string> fields;
    if (f[0] == "ROW" && f.size() == 2 && !started &&
        csv_split_strict(f[1], &fields) == 0 &&
        fields.size() <= static_cast<size_t>(kColumnCount)) {
      r->has_row = true;
      r->row = row_from_fields(fields, columns);
      r->day = r->row[kColDay];
      started = true;
    } else if (f[0] == "SKIP" && f.size() == 2 && !started) {
      r->day = f[1];
      started = true;
    } else if (f[0] == "SUM" && f.size() == 4) {
      r->sums.push_back({f[1], f[2], f[3]});
    } else if (f[0] == "DER" && (f.size() == 8 || f.size() == 9)) {
      if (r->day.empty()) r->day = f[1];
      r->derived.push_back(
          {f[2], f[3], f[4], f[5], f[6], f[7], f.size() == 9 ? f[8] : ""});
    } else if (f[0] == "END" && f.size() == 2) {
      if (r->day.empty()) r->day = f[1];
      ended = r->day == f[1];
    } else {
      return -1;
    }
  }
  *line = n + 1;
  return ended && !r->day.empty() ? 0 : -1;
}

// A day's name may contain slashes, in which case the record lies in a subdirectory of done;
// walk_done descends for that reason.
std::string record_path(const std::string& work, const std::string& day) {
  return work + "/done/" + day + ".rec";
}

// The derived product kind named kind (derived_kind); -1 for none.
static int derived_kind_of(const std::string& kind) {
  for (int k = 0; k < kDerivedKinds; ++k)
    if (kind == kDerivedNames[k]) return k;
  return -1;
}

void apply_record(const day_record& r,
                  std::map<std::string, manifest_row>* rows, sum_cache* cache) {
  if (r.has_row) (*rows)[r.day] = r.row;
  for (const record_sum& s : r.sums) (*cache)[s.path] = {s.key, s.sum};
  auto it = rows->find(r.day);
  if (it == rows->end()) return;
  manifest_row& row = it->second;
  for (const record_derived& d : r.derived) {
    const int k = derived_kind_of(d.kind);
    if (k < 0) continue;
    const derived_columns c = derived_columns_of(k);
    row[c.file] = d.file;
    row[c.size] = d.size;
    row[c.sha256] = d.sha256;
    row[c.options] = d.options;
    row[c.made_with] = d.made_with;
    // The warnings keep the note of this kind only when it was not made
    // again now.
    std::string kept;
    const std::string& w = row[kColWarnings];
    const std::string not_made = d.kind + " not made: ";
    size_t at = 0;
    while (!w.empty() && at <= w.size()) {
      size_t end = w.find(" | ", at);
      if (end == std::string::npos) end = w.size();
      const std::string part = w.substr(at, end - at);
      if (part.compare(0, not_made.size(), not_made) != 0)
        kept += (kept.empty() ? "" : " | ") + part;
      at = end + 3;
    }
    if (!d.note.empty()) kept += (kept.empty() ? "" : " | ") + d.note;
    row[kColWarnings] = kept;
  }
}

// Ends with suffix.
static bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Names of the entries of dir, sorted, and whether each is a directory
// (links not followed); false when dir cannot be read.
static bool dir_entries(const std::string& dir, std::vector<std::string>* names,
                        std::vector<bool>* is_dir) {
  if (dir_names(dir, names) != 0) return false;
  is_dir->clear();
  for (const std::string& name : *names) {
    struct stat st;
    is_dir->push_back(lstat((dir + "/" + name).c_str(), &st) == 0 &&
                      S_ISDIR(st.st_mode));
  }
  return true;
}

// The name a temporary file ".NAME.XXXXXX" is made for (NAME); "" when
// name is not one.
static std::string temp_target(const std::string& name) {
  const size_t n = name.size();
  const size_t tail = 1 + kTempSuffixChars;
  if (n < tail + 2 || name[0] != '.' || name[n - tail] != '.') return "";
  for (size_t i = n - kTempSuffixChars; i < n; ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return "";
  return name.substr(1, n - tail - 1);
}

// The day part of a file name made for one of a day's files, the longest
// of the ends that match ("d1.waves.nc": d1); "" when it is none of them.
static std::string day_part(const std::string& target) {
  size_t longest = 0;
  for (int i = 0; i < kDayNameEndCount; ++i)
    if (ends_with(target, kDayNameEnds[i]) &&
        std::strlen(kDayNameEnds[i]) > longest)
      longest = std::strlen(kDayNameEnds[i]);
  return longest == 0 || longest == target.size()
             ? ""
             : target.substr(0, target.size() - longest);
}

// Whether name is a temporary file the batch, its page or a derived
// product's tool leaves in the output directory when killed.
static bool tool_leftover(const std::string& name) {
  const std::string target = temp_target(name);
  if (target == "index.html" || target == "manifest.csv") return true;
  return !target.empty() && !day_part(target).empty();
}

static void walk_done(const std::string& dir, std::vector<std::string>* records,
                      std::vector<std::string>* stale) {
  std::vector<std::string> names;
  std::vector<bool> is_dir;
  if (!dir_entries(dir, &names, &is_dir)) return;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string path = dir + "/" + names[i];
    if (is_dir[i]) {
      walk_done(path, records, stale);
    } else if (ends_with(names[i], ".rec")) {
      records->push_back(path);
    } else if (names[i].find(".rec.") != std::string::npos) {
      stale->push_back(path);
    }
  }
}

void list_records(const std::string& work, std::vector<std::string>* records,
                  std::vector<std::string>* stale) {
  walk_done(work + "/done", records, stale);
}

void list_tool_leftovers(const std::string& out_dir,
                         std::vector<std::string>* stale) {
  std::vector<std::string> names;
  std::vector<bool> is_dir;
  if (!dir_entries(out_dir, &names, &is_dir)) return;
  for (size_t i = 0; i < names.size(); ++i) {
    if (is_dir[i]) {
      if (names[i] != ".quorl-batch")
        list_tool_leftovers(out_dir + "/" + names[i], stale);
    } else if (tool_leftover(names[i])) {
      stale->push_back(out_dir + "/" + names[i]);
    }
  }
}

void list_temporaries(const std::string& dir, bool deep,
                      std::vector<std::string>* stale) {
  std::vector<std::string> names;
  std::vector<bool> is_dir;
  if (!dir_entries(dir, &names, &is_dir)) return;
  for (size_t i = 0; i < names.size(); ++i) {
    if (is_dir[i] && deep)
      list_temporaries(dir + "/" + names[i], deep, stale);
    else if (!is_dir[i] && !temp_target(names[i]).empty())
      stale->push_back(dir + "/" + names[i]);
  }
}

std::string day_of_stale(const std::string& work, const std::string& out_dir,
                         const std::string& path) {
  const std::string done = work + "/done/";
  const bool in_done = path.compare(0, done.size(), done) == 0;
  if (!in_done && path.compare(0, out_dir.size() + 1, out_dir + "/") != 0)
    return "";
  const std::string rel =
      path.substr(in_done ? done.size() : out_dir.size() + 1);
  const size_t slash = rel.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "" : rel.substr(0, slash + 1);
  const std::string name =
      rel.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::string target = temp_target(name);
  if (in_done) {
    // ".DAY.rec.XXXXXX", or DAY.rec.part of earlier versions.
    if (ends_with(target, ".rec"))
      return dir + target.substr(0, target.size() - 4);
    const size_t at = name.rfind(".rec.");
    return at != std::string::npos && at > 0 ? dir + name.substr(0, at) : "";
  }
  const std::string day = day_part(target);
  return day.empty() ? "" : dir + day;
}

// Whether flock's errno e says that the file system has no working locks.
static bool no_locks(int e) {
  return e == ENOLCK || e == EOPNOTSUPP || e == ENOTSUP || e == EINVAL ||
         e == ENOSYS;
}

// The holder's line: "pid N on host H, since T".
static std::string holder_line() {
  // take_batch_lock reads this line back with sscanf, so the words, their order and the comma
  // after the host must change in both places.
  return "pid " + std::to_string(static_cast<long long>(getpid())) +
         " on host " + host_name() + ", since " + utc_now() + "\n";
}

// The first line of the file at fd (a lock's holder); "" when none.
static std::string first_line(const std::string& path) {
  std::string text;
  if (read_whole_file(path, &text) != 0) return "";
  return text.substr(0, text.find('\n'));
}

// Writes the holder's line into the open lock file fd in place (the lock
// belongs to the open file, not its text). Returns 0, or errno.
static int write_holder(int fd) {
  const std::string line = holder_line();
  // Emptied first, or the tail of a longer old line would remain behind the new one. A reader may
  // find the file empty for a moment.
  if (ftruncate(fd, 0) != 0) return errno;
  if (pwrite(fd, line.data(), line.size(), 0) !=
      static_cast<ssize_t>(line.size()))
    return errno ? errno : EIO;
  return 0;
}

// Whether process pid of this host runs quorl-batch.
static bool runs_quorl_batch(long long pid) {
  std::string cmdline;
  // The arguments in cmdline are separated by zero bytes, which std::string keeps, so the search
  // covers all of them. A process that is gone has no such file and counts as not running
  // quorl-batch.
  if (read_whole_file("/proc/" + std::to_string(pid) + "/cmdline", &cmdline) !=
      0)
    return false;
  return cmdline.find("quorl-batch") != std::string::npos;
}

int take_batch_lock(const std::string& work, const std::string& out_dir,
                    std::string* error) {
  const std::string lock = work + "/lock";
  if (make_own_dirs(out_dir, work.substr(out_dir.size() + 1) + "/done",
                    error) != 0)
    return -1;
  const int fd = open_lock_file(lock, error);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close(fd);
    if (e != EWOULDBLOCK) {
      if (no_locks(e))
        *error = "cannot lock " + lock + ": the file system of " + out_dir +
                 " has no working locks (" + std::strerror(e) + ")";
      else
        *error = "cannot lock " + lock + ": " + std::strerror(e);
      return -1;
    }
    const std::string holder = first_line(lock);
    long long pid = 0;
    char host[256] = {};
    // A batch of this host that has ended (killed) leaves the lock to the
    // days it started, until they end too.
    if (std::sscanf(holder.c_str(), "pid %lld on host %255[^ ,],", &pid,
                    host) == 2 &&
        host_name() == host && !runs_quorl_batch(pid)) {
      const std::string pid_text = "pid " + std::to_string(pid) + " ";
      *error = out_dir + " is held by the jobs of quorl-batch pid " +
               std::to_string(pid) + " (" + holder.substr(pid_text.size()) +
               "), which has ended; they release it when they end: try again "
               "in a few seconds";
      return -1;
    }
    *error = "another quorl-batch" +
             (holder.empty() ? std::string() : " (" + holder + ")") +
             " is using " + out_dir;
    return -1;
  }
  const int e = write_holder(fd);
  if (e != 0) {
    close(fd);
    *error = cannot_write(lock, e);
    return -1;
  }
  return fd;
}

static std::string day_lock_path(const std::string& work,
                                 const std::string& day) {
  // A day with a slash in its name gets its lock in a subdirectory, so lock_day_file makes the
  // parent of this path and not just running.
  return work + "/running/" + day + ".lock";
}

// Opens and locks the day's lock file (waiting when wait), making sure the
// file locked is still the one at its path (a holder removes it as it lets
// go). Returns the descriptor, -1 (errno EWOULDBLOCK or EINTR) when not
// taken, -2 with *error.
static int lock_day_file(const std::string& work, const std::string& day,
                         bool wait, std::string* error) {
  const std::string path = day_lock_path(work, day);
  if (make_own_dirs(work, dir_of("running/" + day), error) != 0) return -2;
  for (;;) {
    const int fd = open_lock_file(path, error);
    if (fd < 0) return -2;
    if (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      close(fd);
      if (e == EWOULDBLOCK || e == EINTR) {
        errno = e;
        return -1;
      }
      if (no_locks(e))
        *error = "cannot lock " + path + ": the file system of " + work +
                 " has no working locks (" + std::strerror(e) + ")";
      else
        *error = "cannot lock " + path + ": " + std::strerror(e);
      return -2;
    }
    struct stat held, now;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &now) == 0 &&
        held.st_ino == now.st_ino && held.st_dev == now.st_dev)
      return fd;
    close(fd);  // removed by its last holder: take the new one
  }
}

// Never waits. Returns the descriptor, -1 with the line of the present holder (possibly "") or -2
// with *error, so callers must tell the two negative values apart.
int take_day_lock(const std::string& work, const std::string& day,
                  std::string* holder, std::string* error) {
  const int fd = lock_day_file(work, day, false, error);
  if (fd == -1) {
    *holder = first_line(day_lock_path(work, day));
    return -1;
  }
  if (fd < 0) return -2;
  // The holder's line only tells who holds the lock; on a full file system
  // the lock holds without it.
  write_holder(fd);
  return fd;
}

// Blocks until the lock is free. An interrupting signal and a real failure both give -1, and the
// error text is dropped. The holder's line is not rewritten, so it may still name an earlier
// holder.
int wait_day_lock(const std::string& work, const std::string& day) {
  std::string error;
  const int fd = lock_day_file(work, day, true, &error);
  return fd >= 0 ? fd : -1;
}

void release_day_lock(const std::string& work, const std::string& day, int fd) {
  // The file stays (with its last holder's line): removing it would free
  // room on a full file system only to hand it to whatever writes next.
  (void)work;
  (void)day;
  // Closing is what gives up the lock. flock belongs to the open file, so a forked process that
  // still has a copy of the descriptor keeps the day locked until it closes its own.
  close(fd);
}
