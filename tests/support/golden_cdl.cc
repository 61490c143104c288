// Golden CDL headers for the tests of the netCDF tools. No static state.
#include "support/golden_cdl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "support/run_program.h"

std::string masked_header(const std::string& nc_path,
                          const std::vector<std::string>& masked) {
#ifndef QUORL_NCDUMP_BINARY
  ADD_FAILURE() << "ncdump was not found when the build was configured "
                   "(Debian: netcdf-bin, which make deps installs)";
  return std::string();
#else
  const program_result r = run_program(QUORL_NCDUMP_BINARY, {"-h", nc_path});
  EXPECT_EQ(r.status, 0) << r.err;
  // EXPECT_EQ does not leave the function, so a failed ncdump needs its own return.
  if (r.status != 0) return std::string();
  std::istringstream in(r.out);
  std::string text;
  std::string line;
  while (std::getline(in, line)) {
    for (const std::string& name : masked) {
      // ncdump puts a variable's name before the colon, so this head matches global attributes
      // only. The " = " keeps a name from matching a longer one that begins with it.
      const std::string head = "\t\t:" + name + " = ";
      if (line.compare(0, head.size(), head) == 0) {
        line = head + kMaskedValue + " ;";
        break;
      }
    }
    text += line + "\n";
  }
  return text;
#endif
}

void expect_golden(const std::string& golden, const std::string& text) {
#if !defined(QUORL_SOURCE_DIR) || !defined(QUORL_GOLDEN_DIR)
  ADD_FAILURE() << "no source or golden directory in this build";
  (void)golden;
  (void)text;
#else
  const std::string want = std::string(QUORL_SOURCE_DIR) + "/tests/" + golden;
  const std::string out_dir = QUORL_GOLDEN_DIR;
  // The result is ignored because the directory usually exists from an earlier test.
  mkdir(out_dir.c_str(), 0777);
  // Only the last path part is kept; without a slash, npos + 1 wraps to 0 and the whole name is
  // used.
  const std::string got =
      out_dir + "/" + golden.substr(golden.find_last_of('/') + 1);
  write_text(got, text);
  // With want first, "-" lines are the golden text and "+" lines the new one. A missing golden
  // file also gives a nonzero status.
  const program_result d = run_program("/usr/bin/diff", {"-u", want, got});
  EXPECT_EQ(d.status, 0) << d.out << d.err << "\n(if the change is meant: cp "
                         << got << " " << want << ")";
#endif
}
