// Deciding the days to run, and merging what they left.
#include "batch/batch_schedule.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// The key of path (links followed); "" when it is not there.
std::string stat_key(const std::string& path) { return key_of(path); }

// Why quorl must run the day again for the plan, against its row; "" when
// the row stands for the plan's calibration, options, quorl and inputs.
std::string why_run_again(const batch_setup& setup, const plan_day& d,
                          const manifest_row& row) {
  const batch_plan& plan = setup.plan;
  if (row[kColExitStatus] != "0")
    return "ended with status " +
           (row[kColExitStatus].empty() ? std::string("?")
                                        : row[kColExitStatus]) +
           " before";
  if (row[kColCalibrationFile] != plan.calibration)
    return "another calibration file";
  if (row[kColCalibrationSha256] != setup.calibration_sum)
    return "the calibration file changed";
  if (row[kColQuorlOptions] != plan.quorl_options) return "other quorl options";
  if (row[kColQuorlVersion] != setup.quorl_version)
    return "quorl " + setup.quorl_version + ", run before by " +
           (row[kColQuorlVersion].empty() ? std::string("?")
                                          : row[kColQuorlVersion]);
  if (row[kColForm] != d.form) return "other input files";
  for (int k = 0; k < kDayFiles; ++k)
    if (row[input_columns_of(k).file] != d.files[k]) return "other input files";
  return "";
}

// Why derived product kind of a day done before must be made again, from
// its columns of row; "" when it stands.
std::string why_derive_again(const batch_setup& setup, const std::string& day,
                             const manifest_row& row, int k) {
  const batch_plan& plan = setup.plan;
  const derived_columns c = derived_columns_of(k);
  const std::string& file = row[c.file];
  if (file.empty()) return "not made before";
  if (row[c.options] != derived_options_text(plan, k))
    return "asked with other options";
  const std::string made_with = made_with_text(setup, k);
  if (row[c.made_with] != made_with) {
    const std::string& was = row[c.made_with];
    const std::string tool = was.substr(0, was.find(','));
    if (was.empty()) return "made before its tool was recorded";
    if (tool != made_with.substr(0, made_with.find(',')))
      return "made by " + tool;
    return "the metadata file changed";
  }
  const std::string key = stat_key(plan.out_dir + "/" + file);
  if (key.empty()) return "not there";
  if (key_size(key) != row[c.size]) return "changed in size";
  if (k == kSpectrogram &&
      stat_key(plan.out_dir + "/" + day + ".thumb.png").empty())
    return "thumbnail not there";
  return "";
}

// The keys the job of day d is decided with: of its DAY.stdout and its
// record (as the state found them), of its inputs, and their checksums
// where the cache knows them.
void take_keys(const batch_setup& setup, const batch_state& state,
               const plan_day& d, day_job* job) {
  const auto keys = state.day_keys.find(d.day);
  if (keys != state.day_keys.end()) {
    job->stdout_key = keys->second.first;
    job->record_key = keys->second.second;
  } else {
    job->stdout_key = key_of(setup.plan.out_dir + "/" + d.day + ".stdout");
    job->record_key = key_of(record_path(setup.work, d.day));
  }
  for (int k = 0; k < kDayFiles; ++k) {
    if (d.files[k].empty()) continue;
    job->keys[k] = stat_key(d.files[k]);
    const auto c = state.cache.find(d.files[k]);
    if (!job->keys[k].empty() && c != state.cache.end() &&
        c->second.key == job->keys[k])
      job->sums[k] = c->second.sum;
  }
}

// The derived products asked for of a day done before (row) that are
// missing, changed, or made with other options, another tool or another
// metadata file: made by dec's job, each named in dec->why with its reason.
void decide_derived(const batch_setup& setup, const plan_day& d,
                    const manifest_row& row, day_decision* dec) {
  for (int k = 0; k < kDerivedKinds; ++k) {
    dec->job.make[k] = false;
    if (!setup.plan.asked[k]) continue;
    const std::string reason = why_derive_again(setup, d.day, row, k);
    if (reason.empty()) continue;
    dec->job.make[k] = true;
    dec->why += (dec->why.empty() ? "" : ", ") + std::string(kDerivedNames[k]) +
                " (" + reason + ")";
  }
}

}  // namespace

bool day_forced(const batch_setup& setup, const std::string& day) {
  for (const std::string& f : setup.force)
    if (f == "all" || f == day) return true;
  return false;
}

std::string made_with_text(const batch_setup& setup, int kind) {
  std::string text =
      std::string(kDerivedTools[kind]) + " " + setup.tool_versions[kind];
  if (!setup.plan.metadata_sum.empty())
    text += ", metadata sha256 " + setup.plan.metadata_sum;
  return text;
}

int apply_record_file(const std::string& path, batch_state* state,
                      std::string* error) {
  std::string text;
  day_record r;
  // A link in a record's place is no record of the batch's: it is not
  // read through, and the merge removes the link.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return 0;
  const int e = read_whole_file(path, &text);
  if (e == ENOENT) return 0;  // merged by another process meanwhile
  if (e != 0) {
    *error = "cannot read the day record " + path + ": " + std::strerror(e);
    return -1;
  }
  size_t line = 0;
  if (parse_record(text, &r, &line) != 0) {
    *error = path + ":" + std::to_string(line) +
             ": not a whole day record; nothing was run: look at it, then "
             "move it out of the output directory (its day then runs "
             "again), or put back the record it should be";
    return -1;
  }
  apply_record(r, &state->rows, &state->cache);
  return 0;
}

int load_state(const batch_setup& setup, batch_state* state,
               std::string* error) {
  *state = batch_state();
  for (const plan_day& d : setup.plan.days)
    state->day_keys[d.day] = {
        key_of(setup.plan.out_dir + "/" + d.day + ".stdout"),
        key_of(record_path(setup.work, d.day))};
  if (read_manifest(setup.manifest, &state->rows, error) < 0) return -1;
  std::string text;
  if (read_whole_file(setup.cache, &text) == 0)
    read_cache_text(text, &state->cache);
  std::vector<std::string> stale;
  list_records(setup.work, &state->records, &stale);
  for (const std::string& path : state->records)
    if (apply_record_file(path, state, error) != 0) return -1;
  return 0;
}

day_job plan_job(const batch_setup& setup, const plan_day& d) {
  day_job job;
  const batch_plan& plan = setup.plan;
  job.out_dir = plan.out_dir;
  job.quorl = setup.quorl;
  job.calibration = plan.calibration;
  job.calibration_sum = setup.calibration_sum;
  job.quorl_options = plan.quorl_options;
  job.partial = plan.partial;
  for (int k = 0; k < kDerivedKinds; ++k) {
    job.make[k] = plan.asked[k];
    job.tool_options[k] = derived_options(plan, k);
    if (plan.asked[k]) job.made_with[k] = made_with_text(setup, k);
  }
  job.day = d.day;
  job.form = d.form;
  for (int k = 0; k < kDayFiles; ++k) job.files[k] = d.files[k];
  return job;
}

std::vector<day_decision> decide_days(const batch_setup& setup,
                                      const batch_state& state) {
  const batch_plan& plan = setup.plan;
  std::vector<day_decision> out;
  out.reserve(plan.days.size());
  for (const plan_day& d : plan.days) {
    day_decision dec;
    dec.job = plan_job(setup, d);
    day_job& job = dec.job;
    take_keys(setup, state, d, &job);
    const auto it = state.rows.find(d.day);
    if (day_forced(setup, d.day)) {
      dec.why = "forced";
      out.push_back(dec);
      continue;
    }
    if (it == state.rows.end()) {
      dec.why = "not run before";
      out.push_back(dec);
      continue;
    }
    const manifest_row& row = it->second;
    dec.why = why_run_again(setup, d, row);
    const bool stands = dec.why.empty();
    bool same = true;
    std::string sums;
    for (int k = 0; k < kDayFiles; ++k) {
      const std::string& rs = row[input_columns_of(k).sha256];
      if (k > 0) sums += ':';
      if (!d.files[k].empty()) sums += rs;
      if (!d.files[k].empty() && job.sums[k] != rs) same = false;
    }
    const std::string pf = plan.out_dir + "/" + d.day + ".prod";
    const std::string& size = row[kColProductSize];
    const std::string product_key = stat_key(pf);
    const bool have = stands && !size.empty() && !product_key.empty() &&
                      key_size(product_key) == size;
    const auto pc = state.cache.find(pf);
    if (have && same && pc != state.cache.end() &&
        pc->second.key == product_key &&
        pc->second.sum == row[kColProductSha256]) {
      decide_derived(setup, d, row, &dec);
      if (dec.why.empty()) {
        dec.need = kNeedNothing;
        dec.warnings = row[kColWarnings];
      } else {
        dec.need = kNeedDerive;
        job.mode = kModeDerive;
      }
      out.push_back(dec);
      continue;
    }
    if (have) {
      // The row stands if the inputs prove unchanged: the day's job sums
      // them before it runs quorl.
      job.prev_sums = sums;
      job.prev_product = size + ":" + row[kColProductSha256];
      dec.why =
          "its input files changed on disk; not run if their "
          "SHA-256 is the same";
    } else if (stands) {
      dec.why = "its product is not the one recorded";
    }
    out.push_back(dec);
  }
  return out;
}

namespace {

// The record of the day's whole row in the manifest and the checksums of
// its files in the cache: what --rebuild-manifest reads the row back from.
std::string kept_record_text(const batch_setup& setup, const batch_state& state,
                             const std::string& day) {
  day_record r;
  r.day = day;
  r.has_row = true;
  r.row = state.rows.at(day);
  std::vector<std::string> files;
  for (int k = 0; k < kDayFiles; ++k)
    files.push_back(r.row[input_columns_of(k).file]);
  if (!r.row[kColProductFile].empty())
    files.push_back(setup.plan.out_dir + "/" + r.row[kColProductFile]);
  for (const std::string& f : files) {
    const auto c = state.cache.find(f);
    if (!f.empty() && c != state.cache.end())
      r.sums.push_back({f, c->second.key, c->second.sum});
  }
  return record_text(r);
}

// The kept rows (DAY.row) below dir, at any depth, in name order.
void rows_below(const std::string& dir, std::vector<std::string>* out) {
  std::vector<std::string> names;
  if (dir_names(dir, &names) != 0) return;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      rows_below(path, out);
    else if (S_ISREG(st.st_mode) && name.size() > 4 &&
             name.compare(name.size() - 4, 4, ".row") == 0)
      out->push_back(path);
  }
}

}  // namespace

int merge_records(const batch_setup& setup, std::string* error,
                  std::string* warning) {
  batch_state state;
  if (load_state(setup, &state, error) != 0) return -1;
  struct stat st;
  if (state.records.empty() && stat(setup.manifest.c_str(), &st) == 0) return 0;
  if (write_durably(setup.manifest, manifest_text(state.rows), 0644, true,
                    error) != 0)
    return -1;
  std::string e;
  if (write_durably(setup.cache, cache_text(state.cache), 0644, false, &e) != 0)
    *warning = e;
  // Each merged day keeps its whole row as a record of its own,
  // kept/DAY.row, from which a damaged manifest can be made again; the
  // first merge with no kept rows yet (a manifest of an earlier version)
  // keeps every row.
  const std::string done = setup.work + "/done/";
  const std::string kept = setup.work + "/" + kKeptRecordsDir + "/";
  std::set<std::string> days;
  for (const std::string& r : state.records)
    days.insert(r.substr(done.size(), r.size() - done.size() - 4));
  if (stat(kept.c_str(), &st) != 0)
    for (const auto& row : state.rows) days.insert(row.first);
  for (const std::string& day : days) {
    std::string why;
    if (state.rows.count(day) &&
        (make_own_dirs(setup.work,
                       dir_of(std::string(kKeptRecordsDir) + "/" + day),
                       &why) != 0 ||
         write_durably(kept + day + ".row", kept_record_text(setup, state, day),
                       0644, false, &why) != 0) &&
        warning->empty())
      *warning = why + "; --rebuild-manifest will not find this day";
  }
  for (const std::string& r : state.records) unlink(r.c_str());
  return 0;
}

int rebuild_manifest(const batch_setup& setup, std::string* error,
                     size_t* days) {
  batch_state state;
  std::vector<std::string> kept, stale;
  rows_below(setup.work + "/" + kKeptRecordsDir, &kept);
  list_records(setup.work, &state.records, &stale);
  // The kept rows first, then the records not merged yet, as a merge
  // would have joined them.
  for (const std::vector<std::string>* list : {&kept, &state.records})
    for (const std::string& path : *list)
      if (apply_record_file(path, &state, error) != 0) return -1;
  const std::string old = setup.manifest + ".damaged";
  struct stat st;
  if (stat(setup.manifest.c_str(), &st) == 0 &&
      rename(setup.manifest.c_str(), old.c_str()) != 0) {
    *error = "cannot rename " + setup.manifest + " to " + old + ": " +
             std::strerror(errno);
    return -1;
  }
  if (write_durably(setup.manifest, manifest_text(state.rows), 0644, true,
                    error) != 0)
    return -1;
  std::string e;
  write_durably(setup.cache, cache_text(state.cache), 0644, false, &e);
  for (const std::string& r : state.records) unlink(r.c_str());
  *days = state.rows.size();
  return 0;
}
