// The CDF writer: what it writes reads back whole through the tests' own
// reader with every invariant of the format holding; damaged or cut files
// are caught by that reader; headers and records the format cannot hold
// are refused with a message; a write that fails (full disk, file size
// limit) is reported with its reason and never leaves a file in place.
#include "cdf/cdf_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cdf/cdf_epoch.h"
#include "cdf/cdf_read.h"
#include "cdf/cdf_sample.h"
#include "product/output_file.h"
#include "quorl/bytes.h"
#include "support/run_program.h"

namespace {

class CdfFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    make_sample(&sample_);
  }
  void TearDown() override { remove_temp_dir(dir_); }

  // Writes the sample to name in the test directory; returns its bytes.
  std::vector<uint8_t> write_sample_file(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write_sample(sample_, name.c_str(), fd), 0);
    EXPECT_EQ(close(fd), 0);
    return read_file(path);
  }

  std::string dir_;
  cdf_sample sample_;
};

// Bits of a float, so that NaN and -0 compare exactly.
uint32_t float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

uint64_t double_bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// A number as an entry of type holds it.
double as_stored(int type, double x) {
  switch (type) {
    case kCdfInt1:
      return static_cast<int8_t>(x);
    case kCdfInt4:
      return static_cast<int32_t>(x);
    case kCdfReal4:
      return static_cast<float>(x);
    default:
      return x;
  }
}

// Expects two entry values to be the same, numbers as their type holds them.
void expect_same_value(const cdf_value& got, const cdf_value& want) {
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.text, want.text);
  ASSERT_EQ(got.numbers.size(), want.numbers.size());
  for (size_t i = 0; i < got.numbers.size(); ++i)
    EXPECT_EQ(double_bits(got.numbers[i]),
              double_bits(as_stored(want.type, want.numbers[i])))
        << "element " << i;
}

// Expects a header read back to be the one written.
void expect_same_header(const cdf_header& got, const cdf_header& want) {
  ASSERT_EQ(got.variables.size(), want.variables.size());
  for (size_t i = 0; i < got.variables.size(); ++i) {
    SCOPED_TRACE(want.variables[i].name);
    EXPECT_EQ(got.variables[i].name, want.variables[i].name);
    EXPECT_EQ(got.variables[i].type, want.variables[i].type);
    EXPECT_EQ(got.variables[i].elements, want.variables[i].elements);
    EXPECT_EQ(got.variables[i].dims, want.variables[i].dims);
    EXPECT_EQ(got.variables[i].varies, want.variables[i].varies);
  }
  ASSERT_EQ(got.globals.size(), want.globals.size());
  for (size_t i = 0; i < got.globals.size(); ++i) {
    SCOPED_TRACE(want.globals[i].name);
    EXPECT_EQ(got.globals[i].name, want.globals[i].name);
    ASSERT_EQ(got.globals[i].entries.size(), want.globals[i].entries.size());
    for (size_t e = 0; e < got.globals[i].entries.size(); ++e)
      expect_same_value(got.globals[i].entries[e], want.globals[i].entries[e]);
  }
  ASSERT_EQ(got.attributes.size(), want.attributes.size());
  for (size_t i = 0; i < got.attributes.size(); ++i) {
    SCOPED_TRACE(want.attributes[i].name);
    EXPECT_EQ(got.attributes[i].name, want.attributes[i].name);
    ASSERT_EQ(got.attributes[i].entries.size(),
              want.attributes[i].entries.size());
    for (size_t e = 0; e < got.attributes[i].entries.size(); ++e) {
      EXPECT_EQ(got.attributes[i].entries[e].variable,
                want.attributes[i].entries[e].variable);
      expect_same_value(got.attributes[i].entries[e].value,
                        want.attributes[i].entries[e].value);
    }
  }
}

TEST_F(CdfFile, ReadsBackEveryValueAndAttributeWritten) {
  const std::vector<uint8_t> bytes = write_sample_file("sample.cdf");
  cdf_read_file f;
  ASSERT_EQ(cdf_read(bytes, &f), "");
  expect_same_header(f.header, sample_.header);
  const cdf_sample& s = sample_;
  ASSERT_EQ(f.variables[s.power].max_rec, kSampleRecords - 1);
  for (long i = 0; i < kSampleRecords * kSampleBands; ++i)
    ASSERT_EQ(float_bits(static_cast<float>(cdf_read_value(f, s.power, i))),
              float_bits(s.powers[i]))
        << "value " << i;
  for (long k = 0; k < kSampleRecords; ++k) {
    ASSERT_EQ(cdf_read_value(f, s.epoch, k),
              static_cast<double>(s.times_ms[k] + 62167219200000LL))
        << "record " << k;
    ASSERT_EQ(double_bits(cdf_read_value(f, s.phase, k)),
              double_bits(s.phases[k]));
    ASSERT_EQ(cdf_read_value(f, s.count, k), s.counts[k]);
    ASSERT_EQ(cdf_read_value(f, s.frame, k), s.frames[k]);
  }
  EXPECT_EQ(f.variables[s.frequency].max_rec, 0);
  for (int b = 0; b < kSampleBands; ++b)
    EXPECT_EQ(cdf_read_value(f, s.frequency, b), s.frequencies[b]);
  EXPECT_EQ(std::string(f.variables[s.label].values.begin(),
                        f.variables[s.label].values.end()),
            s.labels);
  EXPECT_EQ(f.variables[s.edges].max_rec, 4);
}

TEST_F(CdfFile, StreamsOneVvrAChunkIndexedByAChainOfVxrs) {
  const std::vector<uint8_t> bytes = write_sample_file("sample.cdf");
  cdf_read_file f;
  ASSERT_EQ(cdf_read(bytes, &f), "");
  const size_t chunks = sample_.chunks.size();
  ASSERT_GT(chunks, 2u * kCdfVxrEntries);
  for (int v : {sample_.epoch, sample_.power, sample_.frame}) {
    SCOPED_TRACE(v);
    const std::vector<cdf_read_vxr>& vxrs = f.variables[v].vxrs;
    ASSERT_EQ(vxrs.size(), (chunks + kCdfVxrEntries - 1) / kCdfVxrEntries);
    long record = 0;
    size_t chunk = 0;
    for (const cdf_read_vxr& x : vxrs) {
      EXPECT_EQ(x.entries, kCdfVxrEntries);
      for (int i = 0; i < x.used; ++i, ++chunk) {
        EXPECT_EQ(x.first[i], record);
        record += sample_.chunks[chunk];
        EXPECT_EQ(x.last[i], record - 1);
      }
    }
    EXPECT_EQ(chunk, chunks);
    EXPECT_EQ(vxrs.back().used,
              static_cast<int>(chunks - (vxrs.size() - 1) * kCdfVxrEntries));
  }
  // One VXR with one VVR for a variable that does not vary.
  ASSERT_EQ(f.variables[sample_.frequency].vxrs.size(), 1u);
  EXPECT_EQ(f.variables[sample_.frequency].vxrs[0].used, 1);
}

TEST_F(CdfFile, WritesAFileWithNoRecords) {
  cdf_header h;
  cdf_add_variable(&h, "Epoch", kCdfEpoch, 1, {}, 1);
  cdf_add_variable(&h, "power", kCdfReal4, 1, {27}, 1);
  cdf_add_entry(&h, "FILLVAL", 1, cdf_number(kCdfReal4, -1e31));
  const std::string path = dir_ + "/empty.cdf";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  cdf_writer w;
  ASSERT_EQ(cdf_begin("quorl-test", "empty.cdf", fd, h, &w), 0);
  EXPECT_EQ(cdf_write_float(&w, 1, nullptr, 0), 0);
  ASSERT_EQ(cdf_finish(&w), 0);
  ASSERT_EQ(close(fd), 0);
  cdf_read_file f;
  ASSERT_EQ(cdf_read(read_file(path), &f), "");
  for (const cdf_read_variable& v : f.variables) {
    EXPECT_EQ(v.max_rec, -1);
    EXPECT_TRUE(v.vxrs.empty());
  }
  expect_same_header(f.header, h);
}

// Offset of the first record of type in the file (from the reader's list).
uint64_t first_record_of(const std::vector<uint8_t>& b, const cdf_read_file& f,
                         int type) {
  for (uint64_t at : f.record_offsets)
    if (get_be32(b.data() + at + 8) == static_cast<uint32_t>(type)) return at;
  return 0;
}

void put_be32_at(std::vector<uint8_t>* b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    (*b)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void put_be64_at(std::vector<uint8_t>* b, uint64_t at, uint64_t v) {
  put_be32_at(b, at, static_cast<uint32_t>(v >> 32));
  put_be32_at(b, at + 4, static_cast<uint32_t>(v));
}

TEST_F(CdfFile, ReaderCatchesEachBrokenInvariant) {
  const std::vector<uint8_t> good = write_sample_file("sample.cdf");
  cdf_read_file f;
  ASSERT_EQ(cdf_read(good, &f), "");
  const uint64_t gdr = 320;
  const uint64_t adr = first_record_of(good, f, 4);
  const uint64_t vdr = f.variables[sample_.power].vdr_offset;
  const uint64_t vxr = f.variables[sample_.power].vxrs[0].offset;
  const uint64_t vvr = f.variables[sample_.power].vxrs[0].vvr[1];
  using damage = std::function<void(std::vector<uint8_t>*)>;
  const struct {
    const char* what;
    damage change;
    const char* invariant;  // the check that must catch it
  } cases[] = {
      {"second magic number of a compressed file",
       [](std::vector<uint8_t>* b) { put_be32_at(b, 4, 0xCCCC0001); }, "magic"},
      {"ADR chain leads past the end",
       [&](std::vector<uint8_t>* b) {
         put_be64_at(b, gdr + 28, b->size() + 8);
       },
       "bounds"},
      {"zVDR chain leads to an ADR",
       [&](std::vector<uint8_t>* b) { put_be64_at(b, gdr + 20, adr); },
       "record type"},
      {"CDR RecordSize one more",
       [](std::vector<uint8_t>* b) { put_be64_at(b, 8, 313); }, "record size"},
      {"VVR RecordSize one less",
       [&](std::vector<uint8_t>* b) {
         put_be64_at(b, vvr, get_be32(b->data() + vvr + 4) - 1);
       },
       "record size"},
      {"encoding big-endian",
       [](std::vector<uint8_t>* b) { put_be32_at(b, 8 + 28, 1); },
       "descriptor"},
      {"eof one short",
       [&](std::vector<uint8_t>* b) {
         put_be64_at(b, gdr + 36, b->size() - 1);
       },
       "eof"},
      {"file cut in half",
       [](std::vector<uint8_t>* b) { b->resize(b->size() / 2); }, "eof"},
      {"one attribute more than the chain",
       [&](std::vector<uint8_t>* b) {
         put_be32_at(b, gdr + 48, get_be32(b->data() + gdr + 48) + 1);
       },
       "count"},
      {"one gEntry fewer than the chain",
       [&](std::vector<uint8_t>* b) {
         put_be32_at(b, adr + 36, get_be32(b->data() + adr + 36) - 1);
       },
       "count"},
      {"one variable fewer than the chain",
       [&](std::vector<uint8_t>* b) { put_be32_at(b, gdr + 60, 7); }, "count"},
      {"attribute numbered 1 in place 0",
       [&](std::vector<uint8_t>* b) { put_be32_at(b, adr + 32, 1); },
       "numbering"},
      {"variable numbered 0 in place 2",
       [&](std::vector<uint8_t>* b) { put_be32_at(b, vdr + 68, 0); },
       "numbering"},
      {"NusedEntries above Nentries",
       [&](std::vector<uint8_t>* b) {
         put_be32_at(b, vxr + 24, kCdfVxrEntries + 1);
       },
       "index"},
      {"second VVR said to hold the records one later (a gap)",
       [&](std::vector<uint8_t>* b) {
         for (const uint64_t at :
              {vxr + 28 + 4, vxr + 28 + 4 * kCdfVxrEntries + 4})
           put_be32_at(b, at, get_be32(b->data() + at) + 1);
       },
       "index"},
      {"MaxRec one short",
       [&](std::vector<uint8_t>* b) {
         put_be32_at(b, vdr + 24, kSampleRecords - 2);
       },
       "index"},
      {"VXRtail at the head",
       [&](std::vector<uint8_t>* b) { put_be64_at(b, vdr + 36, vxr); },
       "index"},
      {"bytes after the last record",
       [&](std::vector<uint8_t>* b) {
         b->resize(b->size() + 16);
         put_be64_at(b, gdr + 36, b->size());
       },
       "tiling"},
  };
  std::vector<std::string> caught;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    c.change(&bad);
    cdf_read_file g;
    const std::string problem = cdf_read(bad, &g);
    EXPECT_EQ(problem.substr(0, std::strlen(c.invariant)), c.invariant)
        << problem;
    caught.push_back(c.invariant);
  }
  for (int i = 0; i < kCdfInvariantCount; ++i)
    EXPECT_NE(std::find(caught.begin(), caught.end(), kCdfInvariants[i]),
              caught.end())
        << "no damaged case for " << kCdfInvariants[i];
}

TEST_F(CdfFile, NoCutOfASmallFileReadsAsWhole) {
  cdf_header h;
  cdf_add_variable(&h, "Epoch", kCdfEpoch, 1, {}, 1);
  cdf_add_variable(&h, "band", kCdfInt4, 1, {3}, 0);
  cdf_add_global(&h, "TEXT", cdf_text("cut"));
  cdf_add_entry(&h, "FILLVAL", 0, cdf_number(kCdfEpoch, kCdfEpochFill));
  const std::string path = dir_ + "/small.cdf";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  cdf_writer w;
  ASSERT_EQ(cdf_begin("quorl-test", "small.cdf", fd, h, &w), 0);
  const int32_t bands[3] = {0, 1, 2};
  ASSERT_EQ(cdf_write_int32(&w, 1, bands, 1), 0);
  for (int k = 0; k < 3; ++k) {
    const double t[2] = {cdf_epoch_from_unix_ms(1000 * k),
                         cdf_epoch_from_unix_ms(1000 * k + 500)};
    ASSERT_EQ(cdf_write_double(&w, 0, t, 2), 0);
  }
  ASSERT_EQ(cdf_finish(&w), 0);
  ASSERT_EQ(close(fd), 0);
  const std::vector<uint8_t> whole = read_file(path);
  cdf_read_file f;
  ASSERT_EQ(cdf_read(whole, &f), "");
  EXPECT_EQ(f.variables[0].max_rec, 5);
  for (size_t n = 0; n < whole.size(); ++n) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + n);
    ASSERT_NE(cdf_read(cut, &f), "") << "cut at " << n;
  }
}

TEST_F(CdfFile, RefusesHeadersTheFormatCannotHold) {
  const struct {
    const char* what;
    std::function<void(cdf_header*)> change;
    const char* message;
  } cases[] = {
      {"empty name", [](cdf_header* h) { h->variables[1].name = ""; },
       "variable 1 (): an empty name"},
      {"long name",
       [](cdf_header* h) { h->variables[0].name = std::string(256, 'a'); },
       "variable 0 (aaaa): a name of 256 bytes or more"},
      {"two variables of one name",
       [](cdf_header* h) { h->variables[1].name = "Epoch"; },
       "variable 1 (Epoch): a name another variable has"},
      {"unknown type", [](cdf_header* h) { h->variables[1].type = 33; },
       "variable 1 (power): unknown data type 33"},
      {"two elements of a number",
       [](cdf_header* h) { h->variables[1].elements = 2; },
       "variable 1 (power): elements other than 1, or than the characters of "
       "a text"},
      {"a dimension of size 0",
       [](cdf_header* h) { h->variables[1].dims = {0}; },
       "variable 1 (power): a dimension of size 0 or less"},
      {"nine dimensions",
       [](cdf_header* h) { h->variables[1].dims.assign(9, 1); },
       "variable 1 (power): more than 8 dimensions"},
      {"an attribute named as another",
       [](cdf_header* h) { cdf_add_entry(h, "TEXT", 0, cdf_text("x")); },
       "attribute 2 (TEXT): a name another attribute has"},
      {"an empty text entry",
       [](cdf_header* h) { cdf_add_global(h, "TEXT", cdf_text("")); },
       "attribute TEXT: an entry with no elements"},
      {"an entry of an unknown type",
       [](cdf_header* h) {
         cdf_add_entry(h, "VALIDMIN", 1, cdf_number(32, 0));
       },
       "attribute VALIDMIN: an entry of unknown data type 32"},
      {"an integer entry out of its type's range",
       [](cdf_header* h) {
         cdf_add_entry(h, "VALIDMAX", 1, cdf_number(kCdfInt1, 128));
       },
       "attribute VALIDMAX: an integer entry of 128.000000, not a whole "
       "number its type holds"},
      {"an integer entry with a fraction",
       [](cdf_header* h) {
         cdf_add_entry(h, "VALIDMAX", 1, cdf_number(kCdfInt4, 0.5));
       },
       "attribute VALIDMAX: an integer entry of 0.500000, not a whole number "
       "its type holds"},
      {"an entry for a variable not there",
       [](cdf_header* h) {
         cdf_add_entry(h, "FILLVAL", 2, cdf_number(kCdfReal4, 0));
       },
       "attribute FILLVAL: an entry for variable 2, which is not there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cdf_header h;
    cdf_add_variable(&h, "Epoch", kCdfEpoch, 1, {}, 1);
    cdf_add_variable(&h, "power", kCdfReal4, 1, {27}, 1);
    cdf_add_global(&h, "TEXT", cdf_text("text"));
    cdf_add_entry(&h, "FILLVAL", 1, cdf_number(kCdfReal4, -1e31));
    c.change(&h);
    const std::string path = dir_ + "/bad.cdf";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    cdf_writer w;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cdf_begin("quorl-test", "bad.cdf", fd, h, &w), -1);
    std::string err = testing::internal::GetCapturedStderr();
    close(fd);
    if (c.what == std::string("long name"))  // the name is cut for the table
      err = err.substr(0, err.find("aaaa") + 4) + err.substr(err.find("):"));
    EXPECT_EQ(err, std::string("quorl-test: bad.cdf: cannot write CDF: ") +
                       c.message + "\n");
    EXPECT_EQ(read_file(path).size(), 0u) << "nothing written";
  }
}

TEST_F(CdfFile, RefusesRecordsOfAnotherTypeOrCountAndStaysFailed) {
  cdf_header h;
  cdf_add_variable(&h, "count", kCdfInt4, 1, {}, 1);
  cdf_add_variable(&h, "band", kCdfInt4, 1, {3}, 0);
  const std::string path = dir_ + "/records.cdf";
  const struct {
    const char* what;
    std::function<int(cdf_writer*)> write;
    const char* message;
  } cases[] = {
      {"floats into an integer variable",
       [](cdf_writer* w) {
         const float x = 1;
         return cdf_write_float(w, 0, &x, 1);
       },
       "cannot write CDF: variable 0 is not of data type 21"},
      {"a second record of a variable that does not vary",
       [](cdf_writer* w) {
         const int32_t x[6] = {0, 1, 2, 3, 4, 5};
         return cdf_write_int32(w, 1, x, 2);
       },
       "cannot write CDF: variable 1 takes one record at most"},
      {"a variable not there",
       [](cdf_writer* w) {
         const int32_t x = 0;
         return cdf_write_int32(w, 2, &x, 1);
       },
       "cannot write CDF: no variable 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    cdf_writer w;
    ASSERT_EQ(cdf_begin("quorl-test", "records.cdf", fd, h, &w), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.write(&w), -1);
    const int32_t ok = 7;
    EXPECT_EQ(cdf_write_int32(&w, 0, &ok, 1), -1) << "failed stays failed";
    EXPECT_EQ(cdf_finish(&w), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("quorl-test: records.cdf: ") + c.message + "\n");
    close(fd);
  }
}

TEST_F(CdfFile, FullDiskFailsWithTheReason) {
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  testing::internal::CaptureStderr();
  EXPECT_NE(write_sample(sample_, "/dev/full", fd), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quorl-test: /dev/full: cannot write: No space left on device\n");
  close(fd);
}

// In a child under a file size limit of limit bytes, writes the sample
// through the tools' safe output file to path; the child's standard error
// goes to err_path. Returns the child's exit status: 0 written, 1 the
// writer failed (the temporary file abandoned), 2 set-up failed.
int write_sample_limited(const cdf_sample& s, const std::string& path,
                         const std::string& err_path, rlim_t limit) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, 2) < 0) _exit(2);
    struct rlimit size_limit = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) _exit(2);
    output_file out;
    if (begin_output_file("quorl-test", path.c_str(), {}, &out) != 0) _exit(2);
    const int fd = open(out.temp_path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) _exit(2);
    if (write_sample(s, path.c_str(), fd) != 0 || close(fd) != 0) {
      abandon_output_file(&out);
      _exit(1);
    }
    _exit(finish_output_file("quorl-test", &out) == 0 ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

TEST_F(CdfFile, FileSizeLimitFailsAndKeepsTheOlderFile) {
  const std::string path = dir_ + "/day.cdf";
  const std::string err_path = dir_ + "/err.txt";
  const std::vector<uint8_t> whole = write_sample_file("whole.cdf");
  write_text(path, "older");
  // Limits inside the header, inside the records, and one byte short.
  for (rlim_t limit : {rlim_t{1000}, rlim_t{60000}, rlim_t(whole.size() - 1)}) {
    SCOPED_TRACE(limit);
    ASSERT_EQ(write_sample_limited(sample_, path, err_path, limit), 1);
    const std::vector<uint8_t> err = read_file(err_path);
    EXPECT_EQ(std::string(err.begin(), err.end()),
              "quorl-test: " + path + ": cannot write: File too large\n");
    const std::vector<uint8_t> kept = read_file(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "older");
    EXPECT_EQ(dir_entries(dir_),
              (std::vector<std::string>{"day.cdf", "err.txt", "whole.cdf"}));
  }
  // With room for the whole file, it replaces the older one byte for byte.
  ASSERT_EQ(write_sample_limited(sample_, path, err_path, whole.size()), 0);
  EXPECT_EQ(read_file(path), whole);
}

TEST(CdfEpoch, CountsTheDaysOfTheProlepticCalendar) {
  // Days before each date counted year by year and month by month.
  auto counted = [](int year, int month, int day) {
    auto leap = [](int y) {
      return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    };
    const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t days = 0;
    for (int y = 0; y < year; ++y) days += leap(y) ? 366 : 365;
    for (int m = 1; m < month; ++m)
      days += month_days[m - 1] + (m == 2 && leap(year));
    return days + day - 1;
  };
  const struct {
    int year, month, day;
  } dates[] = {{0, 1, 1},     {0, 2, 29},   {0, 3, 1},      {1, 1, 1},
               {100, 3, 1},   {400, 3, 1},  {1900, 3, 1},   {1970, 1, 1},
               {2000, 2, 29}, {2000, 3, 1}, {2024, 12, 31}, {2100, 3, 1},
               {9999, 12, 31}};
  for (const auto& d : dates) {
    SCOPED_TRACE(std::to_string(d.year) + "-" + std::to_string(d.month) + "-" +
                 std::to_string(d.day));
    EXPECT_EQ(cdf_days_from_civil(d.year, d.month, d.day),
              counted(d.year, d.month, d.day));
  }
  EXPECT_EQ(cdf_epoch_from_unix_ms(0), 62167219200000.0);
  EXPECT_EQ(cdf_epoch_from_unix_ms(-1), 62167219199999.0);
  // The last millisecond of 9999 is still an exact integer.
  EXPECT_EQ(cdf_epoch_from_civil(9999, 12, 31, 23, 59, 59, 999),
            315569519999999.0);
}

}  // namespace
