// The product tools' exit statuses and complaints: a bad product file
// (missing, empty, cut short, wrong constant words) gives status 1 and a
// complaint naming the file, the entry and the word, before anything is
// printed or written; an output that is one of the inputs, under any of
// its names, is refused and the input keeps its bytes; a write that fails
// part way (a full disk) leaves the older output whole; bad usage gives
// status 2; --help status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "quorl/bytes.h"
#include "quorl/product_layout.h"
#include "support/product_entries.h"
#include "support/run_program.h"
#include "telemetry/archive_encoder.h"
#include "telemetry/fft_encoder.h"

namespace {

// The tools that were built, with the arguments that name their output.
struct tool {
  // The name opens each complaint and is compared with it, whereas binary is the path the build
  // supplies for running the tool.
  const char* name;
  const char* binary;
  const char* output;  // output file name in the test directory, or null
  std::vector<std::string> options;  // before the files
};

// The metadata file of the CDF outputs, in the test directory: every fact
// the ISTP global attributes need.
constexpr char kCdfMetadata[] =
    "project = ISTP>International Solar-Terrestrial Physics\n"
    "mission = Test Mission\n"
    "platform = T1>Test-1\n"
    "instrument = WAV>Wave instrument\n"
    "creator_name = A. Scientist\n"
    "institution = Institut de Test\n"
    "product_version = 01\n"
    "Discipline = Space Physics>Magnetospheric Science\n"
    "Instrument_type = Plasma Waves\n";

// The tools with their outputs; the CDF output of quorl-export reads the
// metadata file of dir.
std::vector<tool> built_tools(const std::string& dir = "") {
  // quorl-dump is always there; the other tools join only when the build defines their macros, so
  // tests that loop over this list cover what exists.
  std::vector<tool> tools = {{"quorl-dump", QUORL_DUMP_BINARY, "out.txt", {}}};
#ifdef QUORL_EXPORT_BINARY
  tools.push_back({"quorl-export", QUORL_EXPORT_BINARY, "out.nc", {}});
  // The same program a second time: the ending of the output name selects CDF, which needs the
  // metadata file. With the default dir the path would point to /metadata.txt, so callers that run
  // this one pass their test directory.
  tools.push_back({"quorl-export",
                   QUORL_EXPORT_BINARY,
                   "out.cdf",
                   {"--metadata", dir + "/metadata.txt"}});
#endif
#ifdef QUORL_PLOT_BINARY
  tools.push_back({"quorl-plot", QUORL_PLOT_BINARY, "out.png", {}});
#endif
  return tools;
}

// The arguments of t: its options, then args.
std::vector<std::string> with_options(const tool& t,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> all = t.options;
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

class ProductToolErrors : public testing::Test {
 protected:
  // Makes the input by running quorl itself on two archive records one second apart, so good_
  // holds two entries. A failed ASSERT here keeps the test body from running on a missing file.
  void SetUp() override {
    dir_ = make_temp_dir();
    std::vector<uint8_t> arx;
    for (int s = 0; s < 2; ++s) {
      archive_fields f;
      f.hour = 10;
      f.second = s;
      const std::vector<uint8_t> packet =
          encode_fft_packet(fft_packet_recipe());
      // The payload is the packet without its first 4 bytes.
      f.payload.assign(packet.begin() + 4, packet.end());
      const std::vector<uint8_t> record = encode_archive_record(f);
      arx.insert(arx.end(), record.begin(), record.end());
    }
    write_file(dir_ + "/day.arx", arx);
    good_ = dir_ + "/good.bin";
    ASSERT_EQ(run_quorl({"-d", dir_ + "/day.arx", "-o", good_}).status, 0);
    ASSERT_EQ(read_file(good_).size(), 2u * kEntryBytes);
    write_text(dir_ + "/metadata.txt", kCdfMetadata);
  }
  void TearDown() override { remove_temp_dir(dir_); }

  // Runs t on the files; its output, if any, goes to the test directory.
  program_result run_tool(const tool& t, std::vector<std::string> files) {
    // files is a copy, so adding the output here leaves the caller's list alone.
    if (t.output) {
      files.push_back("-o");
      files.push_back(dir_ + "/" + t.output);
    }
    return run_program(t.binary, with_options(t, files));
  }

  std::string dir_;
  std::string good_;
};

TEST_F(ProductToolErrors, BadProductFilesGiveTheirComplaints) {
  const std::vector<uint8_t> good = read_file(good_);
  struct row {
    const char* file;            // name of the damaged copy
    std::vector<uint8_t> bytes;  // its contents
    std::string complaint;       // after "tool: path: "
  };
  std::vector<uint8_t> short_file = good;
  // 1020 + 100 = 1120 bytes. Of the 100 bytes in entry 1, 48 are header, and the other 52 reach
  // into band record 1.
  short_file.resize(kEntryBytes + 100);
  std::vector<uint8_t> magic = good;
  // 19506 is 0x4C32, so the swapped word reads as 0x324C = 12876, what a file of the other byte
  // order would show.
  put_le16(&magic[entry_word_offset(1, kWordMagic)],
           0x324C);  // the magic word byte-swapped
  std::vector<uint8_t> bands = good;
  put_le16(&bands[entry_word_offset(0, kWordBands)], 26);
  std::vector<uint8_t> records = good;
  // 936 is 26 * 36, the size of one band record too few.
  put_le16(&records[entry_word_offset(1, kWordRecordsBytes)], 936);
  const row rows[] = {
      {"empty.bin", {}, "empty file, no entries"},
      {"short.bin", short_file,
       "1120 bytes is not a whole number of 1020-byte entries: entry 1 is "
       "cut short in band record 1"},
      {"magic.bin", magic, "entry 1: word 0 (magic) is 12876, expected 19506"},
      {"bands.bin", bands,
       "entry 0: word 23 (band records) is 26, expected 27"},
      {"records.bin", records,
       "entry 1: word 6 (band record bytes) is 936, expected 972"},
  };
  for (const row& r : rows) {
    const std::string path = dir_ + "/" + r.file;
    write_file(path, r.bytes);
    for (const tool& t : built_tools(dir_)) {
      SCOPED_TRACE(testing::Message() << t.name << " " << r.file);
      const program_result out = run_tool(t, {path});
      EXPECT_EQ(out.status, 1);
      EXPECT_EQ(out.out, "");
      // The whole of standard error is compared, so a second line or an extra note would fail the
      // test too.
      EXPECT_EQ(out.err,
                std::string(t.name) + ": " + path + ": " + r.complaint + "\n");
      // The file is refused before the output is created, so not even an empty one may appear.
      if (t.output) {
        EXPECT_FALSE(file_exists(dir_ + "/" + t.output));
      }
    }
  }
}

TEST_F(ProductToolErrors, EveryFileIsCheckedBeforeAnythingIsWritten) {
  const std::string missing = dir_ + "/missing.bin";
  const std::string empty = dir_ + "/empty.bin";
  write_file(empty, {});
  for (const tool& t : built_tools(dir_)) {
    SCOPED_TRACE(t.name);
    // The intact file comes first, so a tool that wrote while reading would already have output.
    // Both bad files must be named, in the order given: the check goes on after its first failure.
    const program_result out = run_tool(t, {good_, missing, empty});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, std::string(t.name) + ": " + missing +
                           ": cannot open: No such file or directory\n" +
                           t.name + ": " + empty +
                           ": empty file, no entries\n");
    if (t.output) {
      EXPECT_FALSE(file_exists(dir_ + "/" + t.output));
    }
  }
}

TEST_F(ProductToolErrors, UnwritableOutputIsAnIoFailure) {
  for (const tool& t : built_tools(dir_)) {
    if (!t.output) continue;
    // Only the start of the message is compared, as the reason after the path is left to each
    // tool. rfind with position 0 looks for a match at the very beginning and nowhere else, so a
    // result of 0 means "starts with".
    SCOPED_TRACE(t.name);
    const std::string out_path = dir_ + "/no/such/dir/" + t.output;
    const program_result out =
        run_program(t.binary, with_options(t, {good_, "-o", out_path}));
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err.rfind(std::string(t.name) + ": " + out_path + ": ", 0),
              0u)
        << out.err;
  }
}

// The extension of a tool's output name ("out.nc" gives ".nc").
std::string extension_of(const tool& t) {
  // Cuts at the first dot, which fits because the output names have just one. The output must not
  // be null here.
  const std::string name = t.output;
  return name.substr(name.find('.'));
}

TEST_F(ProductToolErrors, OutputNamingAnInputIsRefused) {
  const std::vector<uint8_t> good = read_file(good_);
  for (const tool& t : built_tools(dir_)) {
    // The product file under a name of the tool's output kind, so that
    // only its being an input can refuse it.
    const std::string ext = extension_of(t);
    // The directory name carries the extension, as quorl-export is in the list twice and its
    // second mkdir would otherwise fail.
    const std::string sub = dir_ + "/" + t.name + ext;
    ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
    const std::string self = sub + "/day" + ext;
    write_file(self, good);
    // The target is relative, so it is resolved within sub, where the link itself lies.
    ASSERT_EQ(symlink(("day" + ext).c_str(), (sub + "/link" + ext).c_str()), 0);
    // A hard link is a second name for the same file, with no path to follow back. Comparing
    // names, even resolved ones, cannot find it; the identity of the file must be compared.
    ASSERT_EQ(link(self.c_str(), (sub + "/hard" + ext).c_str()), 0);
    const std::vector<std::string> before = dir_entries(sub);
    struct {
      const char* what;
      std::string output;
      std::string input;
    } cases[] = {
        {"the same name", self, self},
        {"through ./", sub + "/./day" + ext, self},
        {"through ..", sub + "/../" + t.name + ext + "/day" + ext, self},
        {"a symbolic link", sub + "/link" + ext, self},
        {"the input through a link", self, sub + "/link" + ext},
        {"a hard link", sub + "/hard" + ext, self},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << t.name << ": " << c.what);
      // good_ goes first and the matching input second, so a tool that compared the output with
      // its first input only would fail. The complaint must repeat both names as they were typed,
      // not a resolved path.
      const program_result out = run_program(
          t.binary, with_options(t, {good_, c.input, "-o", c.output}));
      EXPECT_EQ(out.status, 1);
      EXPECT_EQ(out.out, "");
      EXPECT_EQ(out.err, std::string(t.name) + ": " + c.output +
                             ": is the input file " + c.input +
                             ", not overwritten; name another output\n");
      EXPECT_EQ(read_file(self), good);
      // The same listing as before means that no temporary file was left behind either.
      EXPECT_EQ(dir_entries(sub), before);
    }
  }
}

// Runs binary with args and the file size limit limit_bytes, SIGXFSZ
// ignored (a write past the limit fails with EFBIG, as on a full disk) or
// left to its default action (the tool itself must not die of it);
// standard error goes to err_path.
int run_with_file_limit(const char* binary,
                        const std::vector<std::string>& args,
                        rlim_t limit_bytes, bool ignore_xfsz,
                        const std::string& err_path) {
  // The limit and the signal setting must affect the tool alone, so they are made in the child
  // between fork and execv, both of which keep them.
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int null = open("/dev/null", O_WRONLY);
    // 99 stands for a failed set-up and 98 for a failed execv, apart from the statuses 1 and 2 of
    // the tools. _exit leaves without running the parent's exit handlers or flushing its buffered
    // output a second time.
    if (err < 0 || null < 0) _exit(99);
    dup2(null, 1);
    dup2(err, 2);
    signal(SIGXFSZ, ignore_xfsz ? SIG_IGN : SIG_DFL);
    // Soft and hard limit are the same, so an ordinary process cannot raise it again. It is set
    // after the files are opened and applies to each file the tool writes, err_path included, but
    // the complaints are far shorter.
    const rlimit limit = {limit_bytes, limit_bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null pointer after the last argument. The strings belong to args and stay
    // alive until the program is replaced.
    argv.push_back(nullptr);
    execv(binary, argv.data());
    _exit(98);
  }
  int status = 0;
  // A tool killed by a signal, such as SIGXFSZ, gives -1 and not an exit status, so it cannot pass
  // for an orderly failure with status 1.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

// Runs binary with args, its standard output appended to out_path and
// its standard error to err_path. Returns its exit status, or -1.
int run_appending_to(const char* binary, const std::vector<std::string>& args,
                     const std::string& out_path, const std::string& err_path) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Opened as a shell does for >>, but without O_CREAT: out_path must exist, since the callers
    // pass an input file. Appending puts what is written after the present contents, so a changed
    // input would show as a longer one.
    const int out = open(out_path.c_str(), O_WRONLY | O_APPEND);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || err < 0) _exit(99);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary, argv.data());
    _exit(98);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

TEST_F(ProductToolErrors, StandardOutputAppendedToAnInputIsRefused) {
  const std::vector<uint8_t> good = read_file(good_);
  const std::string link = dir_ + "/link.bin";
  ASSERT_EQ(symlink(good_.c_str(), link.c_str()), 0);
  // Covers three kinds of output, with the second run reaching the input through a symbolic link.
  // The complaint names the file as given, hence args.back(), the last argument of each run.
  const std::vector<std::vector<std::string>> runs = {
      {"--csv", good_}, {"--summary", link}, {good_}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0]);
    const int status =
        run_appending_to(QUORL_DUMP_BINARY, args, good_, dir_ + "/err.txt");
    EXPECT_EQ(status, 1);
    const std::vector<uint8_t> err = read_file(dir_ + "/err.txt");
    EXPECT_EQ(std::string(err.begin(), err.end()),
              "quorl-dump: standard output: is the input file " + args.back() +
                  ", not written to; name another output\n");
    // Not one byte may have been appended, not even a heading line printed ahead of the check.
    EXPECT_EQ(read_file(good_), good);
  }
}

TEST_F(ProductToolErrors, FailingWriteLeavesTheOlderOutputWhole) {
  for (const tool& t : built_tools(dir_)) {
    for (const bool ignore_xfsz : {true, false}) {
      SCOPED_TRACE(testing::Message() << t.name << " SIGXFSZ "
                                      << (ignore_xfsz ? "ignored" : "default"));
      // Each tool, extension and signal setting gets a directory of its own, so the listing at the
      // end shows only what this run left.
      const std::string sub = dir_ + "/" + t.name + extension_of(t) +
                              (ignore_xfsz ? "-ignored" : "-default");
      ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
      const std::string out_path = sub + "/" + t.output;
      write_text(out_path, "the older output");
      const std::vector<uint8_t> older = read_file(out_path);
      // Every tool writes more than 2 KiB of these 2 entries.
      const int status = run_with_file_limit(
          t.binary, with_options(t, {good_, "-o", out_path}), 2048, ignore_xfsz,
          dir_ + "/err.txt");
      // Status 1 is wanted for both signal settings. Under the default action a tool that did not
      // deal with SIGXFSZ would be killed, and the helper would return -1.
      EXPECT_EQ(status, 1);
      const std::vector<uint8_t> err = read_file(dir_ + "/err.txt");
      const std::string text(err.begin(), err.end());
      EXPECT_EQ(text.rfind(std::string(t.name) + ": " + out_path + ": ", 0), 0u)
          << text;
      EXPECT_EQ(read_file(out_path), older);
      // The older output must be the only name left, so a partly written temporary file has to be
      // removed after the failure.
      EXPECT_EQ(dir_entries(sub), std::vector<std::string>({t.output}));
    }
  }
}

// The netCDF writers on a full file system and past the file size limit:
// the message says so, not only the library's "Permission denied" or
// "HDF error"; no file is left.
TEST_F(ProductToolErrors, FullDiskAndFileSizeLimitAreNamed) {
  struct netcdf_tool {
    const char* name;
    const char* binary;
    std::vector<std::string> options;  // before the input
  };
  std::vector<netcdf_tool> tools;
#ifdef QUORL_EXPORT_BINARY
  tools.push_back({"quorl-export", QUORL_EXPORT_BINARY, {}});
#endif
#ifdef QUORL_WAVES_BINARY
  // Both entries alone, each analysed: no note of bins of too few entries.
  tools.push_back({"quorl-waves",
                   QUORL_WAVES_BINARY,
                   {"--average", "0", "--min-entries", "1"}});
#endif
  // Without this the loop below would have nothing to run and the test would pass without checking
  // anything.
  if (tools.empty()) GTEST_SKIP() << "no netCDF tool built";
  // De-spun entries, so that quorl-waves has something to write.
  std::vector<uint8_t> despun = read_file(good_);
  for (int i = 0; i < 2; ++i)
    put_le16(&despun[entry_word_offset(i, kWordFrame)], 1);
  const std::string input = dir_ + "/despun.bin";
  write_file(input, despun);

  const std::string full = dir_ + "/full";
  ASSERT_EQ(mkdir(full.c_str(), 0777), 0);
  // Mounting needs privileges that a normal user or a container often lacks. A failure is
  // therefore not an error of the test: the part on the limit still runs, and the skip comes at
  // the end.
  const bool mounted =
      mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") == 0;
  // errno is read at once, because later library calls may overwrite it.
  const std::string why_not = mounted ? "" : std::strerror(errno);
  if (mounted) {
    // Filled to the last byte.
    FILE* f = std::fopen((full + "/filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Blocks are written until one comes back short, which happens once the 64 KiB are used up.
    const std::vector<char> block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
  }
  for (const netcdf_tool& t : tools) {
    SCOPED_TRACE(t.name);
    if (mounted) {
      const std::string out = full + "/out.nc";
      std::vector<std::string> args = t.options;
      args.insert(args.end(), {input, "-o", out});
      const program_result r = run_program(t.binary, args);
      EXPECT_EQ(r.status, 1);
      // The message must name the directory and the space left. The comparison stops after "netCDF
      // error at ", as what follows depends on the place where the library failed.
      EXPECT_EQ(r.err.rfind(std::string(t.name) + ": " + out +
                                ": cannot write: the file system of " + full +
                                " is full (0 bytes free) (netCDF error at ",
                            0),
                0u)
          << r.err;
      // The filler alone must remain, so the failed output was removed and not left cut short.
      EXPECT_EQ(dir_entries(full), std::vector<std::string>({"filler"}));
    }
    // This part needs no mount and so runs on each machine: the same tools under a limit of 8192
    // bytes, which their output exceeds.
    const std::string out = dir_ + "/limited.nc";
    std::vector<std::string> args = t.options;
    args.insert(args.end(), {input, "-o", out});
    const int status =
        run_with_file_limit(t.binary, args, 8192, true, dir_ + "/err.txt");
    EXPECT_EQ(status, 1);
    const std::vector<uint8_t> err = read_file(dir_ + "/err.txt");
    const std::string text(err.begin(), err.end());
    EXPECT_EQ(text.rfind(std::string(t.name) + ": " + out +
                             ": cannot write: the file size limit (ulimit -f) "
                             "of 8192 bytes is reached (netCDF error at ",
                         0),
              0u)
        << text;
    EXPECT_FALSE(file_exists(out));
  }
  if (mounted) {
    // Must come before TearDown removes the directory around it. MNT_DETACH takes the mount out of
    // the tree at once even if something still uses it.
    EXPECT_EQ(umount2(full.c_str(), MNT_DETACH), 0);
  } else {
    // Reached after the limit has been tried, so the skip reports only that half of the test was
    // left out.
    GTEST_SKIP() << "full file system not tried: a tmpfs cannot be mounted "
                    "here ("
                 << why_not << ")";
  }
}

// The CDF outputs cut anywhere by the file size limit (just short of the
// whole file, half way, in the header) or on a full file system: never a
// success, the writer's reason named, the older output whole and no
// temporary file left.
TEST_F(ProductToolErrors, CutCdfOutputIsNeverASuccess) {
  struct cdf_tool {
    const char* name;
    const char* binary;
    std::vector<std::string> options;  // before the input
  };
  std::vector<cdf_tool> tools;
  const std::string meta = dir_ + "/metadata.txt";
#ifdef QUORL_EXPORT_BINARY
  tools.push_back({"quorl-export",
                   QUORL_EXPORT_BINARY,
                   {"--metadata", meta, "--bin-width", "7.8125"}});
#endif
#ifdef QUORL_WAVES_BINARY
  tools.push_back({"quorl-waves",
                   QUORL_WAVES_BINARY,
                   {"--average", "0", "--min-entries", "1", "--metadata", meta,
                    "--bin-width", "7.8125"}});
#endif
  if (tools.empty()) GTEST_SKIP() << "no CDF tool built";
  // Both entries are marked de-spun, as quorl-waves needs such entries to have something to write.
  std::vector<uint8_t> despun = read_file(good_);
  for (int i = 0; i < 2; ++i)
    put_le16(&despun[entry_word_offset(i, kWordFrame)], 1);
  const std::string input = dir_ + "/despun.bin";
  write_file(input, despun);
  for (const cdf_tool& t : tools) {
    SCOPED_TRACE(t.name);
    const std::string sub = dir_ + "/" + t.name + "-cdf";
    ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
    const std::string out = sub + "/out.cdf";
    std::vector<std::string> args = t.options;
    args.insert(args.end(), {input, "-o", out});
    // An unlimited run comes first: it proves that the arguments work and gives the size from
    // which the limits are taken.
    const program_result whole = run_program(t.binary, args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const rlim_t size = read_file(out).size();
    // Keeps the limits below apart: with more than 8192 bytes, half the size is above 4096 and the
    // smallest limit of 1024 stays a different case.
    ASSERT_GT(size, 8192u);
    // Replaces the whole CDF file by a short text, so a later run that wrote over it, even with
    // correct data, would be noticed.
    write_text(out, "the older output");
    const std::vector<uint8_t> older = read_file(out);
    // Each limit is below the full size, so no run can succeed. At size - 1 only the last byte
    // fails, which a tool sees only if it checks its final writes as well.
    for (const rlim_t limit : {size - 1, size - 200, size / 2, rlim_t{1024}})
      for (const bool ignore_xfsz : {true, false}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit << " of " << size
                                        << (ignore_xfsz ? "" : ", SIGXFSZ"));
        const int status = run_with_file_limit(t.binary, args, limit,
                                               ignore_xfsz, dir_ + "/err.txt");
        EXPECT_EQ(status, 1);
        const std::vector<uint8_t> err = read_file(dir_ + "/err.txt");
        // Compared whole, unlike the netCDF message: the reason is the system's text for EFBIG,
        // with nothing after it, and it must be the same with the signal ignored or not.
        EXPECT_EQ(std::string(err.begin(), err.end()),
                  std::string(t.name) + ": " + out +
                      ": cannot write: File too large\n");
        EXPECT_EQ(read_file(out), older);
        EXPECT_EQ(dir_entries(sub), std::vector<std::string>({"out.cdf"}));
      }
  }
  const std::string full = dir_ + "/full";
  ASSERT_EQ(mkdir(full.c_str(), 0777), 0);
  // The skip ends the test here, but the cuts by the size limit are already done. errno is still
  // that of mount, as nothing is called in between.
  if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "full file system not tried: a tmpfs cannot be mounted "
                    "here ("
                 << std::strerror(errno) << ")";
  FILE* f = std::fopen((full + "/filler").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::vector<char> block(4096, 'x');
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
  }
  std::fclose(f);
  // Here there is no older output, so the listing must show the filler alone. The reason is the
  // system's text for ENOSPC, where the limit gave EFBIG.
  for (const cdf_tool& t : tools) {
    SCOPED_TRACE(t.name);
    const std::string out = full + "/out.cdf";
    std::vector<std::string> args = t.options;
    args.insert(args.end(), {input, "-o", out});
    const program_result r = run_program(t.binary, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(t.name) + ": " + out +
                         ": cannot write: No space left on device\n");
    EXPECT_EQ(dir_entries(full), std::vector<std::string>({"filler"}));
  }
  // Unmounted before TearDown, which removes the directory that holds it.
  EXPECT_EQ(umount2(full.c_str(), MNT_DETACH), 0);
}

TEST_F(ProductToolErrors, BadUsageIsStatusTwoAndHelpIsZero) {
  struct row {
    const char* tool_name;
    std::vector<std::string> args;
    int status;
    const char* err;  // whole standard error; for status 0 none
  };
  const std::string g = good_;
  // Numbers are tried just outside their ranges where there is one: band 27 of 0-26, frame 4 of
  // 0-3, width 399 of 400-10000. "-70dB" begins with a number, so the whole word must be read, and
  // "dir/.png" has the ending but no name before it. Each bad call expects its reason and then the
  // hint at --help.
  const std::vector<row> rows = {
      {"quorl-dump", {"--help"}, 0, ""},
      {"quorl-dump",
       {},
       2,
       "quorl-dump: no product file named\nTry 'quorl-dump --help'.\n"},
      {"quorl-dump",
       {"--band", "27", g},
       2,
       "quorl-dump: --band needs a band 0-26, not '27'\n"
       "Try 'quorl-dump --help'.\n"},
      {"quorl-dump",
       {"--frame", "4", g},
       2,
       "quorl-dump: --frame needs a frame code 0-3, not '4'\n"
       "Try 'quorl-dump --help'.\n"},
      {"quorl-dump",
       {"--entries", "5:2", g},
       2,
       "quorl-dump: --entries needs A:B with 0 <= A <= B, not '5:2'\n"
       "Try 'quorl-dump --help'.\n"},
      {"quorl-dump",
       {"--bogus", g},
       2,
       "quorl-dump: unknown option '--bogus'\nTry 'quorl-dump --help'.\n"},
      {"quorl-dump",
       {g, "--band"},
       2,
       "quorl-dump: option '--band' needs a value\n"
       "Try 'quorl-dump --help'.\n"},
      {"quorl-export", {"--help"}, 0, ""},
      {"quorl-export",
       {g},
       2,
       "quorl-export: no output file named (-o FILE.nc or FILE.cdf)\n"
       "Try 'quorl-export --help'.\n"},
      {"quorl-export",
       {"-o", "x.nc"},
       2,
       "quorl-export: no product file named\nTry 'quorl-export --help'.\n"},
      {"quorl-plot", {"--help"}, 0, ""},
      {"quorl-plot",
       {g},
       2,
       "quorl-plot: no picture named (-o FILE.png)\n"
       "Try 'quorl-plot --help'.\n"},
      {"quorl-plot",
       {"--width", "399", "-o", "x.png", g},
       2,
       "quorl-plot: --width needs 400-10000 pixels, not '399'\n"
       "Try 'quorl-plot --help'.\n"},
      {"quorl-plot",
       {"--floor", "-70dB", "-o", "x.png", g},
       2,
       "quorl-plot: --floor needs a number of dB, not '-70dB'\n"
       "Try 'quorl-plot --help'.\n"},
      {"quorl-plot",
       {"--range", "0", "-o", "x.png", g},
       2,
       "quorl-plot: --range needs a positive number of dB, not '0'\n"
       "Try 'quorl-plot --help'.\n"},
      {"quorl-plot",
       {"-o", "t.jpg", g},
       2,
       "quorl-plot: t.jpg: the picture is written as PNG, so its name must "
       "end in .png\n"
       "Try 'quorl-plot --help'.\n"},
      {"quorl-plot",
       {"-o", "dir/.png", g},
       2,
       "quorl-plot: dir/.png: the picture is written as PNG, so its name "
       "must end in .png\n"
       "Try 'quorl-plot --help'.\n"},
      {"quorl-plot",
       {"--floor", "-20", "--top", "-30", "-o", "x.png", g},
       2,
       "quorl-plot: --floor -20 dB is not below --top -30 dB\n"
       "Try 'quorl-plot --help'.\n"},
      {"quorl-dump",
       {"--stored-order", g},
       2,
       "quorl-dump: --stored-order goes with --csv\n"
       "Try 'quorl-dump --help'.\n"},
  };
  for (const row& r : rows) {
    for (const tool& t : built_tools(dir_)) {
      // Rows for a tool that was not built match nothing and are passed over. Leaving out entries
      // with options of their own makes the quorl-export rows run once, not again for its CDF
      // form.
      if (std::string(t.name) != r.tool_name || !t.options.empty()) continue;
      SCOPED_TRACE(testing::Message()
                   << t.name << " row with " << r.args.size() << " arguments");
      const program_result out = run_program(t.binary, r.args);
      EXPECT_EQ(out.status, r.status);
      EXPECT_EQ(out.err, r.err);
      if (r.status == 0) {
        // Help goes to standard output and leaves standard error empty, while bad usage does the
        // opposite, so a usage error cannot end up in redirected data.
        EXPECT_EQ(out.out.rfind(std::string("Usage: ") + t.name + " ", 0), 0u)
            << out.out;
      } else {
        EXPECT_EQ(out.out, "");
      }
    }
  }
}

}  // namespace
