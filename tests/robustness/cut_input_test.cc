// Reads that end at every byte offset. quorl runs as a program on a small
// valid set of files in which one input file is cut short, at every length
// from 0 to its whole size, and each outcome is held against the defined
// ones. A cut at a record boundary or inside a record header reads as the
// end of that file; a cut inside a record's data is fatal for the archive,
// housekeeping and science files (status 1 and the fatal message, after
// the same diagnostics) and only ends the pulses for the spacecraft
// housekeeping file. In every case the product holds exactly the complete
// entries of the run that ends at the boundary before the cut. A cut
// calibration file either still gives all 27 rows or is rejected before
// the product file is touched. A directory given as an input file stands
// for a read that fails outright.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quorl/bytes.h"
#include "quorl/product_layout.h"
#include "quorl/version.h"
#include "support/run_program.h"
#include "telemetry/archive_encoder.h"
#include "telemetry/calibration_writer.h"
#include "telemetry/fft_encoder.h"
#include "telemetry/ground_encoder.h"
#include "telemetry/srp_encoder.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr double kT0 = 978343200.0;        // 2001-01-01T10:00:00Z [s]
constexpr size_t kGroundHeaderBytes = 15;  // [bytes]
const char kBanner[] = "QUORL version  " QUORL_VERSION "\n";

// A file of records with the offsets where each record's data begins and
// where the record ends.
struct record_file {
  bytes data;
  std::vector<size_t> data_begin;  // first byte after each header [bytes]
  std::vector<size_t> end;         // one past each record [bytes]
};

void add_record(record_file* f, const bytes& record, size_t header_bytes) {
  f->data_begin.push_back(f->data.size() + header_bytes);
  f->data.insert(f->data.end(), record.begin(), record.end());
  f->end.push_back(f->data.size());
}

fft_packet_recipe packet(int mode, int hk_slot, int mc_count) {
  fft_packet_recipe r;
  r.mode = mode;
  r.hk_slot = hk_slot;
  r.mc_count = mc_count;
  r.fft_count = 5;
  for (int b = 0; b < kBands; ++b) {
    r.power[0][b] = static_cast<uint8_t>(30 + b);
    r.power[1][b] = static_cast<uint8_t>(60 - b);
    r.power[2][b] = 45;
    r.phase[0][b] = static_cast<uint8_t>(9 * b);
  }
  return r;
}

archive_fields archive_record(int second, const fft_packet_recipe& recipe) {
  archive_fields f;
  f.hour = 10;
  f.second = second;
  f.master_clock = 900;
  const bytes p = encode_fft_packet(recipe);
  f.payload.assign(p.begin() + 4, p.end());
  return f;
}

// Accepted packets of two modes, a record without payload (passed over), a
// record before 1970 (undefined time), one without UDEF0 (dropped) and one
// with both gain bits (skipped when a calibration file is read).
record_file archive_file() {
  record_file f;
  add_record(&f, encode_archive_record(archive_record(0, packet(0, 0, 0))),
             kArchiveHeaderBytes);
  archive_fields empty;
  empty.version = 9;
  empty.payload_words = 0;
  add_record(&f, encode_archive_record(empty), kArchiveHeaderBytes);
  add_record(&f, encode_archive_record(archive_record(1, packet(3, 0, 0))),
             kArchiveHeaderBytes);
  archive_fields undefined = archive_record(2, packet(0, 0, 0));
  undefined.year = 60;
  add_record(&f, encode_archive_record(undefined), kArchiveHeaderBytes);
  archive_fields no_udef0 = archive_record(3, packet(3, 0, 0));
  no_udef0.udef_flags = 0;
  add_record(&f, encode_archive_record(no_udef0), kArchiveHeaderBytes);
  fft_packet_recipe mixed = packet(0, 0, 0);
  mixed.gain = 3;
  add_record(&f, encode_archive_record(archive_record(4, mixed)),
             kArchiveHeaderBytes);
  return f;
}

record_file hk_file() {
  record_file f;
  for (int i = 0; i < 3; ++i)
    add_record(&f,
               encode_ground_record(kT0 + i * 5.152,
                                    encode_hk_data(100 + i, 0, 1024, 40)),
               kGroundHeaderBytes);
  return f;
}

// One science record of a single telemetry block of length bytes.
bytes science_record(double time, const std::vector<bytes>& blocks,
                     int length) {
  return encode_ground_record(
      time, encode_science_data({encode_telemetry_block(blocks, length)}));
}

// A packet split over three instrument blocks and a stray last block, then
// a single-block packet with a correlator packet, then an empty record.
record_file sci_file() {
  std::vector<bytes> split =
      split_packet(encode_fft_packet(packet(0, 4, 900)), 40);
  split.push_back(sized_block(2, 1, 0, 70, 0));
  const bytes single = encode_fft_packet(packet(0, 5, 450));
  record_file f;
  add_record(&f, science_record(kT0 - 5.0, split, 260), kGroundHeaderBytes);
  add_record(&f,
             science_record(kT0 + 0.152,
                            {single, encode_correlator_packet(5, 500, 1)}, 190),
             kGroundHeaderBytes);
  add_record(&f, science_record(kT0 + 5.304, {}, 20), kGroundHeaderBytes);
  return f;
}

record_file schk_file() {
  record_file f;
  add_record(&f, encode_srp_record(kT0, kT0 - 2.0, kT0 + 2.0, 206),
             kGroundHeaderBytes);
  add_record(&f, encode_srp_record(kT0 + 8, kT0 + 6.0, kT0 + 10.0, 206),
             kGroundHeaderBytes);
  return f;
}

std::string calibration_text() {
  double rows[kBands][kCalFileColumns];
  for (int b = 0; b < kBands; ++b) {
    rows[b][0] = 1.5;
    rows[b][1] = 0.75;
    rows[b][2] = 0.25;
    rows[b][3] = 0.125;
    rows[b][4] = -0.0625;
  }
  return calibration_file_text(rows, 3);
}

bool is_prefix(const bytes& part, const bytes& whole) {
  return part.size() <= whole.size() &&
         std::equal(part.begin(), part.end(), whole.begin());
}

// Number of entries named by the summary line that ends out, or -1.
int summary_entries(const std::string& out) {
  const size_t at = out.rfind("Finished processing, ");
  if (at == std::string::npos || out.back() != '\n') return -1;
  int output = -1, skipped = -1;
  if (std::sscanf(out.c_str() + at,
                  "Finished processing, %d packets output, %d skipped.\n",
                  &output, &skipped) != 2)
    return -1;
  return output;
}

// How a cut inside a record's data ends the run.
constexpr int kArchiveFatal = 0;  // "Fatal error -4 ... at offset <cut>"
constexpr int kGroundFatal = 1;   // status -2 line, then the HK/SCI fatal line
constexpr int kPulsesEnd = 2;     // like the end of the file

struct run_result {
  program_result run;
  bytes product;
};

class CutInput : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    arx_ = dir_ + "/day.arx";
    hk_ = dir_ + "/hk.dat";
    sci_ = dir_ + "/sci.dat";
    schk_ = dir_ + "/schk.dat";
    cal_ = dir_ + "/cal.txt";
    out_ = dir_ + "/product.bin";
    files_[0] = archive_file();
    files_[1] = hk_file();
    files_[2] = sci_file();
    files_[3] = schk_file();
    write_file(arx_, files_[0].data);
    write_file(hk_, files_[1].data);
    write_file(sci_, files_[2].data);
    write_file(schk_, files_[3].data);
    write_text(cal_, calibration_text());
  }
  void TearDown() override { remove_temp_dir(dir_); }

  run_result run(const std::vector<std::string>& args) {
    std::remove(out_.c_str());
    run_result r;
    r.run = run_quorl(args);
    r.product = read_file(out_);
    return r;
  }

  // Cuts file (written at path) at every length and checks each run of
  // args against the run that ends at the record boundary before the cut.
  // status_line names the file's own end-of-file line ("" for none).
  void check_every_cut(const record_file& file, const std::string& path,
                       const std::vector<std::string>& args, int data_cut,
                       const std::string& status_line, bool entries_are_prefix);

  std::string dir_, arx_, hk_, sci_, schk_, cal_, out_;
  record_file files_[4];  // archive, hk, sci, schk
};

void CutInput::check_every_cut(const record_file& file, const std::string& path,
                               const std::vector<std::string>& args,
                               int data_cut, const std::string& status_line,
                               bool entries_are_prefix) {
  const run_result whole = run(args);
  ASSERT_EQ(whole.run.status, 0) << whole.run.err;
  ASSERT_GT(whole.product.size(), 0u);

  run_result boundary;  // run of the latest record boundary
  size_t record = 0;    // record in which the cut lies
  int undefined = 0;    // outcomes that are none of the defined ones
  for (size_t cut = 0; cut <= file.data.size(); ++cut) {
    write_file(path, bytes(file.data.begin(), file.data.begin() + cut));
    const run_result r = run(args);
    std::string why;
    if (cut == 0 || (record < file.end.size() && cut == file.end[record])) {
      if (cut != 0) ++record;
      boundary = r;
      const int n = summary_entries(r.run.out);
      if (r.run.status != 0 || !r.run.err.empty() || n < 0)
        why = "a cut at a record boundary is the end of the file";
      else if (r.product.size() != static_cast<size_t>(n) * kEntryBytes ||
               !entries_well_formed(r.product.data(), r.product.size()))
        why = "the product does not hold the summary's complete entries";
      else if (entries_are_prefix && !is_prefix(r.product, whole.product))
        why = "the entries are not those of the uncut run";
    } else if (cut < file.data_begin[record] || data_cut == kPulsesEnd) {
      if (r.run.status != 0 || r.run.out != boundary.run.out ||
          r.run.err != boundary.run.err || r.product != boundary.product)
        why = "the cut does not read as the end of the file";
    } else {
      std::string out = boundary.run.out;
      std::string err;
      const size_t summary = out.rfind("Finished processing, ");
      if (summary != std::string::npos) out.erase(summary);
      if (data_cut == kArchiveFatal) {
        err = "Fatal error -4 processing ARX file at offset " +
              std::to_string(cut) + ".\n";
      } else {
        const size_t line = out.rfind(status_line + " -1 ");
        if (line != std::string::npos) {
          out.replace(line + status_line.size() + 1, 2, "-2");
          err = "Fatal error processing HK/SCI files.\n";
        }
      }
      // A cut record that the run never reaches changes nothing.
      const int status = err.empty() ? 0 : 1;
      if (err.empty()) out = boundary.run.out;
      if (r.run.status != status || r.run.out != out || r.run.err != err ||
          r.product != boundary.product)
        why = "a cut inside the data does not end as defined";
    }
    if (!why.empty() && ++undefined <= 3)
      ADD_FAILURE() << "cut at " << cut << " of " << file.data.size() << ": "
                    << why << "\nstatus " << r.run.status << "\nstdout:\n"
                    << r.run.out << "stderr:\n"
                    << r.run.err;
  }
  EXPECT_EQ(undefined, 0);
  RecordProperty("cut_lengths", static_cast<int>(file.data.size() + 1));
  std::printf("[ cuts     ] %zu cut lengths of %s, %d undefined outcomes\n",
              file.data.size() + 1, path.c_str() + dir_.size() + 1, undefined);
}

TEST_F(CutInput, ArchiveFileAtEveryLength) {
  check_every_cut(files_[0], arx_,
                  {"-d", arx_, "-p", schk_, "-o", out_, "-v", "127"},
                  kArchiveFatal, "", true);
}

TEST_F(CutInput, HousekeepingFileAtEveryLength) {
  check_every_cut(files_[1], hk_,
                  {"-h", hk_, "-n", sci_, "-p", schk_, "-o", out_, "-v", "127"},
                  kGroundFatal, "proc_file_def: status", true);
}

TEST_F(CutInput, ScienceFileAtEveryLength) {
  check_every_cut(files_[2], sci_,
                  {"-h", hk_, "-n", sci_, "-p", schk_, "-o", out_, "-v", "127"},
                  kGroundFatal, "proc_file: status", true);
}

TEST_F(CutInput, SpacecraftHousekeepingFileAtEveryLength) {
  // Fewer pulses change spin phases and frames, not the number of entries.
  check_every_cut(files_[3], schk_,
                  {"-h", hk_, "-n", sci_, "-p", schk_, "-o", out_, "-v", "127"},
                  kPulsesEnd, "", false);
}

TEST_F(CutInput, CalibrationFileAtEveryLength) {
  const std::string text = calibration_text();
  const std::vector<std::string> args = {"-c", cal_, "-d", arx_, "-o", out_};
  const std::string header_error =
      "Error reading calibration file header\n"
      "Error processing calibration file '" +
      cal_ + "'\n";
  const std::string data_error =
      "Error reading calibration data\n"
      "Error processing calibration file '" +
      cal_ + "'\n";
  const std::string read_line =
      "Read calibration file " + cal_ + ", version 3\n";
  // Before the start of the 27th row, a row is missing whatever follows.
  const size_t last_row = text.rfind('\n', text.size() - 2) + 1;
  const bytes sentinel = {'k', 'e', 'e', 'p'};

  run_result whole;
  whole.run = run_quorl(args);
  whole.product = read_file(out_);
  ASSERT_EQ(whole.run.status, 0) << whole.run.err;
  const int entries = summary_entries(whole.run.out);
  ASSERT_GT(entries, 0);

  int undefined = 0;
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    write_text(cal_, text.substr(0, cut));
    write_file(out_, sentinel);
    const program_result r = run_quorl(args);
    const bytes product = read_file(out_);
    std::string why;
    if (r.status == 1) {
      if (r.err != header_error && r.err != data_error)
        why = "not a calibration message";
      else if (r.out != kBanner)
        why = "output beyond the banner";
      else if (product != sentinel)
        why = "a rejected calibration touched the product file";
      else if (cut == text.size())
        why = "the whole file was rejected";
    } else if (r.status == 0) {
      if (cut < last_row)
        why = "a file without all 27 rows was accepted";
      else if (!r.err.empty() ||
               r.out.rfind(std::string(kBanner) + read_line, 0) != 0 ||
               summary_entries(r.out) != entries ||
               product.size() != static_cast<size_t>(entries) * kEntryBytes ||
               !entries_well_formed(product.data(), product.size()))
        why = "an accepted cut file did not give the complete run";
    } else {
      why = "status is neither 0 nor 1";
    }
    if (!why.empty() && ++undefined <= 3)
      ADD_FAILURE() << "cut at " << cut << ": " << why << "\nstatus "
                    << r.status << "\nstdout:\n"
                    << r.out << "stderr:\n"
                    << r.err;
  }
  EXPECT_EQ(undefined, 0);
  RecordProperty("cut_lengths", static_cast<int>(text.size() + 1));
  std::printf(
      "[ cuts     ] %zu cut lengths of cal.txt, %d undefined outcomes\n",
      text.size() + 1, undefined);
}

// Each input file in turn named by a directory: the stream opens, and its
// first read fails. The readers see the end of the file, as they do for
// any failed read, but the run must not end as a success: the read error
// ends it with status 1, no summary, and the product holds the complete
// entries written before it. The calibration reader finds no header.
TEST_F(CutInput, ReadFailingAtOnce) {
  const std::string d = dir_;
  const std::string read_error = "Error reading input file '" + d + "'\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    size_t entries;
  } cases[] = {
      {"archive", {"-d", d, "-o", out_}, kBanner, read_error, 0},
      {"housekeeping",
       {"-h", d, "-n", sci_, "-o", out_},
       std::string(kBanner) + "proc_file_def: status -1 on HK file.\n",
       read_error,
       0},
      {"science",
       {"-h", hk_, "-n", d, "-o", out_},
       std::string(kBanner) + "proc_file: status -1 on science file.\n",
       read_error,
       0},
      // The pulses end at the first read; every packet is still written.
      {"spacecraft housekeeping",
       {"-p", d, "-d", arx_, "-o", out_},
       kBanner,
       read_error,
       3},
      {"calibration",
       {"-c", d, "-d", arx_, "-o", out_},
       kBanner,
       "Error reading calibration file header\n"
       "Error processing calibration file '" +
           d + "'\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = run(c.args);
    EXPECT_EQ(r.run.status, 1);
    EXPECT_EQ(r.run.out, c.out);
    EXPECT_EQ(r.run.err, c.err);
    EXPECT_EQ(r.product.size(), c.entries * kEntryBytes);
    EXPECT_TRUE(entries_well_formed(r.product.data(), r.product.size()));
  }
}

}  // namespace
