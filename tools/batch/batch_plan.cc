// Reading a plan, its quorl options and its days.
#include "batch/batch_plan.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <unordered_map>

#include "batch/batch_posix.h"
#include "batch/batch_sums.h"
#include "batch/batch_words.h"
#include "cdf/cdf_product.h"
#include "product/metadata_file.h"
#include "product/tool_options.h"
#include "reference/calibration.h"

const char* const kDerivedNames[kDerivedKinds] = {
    "netcdf", "waves", "spectrogram", "cdf", "waves_cdf"};
const char* const kDerivedTools[kDerivedKinds] = {
    "quorl-export", "quorl-waves", "quorl-plot", "quorl-export", "quorl-waves"};
const char* const kDerivedEnds[kDerivedKinds] = {".nc", ".waves.nc", ".png",
                                                 ".cdf", ".waves.cdf"};
const char* const kDayNameEnds[] = {
    ".prod",      ".prod.part", ".partial.prod", ".stdout", ".stderr",
    ".nc",        ".waves.nc",  ".png",          ".cdf",    ".waves.cdf",
    ".thumb.png", ".rec",       ".rec.part",     ".lock"};
const int kDayNameEndCount = sizeof kDayNameEnds / sizeof kDayNameEnds[0];
const char* const kReservedNames[] = {"manifest.csv", "manifest.csv.part",
                                      "index.html"};
const int kReservedNameCount = sizeof kReservedNames / sizeof kReservedNames[0];

namespace {

// The frame codes -t asks quorl for: 0 spinning antenna, 1 de-spun antenna,
// 2 SR2, 3 spinning turned by -r; -2 and -3 the same where no spin phase is
// needed.
constexpr int kFrameRequests[] = {-3, -2, 0, 1, 2, 3};
constexpr int kDayLength = 86400;  // [s]
// Levels of directories below a days directory that are walked: a day
// named a/b/c/d is 3 levels down.
constexpr int kMaxDayDepth = 16;

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\f\v");
  // Without this return the substr below would start at npos and throw for text that is all
  // blanks.
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r\f\v");
  return s.substr(a, b - a + 1);
}

// Whether the line is blank or a comment.
bool skipped_line(const std::string& line) {
  // A '#' starts a comment only as the first non-blank character; later in a line it belongs to
  // the value.
  const std::string t = trim(line);
  return t.empty() || t[0] == '#';
}

// The first control character of line (a byte below 0x20 other than a
// tab, or 0x7f), as "byte 0xNN"; "" when there is none.
std::string control_character(const std::string& line) {
  for (const char ch : line) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      char text[16];
      std::snprintf(text, sizeof text, "byte 0x%02x", c);
      return text;
    }
  }
  return "";
}

// Whether the text holds a tab or a line break (the batch's record lines
// are tab-separated).
bool bad_path(const std::string& path) {
  return path.find_first_of("\t\n") != std::string::npos;
}

std::string dir_of_file(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  // An empty part means the only slash is the leading one, as in "/plan", whose directory is the
  // root.
  if (dir.empty()) dir = "/";
  if (dir[0] != '/') {
    char cwd[4096];
    // With the working directory /w, "plan" gives /w and "a/plan" gives /w/a. When getcwd fails
    // the directory stays relative, and so do the paths built on it.
    if (getcwd(cwd, sizeof cwd))
      dir = dir == "." ? cwd : std::string(cwd) + "/" + dir;
  }
  return dir;
}

bool readable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(path.c_str(), R_OK) == 0;
}

// Reads the lines of a file; false when it cannot be read.
bool read_lines(const std::string& path, std::vector<std::string>* lines) {
  // Opening a directory as an ifstream can succeed on POSIX systems, so anything but a regular
  // file is turned away first.
  if (!readable_file(path)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // Lets a file with CRLF line ends read like one with plain newlines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  // Reaching the end of the file also stops the loop; only the bad bit marks a read error.
  return !in.bad();
}

// A time of day "hh:mm:ss" into *sod [s]; 24:00:00 is the end of the day.
bool time_of_day(const std::string& text, int* sod) {
  long h = 0, m = 0, s = 0;
  const size_t c1 = text.find(':');
  const size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
  if (c2 == std::string::npos) return false;
  const std::string hs = text.substr(0, c1),
                    ms = text.substr(c1 + 1, c2 - c1 - 1),
                    ss = text.substr(c2 + 1);
  for (const std::string* f : {&hs, &ms, &ss})
    if (f->size() > 2) return false;
  if (read_count(hs, 0, 24, &h) != 0 || read_count(ms, 0, 59, &m) != 0 ||
      read_count(ss, 0, 59, &s) != 0 || (h == 24 && (m != 0 || s != 0)))
    return false;
  *sod = static_cast<int>(h * 3600 + m * 60 + s);
  return true;
}

// A window "min:max" of two integers with min <= max.
bool window(const std::string& text) {
  // Equal bounds pass, so "5:5" is a window of one value.
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  int lo = 0, hi = 0;
  return parse_int_in(text.substr(0, colon).c_str(), INT_MIN, INT_MAX, &lo) ==
             0 &&
         parse_int_in(text.substr(colon + 1).c_str(), INT_MIN, INT_MAX, &hi) ==
             0 &&
         lo <= hi;
}

// Adds one day, checking its name and paths; where names its source.
bool add_day(batch_plan* plan, std::set<std::string>* seen,
             const std::string& where, const plan_day& d) {
  if (!valid_day_name(d.day)) {
    plan->problems.push_back(where + ": '" + d.day +
                             "' is not a usable day name");
    return false;
  }
  for (const std::string& f : d.files)
    if (bad_path(f)) {
      plan->problems.push_back(where + ": path with a tab or newline");
      return false;
    }
  if (!seen->insert(d.day).second) {
    plan->problems.push_back(where + ": day " + d.day + " named twice");
    return false;
  }
  plan->days.push_back(d);
  plan->days.back().where = where;
  return true;
}

// The day files found below a days directory, by day name.
struct found_day {
  // Indexed by the number file_kind returns; "" where no such file was found.
  std::string files[kDayFiles];
};

// The kind of a day file by its name's end; -1 for none.
int file_kind(const std::string& name) {
  // The position in this table is the kind itself, used as an index into files, so it must agree
  // with kFileArx, kFileHk, kFileSci and kFileSchk.
  static const char* const kEnds[kDayFiles] = {".arx", ".hk", ".sci", ".schk"};
  for (int k = 0; k < kDayFiles; ++k) {
    const size_t n = std::strlen(kEnds[k]);
    // A name that is nothing but the ending, such as ".hk", is no day file. "a.schk" does not pass
    // as .hk either, because its last three characters are "chk".
    if (name.size() > n && name.compare(name.size() - n, n, kEnds[k]) == 0)
      return k;
  }
  return -1;
}

// Walks dir (rel its path below the top, depth its levels) for day
// files. Links are followed, to files and to directories, but every
// directory (by device and inode) is walked once only, the first time it
// is reached in name order, and none deeper than kMaxDayDepth levels: a
// link back up the tree or a farm of links to the same directories adds
// no day and no time.
void walk_days(const std::string& top, const std::string& rel, int depth,
               std::set<std::pair<dev_t, ino_t>>* walked,
               std::map<std::string, found_day>* found,
               std::vector<std::string>* problems) {
  const std::string dir = rel.empty() ? top : top + "/" + rel;
  std::vector<std::string> names;
  if (const int e = dir_names(dir, &names)) {
    problems->push_back("days: cannot read the directory " + dir + ": " +
                        std::strerror(e));
    return;
  }
  for (const std::string& name : names) {
    const std::string sub = rel.empty() ? name : rel + "/" + name;
    const std::string path = top + "/" + sub;
    struct stat st;
    const bool there = stat(path.c_str(), &st) == 0;
    if (there && S_ISDIR(st.st_mode)) {
      if (!walked->insert({st.st_dev, st.st_ino}).second) continue;
      if (depth + 1 > kMaxDayDepth) {
        problems->push_back("days: " + path + " is deeper than " +
                            std::to_string(kMaxDayDepth) + " levels below " +
                            top + "; not walked");
        continue;
      }
      walk_days(top, sub, depth + 1, walked, found, problems);
      continue;
    }
    const int kind = file_kind(name);
    if (kind < 0) continue;
    // A day file that cannot be read (a dangling link, no permission)
    // would leave its day out unseen.
    if (!there || !S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0)
      problems->push_back("days: " + path + " is not a readable file");
    const std::string day = sub.substr(0, sub.rfind('.'));
    (*found)[day].files[kind] = path;
  }
}

// Adds the days of a directory: DAY.arx (+ DAY.schk), or DAY.hk with DAY.sci
// (+ DAY.schk), at any depth, in the order of their names.
void read_day_dir(batch_plan* plan, std::set<std::string>* seen,
                  std::string top, const std::string& dir_where) {
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  struct stat st;
  if (stat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    plan->problems.push_back(dir_where + ": days: " + top +
                             " is not a directory");
    return;
  }
  std::map<std::string, found_day> found;
  std::set<std::pair<dev_t, ino_t>> walked = {{st.st_dev, st.st_ino}};
  walk_days(top, "", 0, &walked, &found, &plan->problems);
  for (const auto& f : found) {
    const std::string& day = f.first;
    const std::string* files = f.second.files;
    const std::string where = "days: " + top + "/" + day;
    const std::string name = day.substr(day.rfind('/') + 1);
    plan_day d;
    d.day = day;
    for (int k = 0; k < kDayFiles; ++k) d.files[k] = files[k];
    if (!files[kFileArx].empty()) {
      if (!files[kFileHk].empty() || !files[kFileSci].empty()) {
        plan->problems.push_back(where +
                                 " has both an archive file and HK/SCI files");
        continue;
      }
      d.form = "arx";
      add_day(plan, seen, top, d);
    } else if (!files[kFileHk].empty() && !files[kFileSci].empty()) {
      d.form = "hk_sci";
      add_day(plan, seen, top, d);
    } else if (!files[kFileHk].empty()) {
      plan->problems.push_back(where + " has " + name + ".hk but no " + name +
                               ".sci");
    } else if (!files[kFileSci].empty()) {
      plan->problems.push_back(where + " has " + name + ".sci but no " + name +
                               ".hk");
    } else {
      plan->problems.push_back(where + " has only " + name + ".schk");
    }
  }
}

// Adds the days of a list file: "DAY -d ARX [-p SCHK]" or "DAY -h HK -n SCI
// [-p SCHK]" per line, its words split as split_words splits them (a path
// with a blank in quotes); where names the plan's list line.
void read_day_list(batch_plan* plan, std::set<std::string>* seen,
                   const std::string& list, const std::string& list_where) {
  std::vector<std::string> lines;
  if (!read_lines(list, &lines)) {
    plan->problems.push_back(list_where + ": cannot read the list " + list);
    return;
  }
  const std::string dir = dir_of_file(list);
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string where = list + ":" + std::to_string(n + 1);
    const std::string control = control_character(lines[n]);
    if (!control.empty()) {
      plan->problems.push_back(where + ": a control character (" + control +
                               ")");
      continue;
    }
    if (skipped_line(lines[n])) continue;
    std::vector<std::string> w;
    std::string error;
    if (split_words(lines[n], &w, &error) != 0) {
      plan->problems.push_back(where + ": " + error);
      continue;
    }
    plan_day d;
    d.day = w[0];
    bool bad = false;
    for (size_t i = 1; i < w.size(); i += 2) {
      if (i + 1 >= w.size()) {
        plan->problems.push_back(where + ": " + w[i] + " has no file");
        bad = true;
        break;
      }
      int kind = -1;
      if (w[i] == "-d") kind = kFileArx;
      if (w[i] == "-h") kind = kFileHk;
      if (w[i] == "-n") kind = kFileSci;
      if (w[i] == "-p") kind = kFileSchk;
      if (kind < 0) {
        plan->problems.push_back(where + ": expected -d, -h, -n or -p, not " +
                                 w[i]);
        bad = true;
        continue;
      }
      if (!d.files[kind].empty()) {
        plan->problems.push_back(where + ": " + w[i] + " given twice");
        bad = true;
        continue;
      }
      if (w[i + 1].empty()) {
        plan->problems.push_back(where + ": " + w[i] + " has no file");
        bad = true;
        continue;
      }
      d.files[kind] = absolute_path(dir, w[i + 1]);
    }
    if (bad) continue;
    const bool arx = !d.files[kFileArx].empty();
    const bool hk = !d.files[kFileHk].empty(), sci = !d.files[kFileSci].empty();
    if (arx && !hk && !sci) {
      d.form = "arx";
    } else if (!arx && hk && sci) {
      d.form = "hk_sci";
    } else {
      plan->problems.push_back(
          where + ": a day needs -d ARX [-p SCHK], or -h HK -n SCI [-p SCHK]");
      continue;
    }
    if (!add_day(plan, seen, where, d)) continue;
    for (const std::string& f : d.files)
      if (!f.empty() && !readable_file(f))
        plan->problems.push_back(where + ": cannot read " + f);
  }
}

}  // namespace

bool valid_day_name(const std::string& name) {
  if (name.empty()) return false;
  size_t at = 0;
  for (;;) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    // Refusing empty parts and parts that begin with a dot rules out "/a", "a/", "a//b" and
    // "../a", so a day name used as a path below a directory cannot lead out of it.
    if (end == at || name[at] == '.') return false;
    for (size_t i = at; i < end; ++i) {
      const char c = name[i];
      // Leaves out blanks, commas, quotes and tabs, so a day name needs no quoting in the manifest
      // and cannot break a tab-separated record line.
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '+' ||
            c == '-'))
        return false;
    }
    if (end == name.size()) return true;
    at = end + 1;
  }
}

std::string absolute_path(const std::string& dir, const std::string& path) {
  // The path is joined as written: "../x" keeps its dots, and the result is absolute only when dir
  // is.
  if (!path.empty() && path[0] == '/') return path;
  return dir + "/" + path;
}

std::string check_quorl_options(const std::string& options,
                                const std::string& where,
                                std::vector<std::string>* problems) {
  std::vector<std::string> w;
  std::string error;
  std::vector<std::string> kept;
  int verbosity = 0;
  int start = 0, end = kDayLength;
  const std::string at = where + ": options: ";
  if (split_words(options, &w, &error) != 0) {
    problems->push_back(at + error);
    w.clear();
  }
  for (size_t i = 0; i < w.size(); i += 2) {
    const std::string& letter = w[i];
    if (i + 1 >= w.size()) {
      problems->push_back(at + letter + " has no value");
      break;
    }
    const std::string& value = w[i + 1];
    const std::string quoted = "'" + value + "'";
    if (letter == "-d" || letter == "-h" || letter == "-n" || letter == "-p" ||
        letter == "-c" || letter == "-o") {
      problems->push_back(at + letter + " is set by quorl-batch for each day");
    } else if (letter == "-v") {
      const bool sign = value[0] == '+' || value[0] == '-';
      long n = 0;
      if (read_count(value.substr(sign ? 1 : 0), 0, 999999999, &n) != 0) {
        problems->push_back(at + "-v needs a decimal integer, not " + quoted);
      } else {
        verbosity = static_cast<int>(value[0] == '-' ? -n : n);
      }
    } else if (letter == "-t") {
      int t = 0;
      const bool known =
          parse_int_in(value.c_str(), INT_MIN, INT_MAX, &t) == 0 &&
          std::find(std::begin(kFrameRequests), std::end(kFrameRequests), t) !=
              std::end(kFrameRequests);
      if (!known)
        problems->push_back(at +
                            "-t needs one of quorl's frames -3, -2, 0, 1, 2, "
                            "3, not " +
                            quoted);
      kept.insert(kept.end(), {letter, value});
    } else if (letter == "-r" || letter == "-l") {
      double v = 0;
      if (parse_number(value.c_str(), &v) != 0)
        problems->push_back(at + letter + " needs a finite number, not " +
                            quoted);
      kept.insert(kept.end(), {letter, value});
    } else if (letter == "-s" || letter == "-e") {
      int sod = 0;
      if (!time_of_day(value, &sod))
        problems->push_back(at + letter +
                            " needs a time of day hh:mm:ss, not " + quoted);
      else
        (letter == "-s" ? start : end) = sod;
      kept.insert(kept.end(), {letter, value});
    } else if (letter == "-a" || letter == "-b") {
      if (!window(value))
        problems->push_back(at + letter +
                            " needs MIN:MAX, two integers with MIN <= MAX, "
                            "not " +
                            quoted);
      kept.insert(kept.end(), {letter, value});
    } else {
      problems->push_back(at + letter + " is not a quorl option");
    }
  }
  if (start >= end)
    problems->push_back(at + "the start (-s) is not before the end (-e)");
  std::string text;
  for (const std::string& k : kept) text += k + " ";
  return text + "-v " + std::to_string(verbosity | kDiagnosticBits);
}

std::vector<std::string> derived_options(const batch_plan& plan, int kind) {
  std::vector<std::string> w;
  const bool waves = kind == kWaves || kind == kWavesCdf;
  if (waves) w.insert(w.end(), {"--average", plan.average});
  if (!plan.bin_width.empty())
    w.insert(w.end(), {"--bin-width", plan.bin_width});
  if (!plan.power_units.empty() && kind != kSpectrogram)
    w.insert(w.end(), {"--power-units", plan.power_units});
  if (!plan.metadata.empty()) w.insert(w.end(), {"--metadata", plan.metadata});
  return w;
}

std::string derived_options_text(const batch_plan& plan, int kind) {
  std::string text;
  // Joins the words with single blanks, as in "--average 60 --metadata /m.txt". A path with a
  // blank cannot be told apart in this text, so a command should be built from derived_options.
  for (const std::string& w : derived_options(plan, kind))
    text += (text.empty() ? "" : " ") + w;
  return text;
}

namespace {

// Reads one KEY = VALUE line of the plan (dir: the plan's directory) into
// *plan, or adds its problem.
void read_plan_line(batch_plan* plan, const std::string& dir,
                    const std::string& where, const std::string& key,
                    const std::string& value) {
  if (key == "output") {
    plan->out_dir = absolute_path(dir, value);
  } else if (key == "calibration") {
    plan->calibration = absolute_path(dir, value);
  } else if (key == "options") {
    plan->options = value;
  } else if (key == "quorl") {
    plan->quorl = absolute_path(dir, value);
  } else if (key == "days") {
    plan->day_dirs.push_back(absolute_path(dir, value));
    plan->day_dirs_where.push_back(where);
  } else if (key == "list") {
    plan->lists.push_back(absolute_path(dir, value));
    plan->lists_where.push_back(where);
  } else if (key == "partial" || key == "netcdf" || key == "spectrogram" ||
             key == "cdf" || key == "waves_cdf") {
    if (value != "yes" && value != "no") {
      plan->problems.push_back(where + ": " + key + " is yes or no, not " +
                               value);
      return;
    }
    const bool yes = value == "yes";
    if (key == "partial") plan->partial = yes;
    if (key == "netcdf") plan->asked[kNetcdf] = yes;
    if (key == "spectrogram") plan->asked[kSpectrogram] = yes;
    if (key == "cdf") plan->asked[kCdf] = yes;
    if (key == "waves_cdf") plan->asked[kWavesCdf] = yes;
  } else if (key == "waves") {
    double seconds = 0;
    if (value == "no") {
      plan->asked[kWaves] = false;
      return;
    }
    const std::string problem = average_problem(value.c_str(), &seconds);
    if (!problem.empty()) {
      plan->problems.push_back(
          where + ": waves is no or the averaging time: " + problem);
      return;
    }
    plan->asked[kWaves] = true;
    plan->average = value;
  } else if (key == "bin-width") {
    double hz = 0;
    const std::string problem = bin_width_problem(value.c_str(), &hz);
    if (!problem.empty())
      plan->problems.push_back(where + ": bin-width: " + problem);
    else
      plan->bin_width = value;
  } else if (key == "power-units") {
    const char* units = nullptr;
    const std::string problem = power_units_problem(value.c_str(), &units);
    if (!problem.empty())
      plan->problems.push_back(where + ": power-units: " + problem);
    else
      plan->power_units = value;
  } else if (key == "metadata") {
    plan->metadata = absolute_path(dir, value);
  } else {
    plan->problems.push_back(where + ": unknown key " + key);
  }
}

// The metadata file as the derived products' tools will read it (each of
// its problems names the file and its line), and through the CDF files'
// own rule when the plan asks for one; its SHA-256 into the plan.
void check_metadata(batch_plan* plan) {
  const std::string at = plan->where["metadata"];
  if (!readable_file(plan->metadata)) {
    plan->problems.push_back(at + ": cannot read the metadata file " +
                             plan->metadata);
    return;
  }
  metadata_file m;
  const std::string problems =
      metadata_file_problems(plan->metadata.c_str(), &m);
  size_t from = 0;
  while (from < problems.size()) {
    size_t end = problems.find('\n', from);
    if (end == std::string::npos) end = problems.size();
    plan->problems.push_back(problems.substr(from, end - from));
    from = end + 1;
  }
  for (int k : {kCdf, kWavesCdf}) {
    if (!plan->asked[k]) continue;
    const std::string missing = cdf_missing_keys(&m);
    if (!missing.empty())
      plan->problems.push_back(plan->where[kDerivedNames[k]] + ": " +
                               kDerivedNames[k] + " = yes: " + plan->metadata +
                               " lacks the keys of global attributes the ISTP "
                               "guidelines require of a CDF file: " +
                               missing);
    for (const std::string& problem : cdf_name_problems(&m))
      plan->problems.push_back(plan->where[kDerivedNames[k]] + ": " +
                               kDerivedNames[k] + " = yes: " + problem);
    break;
  }
  std::string sum;
  if (sha256_file(plan->metadata, &sum) == 0) plan->metadata_sum = sum;
}

// The files the plan names, each checked as its reader reads it.
void check_plan_files(batch_plan* plan) {
  const std::string& path = plan->path;
  if (plan->out_dir.empty())
    plan->problems.push_back(path + ": no output directory (output = DIR)");
  if (plan->day_dirs.empty() && plan->lists.empty())
    plan->problems.push_back(path + ": no days (days = DIR or list = FILE)");
  if (bad_path(plan->out_dir))
    plan->problems.push_back(plan->where["output"] +
                             ": output directory with a tab");
  if (bad_path(plan->calibration))
    plan->problems.push_back(plan->where["calibration"] +
                             ": calibration path with a tab");
  // A CDF file needs the global attributes of a metadata file; the
  // polarization's, the averaging time of "waves".
  if ((plan->asked[kCdf] || plan->asked[kWavesCdf]) && plan->metadata.empty())
    plan->problems.push_back(path + ": " +
                             (plan->asked[kCdf] ? "cdf" : "waves_cdf") +
                             " = yes needs the global attributes of a "
                             "metadata file (metadata = FILE)");
  if (plan->asked[kWavesCdf] && !plan->asked[kWaves])
    plan->problems.push_back(path +
                             ": waves_cdf = yes needs the averaging time of "
                             "waves = S");
  if (bad_path(plan->metadata))
    plan->problems.push_back(plan->where["metadata"] +
                             ": metadata path with a tab");
  // The calibration file as quorl reads it.
  if (!plan->calibration.empty()) {
    const char* why = nullptr;
    if (!readable_file(plan->calibration)) {
      plan->problems.push_back(plan->where["calibration"] +
                               ": cannot read the calibration file " +
                               plan->calibration);
    } else {
      load_calibration(plan->calibration.c_str(), &why);
      if (why)
        plan->problems.push_back(plan->where["calibration"] +
                                 ": quorl refuses " + plan->calibration + ": " +
                                 why);
    }
  }
  if (!plan->metadata.empty() && !bad_path(plan->metadata))
    check_metadata(plan);
}

}  // namespace

void read_plan(const std::string& path, batch_plan* plan) {
  plan->path = path;
  std::vector<std::string> lines;
  if (!read_lines(path, &lines)) {
    plan->problems.push_back("cannot read plan " + path);
    return;
  }
  const std::string dir = dir_of_file(path);
  std::map<std::string, size_t> first_line;  // of each key, from 1
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string where = path + ":" + std::to_string(n + 1);
    const std::string& line = lines[n];
    const std::string control = control_character(line);
    if (!control.empty()) {
      plan->problems.push_back(where + ": a control character (" + control +
                               ")");
      continue;
    }
    if (skipped_line(line)) continue;
    const size_t eq = line.find('=');
    const std::string key =
        eq == std::string::npos ? "" : trim(line.substr(0, eq));
    const std::string value =
        eq == std::string::npos ? "" : trim(line.substr(eq + 1));
    const bool key_ok =
        !key.empty() && key.find_first_not_of("abcdefghijklmnopqrstuvwxyz-_") ==
                            std::string::npos;
    if (!key_ok || value.empty()) {
      plan->problems.push_back(where + ": expected KEY = VALUE");
      continue;
    }
    // A "#" after a blank would be a comment in many files of this kind;
    // here it is neither taken as one nor as part of the value.
    if (value.find(" #") != std::string::npos ||
        value.find("\t#") != std::string::npos) {
      plan->problems.push_back(where + ": '#' after a blank in the value of " +
                               key + " (a comment goes on a line of its own)");
      continue;
    }
    if (key != "days" && key != "list") {
      const auto first = first_line.find(key);
      if (first != first_line.end()) {
        plan->problems.push_back(where + ": " + key +
                                 " given again (first on line " +
                                 std::to_string(first->second) + ")");
        continue;
      }
      first_line[key] = n + 1;
      plan->where[key] = where;
    }
    read_plan_line(plan, dir, where, key, value);
  }
  check_plan_files(plan);
  plan->quorl_options = check_quorl_options(
      plan->options,
      plan->where.count("options") ? plan->where["options"] : path,
      &plan->problems);
}

void read_plan_days(batch_plan* plan) {
  std::set<std::string> seen;
  for (size_t i = 0; i < plan->day_dirs.size(); ++i)
    read_day_dir(plan, &seen, plan->day_dirs[i], plan->day_dirs_where[i]);
  for (size_t i = 0; i < plan->lists.size(); ++i)
    read_day_list(plan, &seen, plan->lists[i], plan->lists_where[i]);
  check_day_names(plan);
  if (plan->days.empty() && plan->problems.empty())
    plan->problems.push_back("the plan names no days");
}

void check_day_names(batch_plan* plan) {
  // Every name a day takes below OUTPUT (and below the batch's record and
  // lock directories, whose names follow the days'), with the day that
  // takes it: "" for the batch's own, and whether it is a directory.
  struct taker {
    size_t day;  // index in plan->days; SIZE_MAX: the batch
    bool directory;
  };
  // Hashed: the names of a day share long beginnings, which a sorted map
  // would compare again and again.
  std::unordered_map<std::string, taker> taken;
  taken.reserve(plan->days.size() * (kDayNameEndCount + 2) + 8);
  for (int i = 0; i < kReservedNameCount; ++i)
    taken[kReservedNames[i]] = {SIZE_MAX, false};
  for (size_t i = 0; i < plan->days.size(); ++i) {
    const std::string& day = plan->days[i].day;
    std::vector<std::pair<std::string, bool>> names;
    for (int e = 0; e < kDayNameEndCount; ++e)
      names.push_back({day + kDayNameEnds[e], false});
    for (size_t slash = day.find('/'); slash != std::string::npos;
         slash = day.find('/', slash + 1))
      names.push_back({day.substr(0, slash), true});
    for (const auto& n : names) {
      const auto it = taken.find(n.first);
      if (it == taken.end()) {
        taken[n.first] = {i, n.second};
        continue;
      }
      // Two days below one directory share it rightly.
      if (it->second.day == i || (it->second.directory && n.second)) continue;
      const std::string other =
          it->second.day == SIZE_MAX
              ? "the batch's own " + n.first
              : "a name of day " + plan->days[it->second.day].day;
      plan->problems.push_back(plan->days[i].where + ": day " + day +
                               " would write " + n.first + ", " + other);
      break;
    }
  }
}
