// The netCDF writer of quorl-export and quorl-waves: the writer process
// turns a crash into a failure with a message and dies with the program;
// the first failure is kept and reported, never a later one; rows land
// where their block says; the command line of history is one line of
// UTF-8 that bash reads again as typed.
#include "product/netcdf_file.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "product/text_check.h"
#include "quorl/spectral_matrix.h"
#include "support/netcdf_read.h"
#include "support/run_program.h"

namespace {

class NetcdfFile : public testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override { remove_temp_dir(dir_); }
  std::string dir_;
};

TEST_F(NetcdfFile, WriterEndingAnyWayGivesTheProgramZeroOrOne) {
  enum ending { kDone, kFailed, kAborted };
  struct row {
    ending how;
    int status;       // what begin_netcdf_writer gives the program
    const char* err;  // the program's standard error
  };
  const row rows[] = {
      {kDone, 0, ""},
      {kFailed, 1, "the writer's own complaint\n"},
      // A crash of the library, as HDF5's after a failed write.
      {kAborted, 1,
       "quorl-test: out.nc: the netCDF library ended with signal 6 while "
       "writing (a full disk?); nothing written\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "ending " << r.how);
    const pid_t program = getpid();
    int status = -1;
    testing::internal::CaptureStderr();
    if (begin_netcdf_writer("quorl-test", "out.nc", &status)) {
      // The writer: a process of its own, which never comes back here.
      if (getpid() == program) std::abort();
      if (r.how == kAborted) {
        signal(SIGABRT, SIG_DFL);
        std::abort();
      }
      if (r.how == kFailed) std::fputs("the writer's own complaint\n", stderr);
      end_netcdf_writer(r.how == kDone ? 0 : 1);
      _exit(99);  // not reached: end_netcdf_writer ends the writer
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(err, r.err);
  }
}

TEST_F(NetcdfFile, WriterDiesWithTheProgram) {
  // The orphaned writer comes to this process, which can then wait for it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pids[2];
  ASSERT_EQ(pipe(pids), 0);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    int status = 0;
    if (begin_netcdf_writer("quorl-test", "out.nc", &status)) {
      const pid_t writer = getpid();
      if (write(pids[1], &writer, sizeof writer) != sizeof writer) _exit(2);
      alarm(20);  // ends the writer by SIGALRM if it outlives the program
      pause();
      _exit(3);
    }
    _exit(4);  // the writer ended first: the test fails below
  }
  close(pids[1]);
  pid_t writer = -1;
  ASSERT_EQ(read(pids[0], &writer, sizeof writer),
            static_cast<ssize_t>(sizeof writer));
  close(pids[0]);
  ASSERT_EQ(kill(program, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, SIGKILL);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(NetcdfFile, FirstFailureIsKeptAndReportedOnce) {
  const std::string path = dir_ + "/a.nc";
  int ncid = -1;
  ASSERT_EQ(create_netcdf(path.c_str(), &ncid), 0);
  int dim = -1;
  int again = -1;
  int varid = -1;
  EXPECT_EQ(netcdf_failed(nc_def_dim(ncid, "time", 3, &dim), "time"), 0);
  // A second dimension of the same name fails; what follows succeeds in
  // the library but is still a failed writing.
  EXPECT_EQ(netcdf_failed(nc_def_dim(ncid, "time", 4, &again), "twice"), 1);
  EXPECT_EQ(define_var(ncid, "v", NC_INT, 1, &dim, "v", &varid), 1);
  EXPECT_EQ(netcdf_failed(NC_NOERR, "later"), 1);
  EXPECT_EQ(netcdf_failed(NC_EBADID, "later"), 1);
  EXPECT_EQ(close_netcdf(ncid, 1), 1);

  testing::internal::CaptureStderr();
  EXPECT_EQ(report_netcdf_failure("quorl-test", "out.nc", path.c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("quorl-test: out.nc: netCDF error at twice: ") +
                nc_strerror(NC_ENAMEINUSE) + "\n");

  // A new file starts with no failure.
  ASSERT_EQ(create_netcdf(path.c_str(), &ncid), 0);
  EXPECT_EQ(close_netcdf(ncid, 0), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(report_netcdf_failure("quorl-test", "out.nc", path.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // A file that cannot be made.
  EXPECT_EQ(create_netcdf((dir_ + "/none/a.nc").c_str(), &ncid), 1);
  EXPECT_EQ(ncid, -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(report_netcdf_failure("quorl-test", "out.nc", path.c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                "quorl-test: out.nc: netCDF error at nc_create: ", 0),
            0u);
}

TEST_F(NetcdfFile, RowsLandWhereTheirBlockSays) {
  const std::string path = dir_ + "/rows.nc";
  int ncid = -1;
  ASSERT_EQ(create_netcdf(path.c_str(), &ncid), 0);
  int time_dim = -1;
  int band_dim = -1;
  int t = -1;
  int v = -1;
  band_axis axis;
  ASSERT_EQ(netcdf_failed(nc_def_dim(ncid, "time", 5, &time_dim), "time"), 0);
  ASSERT_EQ(netcdf_failed(nc_def_dim(ncid, "band", kBands, &band_dim), "band"),
            0);
  const int dims[2] = {time_dim, band_dim};
  ASSERT_EQ(define_time_axis(ncid, time_dim, "when", &t), 0);
  ASSERT_EQ(define_band_axis(ncid, band_dim, &axis), 0);
  ASSERT_EQ(define_var(ncid, "v", NC_FLOAT, 2, dims, "value", &v), 0);
  ASSERT_EQ(netcdf_failed(nc_enddef(ncid), "nc_enddef"), 0);
  ASSERT_EQ(write_band_axis(ncid, axis), 0);
  // Rows 0-1, then 2-4, of time (time) and v (time, band).
  const long long first_times[2] = {10, 11};
  const long long last_times[3] = {12, 13, 14};
  std::vector<float> values(5 * kBands);
  for (size_t i = 0; i < values.size(); ++i) values[i] = 0.5f * i;
  EXPECT_EQ(put_rows(ncid, t, "time", 0, 2, 0, first_times), 0);
  EXPECT_EQ(put_rows(ncid, t, "time", 2, 3, 0, last_times), 0);
  EXPECT_EQ(put_rows(ncid, v, "v", 0, 2, kBands, values.data()), 0);
  EXPECT_EQ(put_rows(ncid, v, "v", 2, 3, kBands, values.data() + 2 * kBands),
            0);
  ASSERT_EQ(close_netcdf(ncid, 0), 0);

  ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  long long times[5] = {};
  ASSERT_EQ(nc_get_var_longlong(ncid, var_id(ncid, "time"), times), NC_NOERR);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(times[i], 10 + i) << "row " << i;
  std::vector<float> back(values.size(), -1.0f);
  ASSERT_EQ(nc_get_var_float(ncid, var_id(ncid, "v"), back.data()), NC_NOERR);
  EXPECT_EQ(back, values);
  EXPECT_EQ(text_attribute(ncid, var_id(ncid, "time"), "units"),
            kNetcdfTimeUnits);
  EXPECT_EQ(text_attribute(ncid, var_id(ncid, "time"), "long_name"), "when");
  short first_bins[kBands] = {};
  ASSERT_EQ(nc_get_var_short(ncid, var_id(ncid, "band_first_bin"), first_bins),
            NC_NOERR);
  EXPECT_EQ(first_bins[0], 0);
  EXPECT_EQ(first_bins[kBands - 1] + kBandWidth[kBands - 1], 199);
  nc_close(ncid);
}

TEST(QuotedCommandLine, IsOneLineThatBashReadsAgainAsTyped) {
  const struct {
    std::string arg;     // as typed
    std::string quoted;  // as written
  } rows[] = {
      {"day.bin", "day.bin"},                    // plain
      {"a b", "'a b'"},                          // a blank
      {"it's", "'it'\\''s'"},                    // a quote
      {"caf\xc3\xa9.bin", "'caf\xc3\xa9.bin'"},  // printable UTF-8
      {"a\tb\nc", "$'a\\x09b\\x0ac'"},           // control characters
      {"c\xff", "$'c\\xff'"},                    // not UTF-8
      {"\xef\xbb\xbf"
       "bom",
       "$'\\xef\\xbb\\xbfbom'"},             // prints as nothing
      {"x\\y\x01'z", "$'x\\\\y\\x01\\'z'"},  // backslash and quote
      {"\x01"
       "1",
       "$'\\x011'"},  // a hex digit after an escape
  };
  // printf '%s\0' ARG..., as bash reads the line, gives every argument.
  std::vector<std::string> args = {"printf", "%s\\0"};
  std::string expected;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.quoted);
    std::vector<char*> argv = {const_cast<char*>("x"),
                               const_cast<char*>(r.arg.c_str())};
    const std::string line =
        quoted_command_line("quorl-export", 2, argv.data());
    EXPECT_EQ(line, "quorl-export " + r.quoted);
    int column = 0;
    EXPECT_EQ(text_problem(line, &column), "");
    args.push_back(r.arg);
    expected += r.arg + std::string(1, '\0');
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  const std::string line =
      quoted_command_line("printf", static_cast<int>(argv.size()), argv.data());
  const program_result bash = run_program("/bin/bash", {"-c", line});
  ASSERT_EQ(bash.status, 0) << bash.err;
  EXPECT_EQ(bash.out, expected);
}

}  // namespace
