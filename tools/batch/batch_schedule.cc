// Deciding the days to run, and merging what they left.
#include "batch/batch_schedule.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// The manifest columns of the file kinds: file, size, sha256.
int file_column(int kind) { return input_column(kind, kFieldFile); }

// The key of path (links followed); "" when it is not there.
std::string stat_key(const std::string& path) { return key_of(path); }

}  // namespace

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
  for (const std::string& path : state->records) {
    day_record r;
    if (read_whole_file(path, &text) == 0 && parse_record(text, &r) == 0)
      apply_record(r, &state->rows, &state->cache);
  }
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
    const auto keys = state.day_keys.find(d.day);
    if (keys != state.day_keys.end()) {
      job.stdout_key = keys->second.first;
      job.record_key = keys->second.second;
    } else {
      job.stdout_key = key_of(plan.out_dir + "/" + d.day + ".stdout");
      job.record_key = key_of(record_path(setup.work, d.day));
    }
    for (int k = 0; k < kDayFiles; ++k) {
      if (d.files[k].empty()) continue;
      job.keys[k] = stat_key(d.files[k]);
      const auto c = state.cache.find(d.files[k]);
      if (!job.keys[k].empty() && c != state.cache.end() &&
          c->second.key == job.keys[k])
        job.sums[k] = c->second.sum;
    }
    const auto it = state.rows.find(d.day);
    if (it == state.rows.end()) {
      out.push_back(dec);
      continue;
    }
    const manifest_row& row = it->second;
    bool stands = row[kColExitStatus] == "0" &&
                  row[kColCalibrationFile] == plan.calibration &&
                  row[kColCalibrationSha256] == setup.calibration_sum &&
                  row[kColQuorlOptions] == plan.quorl_options &&
                  row[kColQuorlVersion] == setup.quorl_version &&
                  row[kColForm] == d.form;
    bool same = true;
    std::string sums;
    for (int k = 0; k < kDayFiles; ++k) {
      if (row[file_column(k)] != d.files[k]) stands = false;
      const std::string& rs = row[input_column(k, kFieldSha256)];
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
      // Derived products asked for that are missing, changed in size or
      // made with other options.
      bool todo = false;
      for (int k = 0; k < kDerivedKinds; ++k) {
        job.make[k] = false;
        if (!plan.asked[k]) continue;
        const std::string& df = row[derived_column(k, kFieldFile)];
        std::string reason;
        if (df.empty()) {
          reason = "not made before";
        } else if (row[derived_column(k, kFieldOptions)] != derived_options_text(plan, k)) {
          reason = "asked with other options";
        } else {
          const std::string key = stat_key(plan.out_dir + "/" + df);
          if (key.empty())
            reason = "not there";
          else if (key_size(key) != row[derived_column(k, kFieldSize)])
            reason = "changed in size";
          else if (k == kSpectrogram &&
                   stat_key(plan.out_dir + "/" + d.day + ".thumb.png").empty())
            reason = "thumbnail not there";
        }
        if (reason.empty()) continue;
        job.make[k] = true;
        todo = true;
        dec.why += (dec.why.empty() ? "" : ", ") +
                   std::string(kDerivedNames[k]) + " (" + reason + ")";
      }
      if (!todo) {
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
      job.prev_sums = sums;
      job.prev_product = size + ":" + row[kColProductSha256];
    }
    out.push_back(dec);
  }
  return out;
}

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
  for (const std::string& r : state.records) unlink(r.c_str());
  return 0;
}
