// The Debian package of this build (CPack, as make package makes it): its
// control fields name it, its version and what it needs; it holds every
// program, the manual pages and the documentation under /usr and nothing
// from the build; lintian finds no error in it and every warning it gives
// is explained in docs/packaging.md.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install/built_programs.h"
#include "quorl/version.h"
#include "support/run_program.h"
#include "support/services.h"

namespace {

#ifdef QUORL_PACKAGE_TESTS
const std::string kSourceDir = QUORL_INSTALL_SOURCE_DIR;

class DebianPackage : public testing::Test {
 protected:
  // One package for the suite, made in a temporary directory.
  static void SetUpTestSuite() {
    dir_ = new std::string(make_temp_dir());
    made_ = new program_result(run_program(
        QUORL_CPACK_COMMAND,
        {"-G", "DEB", "--config",
         std::string(QUORL_INSTALL_BUILD_DIR) + "/CPackConfig.cmake", "-B",
         *dir_}));
    deb_ = new std::string();
    for (const std::string& name : dir_entries(*dir_))
      if (name.rfind("quorl_" QUORL_VERSION "_", 0) == 0 && name.size() > 4 &&
          name.substr(name.size() - 4) == ".deb")
        *deb_ = *dir_ + "/" + name;
  }
  static void TearDownTestSuite() {
    remove_temp_dir(*dir_);
    delete deb_;
    delete made_;
    delete dir_;
  }
  void SetUp() override {
    for (const char* tool : {QUORL_DPKG_DEB, QUORL_DPKG, QUORL_LINTIAN}) {
      if (std::string(tool).find("NOTFOUND") == std::string::npos) continue;
      if (services_required())
        FAIL() << "dpkg-deb, dpkg or lintian not found (Debian: dpkg, "
                  "lintian)";
      GTEST_SKIP() << "dpkg-deb, dpkg or lintian not found (Debian: dpkg, "
                      "lintian)";
    }
    ASSERT_EQ(made_->status, 0) << made_->out << made_->err;
    ASSERT_NE(*deb_, "") << made_->out;
  }

  // One control field of the package, without its line end.
  static std::string field(const char* name) {
    const program_result r =
        run_program(QUORL_DPKG_DEB, {"--field", *deb_, name});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string value = r.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  // The package names of a relation field ("a (>= 1), b | c" gives a b c).
  static std::set<std::string> names_in(const std::string& relations) {
    std::set<std::string> names;
    const std::regex name("(^|[,|]) *([a-z0-9][a-z0-9+.-]*)");
    for (std::sregex_iterator m(relations.begin(), relations.end(), name), end;
         m != end; ++m)
      names.insert((*m)[2]);
    return names;
  }

  static std::string* dir_;
  static std::string* deb_;
  static program_result* made_;
};

std::string* DebianPackage::dir_ = nullptr;
std::string* DebianPackage::deb_ = nullptr;
program_result* DebianPackage::made_ = nullptr;

TEST_F(DebianPackage, ControlFieldsNameItItsVersionAndWhatItNeeds) {
  EXPECT_EQ(field("Package"), "quorl");
  EXPECT_EQ(field("Version"), QUORL_VERSION);
  EXPECT_TRUE(std::regex_match(field("Maintainer"),
                               std::regex("[^<>]+ <[^<>@ ]+@[^<>@ ]+>")))
      << field("Maintainer");
  EXPECT_EQ(field("Section"), "science");
  const std::string description = field("Description");
  EXPECT_NE(description.find('\n'), std::string::npos) << description;
  const std::set<std::string> depends = names_in(field("Depends"));
  // The libraries the programs link (found by dpkg-shlibdeps: quorl-batch
  // checksums with libcrypto), the Python package's modules.
  for (const char* pattern :
       {"libnetcdf[0-9]+", "libcairo2", "libstdc\\+\\+6", "libc6",
        "libssl[0-9.]+(t64)?", "python3", "python3-numpy", "python3-xarray"}) {
    bool found = false;
    for (const std::string& name : depends)
      found = found || std::regex_match(name, std::regex(pattern));
    EXPECT_TRUE(found) << pattern << " not in " << field("Depends");
  }
  EXPECT_EQ(names_in(field("Suggests")),
            (std::set<std::string>{"openssh-client", "slurm-client"}));
#ifdef QUORL_PYTHON_PACKAGE
  // quorl.plot draws with matplotlib.
  EXPECT_EQ(names_in(field("Recommends")),
            (std::set<std::string>{"python3-matplotlib"}));
#endif
}

#ifdef QUORL_PYTHON_PACKAGE
// The package installed and purged by dpkg under a root of its own (its
// own database; the maintainer scripts run on this host with DPKG_ROOT
// set, as dpkg --force-script-chrootless runs them), so that nothing of
// the machine changes: postinst byte-compiles the Python package, an
// import as root finds it whole, and the purge leaves no file or
// directory outside dpkg's database.
TEST_F(DebianPackage, PurgeAfterAnImportLeavesNothingBehind) {
  const std::string root = *dir_ + "/root";
  ASSERT_EQ(run_program("/bin/mkdir", {"-p", root + "/var/lib/dpkg/info",
                                       root + "/var/lib/dpkg/updates",
                                       root + "/var/lib/dpkg/triggers"})
                .status,
            0);
  write_text(root + "/var/lib/dpkg/status", "");
  const std::vector<std::string> dpkg = {
      "--root=" + root, "--log=" + *dir_ + "/dpkg.log",
      "--force-script-chrootless", "--force-not-root"};
  std::vector<std::string> install = dpkg;
  install.insert(install.end(), {"--force-depends", "-i", *deb_});
  program_result r = run_program(QUORL_DPKG, install);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string package = root + "/usr/lib/python3/dist-packages/quorl";
  // Byte code of every module, made at installation.
  for (const std::string& name : dir_entries(package)) {
    if (name.size() < 4 || name.substr(name.size() - 3) != ".py") continue;
    bool compiled = false;
    for (const std::string& pyc : dir_entries(package + "/__pycache__"))
      compiled =
          compiled ||
          pyc.rfind(name.substr(0, name.size() - 3) + ".cpython-", 0) == 0;
    EXPECT_TRUE(compiled) << name;
  }
  r = run_program("/usr/bin/env",
                  {"-u", "PYTHONDONTWRITEBYTECODE",
                   "PYTHONPATH=" + root + "/usr/lib/python3/dist-packages",
                   "/usr/bin/python3", "-c",
                   "import quorl; print(quorl.__version__, quorl.__file__)"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, QUORL_VERSION " " + package + "/__init__.py\n");
  std::vector<std::string> purge = dpkg;
  purge.insert(purge.end(), {"--purge", "quorl"});
  r = run_program(QUORL_DPKG, purge);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir_entries(root), std::vector<std::string>{"var"});
  r = run_program("/usr/bin/find", {root + "/var", "-name", "*quorl*"});
  EXPECT_EQ(r.out, "");
}
#endif

TEST_F(DebianPackage, HoldsEveryProgramAndNothingFromTheBuild) {
  const program_result r = run_program(QUORL_DPKG_DEB, {"--contents", *deb_});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> paths;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // "MODE OWNER SIZE DATE TIME PATH[ -> TARGET]"
    std::istringstream words(line);
    std::string word, path;
    for (int i = 0; i < 6 && words >> word; ++i) path = word;
    paths.insert(path);
  }
  std::vector<std::string> wanted = {"./usr/share/doc/quorl/copyright",
                                     "./usr/share/doc/quorl/changelog.gz",
                                     "./usr/share/doc/quorl/README.md",
                                     "./usr/share/doc/quorl/examples/demo.sh"};
  for (const std::string& program : built_programs()) {
    wanted.push_back("./usr/bin/" + program);
    wanted.push_back("./usr/share/bash-completion/completions/" + program);
  }
#ifdef QUORL_PYTHON_PACKAGE
  wanted.push_back("./usr/lib/python3/dist-packages/quorl/__init__.py");
#endif
  for (const std::string& page : manual_pages(kSourceDir))
    wanted.push_back("./usr/share/man/man" + page.substr(page.size() - 1) +
                     "/" + page + ".gz");
  for (const std::string& path : wanted)
    EXPECT_EQ(paths.count(path), 1u) << path;
  const std::regex build_residue(
      "CMakeFiles|_CPack_Packages|python-site|python-package|\\.stamp$|"
      "direct_url\\.json|__pycache__|\\.pyc$|\\.a$|\\.o$|/include/|"
      "quorl_tests|cmake");
  for (const std::string& path : paths) {
    EXPECT_EQ(path.rfind("./usr/", 0) == 0 || path == "./", true) << path;
    // Every program is in bin/; none is kept apart for others to run.
    EXPECT_EQ(path.rfind("./usr/libexec", 0), std::string::npos) << path;
    EXPECT_FALSE(std::regex_search(path, build_residue)) << path;
  }
}

TEST_F(DebianPackage, LintianFindsNoErrorAndEveryWarningIsExplained) {
  const program_result r =
      run_program(QUORL_LINTIAN, {"--no-cfg", "--color", "never", *deb_});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<uint8_t> doc = read_file(kSourceDir + "/docs/packaging.md");
  const std::string explained(doc.begin(), doc.end());
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    std::smatch m;
    if (std::regex_search(line, m, std::regex("^W: quorl: ([a-z0-9-]+)"))) {
      EXPECT_NE(explained.find("`" + m[1].str() + "`"), std::string::npos)
          << m[1] << " is not explained in docs/packaging.md";
    }
  }
}
#endif

}  // namespace
