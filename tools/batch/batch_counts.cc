// The messages of quorl that the manifest counts.
#include "batch/batch_counts.h"

#include <cstdio>
#include <cstring>

#include "batch/batch_words.h"

namespace {

// A kind of line: it begins with begin and holds text after that (at its
// end when at_end); the first row that fits counts the line.
struct message_kind {
  const char* begin;
  const char* text;
  bool at_end;
  manifest_column column;
};

// clang-format off
constexpr message_kind kKinds[] = {
    {"ProcFFT: ", " de-spin bug or sun pulse spike skipped, phase ", false,
     kColDespinSunSpikeSkips},
    {"ProcFFT: ", " reset spike skipped, MC count ", false, kColResetSpikeSkips},
    {"ProcFFT: ", " power limit spike skipped, power ", false,
     kColPowerLimitSkips},
    {"ProcFFT: ", " mixed gain skipped", true, kColMixedGainSkips},
    {"Error: (", ") EOF found or error reading file during re-assembly", true,
     kColErrorEofReassembly},
    {"Error: (", ") Incorrect block found during re-assembly", true,
     kColErrorIncorrectBlock},
    {"Error: (", ") One or more sub-blocks appear to be missing", true,
     kColErrorMissingSubBlocks},
    {"Error: (", ") Middle or last block when single or first expected", true,
     kColErrorMiddleOrLastBlock},
    {"Error: (", ") Instrument block overruns telemetry block", true,
     kColErrorBlockOverrun},
    // Any other error message of a time: "Error: (TIME) TEXT".
    {"Error: (", ") ", false, kColErrorOther},
    {"Resync: (", "", false, kColResyncLines},
};
// clang-format on

bool begins(const char* line, size_t n, const char* prefix) {
  const size_t k = std::strlen(prefix);
  return n >= k && std::memcmp(line, prefix, k) == 0;
}

// Whether the line of n bytes fits kind k.
bool fits(const char* line, size_t n, const message_kind& k) {
  const size_t b = std::strlen(k.begin), t = std::strlen(k.text);
  if (!begins(line, n, k.begin) || n < b + t) return false;
  if (k.at_end) return std::memcmp(line + n - t, k.text, t) == 0;
  if (t == 0) return true;
  const std::string rest(line + b, n - b);
  return rest.find(k.text) != std::string::npos;
}

// Whether text is a whole decimal count (digits only), with an optional
// leading minus when signed_ok.
bool whole_number(const std::string& text, bool signed_ok) {
  size_t i = signed_ok && !text.empty() && text[0] == '-' ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Reads the summary line "Finished processing, N packets output, M
// skipped." into c.
void read_summary(const std::string& line, day_counts* c) {
  const char* kHead = "Finished processing, ";
  const char* kMiddle = " packets output, ";
  const char* kTail = " skipped.";
  if (line.compare(0, std::strlen(kHead), kHead) != 0) return;
  const size_t a = std::strlen(kHead);
  const size_t m = line.find(kMiddle, a);
  if (m == std::string::npos) return;
  const size_t b = m + std::strlen(kMiddle);
  const size_t tl = std::strlen(kTail);
  if (line.size() < b + tl || line.compare(line.size() - tl, tl, kTail) != 0)
    return;
  const std::string output = line.substr(a, m - a);
  const std::string skipped = line.substr(b, line.size() - tl - b);
  if (!whole_number(output, false) || !whole_number(skipped, false)) return;
  c->output = output;
  c->skipped = skipped;
}

void count_line(const std::string& line, day_counts* c) {
  if (begins(line.data(), line.size(), "QUORL version ")) {
    c->version = word_of(line, 2);
    return;
  }
  if (begins(line.data(), line.size(), "Read calibration file ")) {
    const size_t v = line.rfind(", version ");
    if (v != std::string::npos) {
      const std::string n = line.substr(v + 10);
      if (whole_number(n, true)) c->calibration = n;
    }
    return;
  }
  if (begins(line.data(), line.size(), "Finished processing, ")) {
    read_summary(line, c);
    return;
  }
  for (const message_kind& k : kKinds) {
    if (fits(line.data(), line.size(), k)) {
      ++c->kind[k.column];
      return;
    }
  }
}

}  // namespace

day_counts count_output(const std::string& text) {
  day_counts c;
  for (long long& n : c.kind) n = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Lines are matched only where they start with a message word.
    const char first = text[at];
    if (first == 'Q' || first == 'R' || first == 'F' || first == 'P' ||
        first == 'E')
      count_line(text.substr(at, end - at), &c);
    at = end + 1;
  }
  return c;
}
