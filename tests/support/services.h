// Tests that need a service of their own (an ssh server, a Slurm cluster, a
// browser, a Java reader) start it themselves. Where it cannot be started
// they skip and say why, except where QUORL_REQUIRE_SERVICES=1 is set (as
// continuous integration sets it): there a missing service is a failure.
#ifndef TESTS_SUPPORT_SERVICES_H_
#define TESTS_SUPPORT_SERVICES_H_

// True when QUORL_REQUIRE_SERVICES is set to 1 in the environment.
bool services_required();

#endif  // TESTS_SUPPORT_SERVICES_H_
