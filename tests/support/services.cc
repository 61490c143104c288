// Whether a test whose service cannot be started skips or fails.
#include "support/services.h"

#include <cstdlib>
#include <cstring>

bool services_required() {
  const char* v = std::getenv("QUORL_REQUIRE_SERVICES");
  return v && std::strcmp(v, "1") == 0;
}
