// Whether a test whose service cannot be started skips or fails.
#include "support/services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "support/run_program.h"

bool services_required() {
  const char* v = std::getenv("QUORL_REQUIRE_SERVICES");
  return v && std::strcmp(v, "1") == 0;
}

void remove_test_dir(const std::string& dir) {
  const char* keep = std::getenv("QUORL_KEEP_FAILED");
  if (keep && std::strcmp(keep, "1") == 0 && testing::Test::HasFailure()) {
    std::cout << "kept the failed test's directory " << dir << "\n";
    return;
  }
  remove_temp_dir(dir);
}
