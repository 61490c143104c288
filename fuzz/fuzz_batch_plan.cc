// Fuzz target of quorl-batch's plan reader: a plan, a list file and a
// metadata file, as three parts of the input (fuzz_input.h), written to a
// directory of their own and read as a batch reads them, its days too. A
// plan it calls usable holds only days of usable, distinct names.
//
// Static state: the directory of the three files, made once.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "batch/batch_plan.h"
#include "fuzz/fuzz_input.h"

static std::string plan_dir;  // the files' directory

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/fuzz-batch-plan-XXXXXX";
  if (mkdtemp(name) == nullptr) std::abort();
  plan_dir = name;
  return 0;
}

static void write_part(const std::string& path, const fuzz_part& part) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr ||
      (part.size > 0 && std::fwrite(part.data, 1, part.size, f) != part.size) ||
      std::fclose(f) != 0)
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_part parts[3];
  split_parts(data, size, 3, parts);
  // A days directory is walked on the disk; the walk has its own test, and
  // a plan naming "/" would walk the whole machine.
  const std::string plan_text(reinterpret_cast<const char*>(parts[0].data),
                              parts[0].size);
  if (plan_text.find("days") != std::string::npos) return 0;
  write_part(plan_dir + "/plan", parts[0]);
  write_part(plan_dir + "/list.txt", parts[1]);
  write_part(plan_dir + "/meta.txt", parts[2]);
  batch_plan plan;
  read_plan(plan_dir + "/plan", &plan);
  read_plan_days(&plan);
  for (const std::string& p : plan.problems)
    require(!p.empty(), "a plan problem without words");
  if (!plan.problems.empty()) return 0;
  std::set<std::string> names;
  for (const plan_day& d : plan.days) {
    require(valid_day_name(d.day), "a usable plan with a bad day name");
    require(names.insert(d.day).second, "a usable plan with a day twice");
    require(d.form == "arx" || d.form == "hk_sci", "a day of no form");
  }
  return 0;
}
