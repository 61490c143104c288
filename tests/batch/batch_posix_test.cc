// The batch's floor: the files it makes are its own (a link or a hard
// link planted in their place is never written through), the durable
// write leaves the old file or the new one, a child gets its files and a
// process group of its own, and a stop signal sent the moment a child is
// started still ends it.
#include "batch/batch_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

std::string read_text_of(const std::string& path) {
  std::string text;
  EXPECT_EQ(read_whole_file(path, &text), 0) << path;
  return text;
}

class BatchPosix : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    // The file a planted link points at: it must never change.
    outside_ = dir_ + "/outside";
    write_text(outside_, "not the batch's\n");
    ASSERT_EQ(mkdir((dir_ + "/out").c_str(), 0755), 0);
  }
  void TearDown() override { remove_temp_dir(dir_); }
  std::string dir_, outside_;
};

TEST_F(BatchPosix, DurableWriteReplacesALinkAndNeverWritesThroughIt) {
  const std::string soft = dir_ + "/out/manifest.csv";
  const std::string hard = dir_ + "/out/sums.tsv";
  ASSERT_EQ(symlink(outside_.c_str(), soft.c_str()), 0);
  ASSERT_EQ(link(outside_.c_str(), hard.c_str()), 0);
  std::string error;
  for (const std::string& path : {soft, hard}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(write_durably(path, "new\n", 0644, true, &error), 0) << error;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(read_text_of(path), "new\n");
  }
  EXPECT_EQ(read_text_of(outside_), "not the batch's\n");
  // No temporary stays behind.
  EXPECT_EQ(dir_entries(dir_ + "/out"),
            (std::vector<std::string>{"manifest.csv", "sums.tsv"}));
}

TEST_F(BatchPosix, DurableWriteThatFailsKeepsTheOldFileAndNamesIt) {
  const std::string path = dir_ + "/out/days";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);  // a directory in its place
  std::string error;
  EXPECT_EQ(write_durably(path, "d1\n", 0644, false, &error), -1);
  EXPECT_EQ(error, "cannot write " + path + ": Is a directory");
  EXPECT_EQ(dir_entries(dir_ + "/out"), std::vector<std::string>{"days"});
  EXPECT_EQ(write_durably(dir_ + "/none/days", "", 0644, false, &error), -1);
  EXPECT_EQ(error,
            "cannot write " + dir_ + "/none/days: No such file or directory");
}

TEST_F(BatchPosix, TemporariesAreNewFilesOfTheirOwn) {
  std::string a, b;
  const int fa = create_temp(dir_ + "/out/d1.prod", 0644, &a);
  const int fb = create_temp(dir_ + "/out/d1.prod", 0644, &b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_NE(a, b);
  for (const std::string& t : {a, b}) {
    const std::string name = t.substr(t.rfind('/') + 1);
    EXPECT_EQ(name.substr(0, 9), ".d1.prod.") << name;
    EXPECT_EQ(name.size(), 9u + kTempSuffixChars) << name;
  }
  std::string error;
  EXPECT_EQ(finish_temp(fa, a, dir_ + "/out/d1.prod", true, &error), 0);
  close(fb);
  EXPECT_FALSE(file_exists(a));
  EXPECT_TRUE(file_exists(dir_ + "/out/d1.prod"));
}

TEST_F(BatchPosix, LockFilesAreNeverLinks) {
  const std::string soft = dir_ + "/out/lock", hard = dir_ + "/out/d1.lock";
  ASSERT_EQ(symlink(outside_.c_str(), soft.c_str()), 0);
  ASSERT_EQ(link(outside_.c_str(), hard.c_str()), 0);
  std::string error;
  EXPECT_EQ(open_lock_file(soft, &error), -1);
  EXPECT_EQ(error, "cannot use " + soft +
                       " as a lock: it is a symbolic link; remove it");
  EXPECT_EQ(open_lock_file(hard, &error), -1);
  EXPECT_EQ(error, "cannot use " + hard +
                       " as a lock: it is not a regular file of one link; "
                       "remove it");
  EXPECT_EQ(read_text_of(outside_), "not the batch's\n");
  // A lock file of its own is made, and opened again.
  const std::string own = dir_ + "/out/d2.lock";
  for (int i = 0; i < 2; ++i) {
    const int fd = open_lock_file(own, &error);
    ASSERT_GE(fd, 0) << error;
    close(fd);
  }
}

TEST_F(BatchPosix, OwnDirectoriesAreNeverLinks) {
  ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "/out/sc1").c_str()), 0);
  std::string error;
  EXPECT_EQ(make_own_dirs(dir_ + "/out", "sc1/x", &error), -1);
  EXPECT_EQ(error, "cannot use " + dir_ +
                       "/out/sc1 as a directory of the batch: it is a "
                       "symbolic link; remove it");
  EXPECT_FALSE(file_exists(dir_ + "/x"));
  ASSERT_EQ(make_own_dirs(dir_ + "/out", ".quorl-batch/done/sc2", &error), 0)
      << error;
  struct stat st;
  EXPECT_EQ(lstat((dir_ + "/out/.quorl-batch/done/sc2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(BatchPosix, ChildGetsItsFilesAndAGroupOfItsOwn) {
  const child_output r = run_child(
      {"/bin/sh", "-c",
       "echo out; echo err >&2; ps -o pgid= -p $$ | tr -d ' '; exit 3"},
      false);
  EXPECT_EQ(r.status, 3);
  const std::string pgid = r.out.substr(r.out.find('\n') + 1);
  EXPECT_EQ(r.out.substr(0, 4), "out\n");
  EXPECT_NE(pgid, std::to_string(getpgrp()) + "\n");
  EXPECT_EQ(r.err, "err\n");
  // Found on PATH, and a program that cannot be run says why.
  EXPECT_EQ(run_child({"true"}, true).status, 0);
  const child_output none = run_child({dir_ + "/none"}, false);
  EXPECT_EQ(none.status, 127);
  EXPECT_EQ(none.err,
            "cannot run " + dir_ + "/none: No such file or directory\n");
  // Descriptor 3 is given as asked.
  const int fd = open((dir_ + "/out/three").c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  child_files files;
  files.fd3 = fd;
  const pid_t pid =
      spawn_child({"/bin/sh", "-c", "echo three >&3"}, files, false);
  close(fd);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_child(pid), 0);
  EXPECT_EQ(read_text_of(dir_ + "/out/three"), "three\n");
}

TEST_F(BatchPosix, StopSentAsTheChildStartsEndsIt) {
  take_stop_signals(kStopCoordinator);
  for (int i = 0; i < 50; ++i) {
    const pid_t pid = spawn_child({"/bin/sleep", "30"}, child_files(), false);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(-pid, SIGTERM), 0);
    EXPECT_EQ(wait_child(pid), 128 + SIGTERM) << "try " << i;
  }
  EXPECT_EQ(stop_signal(), 0);
}

TEST_F(BatchPosix, FindsProgramsOnPath) {
  EXPECT_EQ(find_program("sh").substr(0, 1), "/");
  EXPECT_EQ(find_program("/bin/sh"), "/bin/sh");
  EXPECT_EQ(find_program("no-such-program-of-quorl"), "");
  EXPECT_EQ(find_program(outside_), "");  // not executable
}

}  // namespace
