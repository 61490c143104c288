// The documented examples that use the example metadata file of the
// distribution (examples/mission.txt): every one in the man pages'
// EXAMPLES and in the manual and the CDF guide is found and run, as a
// reader would type it, in a directory holding the examples and the
// demo's products (out/demo, as make demo makes them) with the build's
// programs first on PATH; each must end with status 0 and write its
// output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

#if defined(QUORL_EXPORT_BINARY) && defined(QUORL_WAVES_BINARY) && \
    defined(QUORL_PLOT_BINARY)

namespace {

const std::string kSourceDir = QUORL_INSTALL_SOURCE_DIR;
const std::string kBuildDir = QUORL_INSTALL_BUILD_DIR;
constexpr const char* kExampleMetadata = "examples/mission.txt";

// A documented example: where it is and the command line.
struct example {
  std::string where;    // file:line
  std::string command;  // one shell command line
};

std::string text_of(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// The lines of text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Appends the commands of a man page's EXAMPLES that use the example
// metadata file: .Dl lines and the lines of .Bd -literal blocks, a line
// ending in \e continued by the next, mdoc's \e and \- undone.
void man_examples(const std::string& page, std::vector<example>* out) {
  const std::vector<std::string> lines = lines_of(text_of(page));
  bool in_examples = false;
  bool literal = false;
  std::string command;
  size_t first = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind(".Sh ", 0) == 0) in_examples = line == ".Sh EXAMPLES";
    if (!in_examples) continue;
    std::string text;
    if (line.rfind(".Bd -literal", 0) == 0) {
      literal = true;
      continue;
    }
    if (line == ".Ed") {
      literal = false;
      continue;
    }
    if (line.rfind(".Dl ", 0) == 0)
      text = line.substr(4);
    else if (literal)
      text = line;
    else
      continue;
    std::string plain;
    for (size_t k = 0; k < text.size(); ++k) {
      if (text[k] == '\\' && k + 1 < text.size() &&
          (text[k + 1] == 'e' || text[k + 1] == '-')) {
        plain += text[k + 1] == 'e' ? '\\' : '-';
        ++k;
        continue;
      }
      plain += text[k];
    }
    if (command.empty()) first = i + 1;
    if (!plain.empty() && plain.back() == '\\') {
      command += plain.substr(0, plain.size() - 1);
      continue;
    }
    command += plain;
    if (command.find(kExampleMetadata) != std::string::npos)
      out->push_back({page + ":" + std::to_string(first), command});
    command.clear();
  }
}

// Appends the command lines of a Markdown file's code (fenced blocks and
// lines indented by four blanks) that start with a program and use the
// example metadata file.
void markdown_examples(const std::string& path, std::vector<example>* out) {
  const std::vector<std::string> lines = lines_of(text_of(path));
  bool fenced = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (!fenced) {
      if (line.rfind("    ", 0) != 0) continue;
      line = line.substr(4);
    }
    if (line.rfind("quorl", 0) != 0 ||
        line.find(kExampleMetadata) == std::string::npos)
      continue;
    out->push_back({path + ":" + std::to_string(i + 1), line});
  }
}

// The file named after -o in command, or "".
std::string output_of(const std::string& command) {
  std::istringstream words(command);
  std::string word;
  while (words >> word)
    if (word == "-o" && words >> word) return word;
  return "";
}

TEST(DocumentedExamples, EveryExampleOfTheMissionFileRuns) {
  std::vector<example> examples;
  for (const char* page : {"quorl-export.1", "quorl-waves.1", "quorl-plot.1"})
    man_examples(kSourceDir + "/docs/man/" + page, &examples);
  for (const char* doc : {"manual.md", "cdf.md"})
    markdown_examples(kSourceDir + "/docs/" + doc, &examples);
  // Two of quorl-waves' page, one each of quorl-export's and quorl-plot's,
  // four of the manual, two of the CDF guide.
  ASSERT_EQ(examples.size(), 10u);

  const std::string dir = make_temp_dir();
  const std::string path = "PATH=" + kBuildDir + ":/usr/bin:/bin";
  const program_result demo = run_program(
      "/usr/bin/env", {path, "/bin/sh", "-c",
                       "cd \"$0\" && ln -s \"$1/examples\" examples && "
                       "sh examples/demo.sh \"$2\" out/demo > demo.log",
                       dir, kSourceDir, kBuildDir});
  ASSERT_EQ(demo.status, 0) << demo.err;
  for (const example& e : examples) {
    SCOPED_TRACE(e.where + ": " + e.command);
    const std::string out = output_of(e.command);
    ASSERT_NE(out, "");
    const program_result r =
        run_program("/usr/bin/env",
                    {path, "/bin/sh", "-c", "cd \"$0\" && " + e.command, dir});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(file_exists(dir + "/" + out));
  }
  remove_temp_dir(dir);
}

}  // namespace

#endif
