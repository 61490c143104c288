// The programs a user runs that this build made, by name, and the manual
// pages of the source tree, for the tests of the installed tree and of the
// package.
#ifndef TESTS_INSTALL_BUILT_PROGRAMS_H_
#define TESTS_INSTALL_BUILT_PROGRAMS_H_

#include <string>
#include <vector>

#include "support/run_program.h"

inline std::vector<std::string> built_programs() {
  std::vector<std::string> names = {"quorl", "quorl-sim"};
#ifdef QUORL_DUMP_BINARY
  names.push_back("quorl-dump");
#endif
#ifdef QUORL_EXPORT_BINARY
  names.push_back("quorl-export");
#endif
#ifdef QUORL_PLOT_BINARY
  names.push_back("quorl-plot");
#endif
#ifdef QUORL_WAVES_BINARY
  names.push_back("quorl-waves");
#endif
#ifdef QUORL_BATCH_SCRIPT
  names.push_back("quorl-batch");
  names.push_back("quorl-batch-page");
#endif
#ifdef QUORL_SERVE_BINARY
  names.push_back("quorl-serve");
#endif
  return names;
}

// The manual pages of docs/man below the source directory (NAME.1 to
// NAME.8), none while it does not exist.
inline std::vector<std::string> manual_pages(const std::string& source_dir) {
  std::vector<std::string> pages;
  for (const std::string& name : dir_entries(source_dir + "/docs/man"))
    if (name.size() > 2 && name[name.size() - 2] == '.' && name.back() >= '1' &&
        name.back() <= '8')
      pages.push_back(name);
  return pages;
}

#endif  // TESTS_INSTALL_BUILT_PROGRAMS_H_
