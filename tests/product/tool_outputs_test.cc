// The outputs of every kind, in every tool that writes one: a regular
// file or a new name is written whole and renamed into place; a character
// device, a FIFO or "-" (standard output) is written as it is and never
// replaced, by the tools that write a stream, and refused with a clear
// message by the netCDF and CDF writers, whose libraries seek; a
// directory is refused; a symbolic link to any of them is the same as
// what it leads to. And no file a tool reads, the metadata file among
// them, is ever its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"

namespace {

// How a tool writes, and so what it makes of an output that is not a
// regular file.
enum writer {
  kStream,    // written as it is (text, CSV, PNG, simulated telemetry)
  kSeekable,  // refused: netCDF or CDF only into a regular file
};

// A tool and the arguments that make its output; OUT stands for the
// output's name, DAY for the product file, META for the metadata file.
struct tool {
  const char* what;
  const char* name;
  const char* binary;
  std::vector<std::string> args;
  writer kind;
  const char* ext;  // of a regular output's name
};

// The ISTP facts of a CDF file, and the bin width.
constexpr char kMetadata[] =
    "bin_width = 7.8125\n"
    "project = ISTP>International Solar-Terrestrial Physics\n"
    "mission = Test Mission\n"
    "platform = T1>Test-1\n"
    "instrument = WAV>Wave instrument\n"
    "creator_name = A. Scientist\n"
    "institution = Institut de Test\n"
    "product_version = 01\n"
    "Discipline = Space Physics>Magnetospheric Science\n"
    "Instrument_type = Plasma Waves\n";

std::vector<tool> built_tools() {
  std::vector<tool> tools = {
      {"quorl-dump text",
       "quorl-dump",
       QUORL_DUMP_BINARY,
       {"--entries", "0:2", "DAY", "-o", "OUT"},
       kStream,
       ".txt"},
      {"quorl-dump --csv",
       "quorl-dump",
       QUORL_DUMP_BINARY,
       {"--csv", "DAY", "-o", "OUT"},
       kStream,
       ".csv"},
      {"quorl-sim --arx",
       "quorl-sim",
       QUORL_SIM_BINARY,
       {"--duration", "20", "--arx", "OUT"},
       kStream,
       ".arx"},
  };
#ifdef QUORL_EXPORT_BINARY
  tools.push_back({"quorl-export netCDF",
                   "quorl-export",
                   QUORL_EXPORT_BINARY,
                   {"DAY", "-o", "OUT"},
                   kSeekable,
                   ".nc"});
  tools.push_back(
      {"quorl-export CDF",
       "quorl-export",
       QUORL_EXPORT_BINARY,
       {"--format", "cdf", "--metadata", "META", "DAY", "-o", "OUT"},
       kSeekable,
       ".cdf"});
#endif
#ifdef QUORL_WAVES_BINARY
  tools.push_back({"quorl-waves netCDF",
                   "quorl-waves",
                   QUORL_WAVES_BINARY,
                   {"DAY", "-o", "OUT"},
                   kSeekable,
                   ".nc"});
  tools.push_back({"quorl-waves --csv",
                   "quorl-waves",
                   QUORL_WAVES_BINARY,
                   {"--csv", "DAY", "-o", "OUT"},
                   kStream,
                   ".csv"});
#endif
#ifdef QUORL_PLOT_BINARY
  tools.push_back({"quorl-plot",
                   "quorl-plot",
                   QUORL_PLOT_BINARY,
                   {"--width", "400", "--height", "400", "DAY", "-o", "OUT"},
                   kStream,
                   ".png"});
#endif
  return tools;
}

// The kinds of output a test names, each also through a symbolic link.
enum output_kind {
  kRegular,    // an older regular file
  kNew,        // a name not yet taken (through a link: a dangling link)
  kDevice,     // a character device 1,3 (what /dev/null is)
  kFifo,       // a FIFO with a reader
  kStdout,     // "-"
  kDirectory,  // a directory
};

const char* kind_name(output_kind k) {
  static const char* const names[] = {"regular", "new",    "device",
                                      "FIFO",    "stdout", "directory"};
  return names[k];
}

// Reads a FIFO on a thread of its own while a tool writes it, so that a
// tool that writes more than the pipe holds is not stopped; holds a
// writer of its own open, so that its reads wait for data rather than end.
class fifo_reader {
 public:
  explicit fifo_reader(const std::string& path) {
    read_fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    hold_fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  // Stops reading once the FIFO is empty. Returns what was read.
  std::string finish() {
    done_ = true;
    thread_.join();
    close(hold_fd_);
    close(read_fd_);
    return bytes_;
  }

 private:
  void run() {
    char buffer[1 << 16];
    for (;;) {
      pollfd p = {read_fd_, POLLIN, 0};
      poll(&p, 1, 20);
      const ssize_t n = read(read_fd_, buffer, sizeof buffer);
      if (n > 0) {
        bytes_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return;
      if (done_) return;
    }
  }
  int read_fd_ = -1;
  int hold_fd_ = -1;
  std::atomic<bool> done_{false};
  std::string bytes_;
  std::thread thread_;
};

class ToolOutputs : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(make_temp_dir());
    const program_result s = run_sim({"--arx", *dir_ + "/set.arx", "--schk",
                                      *dir_ + "/schk.dat", "--duration", "60"});
    ASSERT_EQ(s.status, 0) << s.err;
    const program_result q =
        run_quorl({"-d", *dir_ + "/set.arx", "-p", *dir_ + "/schk.dat", "-t",
                   "1", "-o", *dir_ + "/day.bin"});
    ASSERT_EQ(q.status, 0) << q.out;
    write_text(*dir_ + "/meta.txt", kMetadata);
  }
  static void TearDownTestSuite() {
    remove_temp_dir(*dir_);
    delete dir_;
  }
  void SetUp() override { work_ = make_temp_dir(); }
  void TearDown() override { remove_temp_dir(work_); }

  // t's arguments with the output out.
  static std::vector<std::string> args_of(const tool& t,
                                          const std::string& out) {
    std::vector<std::string> args;
    for (const std::string& a : t.args)
      args.push_back(a == "OUT"    ? out
                     : a == "DAY"  ? *dir_ + "/day.bin"
                     : a == "META" ? *dir_ + "/meta.txt"
                                   : a);
    return args;
  }

  static std::string* dir_;
  std::string work_;
};

std::string* ToolOutputs::dir_ = nullptr;

// The type bits of the file at path, not following a link.
mode_t type_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & S_IFMT;
}

std::string text_of(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(ToolOutputs, EveryKindOfOutputInEveryTool) {
  const bool root = geteuid() == 0;
  for (const tool& t : built_tools()) {
    // What the tool writes into a new regular file: the bytes every stream
    // must get.
    const std::string reference = work_ + "/reference" + t.ext;
    const program_result first = run_program(t.binary, args_of(t, reference));
    ASSERT_EQ(first.status, 0) << t.what << ": " << first.err;
    const std::string want = text_of(reference);
    ASSERT_FALSE(want.empty()) << t.what;
    for (const output_kind kind :
         {kRegular, kNew, kDevice, kFifo, kStdout, kDirectory}) {
      for (const bool linked : {false, true}) {
        if (kind == kStdout && linked) continue;
        SCOPED_TRACE(testing::Message() << t.what << ", " << kind_name(kind)
                                        << (linked ? " through a link" : ""));
        if (kind == kDevice && !root) {
          std::printf("%s: no character device made (mknod needs root)\n",
                      t.what);
          continue;
        }
        const std::string dir = make_temp_dir();
        // The thing itself, and the name the tool is given.
        const std::string thing = dir + "/thing" + t.ext;
        if (kind == kRegular) write_text(thing, "older contents");
        if (kind == kDevice) {
          ASSERT_EQ(mknod(thing.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
          // A file system mounted nodev makes devices that cannot be
          // opened: nothing to try there.
          const int fd = open(thing.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd < 0) {
            std::printf(
                "%s: the character device cannot be opened (%s): "
                "the temporary directory's file system takes none\n",
                t.what, std::strerror(errno));
            remove_temp_dir(dir);
            continue;
          }
          close(fd);
        }
        if (kind == kFifo) {
          ASSERT_EQ(mkfifo(thing.c_str(), 0666), 0);
        }
        if (kind == kDirectory) {
          ASSERT_EQ(mkdir(thing.c_str(), 0777), 0);
        }
        std::string name = kind == kStdout ? "-" : thing;
        if (linked) {
          name = dir + "/link" + t.ext;
          ASSERT_EQ(symlink(thing.c_str(), name.c_str()), 0);
        }
        const mode_t type_before = type_of(thing);
        fifo_reader* reader = kind == kFifo ? new fifo_reader(thing) : nullptr;
        const program_result r = run_program(t.binary, args_of(t, name));
        const std::string got = reader ? reader->finish() : "";
        delete reader;
        const bool refused =
            kind == kDirectory ||
            (t.kind == kSeekable &&
             (kind == kDevice || kind == kFifo || kind == kStdout));
        if (refused) {
          EXPECT_EQ(r.status, 1);
          EXPECT_EQ(r.out, "");
          const std::string what =
              kind == kDirectory ? ": is a directory, not an output file\n"
              : kind == kStdout
                  ? ": a netCDF or CDF file cannot be written to standard "
                    "output (its library seeks in the file it writes): name "
                    "a regular file, then copy it\n"
                  : std::string(": is ") +
                        (kind == kDevice ? "a character device" : "a FIFO") +
                        "; a netCDF or CDF file is written only to a regular "
                        "file (its library seeks in it): name a regular "
                        "file, then copy it\n";
          EXPECT_EQ(r.err, std::string(t.name) + ": " + name + what);
          EXPECT_EQ(got, "");
        } else {
          EXPECT_EQ(r.status, 0) << r.err;
          if (kind == kStdout) {
            EXPECT_EQ(r.out, want);
          } else if (kind == kFifo) {
            EXPECT_EQ(got, want);
          } else if (kind == kRegular || kind == kNew) {
            EXPECT_EQ(type_of(thing), S_IFREG);
            if (t.kind == kStream)
              EXPECT_EQ(text_of(thing), want);
            else
              EXPECT_EQ(read_file(thing).size() > 0, true);
          }
        }
        // Nothing but a regular file or a new name is ever replaced or
        // made, and no temporary file stays anywhere.
        if (kind != kRegular && kind != kNew) {
          EXPECT_EQ(type_of(thing), type_before);
        }
        if (kind == kRegular && refused) {
          EXPECT_EQ(text_of(thing), "older contents");
        }
        EXPECT_EQ(dir_entries(dir).size(),
                  (kind == kStdout ? 0u : 1u) + (linked ? 1u : 0u));
        remove_temp_dir(dir);
      }
    }
  }
}

// The files a tool reads, under every name: its metadata file is never its
// output, and is refused before anything is read or written.
TEST_F(ToolOutputs, TheMetadataFileIsNeverTheOutput) {
  std::vector<tool> tools;
#ifdef QUORL_EXPORT_BINARY
  tools.push_back({"quorl-export netCDF",
                   "quorl-export",
                   QUORL_EXPORT_BINARY,
                   {"--metadata", "META", "DAY", "-o", "OUT"},
                   kSeekable,
                   ".txt"});
  tools.push_back(
      {"quorl-export CDF",
       "quorl-export",
       QUORL_EXPORT_BINARY,
       {"--format", "cdf", "--metadata", "META", "DAY", "-o", "OUT"},
       kSeekable,
       ".txt"});
#endif
#ifdef QUORL_WAVES_BINARY
  tools.push_back({"quorl-waves netCDF",
                   "quorl-waves",
                   QUORL_WAVES_BINARY,
                   {"--metadata", "META", "DAY", "-o", "OUT"},
                   kSeekable,
                   ".txt"});
  tools.push_back(
      {"quorl-waves CDF",
       "quorl-waves",
       QUORL_WAVES_BINARY,
       {"--format", "cdf", "--metadata", "META", "DAY", "-o", "OUT"},
       kSeekable,
       ".txt"});
#endif
#ifdef QUORL_PLOT_BINARY
  tools.push_back({"quorl-plot",
                   "quorl-plot",
                   QUORL_PLOT_BINARY,
                   {"--metadata", "META", "DAY", "-o", "OUT"},
                   kStream,
                   ".png"});
#endif
  if (tools.empty()) GTEST_SKIP() << "no tool with --metadata built";
  for (const tool& t : tools) {
    // The metadata file under a name the tool takes as its output's
    // (quorl-plot's ends in .png), so that only its being read refuses it.
    const std::string dir = make_temp_dir();
    const std::string meta = dir + "/meta" + t.ext;
    write_text(meta, kMetadata);
    ASSERT_EQ(symlink(("meta" + std::string(t.ext)).c_str(),
                      (dir + "/link" + t.ext).c_str()),
              0);
    ASSERT_EQ(link(meta.c_str(), (dir + "/hard" + t.ext).c_str()), 0);
    const struct {
      const char* what;
      std::string output;
      std::string meta;  // as the tool is given it
    } cases[] = {
        {"the same name", meta, meta},
        {"through ./", dir + "/./meta" + t.ext, meta},
        {"a symbolic link", dir + "/link" + t.ext, meta},
        {"the metadata through a link", meta, dir + "/link" + t.ext},
        {"a hard link", dir + "/hard" + t.ext, meta},
    };
    const std::vector<std::string> before = dir_entries(dir);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << t.what << ": " << c.what);
      std::vector<std::string> args = args_of(t, c.output);
      for (std::string& a : args)
        if (a == *dir_ + "/meta.txt") a = c.meta;
      const program_result r = run_program(t.binary, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string(t.name) + ": " + c.output +
                           ": is the input file " + c.meta +
                           ", not overwritten; name another output\n");
      EXPECT_EQ(text_of(meta), kMetadata);
      EXPECT_EQ(dir_entries(dir), before);
    }
    remove_temp_dir(dir);
  }
}

}  // namespace
