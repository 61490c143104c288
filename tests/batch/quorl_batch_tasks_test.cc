// quorl-batch's entry points for a job array: every day of a list run at
// once by its own --day-task process (as the tasks of a Slurm array run
// them, picked by SLURM_ARRAY_TASK_ID), then --merge writing the manifest
// and the page; a task whose day is done does not run it again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "batch/batch_sums.h"
#include "support/batch_days.h"
#include "support/run_program.h"

namespace {

constexpr const char* kBatch = QUORL_BATCH_SCRIPT;

TEST(QuorlBatchTasks, DayTasksRunAtOnceAndTheMergeRecordsThem) {
  const std::string dir = make_temp_dir();
  const std::string archive = dir + "/archive", out = dir + "/out";
  ASSERT_TRUE(simulate_batch_days(archive, dir + "/cal.txt"));
  write_text(dir + "/plan", "output = out\ncalibration = cal.txt\noptions = " +
                                std::string(kBatchPlanOptions) +
                                "\ndays = archive\nquorl = " + QUORL_BINARY +
                                "\n");
  // The tasks' list, in an order of its own; array indices from 1.
  std::string tasks;
  for (size_t i = batch_days().size(); i-- > 0;)
    tasks += std::string(batch_days()[i].day) + "\n";
  write_text(dir + "/tasks", tasks);
  std::vector<pid_t> pids;
  for (size_t i = 0; i < batch_days().size(); ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("SLURM_ARRAY_TASK_ID", std::to_string(i + 1).c_str(), 1);
      setenv("SLURM_ARRAY_TASK_MIN", "1", 1);
      const std::string log = dir + "/task" + std::to_string(i + 1) + ".out";
      if (!freopen(log.c_str(), "w", stdout)) _exit(126);
      execl(kBatch, kBatch, "--day-task", (dir + "/tasks").c_str(),
            (dir + "/plan").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  for (size_t i = 0; i < pids.size(); ++i) {
    int status = 0;
    ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "task " << i + 1 << ": "
        << read_text(dir + "/task" + std::to_string(i + 1) + ".out");
  }
  EXPECT_FALSE(file_exists(out + "/manifest.csv"));
  const program_result m = run_program(kBatch, {"--merge", dir + "/plan"});
  EXPECT_EQ(m.status, 1) << m.out << m.err;  // the damaged day
  const std::string n = std::to_string(batch_days().size());
  EXPECT_NE(m.out.find("quorl-batch: " + n + " days: " + n +
                       " run, 0 done before, 1 not done; manifest " + out +
                       "/manifest.csv\n"),
            std::string::npos)
      << m.out;
  EXPECT_TRUE(file_exists(out + "/index.html"));
  const auto rows = read_manifest_rows(out + "/manifest.csv");
  ASSERT_EQ(rows.size(), batch_days().size());
  for (const batch_day& d : batch_days()) {
    SCOPED_TRACE(d.day);
    size_t i = 0;
    while (i < rows.size() && rows[i].at("day") != d.day) ++i;
    ASSERT_LT(i, rows.size());
    const program_result alone =
        single_batch_run(archive, d, dir + "/cal.txt", dir + "/alone.prod");
    EXPECT_EQ(rows[i].at("exit_status"), std::to_string(alone.status));
    EXPECT_EQ(read_text(out + "/" + d.day + ".stdout"), alone.out);
    if (alone.status == 0) {
      EXPECT_EQ(read_file(out + "/" + d.day + ".prod"),
                read_file(dir + "/alone.prod"));
    }
  }
  // A task run again finds its day done.
  const program_result again = run_program(
      "/usr/bin/env", {"SLURM_ARRAY_TASK_ID=1", "SLURM_ARRAY_TASK_MIN=1",
                       kBatch, "--day-task", dir + "/tasks", dir + "/plan"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "day " + std::string(batch_days().back().day) +
                           ": done before, skipped\n");
  // A day the coordinator forced runs again in its task, once: the task
  // requeued after it ran finds the day's standard output another.
  const std::string last = batch_days().back().day;
  const std::string before = key_of(out + "/" + last + ".stdout");
  write_text(dir + "/tasks", last + "\tforced " + before + "\n");
  for (const char* run : {"forced", "requeued"}) {
    SCOPED_TRACE(run);
    const program_result r = run_program(
        "/usr/bin/env", {"SLURM_ARRAY_TASK_ID=0", kBatch, "--day-task",
                         dir + "/tasks", dir + "/plan"});
    EXPECT_EQ(r.status, 0) << r.err;
    if (std::string(run) == "forced") {
      EXPECT_EQ(r.out.find("day " + last + ": done before"), std::string::npos)
          << r.out;
      EXPECT_NE(key_of(out + "/" + last + ".stdout"), before);
    } else {
      EXPECT_EQ(r.out, "day " + last + ": done before, skipped\n");
    }
  }
  remove_temp_dir(dir);
}

}  // namespace
