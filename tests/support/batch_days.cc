// The simulated archive of the batch tests and its manifest reader.
#include "support/batch_days.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

// Plan text for quorl-batch. Its -t and -a values are repeated in kBatchRunOptions and must change
// together, or a single run no longer matches the plan.
const char* const kBatchPlanOptions = "-t 1 -a 4590:4610 -v 1";
// The verbosity is the plan's 1 with the three diagnostic bits added: 1 + 16 + 32 + 64 = 113.
const std::vector<std::string> kBatchRunOptions = {"-t",        "1",  "-a",
                                                   "4590:4610", "-v", "113"};

// Built on the first call and kept until the process ends, so callers may hold references to a
// day.
const std::vector<batch_day>& batch_days() {
  // clang-format off
  static const std::vector<batch_day> days = {
      // Packet archive day.
      {"sc1/2001-03-01", "2001-03-01T10:00:00", false, false, 1, false},
      // Sun pulses from the spacecraft housekeeping file.
      {"sc1/2001-03-02", "2001-03-02T10:00:00", true,  true,  2, false},
      // Sun pulses from correlator packets.
      {"sc1/2001-03-03", "2001-03-03T10:00:00", true,  false, 3, false},
      // Damaged: the last record cut short.
      {"sc1/2001-03-04", "2001-03-04T10:00:00", false, false, 4, true},
      // A "+" in the day name (it must survive URLs and remote shells).
      {"sc+2/2001-03-01", "2001-03-01T12:00:00", false, false, 5, false},
  };
  // clang-format on
  return days;
}

// Only names the files and does not look for them. The extensions must stay those that
// simulate_batch_days hands to quorl-sim.
std::vector<std::string> batch_day_inputs(const std::string& archive,
                                          const batch_day& d) {
  const std::string base = archive + "/" + d.day;
  // A packet day returns here, so schk counts only with hk_sci. With archive /a the first day
  // gives -d /a/sc1/2001-03-01.arx.
  if (!d.hk_sci) return {"-d", base + ".arx"};
  std::vector<std::string> in = {"-h", base + ".hk", "-n", base + ".sci"};
  if (d.schk) in.insert(in.end(), {"-p", base + ".schk"});
  return in;
}

// Stops at the first day that fails, leaving the files of the days before it in place.
bool simulate_batch_days(const std::string& archive, const std::string& cal) {
  for (const batch_day& d : batch_days()) {
    const std::string base = archive + "/" + d.day;
    const std::string parent = base.substr(0, base.rfind('/'));
    // With -p the command also succeeds when the directory is there already, as it is from the
    // second sc1 day on.
    if (std::system(("mkdir -p '" + parent + "'").c_str()) != 0) {
      ADD_FAILURE() << "cannot make " << parent;
      return false;
    }
    std::vector<std::string> args = {"--start",    d.start,
                                     "--duration", "60",
                                     "--seed",     std::to_string(d.seed),
                                     "--cal",      cal};
    if (d.hk_sci) {
      args.insert(args.end(), {"--hk", base + ".hk", "--sci", base + ".sci"});
      if (d.schk) args.insert(args.end(), {"--schk", base + ".schk"});
    } else {
      args.insert(args.end(), {"--arx", base + ".arx"});
    }
    if (d.truncated) args.insert(args.end(), {"--fault", "truncate"});
    // The truncated day must end with status 0 here too: the fault is asked for, and only quorl's
    // later run on the file is expected to fail.
    const program_result r = run_sim(args);
    if (r.status != 0) {
      ADD_FAILURE() << d.day << ": " << r.err;
      return false;
    }
  }
  return true;
}

program_result single_batch_run(const std::string& archive, const batch_day& d,
                                const std::string& cal,
                                const std::string& product) {
  std::vector<std::string> args = batch_day_inputs(archive, d);
  args.insert(args.end(), {"-c", cal, "-o", product});
  args.insert(args.end(), kBatchRunOptions.begin(), kBatchRunOptions.end());
  return run_quorl(args);
}

// A file that cannot be opened reads as empty text, which read_manifest_rows turns into no rows.
std::string read_text(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// A newline ends a line and does not start another: "a\n\nb\n" gives "a", "" and "b", with no
// empty line at the end.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then passes size() and the
    // loop ends.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> csv_fields(const std::string& line) {
  // Starting with one field makes an empty line give one empty field, and a comma at the end of a
  // line a last empty one.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // This must come before the plain quote test, or a doubled quote would close and reopen the
    // field and be lost. For example, "x ""y"", z",1 gives the fields x "y", z and 1.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::vector<std::map<std::string, std::string>> read_manifest_rows(
    const std::string& path) {
  std::vector<std::map<std::string, std::string>> rows;
  // Lines are split before quotes are looked at, so a manifest field cannot hold a newline.
  const std::vector<std::string> lines = split_lines(read_text(path));
  if (lines.empty()) return rows;
  const std::vector<std::string> names = csv_fields(lines[0]);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = csv_fields(lines[i]);
    std::map<std::string, std::string> row;
    // A short row lacks the keys of its missing columns, and fields beyond the header are dropped.
    for (size_t k = 0; k < names.size() && k < f.size(); ++k)
      row[names[k]] = f[k];
    rows.push_back(row);
  }
  return rows;
}

void write_script(const std::string& path, const std::string& text) {
  write_text(path, text);
  // The mode is set after the write because the file must exist, and chmod, unlike creation, is
  // not cut down by the umask.
  chmod(path.c_str(), 0755);
}
