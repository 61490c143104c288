// The metadata file of a data set: read whole (it is small), line by
// line, every problem noted with its line before the file is refused.
//
// No static state.
#include "product/metadata_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "product/text_check.h"
#include "product/tool_options.h"

// The keys, settings first, then the global attributes in the order they
// are written. The attribute names are those of the CF and ACDD
// conventions where these have one (mission has none).
const metadata_key_info kMetadataKeyInfo[kMetadataKeys] = {
    {kMetadataBinWidth, 0, "width of one FFT bin [Hz], as --bin-width"},
    {kMetadataPowerUnits, 0, "unit of the calibrated powers, as --power-units"},
    {"project", 1, "the project or programme"},
    {"mission", 1, "the mission"},
    {"platform", 1, "the spacecraft"},
    {"instrument", 1, "the instrument"},
    {"creator_name", 1, "the principal investigator or contact"},
    {"creator_email", 1, "the address of the contact"},
    {"institution", 1, "the institution of the data set"},
    {"references", 1, "the references of the data and the method"},
    {"product_version", 1, "the version of the data set"},
    {"acknowledgement", 1, "how to acknowledge the data"},
    {"license", 1, "the terms of use of the data"},
};

constexpr long kMaxMetadataBytes = 1 << 20;  // a larger file is not one
constexpr int kMaxMetadataProblems = 20;  // problems named, then the rest cut

// The text without the blanks (spaces, tabs) at either end.
static std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The table's entry of key, or null.
static const metadata_key_info* key_info(const std::string& key) {
  for (const metadata_key_info& info : kMetadataKeyInfo)
    if (key == info.key) return &info;
  return nullptr;
}

// 1 when key is a letter followed by letters, digits and _, else 0.
static int key_is_name(const std::string& key) {
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const int letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '_'))) return 0;
  }
  return !key.empty();
}

int is_cdf_key(const std::string& key) {
  return !key.empty() && key[0] >= 'A' && key[0] <= 'Z';
}

// Reads the whole file at path into *text. Returns "", or the problem.
static std::string read_whole(const char* path, std::string* text) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return std::string("cannot open: ") + std::strerror(errno);
  text->clear();
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    text->append(buffer, n);
    if (static_cast<long>(text->size()) > kMaxMetadataBytes) {
      std::fclose(f);
      return "larger than 1 MiB: not a metadata file";
    }
  }
  const int failed = std::ferror(f);
  const int error = errno;
  std::fclose(f);
  if (failed) return std::string("cannot read: ") + std::strerror(error);
  return std::string();
}

// The column [characters from 1] of byte offset at of line: the
// characters before it (each byte of a sequence that is not UTF-8 one)
// plus one.
static int column_of(const std::string& line, size_t at) {
  int column = 1;
  for (size_t i = 0; i < at && i < line.size(); ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
  return column;
}

// Checks one "KEY = VALUE" line (number line, the CR of a CRLF already
// dropped, not blank and not a comment) and adds it to m. Returns "", or
// the problem.
static std::string take_line(const std::string& line, int number,
                             metadata_file* m) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return "expected KEY = VALUE";
  const std::string key = trimmed(line.substr(0, equals));
  const std::string value = trimmed(line.substr(equals + 1));
  if (key.empty()) return "expected KEY = VALUE";
  if (!key_is_name(key))
    return "'" + escaped_text(key) +
           "' is not a key: a letter, then letters, digits and _";
  if (!is_cdf_key(key) && !key_info(key)) {
    std::string known;
    for (const metadata_key_info& info : kMetadataKeyInfo) {
      if (!known.empty()) known += ", ";
      known += info.key;
    }
    return "unknown key '" + key + "' (known: " + known +
           "; the keys of CDF files start with a capital letter)";
  }
  const metadata_entry* before = find_metadata(*m, key.c_str());
  if (before)
    return key + " given again (first on line " + std::to_string(before->line) +
           ")";
  if (value.empty()) return key + " has no value";
  int column = 0;
  const std::string text = text_problem(value, &column);
  if (!text.empty()) {
    const size_t value_at = line.find_first_not_of(" \t", equals + 1);
    return key + " " + text + " at column " +
           std::to_string(column_of(line, value_at) + column - 1);
  }
  if (key == kMetadataBinWidth) {
    double hz = 0;
    const std::string problem =
        bin_width_problem(value.c_str(), &hz, "bin_width");
    if (!problem.empty()) return problem;
  }
  if (key == kMetadataPowerUnits) {
    const char* units = nullptr;
    const std::string problem =
        power_units_problem(value.c_str(), &units, "power_units");
    if (!problem.empty()) return problem;
  }
  m->entries.push_back(metadata_entry{key, value, number});
  return std::string();
}

std::string metadata_file_problems(const char* path, metadata_file* m) {
  m->path = path;
  m->entries.clear();
  std::string text;
  const std::string unread = read_whole(path, &text);
  if (!unread.empty()) return escaped_text(path) + ": " + unread;
  // A byte order mark at the start (as some editors write UTF-8) is no
  // part of the first line.
  const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  const size_t nul = text.find('\0', start);
  if (nul != std::string::npos) {
    const long line =
        1 + std::count(text.begin() + static_cast<long>(start),
                       text.begin() + static_cast<long>(nul), '\n');
    return escaped_text(path) + ": not a text file: byte 0x00 at line " +
           std::to_string(line);
  }
  std::string problems;
  int shown = 0;
  int number = 0;
  size_t at = start;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string bare = trimmed(line);
    if (bare.empty() || bare[0] == '#') continue;
    const std::string problem = take_line(line, number, m);
    if (problem.empty()) continue;
    if (shown == kMaxMetadataProblems) {
      problems += "\n" + escaped_text(path) + ": more problems from line " +
                  std::to_string(number) +
                  " on, not shown: is it a metadata file?";
      break;
    }
    if (!problems.empty()) problems += '\n';
    problems +=
        escaped_text(path) + ":" + std::to_string(number) + ": " + problem;
    ++shown;
  }
  return problems;
}

int read_metadata_file(const char* program, const char* path,
                       metadata_file* m) {
  const std::string problems = metadata_file_problems(path, m);
  if (problems.empty()) return 0;
  size_t at = 0;
  while (at <= problems.size()) {
    size_t end = problems.find('\n', at);
    if (end == std::string::npos) end = problems.size();
    std::fprintf(stderr, "%s: %s\n", program,
                 problems.substr(at, end - at).c_str());
    at = end + 1;
  }
  return -1;
}

const metadata_entry* find_metadata(const metadata_file& m, const char* key) {
  for (const metadata_entry& e : m.entries)
    if (e.key == key) return &e;
  return nullptr;
}

int take_metadata_settings(const char* program, const char* path,
                           metadata_file* m, double* bin_width_hz,
                           const char** power_units) {
  if (read_metadata_file(program, path, m) != 0) return -1;
  const metadata_entry* width = find_metadata(*m, kMetadataBinWidth);
  if (width && bin_width_hz && *bin_width_hz == 0)
    bin_width_problem(width->value.c_str(), bin_width_hz);
  const metadata_entry* units = find_metadata(*m, kMetadataPowerUnits);
  if (units && power_units && !*power_units)
    *power_units = units->value.c_str();
  return 0;
}

std::vector<const metadata_entry*> metadata_attributes(const metadata_file& m) {
  std::vector<const metadata_entry*> out;
  for (const metadata_key_info& info : kMetadataKeyInfo) {
    const metadata_entry* e =
        info.attribute ? find_metadata(m, info.key) : nullptr;
    if (e) out.push_back(e);
  }
  return out;
}
