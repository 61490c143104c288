// quorl-batch stopped and killed: SIGINT and SIGTERM start no day after
// them and end the running days without a record; kill -9 of the
// coordinator at seeded random moments, with one job, two jobs and two ssh
// hosts, lets the running days finish and record themselves, and the
// restart runs each remaining day once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/batch_days.h"
#include "support/run_program.h"
#include "support/waiting.h"

namespace {

constexpr const char* kBatch = QUORL_BATCH_SCRIPT;
constexpr int kDays = 6;  // days of the plan
// How long a day (or a tool) that a stop must end waits before it goes on
// [s]: far beyond what a stop takes on a loaded machine, so that the stop
// always finds it running, and a stop that waited for it instead shows.
constexpr const char* kHeldSeconds = "60";

class QuorlBatchStop : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    out_ = dir_ + "/out";
    // One simulated archive day; each day of the plan is a link to it, so
    // that the log of quorl's runs can tell the days apart.
    const program_result s =
        run_sim({"--arx", dir_ + "/one.arx", "--duration", "30", "--seed", "3",
                 "--cal", dir_ + "/cal.txt"});
    ASSERT_EQ(s.status, 0) << s.err;
    std::string list;
    for (int i = 0; i < kDays; ++i) {
      const std::string arx = dir_ + "/d" + std::to_string(i) + ".arx";
      ASSERT_EQ(symlink((dir_ + "/one.arx").c_str(), arx.c_str()), 0);
      list += "d" + std::to_string(i) + " -d " + arx + "\n";
    }
    write_text(dir_ + "/list.txt", list);
    // A quorl that notes each run's start and end, waiting the seconds of
    // the file "delay" and while the file "hold" is there before it runs.
    write_script(
        dir_ + "/quorl-slow",
        "#!/bin/sh\n[ $# -eq 0 ] && exec '" + std::string(QUORL_BINARY) +
            "'\necho \"$2\" >> '" + dir_ + "/started.log'\n[ -f '" + dir_ +
            "/delay' ] && sleep \"$(cat '" + dir_ + "/delay')\"\n" +
            "while [ -f '" + dir_ + "/hold' ]; do sleep 0.02; done\n'" +
            QUORL_BINARY + "' \"$@\"\nstatus=$?\necho \"$2\" >> '" + dir_ +
            "/ended.log'\nexit $status\n");
    // An ssh that runs the command here, as the hosts' tests do without a
    // server.
    write_script(dir_ + "/fake-ssh",
                 "#!/bin/bash\nexport SHELL=/bin/bash\n"
                 "while [ $# -gt 0 ]; do case $1 in -*) shift;; *) break;; "
                 "esac; done\nshift\n[ \"${1:-}\" = -- ] && shift\n"
                 "exec bash -c \"$*\"\n");
    write_text(dir_ + "/plan",
               "output = out\ncalibration = cal.txt\n"
               "options = -v 1\nlist = list.txt\n"
               "quorl = quorl-slow\n");
  }
  void TearDown() override { remove_temp_dir(dir_); }

  // The batch's arguments for a way of running the days.
  std::vector<std::string> batch_args(const std::string& way) const {
    if (way == "ssh") return {"-S", "1/hostA,1/hostB", dir_ + "/plan"};
    return {"-j", way, dir_ + "/plan"};
  }

  // Starts the batch in the background, its output into files.
  pid_t start_batch(const std::vector<std::string>& args) const {
    const std::string out = dir_ + "/batch.out", err = dir_ + "/batch.err";
    const pid_t pid = fork();
    if (pid == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      setenv("QUORL_BATCH_SSH", (dir_ + "/fake-ssh").c_str(), 1);
      std::vector<char*> argv = {const_cast<char*>(kBatch)};
      for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kBatch, argv.data());
      _exit(127);
    }
    return pid;
  }

  program_result run_batch(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"QUORL_BATCH_SSH=" + dir_ + "/fake-ssh",
                                    kBatch};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("/usr/bin/env", all);
  }

  size_t lines_in(const std::string& name) const {
    return split_lines(read_text(dir_ + "/" + name)).size();
  }

  // Runs of each day to their end, from the log.
  std::map<std::string, int> ended() const {
    std::map<std::string, int> n;
    for (const std::string& line : split_lines(read_text(dir_ + "/ended.log")))
      ++n[line];
    return n;
  }

  // Files a finished batch must not leave: any ".part" file or temporary
  // (".NAME.XXXXXX"), any record.
  std::string leftovers() const {
    return run_program(
               "/usr/bin/find",
               {out_, "(", "-name", "*.part", "-o", "-name", "*.rec", "-o",
                "-name", "*.rec.*", "-o", "-name", ".*.??????", ")", "-print"})
        .out;
  }

  std::string dir_;
  std::string out_;
};

TEST_F(QuorlBatchStop, SignalStartsNoDayAfterItAndEndsTheRunningOnes) {
  const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"},
                                                 {SIGINT, "SIGINT"}};
  for (const auto& s : signals) {
    SCOPED_TRACE(s.second);
    ASSERT_EQ(std::system(("rm -rf '" + out_ + "' '" + dir_ +
                           "/started.log' '" + dir_ + "/ended.log'")
                              .c_str()),
              0);
    write_text(dir_ + "/delay", std::string(kHeldSeconds) + "\n");
    const pid_t pid = start_batch(batch_args("2"));
    ASSERT_GT(pid, 0);
    // Both slots busy: no day may start legitimately until one ends.
    eventually([&] { return lines_in("started.log") >= 2; });
    ASSERT_EQ(lines_in("started.log"), 2u);
    const double t0 = monotonic_seconds();
    ASSERT_EQ(kill(pid, s.first), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const double stopped_in = monotonic_seconds() - t0;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + s.first);
    // The running days were ended, not waited for (they wait kHeldSeconds).
    // The stop takes some 0.04 s of an idle machine in either build, so
    // 1.5 s allows a machine loaded some 30 times over its cores (one core
    // shared with 40 busy loops made it 1.7 s).
    EXPECT_LT(stopped_in, 1.5);
    std::printf("[ info ] %s: the batch stopped in %.3f s\n", s.second,
                stopped_in);
    EXPECT_EQ(lines_in("started.log"), 2u);
    EXPECT_EQ(lines_in("ended.log"), 0u);
    EXPECT_EQ(leftovers(), "");
    EXPECT_TRUE(read_manifest_rows(out_ + "/manifest.csv").empty());
    const std::string err = read_text(dir_ + "/batch.err");
    EXPECT_NE(err.find("quorl-batch: stopped by " + std::string(s.second) +
                       ": 2 running days ended without a record (their "
                       "temporary files removed), " +
                       std::to_string(kDays - 2) + " not started\n"),
              std::string::npos)
        << err;
    EXPECT_NE(
        err.find(" stopped before it finished (its temporary files removed, no "
                 "record)\n"),
        std::string::npos)
        << err;
    // The next batch runs every day.
    std::remove((dir_ + "/delay").c_str());
    const program_result again = run_batch(batch_args("2"));
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(read_manifest_rows(out_ + "/manifest.csv").size(),
              static_cast<size_t>(kDays));
  }
}

TEST_F(QuorlBatchStop, KilledCoordinatorLeavesRunningDaysToFinish) {
  // Days of 0.05 s at quorl's start, so that a kill comes with days running.
  write_text(dir_ + "/delay", "0.05\n");
  std::mt19937 random(20260325);
  const std::string lock = out_ + "/.quorl-batch/lock";
  for (const char* way : {"1", "2", "ssh"}) {
    SCOPED_TRACE(std::string("way ") + way);
    // The kills fall within a batch this way: once a number of days have
    // started, up to all but the last, and a part of the time a start has
    // taken in this batch so far later (of a day's 0.05 s before the first
    // start); both drawn at random. Counted from the days' starts rather
    // than from the batch's own, the moments keep within the batch however
    // much a loaded machine slows it down or a lull speeds it up.
    ASSERT_EQ(std::system(("rm -rf '" + out_ + "'").c_str()), 0);
    ASSERT_EQ(run_batch(batch_args(way)).status, 0);
    int killed_mid_batch = 0;
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      ASSERT_EQ(std::system(("rm -rf '" + out_ + "' '" + dir_ +
                             "/started.log' '" + dir_ + "/ended.log'")
                                .c_str()),
                0);
      const size_t started =
          std::uniform_int_distribution<size_t>(0, kDays - 1)(random);
      const double part =
          std::uniform_real_distribution<double>(0.0, 1.0)(random);
      const double t0 = monotonic_seconds();
      const pid_t pid = start_batch(batch_args(way));
      ASSERT_GT(pid, 0);
      EXPECT_TRUE(eventually([&] { return lines_in("started.log") >= started; },
                             0.005));
      const double after =
          part * (started > 0 ? (monotonic_seconds() - t0) / started : 0.05);
      sleep_seconds(after);
      kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (WIFSIGNALED(status)) ++killed_mid_batch;
      // The days of this host hold the batch's lock until they end.
      if (file_exists(lock)) {
        ASSERT_EQ(run_program("/usr/bin/flock", {lock, "true"}).status, 0);
      }
      const program_result r = run_batch(batch_args(way));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      // Every day ran to its end once, over both batches, and is recorded.
      const std::map<std::string, int> runs = ended();
      EXPECT_EQ(runs.size(), static_cast<size_t>(kDays));
      for (const auto& n : runs)
        EXPECT_EQ(n.second, 1) << n.first << " killed " << after << " s after "
                               << started << " days started\n"
                               << read_text(dir_ + "/batch.out")
                               << read_text(dir_ + "/batch.err") << "--\n"
                               << r.out << r.err;
      const auto rows = read_manifest_rows(out_ + "/manifest.csv");
      ASSERT_EQ(rows.size(), static_cast<size_t>(kDays));
      for (const auto& row : rows) EXPECT_EQ(row.at("exit_status"), "0");
      EXPECT_EQ(leftovers(), "");
    }
    // The kills came while the batches ran, not after they ended.
    EXPECT_GE(killed_mid_batch, 10);
    std::printf("[ info ] way %s: %d of 20 batches killed while running\n", way,
                killed_mid_batch);
  }
}

// With -S, a second stop ends the ssh connections of the days on other
// hosts. A remote day that goes on without its connection (as a day does
// when sshd hangs up on it) is said to be left running there, never "did
// not finish"; it records itself and the next batch takes its record
// without running it again.
TEST_F(QuorlBatchStop, SecondStopSaysRemoteDaysMayStillFinishThere) {
  // An ssh whose remote command outlives the connection, as over a real
  // network.
  write_script(dir_ + "/fake-ssh",
               "#!/bin/bash\nexport SHELL=/bin/bash\n"
               "while [ $# -gt 0 ]; do case $1 in -*) shift;; *) break;; "
               "esac; done\nshift\n[ \"${1:-}\" = -- ] && shift\n"
               "setsid bash -c \"$*\" < /dev/null &\nwait $!\n");
  // The days are held until both stops have come and the batch has ended.
  write_text(dir_ + "/hold", "");
  const pid_t pid = start_batch(batch_args("ssh"));
  ASSERT_GT(pid, 0);
  eventually([&] { return lines_in("started.log") >= 2; });
  ASSERT_EQ(lines_in("started.log"), 2u);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // The second signal once the batch has taken the first (two sent at
  // once may reach it as one).
  const std::string first =
      "quorl-batch: SIGTERM: no new day starts; the days running here are "
      "ended, those on other hosts finish\n";
  EXPECT_TRUE(eventually([&] {
    return read_text(dir_ + "/batch.err").find(first) != std::string::npos;
  }));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  const std::string err = read_text(dir_ + "/batch.err");
  EXPECT_NE(err.find("quorl-batch: second stop signal: the ssh connections of "
                     "the days on other hosts are ended; those days may still "
                     "finish there and record themselves, and the next batch "
                     "takes their records\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("did not finish"), std::string::npos) << err;
  for (const char* day : {"d0", "d1"}) {
    const std::string host = std::string(day) == "d0" ? "hostA" : "hostB";
    EXPECT_NE(err.find("quorl-batch: day " + std::string(day) +
                       " left running on " + host +
                       " when the stop ended its ssh: it may still finish "
                       "there and record itself\n"),
              std::string::npos)
        << err;
  }
  // They do finish there, and record themselves.
  std::remove((dir_ + "/hold").c_str());
  EXPECT_TRUE(eventually([&] {
    return file_exists(out_ + "/.quorl-batch/done/d0.rec") &&
           file_exists(out_ + "/.quorl-batch/done/d1.rec");
  }));
  const program_result again = run_batch(batch_args("ssh"));
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  const std::map<std::string, int> runs = ended();
  EXPECT_EQ(runs.size(), static_cast<size_t>(kDays));
  for (const auto& n : runs) EXPECT_EQ(n.second, 1) << n.first;
  for (const char* day : {"d0", "d1"})
    EXPECT_NE(
        again.out.find("day " + std::string(day) + ": done before, skipped\n"),
        std::string::npos)
        << again.out;
}

// A stop that comes while a day's derived products are made ends the
// tool at work and starts no other: the day's product is recorded, and
// each derived product left is recorded as not made, stopped, so that the
// next batch makes them.
TEST_F(QuorlBatchStop, StopDuringDerivedProductsMakesNoFurtherOne) {
#if !defined(QUORL_EXPORT_BINARY) || !defined(QUORL_PLOT_BINARY)
  GTEST_SKIP() << "quorl-export or quorl-plot is not built";
#else
  // The tools beside quorl: the export waits while the file "slow" is
  // there; both note their runs (not the plan check's --version).
  const std::string export_bin = QUORL_EXPORT_BINARY;
  const std::string plot_bin = QUORL_PLOT_BINARY;
  write_script(dir_ + "/quorl-export",
               "#!/bin/sh\n[ \"$1\" = --version ] && exec '" + export_bin +
                   "' --version\necho \"$*\" >> '" + dir_ +
                   "/export.log'\n[ -f '" + dir_ + "/slow' ] && sleep " +
                   kHeldSeconds + "\nexec '" + export_bin + "' \"$@\"\n");
  write_script(dir_ + "/quorl-plot",
               "#!/bin/sh\n[ \"$1\" = --version ] && exec '" + plot_bin +
                   "' --version\necho \"$*\" >> '" + dir_ +
                   "/plot.log'\nexec '" + plot_bin + "' \"$@\"\n");
  write_text(dir_ + "/plan",
             read_text(dir_ + "/plan") + "netcdf = yes\nspectrogram = yes\n");
  write_text(dir_ + "/slow", "");
  const pid_t pid = start_batch(batch_args("1"));
  ASSERT_GT(pid, 0);
  eventually([&] { return lines_in("export.log") >= 1; });
  ASSERT_EQ(lines_in("export.log"), 1u);
  const double t0 = monotonic_seconds();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The export ended, not waited for (it waits kHeldSeconds). The stop
  // takes some 0.04 s of an idle machine in either build, so 2 s allows a
  // machine loaded some 40 times over its cores.
  const double stopped_in = monotonic_seconds() - t0;
  EXPECT_LT(stopped_in, 2.0);
  std::printf("[ info ] the batch stopped in %.3f s\n", stopped_in);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_FALSE(file_exists(dir_ + "/plot.log"));
  EXPECT_FALSE(file_exists(out_ + "/d0.nc"));
  EXPECT_FALSE(file_exists(out_ + "/d0.png"));
  EXPECT_EQ(leftovers(), "");
  const auto rows = read_manifest_rows(out_ + "/manifest.csv");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("day"), "d0");
  EXPECT_EQ(rows[0].at("exit_status"), "0");
  EXPECT_EQ(rows[0].at("netcdf_file"), "");
  EXPECT_EQ(rows[0].at("spectrogram_file"), "");
  EXPECT_EQ(rows[0].at("warnings"),
            "netcdf not made: stopped by SIGTERM | spectrogram not made: "
            "stopped by SIGTERM");
  // The next batch makes them, and runs quorl on no day twice.
  std::remove((dir_ + "/slow").c_str());
  const program_result again = run_batch(batch_args("1"));
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("day d0: done before; made netcdf, spectrogram\n"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(again.err.find("not made"), std::string::npos) << again.err;
  for (const auto& n : ended()) EXPECT_EQ(n.second, 1) << n.first;
#endif
}

}  // namespace
