// The man pages in docs/man: mandoc's lint finds nothing in any of them,
// and each program's page documents exactly the options its --help lists
// (quorl: its usage text), so that neither can change without the other.
// Needs Debian's mandoc (mandoc and makewhatis); where it or a program is
// missing the case skips with a message, or fails when
// QUORL_REQUIRE_SERVICES=1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/services.h"

namespace {

constexpr const char* kManDir = QUORL_MAN_DIR;
constexpr const char* kMandoc = "/usr/bin/mandoc";
constexpr const char* kMakewhatis = "/usr/sbin/makewhatis";

// A program and its page.
struct program_page {
  const char* name;    // the program, also the page's name
  const char* binary;  // the built program, or nullptr when not built
  const char* why;     // what a build without it lacks
  bool help_option;    // true: --help prints the options; false: no args
};

#ifdef QUORL_DUMP_BINARY
constexpr const char* kDump = QUORL_DUMP_BINARY;
#else
constexpr const char* kDump = nullptr;
#endif
#ifdef QUORL_EXPORT_BINARY
constexpr const char* kExport = QUORL_EXPORT_BINARY;
#else
constexpr const char* kExport = nullptr;
#endif
#ifdef QUORL_PLOT_BINARY
constexpr const char* kPlot = QUORL_PLOT_BINARY;
#else
constexpr const char* kPlot = nullptr;
#endif
#ifdef QUORL_WAVES_BINARY
constexpr const char* kWaves = QUORL_WAVES_BINARY;
#else
constexpr const char* kWaves = nullptr;
#endif
#ifdef QUORL_BATCH_SCRIPT
constexpr const char* kBatch = QUORL_BATCH_SCRIPT;
constexpr const char* kBatchPage = QUORL_BATCH_PAGE_SCRIPT;
#else
constexpr const char* kBatch = nullptr;
constexpr const char* kBatchPage = nullptr;
#endif
#ifdef QUORL_SERVE_BINARY
constexpr const char* kServe = QUORL_SERVE_BINARY;
#else
constexpr const char* kServe = nullptr;
#endif

const program_page kPrograms[] = {
    // quorl prints its usage text when given no arguments.
    {"quorl", QUORL_BINARY, "", false},
    {"quorl-sim", QUORL_SIM_BINARY, "", true},
    {"quorl-dump", kDump, "the product tools (QUORL_PRODUCT_TOOLS)", true},
    {"quorl-export", kExport, "libnetcdf-dev", true},
    {"quorl-plot", kPlot, "libcairo2-dev", true},
    {"quorl-waves", kWaves, "libnetcdf-dev", true},
    {"quorl-batch", kBatch, "tools/batch", true},
    {"quorl-batch-page", kBatchPage, "tools/batch", true},
    {"quorl-serve", kServe, "libmicrohttpd-dev", true},
};

// Every page shipped: one per program and the product file's.
const char* const kPages[] = {
    "quorl.1",        "quorl-sim.1",        "quorl-dump.1",
    "quorl-export.1", "quorl-plot.1",       "quorl-waves.1",
    "quorl-batch.1",  "quorl-batch-page.1", "quorl-serve.1",
    "quorl-product.5"};

std::string text_of(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The option at text[at]: "-x" or "--word" (letters, digits, '-'), or ""
// when there is none there.
std::string option_at(const std::string& text, size_t at) {
  if (at >= text.size() || text[at] != '-') return "";
  size_t end = at + 1;
  if (end < text.size() && text[end] == '-') ++end;
  const size_t name = end;
  while (
      end < text.size() &&
      (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
    ++end;
  if (end == name) return "";
  return text.substr(at, end - at);
}

// The options a --help or usage text lists: each line that starts, after
// blanks, with an option names it, and a second option after ", " on that
// line ("-o, --output FILE") is its other name. Prose and continuation
// lines do not start with '-'.
std::set<std::string> help_options(const std::string& help) {
  std::set<std::string> options;
  for (const std::string& line : lines_of(help)) {
    const size_t at = line.find_first_not_of(' ');
    const std::string first =
        at == std::string::npos ? "" : option_at(line, at);
    if (first.empty()) continue;
    options.insert(first);
    const size_t after = at + first.size();
    if (line.compare(after, 2, ", ") == 0) {
      const std::string second = option_at(line, after + 2);
      if (!second.empty()) options.insert(second);
    }
  }
  return options;
}

// The options a page's OPTIONS section documents: the word after each
// "Fl" on its ".It" lines ("\-" being a hyphen), so ".It Fl o Ar FILE ,
// Fl \-output Ar FILE" gives -o and --output. Lists nested in an item
// (values, bits) carry no "Fl" on their ".It" lines.
std::set<std::string> page_options(const std::string& page) {
  std::set<std::string> options;
  bool in_options = false;
  for (const std::string& line : lines_of(page)) {
    if (line.rfind(".Sh ", 0) == 0) in_options = line == ".Sh OPTIONS";
    if (!in_options || line.rfind(".It ", 0) != 0) continue;
    std::istringstream words(line.substr(4));
    std::string word;
    bool flag = false;
    while (words >> word) {
      if (flag) {
        std::string name;
        for (size_t i = 0; i < word.size(); ++i)
          if (word.compare(i, 2, "\\-") != 0) name += word[i];
        options.insert("-" + name);
      }
      flag = word == "Fl";
    }
  }
  return options;
}

// "a, b" of the names in have that want lacks.
std::string missing_from(const std::set<std::string>& have,
                         const std::set<std::string>& want) {
  std::string list;
  for (const std::string& o : have)
    if (!want.count(o)) list += (list.empty() ? "" : ", ") + o;
  return list;
}

TEST(OptionLines, HelpAndPageRulesReadTheLinesTheyMean) {
  const std::string help =
      "usage: tool [-j JOBS] [--check] PLAN\n"
      "Reads things; see -x in the prose.\n"
      "  -o, --output FILE  the file (never\n"
      "                     (-1 left-handed, a continuation)\n"
      "  --fault sun-spike  one fault\n"
      "  --fault fill       another\n"
      "  --wave LO:HI:SENSE a wave\n"
      "       -t transform to co-ordinates (0=ant)\n"
      "  - a dash alone\n";
  EXPECT_EQ(help_options(help), (std::set<std::string>{"--fault", "--output",
                                                       "--wave", "-o", "-t"}));

  const std::string page =
      ".Sh SYNOPSIS\n"
      ".It Fl z\n"
      ".Sh OPTIONS\n"
      ".Bl -tag -width Ds\n"
      ".It Fl o Ar FILE , Fl \\-output Ar FILE\n"
      "Mentions\n"
      ".Fl q\n"
      "in its text.\n"
      ".It Fl \\-fault Ar NAME\n"
      ".Bl -tag -compact\n"
      ".It Cm sun-spike\n"
      ".El\n"
      ".It Fl v Ar verbosity\n"
      ".El\n"
      ".Sh EXIT STATUS\n"
      ".It Fl w\n";
  EXPECT_EQ(page_options(page),
            (std::set<std::string>{"--fault", "--output", "-o", "-v"}));
}

// Names a row in test messages.
void PrintTo(const program_page& p, std::ostream* os) { *os << p.name; }

class ManPageOptions : public testing::TestWithParam<program_page> {};

TEST_P(ManPageOptions, PageAndHelpNameTheSameOptions) {
  const program_page& p = GetParam();
  if (!p.binary) {
    if (services_required())
      FAIL() << p.name << " is not built (" << p.why << ")";
    GTEST_SKIP() << p.name << " is not built (" << p.why
                 << "): its page is not compared with its --help";
  }
  const std::string path = std::string(kManDir) + "/" + p.name + ".1";
  ASSERT_TRUE(file_exists(path)) << path;
  const program_result r =
      run_program(p.binary, p.help_option ? std::vector<std::string>{"--help"}
                                          : std::vector<std::string>{});
  ASSERT_EQ(r.status, 0) << p.name
                         << (p.help_option ? " --help" : " (no arguments)")
                         << ":\n"
                         << r.err;
  std::set<std::string> help = help_options(r.out);
  // The text was printed by --help, so the program has it whether or not
  // the text lists it.
  if (p.help_option) help.insert("--help");
  const std::set<std::string> page = page_options(text_of(path));
  ASSERT_GE(help.size(), 2u) << r.out;
  EXPECT_EQ(missing_from(help, page), "")
      << "in the --help of " << p.name << " but not in " << path;
  EXPECT_EQ(missing_from(page, help), "")
      << "in the OPTIONS of " << path << " but not in the --help of " << p.name
      << ":\n"
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, ManPageOptions, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<program_page>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

class ManPages : public testing::Test {
 protected:
  void SetUp() override {
    if (access(kMandoc, X_OK) != 0 || access(kMakewhatis, X_OK) != 0) {
      if (services_required())
        FAIL() << kMandoc << " or " << kMakewhatis
               << " is not installed (Debian package mandoc)";
      GTEST_SKIP() << kMandoc << " or " << kMakewhatis
                   << " is not installed (Debian package mandoc): the man "
                      "pages are not linted";
    }
    dir_ = make_temp_dir();
  }
  void TearDown() override {
    if (!dir_.empty()) remove_temp_dir(dir_);
  }

  // A manual tree in dir_ holding every page, indexed, so that a reference
  // to another page of ours is found and one to any other page is not,
  // whatever the machine has installed.
  void make_manual_tree() {
    for (const char* section : {"/man1", "/man5"})
      ASSERT_EQ(mkdir((dir_ + section).c_str(), 0755), 0) << section;
    for (const char* page : kPages) {
      const std::string name = page;
      const std::string text = text_of(std::string(kManDir) + "/" + name);
      ASSERT_FALSE(text.empty()) << kManDir << "/" << name;
      write_text(dir_ + "/man" + name.substr(name.size() - 1) + "/" + name,
                 text);
    }
    const program_result r = run_program(kMakewhatis, {dir_});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // mandoc's lint of the page at path, at the style level, against the
  // manual tree: every message, on either stream.
  program_result lint(const std::string& path) {
    return run_program(kMandoc, {"-Tlint", "-W", "style", "-M", dir_, path});
  }

  std::string dir_;
};

// The style level is mandoc's lowest: it also reports what is legal but
// poor (a line over 80 bytes, a reference to a page that does not exist,
// trailing blanks), which is what drifts first in a hand-written page.
TEST_F(ManPages, LintFindsNothingAtTheStyleLevel) {
  ASSERT_NO_FATAL_FAILURE(make_manual_tree());
  for (const char* page : kPages) {
    SCOPED_TRACE(page);
    const program_result r = lint(std::string(kManDir) + "/" + page);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
  }
}

TEST_F(ManPages, LintReportsAFaultyPage) {
  ASSERT_NO_FATAL_FAILURE(make_manual_tree());
  const std::string page = dir_ + "/faulty.1";
  write_text(page,
             ".Dd December 25, 2026\n"
             ".Dt QUORL-FAULTY 1\n"
             ".Os\n"
             ".Sh NAME\n"
             ".Nm quorl-faulty\n"
             ".Nd a page with a fault\n"
             ".Sh SEE ALSO\n"
             ".Xr quorl 1 ,\n"
             ".Xr quorl-missing 1\n");
  const program_result r = lint(page);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("STYLE: referenced manual not found: Xr "
                       "quorl-missing 1"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(r.out.find("Xr quorl 1"), std::string::npos) << r.out;
}

TEST(ManPageSet, EveryPageIsShippedAndNoOther) {
  std::vector<std::string> want(std::begin(kPages), std::end(kPages));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(dir_entries(kManDir), want);
}

}  // namespace
