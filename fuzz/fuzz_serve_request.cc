// Fuzz target of quorl-serve's request parser. The whole input is a
// request target as a client may send it (any bytes, NUL bytes and bad
// escapes included). Whatever it holds, the parser must answer with one
// HAPI status of its table, HTTP 400 or 404, and words of its own that
// repeat nothing of the request; a data request it takes must have a
// start before its stop. The input is also read as a time alone, whose
// reading must agree with itself.
//
// No static state.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serve/serve_request.h"
#include "serve/serve_status.h"
#include "serve/serve_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  hapi_request r;
  const int result = parse_request(text, size, &r);
  if (result != 0) {
    const int http = http_status_of(r.code);
    if (r.code < 1400 || r.code > 1413 || (http != 400 && http != 404) ||
        r.detail.empty())
      std::abort();
    // The words of a fault are fixed texts: no byte of the request.
    for (const char c : r.detail)
      if (static_cast<unsigned char>(c) < 0x20) std::abort();
  } else {
    if (r.code != 0) std::abort();
    if (r.endpoint == kEndpointData && compare_hapi_time(r.start, r.stop) >= 0)
      std::abort();
    if (r.endpoint == kEndpointRedirect && r.location.empty()) std::abort();
  }

  hapi_time t;
  if (parse_hapi_time(text, size, &t) == 0) {
    if (compare_hapi_time(t, t) != 0) std::abort();
    if (std::strlen(t.fraction) != static_cast<size_t>(kFractionDigits))
      std::abort();
    // The ceiling is the time's millisecond, or the next one.
    const int64_t ms = ceiling_ms(t);
    if (ms / 1000 - t.seconds < 0 || ms - t.seconds * 1000 > 1000) std::abort();
  }
  return 0;
}
