// The installed tree: cmake --install of this build into a temporary
// prefix gives every program, its helper, the manual pages, the
// documentation and examples, the bash completion and the Python package
// in their places, nothing that names the build directory, and a quorl
// that runs the demo, a batch and the Python package with only the
// prefix's bin/ (and /usr/bin:/bin for the system's tools) on PATH.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "install/built_programs.h"
#include "quorl/version.h"
#include "support/run_program.h"

namespace {

const std::string kSourceDir = QUORL_INSTALL_SOURCE_DIR;
const std::string kBuildDir = QUORL_INSTALL_BUILD_DIR;

bool is_executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// Every regular file below dir, by path.
void list_files(const std::string& dir, std::vector<std::string>* files) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) list_files(path, files);
    if (S_ISREG(st.st_mode)) files->push_back(path);
  }
  closedir(d);
}

// Runs a shell command line in a clean environment: HOME in the test's
// directory, C locale, PATH the prefix's bin/ and the system's.
program_result run_installed(const std::string& prefix, const std::string& home,
                             const std::string& command,
                             const std::vector<std::string>& extra_env = {}) {
  std::vector<std::string> args = {"-i", "HOME=" + home, "LC_ALL=C",
                                   "PATH=" + prefix + "/bin:/usr/bin:/bin"};
  args.insert(args.end(), extra_env.begin(), extra_env.end());
  args.insert(args.end(), {"/bin/sh", "-c", command});
  return run_program("/usr/bin/env", args);
}

class InstalledTree : public testing::Test {
 protected:
  // One installation for the suite: the tests only read it.
  static void SetUpTestSuite() {
    root_ = new std::string(make_temp_dir());
    prefix_ = new std::string(*root_ + "/prefix");
    install_ = new program_result(run_program(
        QUORL_CMAKE_COMMAND, {"--install", kBuildDir, "--prefix", *prefix_}));
  }
  static void TearDownTestSuite() {
    remove_temp_dir(*root_);
    delete install_;
    delete prefix_;
    delete root_;
  }
  void SetUp() override {
    ASSERT_EQ(install_->status, 0) << install_->out << install_->err;
    dir_ = make_temp_dir();
  }
  void TearDown() override { remove_temp_dir(dir_); }

  static std::string* root_;
  static std::string* prefix_;
  static program_result* install_;
  std::string dir_;
};

std::string* InstalledTree::root_ = nullptr;
std::string* InstalledTree::prefix_ = nullptr;
program_result* InstalledTree::install_ = nullptr;

TEST_F(InstalledTree, EveryPartIsInItsPlace) {
  const std::string& p = *prefix_;
  for (const std::string& name : built_programs()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_executable(p + "/bin/" + name));
    EXPECT_TRUE(file_exists(p + "/share/bash-completion/completions/" + name));
  }
  // Every program is in bin/; none is kept apart for others to run.
  EXPECT_FALSE(file_exists(p + "/libexec"));
  const std::string doc = p + "/share/doc/quorl";
  for (const char* name :
       {"README.md", "copyright", "changelog.gz", "examples/demo.sh",
        "examples/sample.arx", "examples/sample-hk.dat",
        "examples/sample-sci.dat", "examples/sample-schk.dat",
        "examples/sample.cal", "examples/mission.txt"})
    EXPECT_TRUE(file_exists(doc + "/" + name)) << name;
#ifdef QUORL_SERVE_BINARY
  // quorl-serve's example systemd unit, as in the source tree.
  EXPECT_EQ(read_file(doc + "/examples/quorl-serve.service"),
            read_file(kSourceDir + "/packaging/quorl-serve.service"));
#endif
  // The manual pages, compressed, each in its section (once docs/man
  // exists).
  for (const std::string& page : manual_pages(kSourceDir)) {
    SCOPED_TRACE(page);
    const std::string section = page.substr(page.size() - 1);
    const std::string installed =
        p + "/share/man/man" + section + "/" + page + ".gz";
    ASSERT_TRUE(file_exists(installed));
    const program_result r =
        run_program("/bin/sh", {"-c", "gzip -dc \"$0\" | cmp - \"$1\"",
                                installed, kSourceDir + "/docs/man/" + page});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
#ifdef QUORL_PYTHON_PACKAGE
  EXPECT_TRUE(file_exists(p + "/lib/python3/dist-packages/quorl/__init__.py"));
#endif
}

TEST_F(InstalledTree, NothingNamesTheBuildDirectory) {
  std::vector<std::string> files;
  list_files(*prefix_, &files);
  ASSERT_GT(files.size(), 20u);
  for (const std::string& path : files) {
    const std::vector<uint8_t> bytes = read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find(kBuildDir), std::string::npos) << path;
    EXPECT_EQ(path.find("__pycache__"), std::string::npos) << path;
  }
}

TEST_F(InstalledTree, DemoRunsWithOnlyThePrefixOnPath) {
  const program_result demo = run_installed(
      *prefix_, dir_,
      "cd \"$HOME\" && sh " + *prefix_ + "/share/doc/quorl/examples/demo.sh");
  ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
  EXPECT_EQ(demo.err, "");
  size_t runs = 0;
  const std::string finished =
      "Finished processing, 165 packets output, 0 skipped.\n";
  for (size_t at = demo.out.find(finished); at != std::string::npos;
       at = demo.out.find(finished, at + 1))
    ++runs;
  EXPECT_EQ(runs, 6u) << demo.out;
  EXPECT_TRUE(file_exists(dir_ + "/out/demo/arx-sr2.bin"));
#if defined(QUORL_PLOT_BINARY) && defined(QUORL_EXPORT_BINARY)
  EXPECT_TRUE(file_exists(dir_ + "/out/demo/spectrogram.png"));
  EXPECT_TRUE(file_exists(dir_ + "/out/demo/arx-sr2.nc"));
#endif
#if defined(QUORL_PLOT_BINARY) && defined(QUORL_WAVES_BINARY)
  EXPECT_TRUE(file_exists(dir_ + "/out/demo/polarization.png"));
  EXPECT_TRUE(file_exists(dir_ + "/out/demo/hksci-despun-waves.nc"));
#endif
}

#ifdef QUORL_BATCH_SCRIPT
TEST_F(InstalledTree, BatchFindsTheInstalledQuorlWithoutAPlanLine) {
  const std::string examples = *prefix_ + "/share/doc/quorl/examples";
  write_text(dir_ + "/days.txt",
             "d1 -d " + examples + "/sample.arx\n" + "d2 -h " + examples +
                 "/sample-hk.dat -n " + examples + "/sample-sci.dat -p " +
                 examples + "/sample-schk.dat\n");
  std::string plan = "output = out\nlist = days.txt\n";
#ifdef QUORL_EXPORT_BINARY
  plan += "netcdf = yes\n";  // quorl-export, found beside quorl
#endif
  write_text(dir_ + "/plan", plan);
  // Run by its path with the prefix off PATH: only the quorl and
  // quorl-export beside it can be found.
  const program_result r =
      run_installed(*prefix_, dir_,
                    "cd \"$HOME\" && PATH=/usr/bin:/bin " + *prefix_ +
                        "/bin/quorl-batch -j 2 plan");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<uint8_t> bytes = read_file(dir_ + "/out/manifest.csv");
  const std::string manifest(bytes.begin(), bytes.end());
  // The version column of both rows, as quorl printed it.
  size_t rows = 0;
  for (size_t at = manifest.find("," QUORL_VERSION ",0,165,0,");
       at != std::string::npos;
       at = manifest.find("," QUORL_VERSION ",0,165,0,", at + 1))
    ++rows;
  EXPECT_EQ(rows, 2u) << manifest;
  EXPECT_TRUE(file_exists(dir_ + "/out/d1.prod"));
  EXPECT_TRUE(file_exists(dir_ + "/out/d2.prod"));
#ifdef QUORL_EXPORT_BINARY
  EXPECT_TRUE(file_exists(dir_ + "/out/d1.nc"));
#endif
  EXPECT_TRUE(file_exists(dir_ + "/out/index.html"));
}
#endif

#ifdef QUORL_PYTHON_PACKAGE
TEST_F(InstalledTree, PythonPackageOpensAProductOfTheInstalledQuorl) {
  const std::string examples = *prefix_ + "/share/doc/quorl/examples";
  const program_result r = run_installed(
      *prefix_, dir_,
      "quorl -d " + examples + "/sample.arx -p " + examples +
          "/sample-schk.dat -t 2 -o \"$HOME/day.bin\" >/dev/null && "
          "python3 -c 'import quorl, sys; "
          "ds = quorl.open_product(sys.argv[1]); "
          "print(quorl.__version__, ds.sizes[\"time\"], quorl.__file__)' "
          "\"$HOME/day.bin\"",
      {"PYTHONPATH=" + *prefix_ + "/lib/python3/dist-packages",
       "PYTHONDONTWRITEBYTECODE=1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, QUORL_VERSION " 165 " + *prefix_ +
                       "/lib/python3/dist-packages/quorl/__init__.py\n");
}
#endif

// Each program's completion, loaded as bash-completion loads it (the file
// of the program's name), completes a prefix of its options from the
// installed program's own usage text; a word that is not an option is
// left to file-name completion.
TEST_F(InstalledTree, CompletionCompletesTheOptionsOfEveryProgram) {
  const std::map<std::string, std::vector<std::string>> cases = {
      // program: {word, the completions, in the order of the usage text}
      {"quorl", {"-", "-h -p -n -d -c -o -v -r -t -s -e -a -b -l"}},
      {"quorl-sim", {"--spin", "--spin-period"}},
      {"quorl-dump", {"--s", "--stored-order --summary"}},
      {"quorl-export", {"--de", "--deflate"}},
      {"quorl-plot", {"--w", "--width --waves"}},
      {"quorl-waves", {"--f", "--format --frame"}},
      {"quorl-batch", {"--ch", "--check"}},
      {"quorl-batch-page", {"--v", "--version"}},
      {"quorl-serve",
       {"--max-",
        "--max-span --max-connections --max-per-address "
        "--max-response-seconds"}},
  };
  const std::string completions =
      *prefix_ + "/share/bash-completion/completions";
  for (const std::string& program : built_programs()) {
    SCOPED_TRACE(program);
    const auto c = cases.find(program);
    ASSERT_NE(c, cases.end());
    for (const std::string& word : {c->second[0], std::string("sam")}) {
      SCOPED_TRACE(word);
      const std::string script =
          "source \"$0\" || exit 3\n"
          "completion=$(complete -p \"$1\") || exit 4\n"
          "printf '%s\\n' \"$completion\"\n"
          "function=${completion#*-F }; function=${function%% *}\n"
          "COMP_WORDS=(\"$1\" \"$2\"); COMP_CWORD=1\n"
          "COMP_LINE=\"$1 $2\"; COMP_POINT=${#COMP_LINE}\n"
          "\"$function\" \"$1\" \"$2\" \"$1\"\n"
          "printf '%s\\n' \"${COMPREPLY[*]}\"\n";
      const program_result r = run_program(
          "/usr/bin/env",
          {"-i", "HOME=" + dir_, "PATH=" + *prefix_ + "/bin:/usr/bin:/bin",
           "/bin/bash", "--norc", "-c", script, completions + "/" + program,
           program, word});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string expected = word == "sam" ? "" : c->second[1];
      EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), expected + "\n");
      // File names complete where no option does.
      EXPECT_NE(r.out.find("complete -o default -F "), std::string::npos)
          << r.out;
    }
  }
}

}  // namespace
