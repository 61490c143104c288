// The safe output file of the product tools: every way of naming an input
// as the output is refused and the input keeps its bytes; a finished file
// replaces the older one whole, an abandoned or interrupted one leaves it
// whole, and no temporary file stays behind.
#include "product/output_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

// Appends text to the file at path.
void append_text(const std::string& path, const char* text) {
  // Append mode adds to the temporary file that begin_output_file already created. A failed ASSERT
  // here returns only from this helper, so the calling test carries on to its own checks.
  FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fputs(text, f);
  ASSERT_EQ(std::fclose(f), 0);
}

// Each test gets a fresh directory holding only day.bin, so the entry counts in the tests start
// from one and a leftover temporary file shows up as one too many.
class OutputFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    input_ = dir_ + "/day.bin";
    write_text(input_, "product bytes");
  }
  void TearDown() override { remove_temp_dir(dir_); }
  std::string dir_;
  std::string input_;
};

TEST_F(OutputFile, RefusesEveryNameOfAnInput) {
  // A relative link target is resolved from the link's own directory, so this names the input
  // whatever the working directory is.
  ASSERT_EQ(symlink("day.bin", (dir_ + "/link.bin").c_str()), 0);
  // A hard link is a second name for the same inode: resolving the path still gives hard.bin, so
  // comparing resolved names would not reveal the input.
  ASSERT_EQ(link(input_.c_str(), (dir_ + "/hard.bin").c_str()), 0);
  // The directory has to exist, because the system looks up sub before it applies the ".." after
  // it.
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0777), 0);
  const std::string sub_then_up = dir_ + "/sub/../day.bin";
  struct {
    const char* what;
    std::string output;
    std::string input;  // as the tool was given it
  } cases[] = {
      {"the same name", input_, input_},
      {"through ./", dir_ + "/./day.bin", input_},
      {"through a directory and ..", sub_then_up, input_},
      {"a symbolic link to the input", dir_ + "/link.bin", input_},
      {"the input named through a link", input_, dir_ + "/link.bin"},
      {"a hard link to the input", dir_ + "/hard.bin", input_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    output_file out;
    testing::internal::CaptureStderr();
    // The matching input comes second, after one that does not exist, so a check that stopped at
    // the first input would fail here.
    const int status = begin_output_file("quorl-test", c.output.c_str(),
                                         {dir_ + "/other.bin", c.input}, &out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, -1);
    EXPECT_EQ(err, "quorl-test: " + c.output + ": is the input file " +
                       c.input + ", not overwritten; name another output\n");
    const std::vector<uint8_t> kept = read_file(input_);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "product bytes");
    EXPECT_EQ(dir_entries(dir_).size(), 4u);  // day, link, hard, sub
  }
}

TEST_F(OutputFile, FinishedFileReplacesTheOlderOneWhole) {
  const std::string path = dir_ + "/out.nc";
  write_text(path, "older");
  output_file out;
  ASSERT_EQ(begin_output_file("quorl-test", path.c_str(), {input_}, &out), 0);
  EXPECT_EQ(out.path, path);
  // rfind with position 0 can match only at the start, which makes this a prefix test. A temporary
  // file in the output's own directory is on the same file system, which rename needs to replace
  // one file by another.
  EXPECT_EQ(out.temp_path.rfind(dir_ + "/.out.nc.", 0), 0u) << out.temp_path;
  EXPECT_TRUE(file_exists(out.temp_path));
  append_text(out.temp_path, "new contents");
  // Until finish_output_file runs, a reader of the output's name still sees the old bytes.
  EXPECT_EQ(read_file(path), std::vector<uint8_t>({'o', 'l', 'd', 'e', 'r'}));
  ASSERT_EQ(finish_output_file("quorl-test", &out), 0);
  const std::vector<uint8_t> got = read_file(path);
  EXPECT_EQ(std::string(got.begin(), got.end()), "new contents");
  EXPECT_EQ(dir_entries(dir_).size(), 2u);  // day.bin, out.nc
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // umask can only be read by setting it, so it is cleared and put back at once. With a mask of
  // 022 the expected mode is 0644; a file left with the 0600 that mkstemp gives would fail.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(OutputFile, OutputThatDoesNotExistYetAndOneWithoutDirectory) {
  char old_dir[4096];
  ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  output_file out;
  // From here to the chdir back, checks are EXPECT, not ASSERT: an early return would leave the
  // whole process in a directory that TearDown removes, and later tests would start there.
  const int status =
      begin_output_file("quorl-test", "plain.png", {"day.bin"}, &out);
  EXPECT_EQ(status, 0);
  if (status == 0) {
    // A name without a slash gets "." as its directory.
    EXPECT_EQ(out.temp_path.rfind("./.plain.png.", 0), 0u) << out.temp_path;
    EXPECT_EQ(finish_output_file("quorl-test", &out), 0);
  }
  ASSERT_EQ(chdir(old_dir), 0);
  EXPECT_TRUE(file_exists(dir_ + "/plain.png"));
}

TEST_F(OutputFile, AbandonedFileLeavesTheOlderOneWhole) {
  const std::string path = dir_ + "/out.nc";
  write_text(path, "older");
  output_file out;
  ASSERT_EQ(begin_output_file("quorl-test", path.c_str(), {input_}, &out), 0);
  append_text(out.temp_path, "half");
  abandon_output_file(&out);
  const std::vector<uint8_t> got = read_file(path);
  EXPECT_EQ(std::string(got.begin(), got.end()), "older");
  EXPECT_EQ(dir_entries(dir_).size(), 2u);
}

TEST_F(OutputFile, RefusesAnOutputWhoseDirectoryCannotTakeIt) {
  // The three cases fail for different reasons, and each message is compared whole, including the
  // system's error text where there is one.
  struct {
    const char* what;
    std::string output;
    std::string message;
  } cases[] = {
      {"missing directory", dir_ + "/none/out.nc",
       "quorl-test: " + dir_ +
           "/none/out.nc: cannot create a temporary file in " + dir_ +
           "/none: No such file or directory\n"},
      {"a directory as the output", dir_,
       "quorl-test: " + dir_ + ": is a directory, not an output file\n"},
      {"a file as the directory", input_ + "/out.nc",
       "quorl-test: " + input_ + "/out.nc: cannot create a temporary file in " +
           input_ + ": Not a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    output_file out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(begin_output_file("quorl-test", c.output.c_str(), {input_}, &out),
              -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  EXPECT_EQ(dir_entries(dir_).size(), 1u);
}

TEST_F(OutputFile, WritesThroughASymbolicLinkAndKeepsTheLink) {
  ASSERT_EQ(mkdir((dir_ + "/store").c_str(), 0777), 0);
  const std::string target = dir_ + "/store/out.nc";
  const std::string link_path = dir_ + "/out.nc";
  write_text(target, "older");
  ASSERT_EQ(symlink("store/out.nc", link_path.c_str()), 0);
  // A chain of two links and a dangling one, naming a file to come.
  ASSERT_EQ(symlink("out.nc", (dir_ + "/chain.nc").c_str()), 0);
  // The target does not exist yet, so the link has to be followed by its text; a lookup of the
  // final file would fail.
  ASSERT_EQ(symlink("store/new.nc", (dir_ + "/dangling.nc").c_str()), 0);
  struct {
    const char* what;
    std::string output;
    std::string target;
    bool finish;
    const char* expected;  // contents of target afterwards
  } cases[] = {
      {"abandoned write", link_path, target, false, "older"},
      {"finished write", link_path, target, true, "new contents"},
      {"a link to the link", dir_ + "/chain.nc", target, true, "new contents"},
      {"a dangling link", dir_ + "/dangling.nc", dir_ + "/store/new.nc", true,
       "new contents"},
  };
  // The cases share one directory and run in order: the abandoned write comes first and finds the
  // "older" written above.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    output_file out;
    ASSERT_EQ(begin_output_file("quorl-test", c.output.c_str(), {input_}, &out),
              0);
    // The temporary file lies beside the link's target, not beside the link.
    EXPECT_EQ(out.temp_path.rfind(dir_ + "/store/.", 0), 0u) << out.temp_path;
    append_text(out.temp_path, "new contents");
    if (c.finish) {
      ASSERT_EQ(finish_output_file("quorl-test", &out), 0);
    } else {
      abandon_output_file(&out);
    }
    // lstat looks at the link itself. Had the finished file replaced the link, this would show a
    // regular file, which stat could not tell apart.
    struct stat st;
    ASSERT_EQ(lstat(c.output.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(c.target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const std::vector<uint8_t> got = read_file(c.target);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.expected);
    // Puts the old contents back, so that the next case cannot pass on what this one wrote.
    write_text(target, "older");
  }
  EXPECT_EQ(dir_entries(dir_).size(), 5u);  // day, store, three links
  // These are out.nc and the new.nc that the dangling link's case created.
  EXPECT_EQ(dir_entries(dir_ + "/store").size(), 2u);
}

TEST_F(OutputFile, SignalRemovesTheTemporaryFile) {
  const std::string path = dir_ + "/out.png";
  write_text(path, "older");
  // The expected statuses are 128 plus the signal's number: SIGINT is 2, giving 130, and SIGTERM
  // is 15, giving 143.
  const struct {
    int sig;
    int status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    // The signal is raised in a child, since it ends the process that gets it. The child leaves by
    // _exit on its own paths, so it never returns into the test framework or runs the fixture's
    // TearDown on the shared directory.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      output_file out;
      if (begin_output_file("quorl-test", path.c_str(), {input_}, &out) != 0)
        _exit(1);
      FILE* f = std::fopen(out.temp_path.c_str(), "wb");
      if (!f || std::fputs("half", f) < 0 || std::fclose(f) != 0) _exit(1);
      // Status 2 is reached only if the process outlives the signal; status 1 means the file could
      // not be set up.
      raise(c.sig);
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A process killed by the signal's default action has not exited in this sense, so this holds
    // only if a handler caught the signal and ended the process itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    const std::vector<uint8_t> got = read_file(path);
    EXPECT_EQ(std::string(got.begin(), got.end()), "older");
    EXPECT_EQ(dir_entries(dir_).size(), 2u);
  }
}

// A socket named as the output is connected to and written; a block
// device is never an output, whoever asks.
TEST_F(OutputFile, WritesASocketAndRefusesABlockDevice) {
  const std::string sock = dir_ + "/out.sock";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  EXPECT_EQ(names_a_stream(sock.c_str()), 1);
  EXPECT_EQ(names_a_stream("-"), 1);
  EXPECT_EQ(names_a_stream(input_.c_str()), 0);
  EXPECT_EQ(names_a_stream((dir_ + "/none").c_str()), 0);
  output_file out;
  ASSERT_EQ(begin_output_file("quorl-test", sock.c_str(), {input_}, &out,
                              kWritesStream),
            0);
  EXPECT_EQ(out.temp_path, "");
  FILE* f = open_output_stream("quorl-test", &out);
  ASSERT_NE(f, nullptr);
  std::fputs("rows of text\n", f);
  EXPECT_EQ(close_output_stream("quorl-test", out, f), 0);
  EXPECT_EQ(finish_output_file("quorl-test", &out), 0);
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  char got[64] = {};
  EXPECT_EQ(read(peer, got, sizeof got - 1), 13);
  EXPECT_STREQ(got, "rows of text\n");
  close(peer);
  close(listener);
  // The netCDF and CDF writers take a regular file only.
  testing::internal::CaptureStderr();
  EXPECT_EQ(begin_output_file("quorl-test", sock.c_str(), {input_}, &out), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quorl-test: " + sock +
                ": is a socket; a netCDF or CDF file is written only to a "
                "regular file (its library seeks in it): name a regular file, "
                "then copy it\n");
  if (geteuid() != 0) GTEST_SKIP() << "no block device made (mknod needs root)";
  const std::string block = dir_ + "/loop";
  ASSERT_EQ(mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
  for (const int writes : {kWritesSeekable, kWritesStream, kWritesNamed}) {
    SCOPED_TRACE(writes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        begin_output_file("quorl-test", block.c_str(), {input_}, &out, writes),
        -1);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "quorl-test: " + block + ": is a block device, not an output file\n");
  }
}

}  // namespace
