// Tests that need a service of their own (an ssh server, a Slurm cluster, a
// browser, a Java reader) start it themselves. Where it cannot be started
// they skip and say why, except where QUORL_REQUIRE_SERVICES=1 is set (as
// continuous integration sets it): there a missing service is a failure.
#ifndef TESTS_SUPPORT_SERVICES_H_
#define TESTS_SUPPORT_SERVICES_H_

#include <string>

// True when QUORL_REQUIRE_SERVICES is set to 1 in the environment.
bool services_required();

// Removes a test's temporary directory (as remove_temp_dir does), except
// when the test has failed and QUORL_KEEP_FAILED is set to 1: then the
// directory stays, with the daemons' logs of a service it ran there, and
// its path is printed.
void remove_test_dir(const std::string& dir);

#endif  // TESTS_SUPPORT_SERVICES_H_
