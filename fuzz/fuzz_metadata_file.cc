// Fuzz target of the metadata file reader of the product tools. The whole
// input is the text of a metadata file, handed to metadata_file_problems
// by the name of an in-memory file, as --metadata hands a path. Beyond the
// sanitizers it holds the reader to its promises: a file taken whole has
// only known keys, each once, with values of one line of UTF-8 text; a
// file refused names at most 20 problems and a last line, each after the
// file's name, and every message is printable.
//
// Static state: the in-memory file and its name, made once.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "product/metadata_file.h"
#include "product/text_check.h"

static struct {
  int fd;         // in-memory metadata file
  char path[64];  // its name under /proc/self/fd
} meta;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  meta.fd = memfd_create("metadata", 0);
  if (meta.fd < 0) std::abort();
  std::snprintf(meta.path, sizeof meta.path, "/proc/self/fd/%d", meta.fd);
  return 0;
}

// Checks the promises about a file that was taken whole.
static void check_entries(const metadata_file& m) {
  for (size_t i = 0; i < m.entries.size(); ++i) {
    const metadata_entry& e = m.entries[i];
    int column = 0;
    require(!e.value.empty() && text_problem(e.value, &column).empty(),
            "a value taken is one line of UTF-8 text");
    require(e.value.front() != ' ' && e.value.back() != ' ',
            "a value taken has no blanks around it");
    require(e.line >= 1, "an entry has its line");
    require(find_metadata(m, e.key.c_str()) == &e, "a key is given once");
    int known = is_cdf_key(e.key);
    for (const metadata_key_info& info : kMetadataKeyInfo)
      known |= e.key == info.key;
    require(known, "a key taken is a known key or a CDF attribute's");
  }
}

// Checks the promises about the problems of a file that was refused.
static void check_problems(const std::string& problems) {
  const std::string prefix = std::string(meta.path) + ":";
  int lines = 0;
  size_t at = 0;
  while (at <= problems.size()) {
    size_t end = problems.find('\n', at);
    if (end == std::string::npos) end = problems.size();
    const std::string line = problems.substr(at, end - at);
    require(line.compare(0, prefix.size(), prefix) == 0,
            "every problem starts with the file's name");
    require(escaped_text(line) == line, "every problem is printable");
    ++lines;
    at = end + 1;
  }
  require(lines <= 21, "at most 20 problems and the line that says more");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (ftruncate(meta.fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(meta.fd, data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  metadata_file m;
  const std::string problems = metadata_file_problems(meta.path, &m);
  if (problems.empty())
    check_entries(m);
  else
    check_problems(problems);
  return 0;
}
