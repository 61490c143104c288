// The programs a user runs that this build made, by name, for the tests
// of the installed tree and of the package.
#ifndef TESTS_INSTALL_BUILT_PROGRAMS_H_
#define TESTS_INSTALL_BUILT_PROGRAMS_H_

#include <string>
#include <vector>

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
  return names;
}

#endif  // TESTS_INSTALL_BUILT_PROGRAMS_H_
