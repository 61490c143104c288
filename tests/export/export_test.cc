// quorl-export on product files that quorl wrote from small packet
// archives, read back with libnetcdf's own reader: the times built from
// the entries' calendar words, the nine values of every band record in
// the matrix's own order (the SR2 layout undone), the per-entry words,
// the spin phase with its fill value and validity flag, and the metadata.
// netCDF-4 files are not byte-stable, so values are compared, not bytes.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quorl/bytes.h"
#include "quorl/product_layout.h"
#include "quorl/spectral_matrix.h"
#include "quorl/time_tag.h"
#include "quorl/version.h"
#include "support/netcdf_read.h"
#include "support/product_entries.h"
#include "support/run_program.h"
#include "telemetry/archive_encoder.h"
#include "telemetry/calibration_writer.h"
#include "telemetry/fft_encoder.h"
#include "telemetry/srp_encoder.h"

namespace {

// Seconds since 1970, the unit the spacecraft housekeeping encoder takes. The archive records
// state the same instant through year 101, hour 10 and a second, so both inputs of a run share one
// clock and the sun pulses fall around the packets.
constexpr double kT0 = 978343200.0;  // 2001-01-01T10:00:00 UTC [s]

// The second also goes into two archive words in archive_of, so each packet of a run should have
// its own value if its entry is to be told apart.
struct timed_packet {
  int second;  // after 2001-01-01T10:00:00
  fft_packet_recipe recipe;
};

// Builds a packet whose codes depend on both component and band, so that swapped components,
// shifted bands or mixed-up fields give wrong values instead of passing unnoticed. An FFT count of
// 0 is allowed and is used to get non-finite powers.
fft_packet_recipe varied_packet(int frame_flag, int fft_count = 1) {
  fft_packet_recipe r;
  r.frame_flag = frame_flag;
  r.fft_count = fft_count;
  for (int c = 0; c < 3; ++c)
    for (int b = 0; b < kBands; ++b) {
      // The different steps keep the three components apart in a band: band 3 has the power codes
      // 21, 32 and 43. The remainder keeps the codes below 190.
      r.power[c][b] = static_cast<uint8_t>((b * 7 + c * 11) % 190);
      // The phase wraps at 256 to fit its byte: band 9 of component 1 gives 261 + 53 = 314, stored
      // as 58.
      r.phase[c][b] = static_cast<uint8_t>((b * 29 + c * 53) % 256);
    }
  return r;
}

// Encodes the packets as one archive file, a record each, in the order given. The year counts from
// 1900, so the default 101 is 2001 and 70 is 1970; only the second differs between records, while
// month and day keep the defaults of archive_fields.
std::vector<uint8_t> archive_of(const std::vector<timed_packet>& packets,
                                int year = 101, int hour = 10) {
  std::vector<uint8_t> arx;
  for (const timed_packet& p : packets) {
    archive_fields f;
    f.year = year;
    f.hour = hour;
    f.second = p.second;
    // Both words carry the second, so an entry's archive words identify its packet: the packet at
    // second 2 has 0x0104 here and 0xA002 in word10.
    f.word6 = 0x0102 + p.second;
    f.word10 = 0xA000 + p.second;
    const std::vector<uint8_t> packet = encode_fft_packet(p.recipe);
    // The first 4 bytes are the packet header, which the archive reader builds itself; leaving
    // them in would shift the whole payload.
    f.payload.assign(packet.begin() + 4, packet.end());
    const std::vector<uint8_t> record = encode_archive_record(f);
    arx.insert(arx.end(), record.begin(), record.end());
  }
  return arx;
}

// Entries: 10:00:00 de-spun, :01 spinning, :02 mode 3 with FFT count 5,
// :03 FFT count 0 (non-finite), :12 spinning. Sun pulses every 4 s up to
// 10:00:04 give a valid spin phase to all but the last, which stays in
// the spinning frame; the others are turned into SR2 (-t 2).
class ProductExport : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    // Mode 3 leaves components 1 and 2 absent, so this entry holds zeros beside real powers. It
    // also has a shorter interval between spectra than the mode 0 packets, which the expected
    // times depend on.
    fft_packet_recipe only3 = varied_packet(0, 5);
    only3.mode = 3;
    write_file(dir_ + "/day.arx", archive_of({{0, varied_packet(0)},
                                              {1, varied_packet(1)},
                                              {2, only3},
                                              {3, varied_packet(0, 0)},
                                              {12, varied_packet(1)}}));
    // Each record gives its own time and then two pulses, so the pair yields pulses at -8, -4, 0
    // and +4 s around kT0. The packet at second 12 comes 8 s after the last one, too late for a
    // valid phase.
    std::vector<uint8_t> schk = encode_srp_record(kT0 - 8, kT0 - 8, kT0 - 4);
    const std::vector<uint8_t> second = encode_srp_record(kT0, kT0, kT0 + 4);
    schk.insert(schk.end(), second.begin(), second.end());
    write_file(dir_ + "/schk.dat", schk);
    double rows[kBands][kCalFileColumns];
    // Every column has its own factor (1.0, 1.25, 1.5 and so on), so applying the wrong column
    // changes the values. The last argument of the write below, 4, is the table's version, which
    // must reappear in the entries.
    for (int b = 0; b < kBands; ++b)
      for (int c = 0; c < kCalFileColumns; ++c) rows[b][c] = 1.0 + 0.25 * c;
    ASSERT_EQ(write_calibration_file((dir_ + "/unit.cal").c_str(), rows, 4), 0);
    product_ = dir_ + "/day.bin";
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on product_
    // being complete. The program's own output is added to the message because the temporary
    // directory is removed afterwards.
    const program_result q =
        run_quorl({"-d", dir_ + "/day.arx", "-p", dir_ + "/schk.dat", "-c",
                   dir_ + "/unit.cal", "-t", "2", "-o", product_});
    ASSERT_EQ(q.status, 0) << q.out << q.err;
  }
  void TearDown() override { remove_temp_dir(dir_); }

  std::string dir_;
  std::string product_;
};

TEST_F(ProductExport, NetcdfHoldsTheSameTimesAndValues) {
  const std::string nc = dir_ + "/day.nc";
  const program_result r =
      run_program(QUORL_EXPORT_BINARY, {product_, "-o", nc});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::vector<uint8_t> p = read_file(product_);
  // One entry for each of the five packets; the fixed-size arrays below and the loops over entries
  // rely on this count.
  ASSERT_EQ(p.size(), 5u * kEntryBytes);

  int ncid = -1;
  ASSERT_EQ(nc_open(nc.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  int format = 0;
  nc_inq_format(ncid, &format);
  // The 64-bit and unsigned 16-bit types used for the times and header words do not exist in the
  // classic netCDF format.
  EXPECT_EQ(format, NC_FORMAT_NETCDF4);
  ASSERT_EQ(dim_length(ncid, "time"), 5u);
  ASSERT_EQ(dim_length(ncid, "band"), static_cast<size_t>(kBands));

  // Spectrum times: packet time - (FFT count - 1) x interval / 2000 - 25 ms.
  long long time[5];
  const int time_id = var_id(ncid, "time");
  nc_type time_type = NC_NAT;
  nc_inq_vartype(ncid, time_id, &time_type);
  EXPECT_EQ(time_type, NC_INT64);
  ASSERT_EQ(nc_get_var_longlong(ncid, time_id, time), NC_NOERR);
  // Entry 2 has an interval of 67: 2000 - 4 x 67 / 2 - 25 = 1841 ms. The mode 0 packets have 200,
  // so the one with FFT count 0 moves forward instead of back: 3000 + 100 - 25 = 3075 ms. The
  // times are whole milliseconds in a 64-bit integer, so they can be compared exactly.
  const long long expect_time[5] = {978343199975, 978343200975, 978343201841,
                                    978343203075, 978343211975};
  for (int e = 0; e < 5; ++e) EXPECT_EQ(time[e], expect_time[e]) << e;
  EXPECT_EQ(text_attribute(ncid, time_id, "units"),
            "milliseconds since 1970-01-01T00:00:00Z");
  EXPECT_EQ(text_attribute(ncid, time_id, "calendar"), "standard");
  EXPECT_EQ(text_attribute(ncid, time_id, "units_metadata"),
            "leap_seconds: none");

  short bins[kBands], first[kBands];
  ASSERT_EQ(nc_get_var_short(ncid, var_id(ncid, "band_bins"), bins), NC_NOERR);
  ASSERT_EQ(nc_get_var_short(ncid, var_id(ncid, "band_first_bin"), first),
            NC_NOERR);
  // The running sum of the widths gives the first bin of the next band, so this also proves that
  // the bands follow each other without gap or overlap, starting at bin 0.
  int next_bin = 0;
  for (int b = 0; b < kBands; ++b) {
    EXPECT_EQ(bins[b], kBandWidth[b]) << b;
    EXPECT_EQ(first[b], next_bin) << b;
    next_bin += kBandWidth[b];
  }

  signed char frame[5];
  // The frames are checked twice: against fixed codes, which pins what quorl did with each packet,
  // and against the entry's own word, which pins the copy made by the export. Entry 4 keeps code 0
  // because it has no valid phase to turn it with.
  ASSERT_EQ(nc_get_var_schar(ncid, var_id(ncid, "frame"), frame), NC_NOERR);
  const int expect_frame[5] = {2, 2, 2, 2, 0};
  for (int e = 0; e < 5; ++e) {
    EXPECT_EQ(frame[e], expect_frame[e]) << e;
    EXPECT_EQ(static_cast<unsigned>(frame[e]), entry_word(p, e, kWordFrame))
        << e;
  }

  // The position in this list is also the field index given to entry_matrix_value, so the names
  // must stay in the matrix's order, in which s23 comes before s13.
  const char* const fields[kBandFields] = {"p11",    "p22",    "p33",
                                           "s12_re", "s12_im", "s23_re",
                                           "s23_im", "s13_re", "s13_im"};
  for (int k = 0; k < kBandFields; ++k) {
    // The library fills the array with time as the slow dimension and band as the fast one, hence
    // the index e * kBands + b below.
    float values[5 * kBands];
    ASSERT_EQ(nc_get_var_float(ncid, var_id(ncid, fields[k]), values),
              NC_NOERR);
    for (int e = 0; e < 5; ++e) {
      for (int b = 0; b < kBands; ++b) {
        SCOPED_TRACE(testing::Message()
                     << fields[k] << " entry " << e << " band " << b);
        const float want = entry_matrix_value(p, e, b, k);
        const float got = values[e * kBands + b];
        // A NaN is unequal even to itself, so a plain EXPECT_EQ could not be relied on for entry
        // 3, whose FFT count of 0 makes its values non-finite.
        EXPECT_TRUE(same_stored_float(got, want)) << got << " against " << want;
      }
    }
  }
  nc_close(ncid);
}

TEST_F(ProductExport, EntryWordsAndSpinPhaseFollowTheEntries) {
  const std::string nc = dir_ + "/day.nc";
  // The long option comes before the input file here, while the test above uses -o after it; both
  // spellings and both orders have to work.
  const program_result r =
      run_program(QUORL_EXPORT_BINARY, {"--output", nc, product_});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> p = read_file(product_);
  int ncid = -1;
  ASSERT_EQ(nc_open(nc.c_str(), NC_NOWRITE, &ncid), NC_NOERR);

  // Pairs a netCDF variable with the header word it must equal in every entry, so another copied
  // word needs just one more row in the table.
  struct ushort_var {
    const char* name;
    int word;  // header word it holds
  };
  const ushort_var words[] = {{"status_word", kWordStatus},
                              {"span", kWordSpan},
                              {"calibration_version", kWordCalVersion},
                              {"archive_word6", kWordArchive6},
                              {"archive_word10", kWordArchive10}};
  for (const ushort_var& v : words) {
    // Unsigned 16 bits, like the header words: the values from 0xA000 up in archive_word10 lie
    // above the largest signed short.
    unsigned short got[5];
    ASSERT_EQ(nc_get_var_ushort(ncid, var_id(ncid, v.name), got), NC_NOERR);
    for (int e = 0; e < 5; ++e)
      EXPECT_EQ(got[e], entry_word(p, e, v.word)) << v.name << " entry " << e;
  }
  EXPECT_EQ(entry_word(p, 0, kWordCalVersion),
            4u);  // the calibration file's version
  // Mode 3 and FFT count 5 together give 0x3005. The fixed value guards against the product and
  // the export being wrong in the same way, which the comparison above could not show.
  EXPECT_EQ(entry_word(p, 2, kWordStatus), 0x3005u);

  double phase[5];
  signed char valid[5];
  const int phase_id = var_id(ncid, "spin_phase");
  ASSERT_EQ(nc_get_var_double(ncid, phase_id, phase), NC_NOERR);
  ASSERT_EQ(nc_get_var_schar(ncid, var_id(ncid, "spin_phase_valid"), valid),
            NC_NOERR);
  double fill = 0;
  ASSERT_EQ(nc_get_att_double(ncid, phase_id, "_FillValue", &fill), NC_NOERR);
  // The phase word is unsigned, so a valid phase cannot be negative and -1.0 cannot be mistaken
  // for one.
  EXPECT_EQ(fill, -1.0);
  for (int e = 0; e < 5; ++e) {
    SCOPED_TRACE(testing::Message() << "entry " << e);
    const unsigned w = entry_word(p, e, kWordPhase);
    // Flag, header word and exported phase must agree on which entries are valid. A valid word
    // counts parts of a spin from 0 up, so a phase of -0.35625 spin is stored as 2637 of 4096 and
    // exported as about 0.644.
    EXPECT_EQ(valid[e], e < 4 ? 1 : 0);
    EXPECT_EQ(w == kPhaseWordInvalid, e == 4);
    EXPECT_EQ(phase[e], w == kPhaseWordInvalid ? -1.0 : w / kPhaseUnitsPerSpin);
  }

  short source_file[5];
  int source_entry[5];
  ASSERT_EQ(nc_get_var_short(ncid, var_id(ncid, "source_file"), source_file),
            NC_NOERR);
  ASSERT_EQ(nc_get_var_int(ncid, var_id(ncid, "source_entry"), source_entry),
            NC_NOERR);
  for (int e = 0; e < 5; ++e) {
    // The index refers to the list in the source_files attribute, which here holds a single path.
    EXPECT_EQ(source_file[e], 0);
    EXPECT_EQ(source_entry[e], e);
  }
  EXPECT_EQ(text_attribute(ncid, NC_GLOBAL, "source_files"), product_);
  EXPECT_EQ(text_attribute(ncid, NC_GLOBAL, "quorl_version"), QUORL_VERSION);
  EXPECT_EQ(text_attribute(ncid, var_id(ncid, "p11"), "long_name"),
            "power of component 1 (along the spin axis), in the unit of the "
            "calibration table, not named here (units \"1\"; quorl-export "
            "--power-units names it)");
  // Without --power-units the unit of the calibration table stays unknown to the export, so it
  // writes "1" instead of inventing a name.
  EXPECT_EQ(text_attribute(ncid, var_id(ncid, "p11"), "units"), "1");
  nc_close(ncid);
}

TEST_F(ProductExport, SeveralFilesFollowInTheOrderGivenAndTimelessAreLeftOut) {
  // A record 20 s after 1970-01-01T00:00:00 with FFT count 255 has a
  // spectrum time 25.4 s earlier, before 1970: its date words stay 0.
  write_file(
      dir_ + "/early.arx",
      archive_of({{20, varied_packet(0, 255)}, {40, varied_packet(0)}}, 70, 0));
  // This run has no sun pulses, calibration or frame option, as only the times of its two entries
  // matter. The first falls at 20 - 25.4 - 0.025 = -5.425 s.
  const std::string early = dir_ + "/early.bin";
  ASSERT_EQ(run_quorl({"-d", dir_ + "/early.arx", "-o", early}).status, 0);
  const std::string nc = dir_ + "/both.nc";
  const program_result r =
      run_program(QUORL_EXPORT_BINARY, {"-o", nc, early, product_});
  // An entry without a time is reported on standard error but does not make the export fail, so a
  // caller who looks at the status alone will not learn that an entry is absent.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "quorl-export: " + early +
                       ": entry 0: no time (date words 7-13 are 0), left "
                       "out\n");
  int ncid = -1;
  ASSERT_EQ(nc_open(nc.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  // One entry is left of early.bin, followed by the five of the day file.
  ASSERT_EQ(dim_length(ncid, "time"), 6u);
  long long time[6];
  short source_file[6];
  int source_entry[6];
  nc_get_var_longlong(ncid, var_id(ncid, "time"), time);
  nc_get_var_short(ncid, var_id(ncid, "source_file"), source_file);
  nc_get_var_int(ncid, var_id(ncid, "source_entry"), source_entry);
  EXPECT_EQ(time[0], 39975);  // 1970-01-01T00:00:39.975
  EXPECT_EQ(source_file[0], 0);
  // The number is the entry's position in its input file, not among the exported rows, so the row
  // after the dropped entry 0 still says 1.
  EXPECT_EQ(source_entry[0], 1);
  EXPECT_EQ(time[1], 978343199975);
  // The last row is entry 4 of the second file: the numbering restarts with each file, so only
  // file and entry together identify a source.
  EXPECT_EQ(source_file[5], 1);
  EXPECT_EQ(source_entry[5], 4);
  EXPECT_EQ(text_attribute(ncid, NC_GLOBAL, "source_files"),
            early + ", " + product_);
  nc_close(ncid);
}

// Sets the date words of the entry at p to t_ms [ms since 1970].
void set_entry_time(uint8_t* p, int64_t t_ms) {
  // The time must not be negative: the remainder taken for the milliseconds would be negative too
  // and turn into a huge unsigned number.
  const calendar_record c = gmtime_or_hms(t_ms / 1000);
  // The order follows the header, from year to millisecond, and the month is stored from 1. For
  // 978307200037 the words are 2001, 1, 1, 0, 0, 0 and 37.
  const unsigned words[kDateWords] = {
      static_cast<unsigned>(c.year),     static_cast<unsigned>(c.month + 1),
      static_cast<unsigned>(c.day),      static_cast<unsigned>(c.hour),
      static_cast<unsigned>(c.minute),   static_cast<unsigned>(c.second),
      static_cast<unsigned>(t_ms % 1000)};
  // The pointer is already at the entry, so the offset is taken for entry 0; passing the real
  // index would add the distance twice.
  for (int w = 0; w < kDateWords; ++w)
    put_le16(p + entry_word_offset(0, kWordYear + w), words[w]);
}

// A product file of n entries made from the entry tmpl: entry i at
// t0_ms + i s, of frame code 2 (SR2) every third entry and 0 otherwise,
// its values drawn from a fixed-seed generator (with a few infinities and
// negative zeros among them).
std::vector<uint8_t> synthetic_product(const uint8_t* tmpl, int n,
                                       int64_t t0_ms, uint32_t seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n) * kEntryBytes);
  // The generator's state runs on through all entries, so no entry repeats the draws of the one
  // before, and the same seed rebuilds the same bytes. The seed must not be 0, since shifts and
  // exclusive-ors never leave that state.
  uint32_t x = seed;
  for (int i = 0; i < n; ++i) {
    uint8_t* p = &bytes[static_cast<size_t>(i) * kEntryBytes];
    // The copy comes first because it fills the whole entry; time, frame and values are then
    // written over it, and the other header words remain those of the template.
    std::memcpy(p, tmpl, kEntryBytes);
    set_entry_time(p, t0_ms + 1000LL * i);
    // Mixing the frames makes the export choose the layout anew for each entry; a single choice
    // for a whole chunk would spoil the others.
    put_le16(p + entry_word_offset(0, kWordFrame),
             i % 3 == 0 ? kFrameSr2 : kFrameSpinning);
    for (int v = 0; v < kBands * kBandFields; ++v) {
      // One step of a 32-bit xorshift generator, where the unsigned type drops the bits shifted
      // out at the top.
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // The remainder is unsigned, so the subtraction is done in double to reach negative values.
      // The result lies between -0.001 and 0.001: a remainder of 0 gives -0.001.
      float f = static_cast<float>((x % 2000001) - 1000000.0) * 1e-9f;
      if (x % 997 == 0) f = -0.0f;
      // This test comes last, so a draw divisible by both 997 and 1999 becomes an infinity. Odd
      // draws give the positive one.
      if (x % 1999 == 0) f = (x & 1) ? INFINITY : -INFINITY;
      put_le_float(p + kEntryHeaderBytes + kEntryValueBytes * v, f);
    }
  }
  return bytes;
}

// Comparing bits tells -0.0 from 0.0, which == treats as equal, so a lost sign shows up. The copy
// through memcpy avoids reading a float through a pointer of another type.
uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST_F(ProductExport, ManyEntriesStreamValueByValue) {
  // Two files of 6000 and 3000 entries: the export reads and writes them
  // in chunks of several thousand entries, across both files.
  const std::vector<uint8_t> day = read_file(product_);
  const uint8_t* tmpl = &day[4 * kEntryBytes];
  // The second file starts 6000 s after the first, exactly one second after its last entry, so the
  // times rise steadily across the join and standard error has to stay empty.
  const std::vector<std::vector<uint8_t>> parts = {
      synthetic_product(tmpl, 6000, 978307200037LL, 12345),
      synthetic_product(tmpl, 3000, 978313200037LL, 777)};
  const std::string a = dir_ + "/a.bin";
  const std::string b = dir_ + "/b.bin";
  write_file(a, parts[0]);
  write_file(b, parts[1]);
  for (const char* deflate : {"0", "1"}) {
    SCOPED_TRACE(testing::Message() << "deflate " << deflate);
    // Both rounds use the same path, so the second also shows that an existing output file is
    // replaced.
    const std::string nc = dir_ + "/many.nc";
    const program_result r = run_program(
        QUORL_EXPORT_BINARY, {"--deflate", deflate, "-o", nc, a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    int ncid = -1;
    ASSERT_EQ(nc_open(nc.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
    ASSERT_EQ(dim_length(ncid, "time"), 9000u);
    std::vector<long long> time(9000);
    std::vector<short> file(9000);
    std::vector<int> entry(9000);
    std::vector<signed char> frame(9000);
    ASSERT_EQ(nc_get_var_longlong(ncid, var_id(ncid, "time"), time.data()),
              NC_NOERR);
    ASSERT_EQ(nc_get_var_short(ncid, var_id(ncid, "source_file"), file.data()),
              NC_NOERR);
    ASSERT_EQ(nc_get_var_int(ncid, var_id(ncid, "source_entry"), entry.data()),
              NC_NOERR);
    ASSERT_EQ(nc_get_var_schar(ncid, var_id(ncid, "frame"), frame.data()),
              NC_NOERR);
    std::vector<std::vector<float>> fields(kBandFields,
                                           std::vector<float>(9000 * kBands));
    const char* const names[kBandFields] = {"p11",    "p22",    "p33",
                                            "s12_re", "s12_im", "s23_re",
                                            "s23_im", "s13_re", "s13_im"};
    for (int k = 0; k < kBandFields; ++k)
      ASSERT_EQ(
          nc_get_var_float(ncid, var_id(ncid, names[k]), fields[k].data()),
          NC_NOERR);
    nc_close(ncid);
    // Mismatches are counted and checked once at the end: an expectation for each of the many
    // values could flood the output if something shifted.
    long mismatches = 0;
    for (int i = 0; i < 9000; ++i) {
      // Rows count on through both files: row 6000 must be entry 0 of the second one, whatever
      // chunk it was written in.
      const int f = i < 6000 ? 0 : 1;
      const int e = i < 6000 ? i : i - 6000;
      if (file[i] != f || entry[i] != e ||
          time[i] != (f ? 978313200037LL : 978307200037LL) + 1000LL * e ||
          static_cast<unsigned>(frame[i]) !=
              entry_word(parts[f], e, kWordFrame))
        ++mismatches;
      for (int k = 0; k < kBandFields; ++k)
        for (int band = 0; band < kBands; ++band)
          if (float_bits(fields[k][i * kBands + band]) !=
              float_bits(entry_matrix_value(parts[f], e, band, k)))
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Where an exported entry came from.
struct place {
  // Position of the file on the command line, from 0, as in source_file.
  int file;
  // Position within that input file, as in source_entry.
  int entry;
};

TEST_F(ProductExport, SortJoinsOverlappingFilesAndDropsExactDuplicates) {
  const std::vector<uint8_t> day = read_file(product_);
  const uint8_t* tmpl = &day[4 * kEntryBytes];
  const int64_t t0 = 978307200037LL;  // 2001-01-01T00:00:00.037Z
  // a: 10 entries from t0, one a second. b: the same generator's entries
  // 5-9 again (identical bytes), then 5 more; but its copy of entry 7
  // differs in one value, and its last entry repeats the time before it.
  std::vector<uint8_t> whole = synthetic_product(tmpl, 15, t0, 99);
  // The files overlap by five entries: entry i of b is entry i + 5 of the whole, so b's entries
  // 0-4 lie at the times of a's 5-9.
  std::vector<uint8_t> a(whole.begin(), whole.begin() + 10 * kEntryBytes);
  std::vector<uint8_t> b(whole.begin() + 5 * kEntryBytes, whole.end());
  // Index 2 in b is entry 7 of the whole. The generator's finite values stay within 0.001 of zero,
  // so 1.5 is certain to differ from the original.
  put_le_float(&b[entry_value_offset(2, 0, 0)], 1.5f);
  // Entry 9 of b moves from 14 s to 13 s, the time of entry 8, but keeps its own values, so it
  // repeats a time without being a duplicate.
  set_entry_time(&b[9 * kEntryBytes], t0 + 13000);
  const std::string pa = dir_ + "/a.bin";
  const std::string pb = dir_ + "/b.bin";
  write_file(pa, a);
  write_file(pb, b);
  const std::string nc = dir_ + "/joined.nc";

  program_result r = run_program(QUORL_EXPORT_BINARY, {"-o", nc, pa, pb});
  ASSERT_EQ(r.status, 0) << r.err;
  // Unsorted output is still a success, with warnings. Entry 0 of b is the only step back in time,
  // from 9 s to 5 s. The six duplicated times are b's entries 0-4 and its entry 9, which is
  // counted under repeated times as well.
  EXPECT_EQ(r.err,
            "quorl-export: times out of order: 1 entries are earlier than the "
            "entry before them, the first " +
                pb +
                " entry 0 (2001-01-01T00:00:05.037Z after "
                "2001-01-01T00:00:09.037Z); --sort writes the entries in time "
                "order\n"
                "quorl-export: repeated times: 1 entries have the time of the "
                "entry before them, the first " +
                pb +
                " entry 9 (2001-01-01T00:00:13.037Z); --sort drops entries "
                "identical in every byte to an earlier one\n"
                "quorl-export: duplicated times: 6 entries have the time of "
                "an earlier entry, the first " +
                pb +
                " entry 0 (2001-01-01T00:00:05.037Z); --sort drops entries "
                "identical in every byte to an earlier one\n");

  r = run_program(QUORL_EXPORT_BINARY, {"--sort", "-o", nc, pa, pb});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first three counts describe the input and so stay the same. The six duplicated times now
  // split into four dropped entries (b's 0, 1, 3 and 4) and two kept ones (2 and 9), which leaves
  // 20 - 4 = 16 rows.
  EXPECT_EQ(r.err,
            "quorl-export: times out of order: 1 entries are earlier than the "
            "entry before them, the first " +
                pb +
                " entry 0 (2001-01-01T00:00:05.037Z after "
                "2001-01-01T00:00:09.037Z); written in time order (--sort)\n"
                "quorl-export: repeated times: 1 entries have the time of the "
                "entry before them, the first " +
                pb +
                " entry 9 (2001-01-01T00:00:13.037Z)\n"
                "quorl-export: duplicated times: 6 entries have the time of "
                "an earlier entry, the first " +
                pb +
                " entry 0 (2001-01-01T00:00:05.037Z)\n"
                "quorl-export: --sort: 4 entries identical in every byte to an "
                "earlier one dropped, the first " +
                pb +
                " entry 0 (2001-01-01T00:00:05.037Z)\n"
                "quorl-export: --sort: 2 entries differ from an earlier entry "
                "of their time and are kept, the first " +
                pb + " entry 2 (2001-01-01T00:00:07.037Z)\n");
  int ncid = -1;
  ASSERT_EQ(nc_open(nc.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  // a's 10, b's differing copy of 7, b's 10-13 with its repeated 13.
  const place expect[] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5},
                          {0, 6}, {0, 7}, {1, 2}, {0, 8}, {0, 9}, {1, 5},
                          {1, 6}, {1, 7}, {1, 8}, {1, 9}};
  const size_t n = sizeof expect / sizeof expect[0];
  ASSERT_EQ(dim_length(ncid, "time"), n);
  std::vector<long long> time(n);
  std::vector<short> file(n);
  std::vector<int> entry(n);
  std::vector<float> p22(n * kBands);
  nc_get_var_longlong(ncid, var_id(ncid, "time"), time.data());
  nc_get_var_short(ncid, var_id(ncid, "source_file"), file.data());
  nc_get_var_int(ncid, var_id(ncid, "source_entry"), entry.data());
  nc_get_var_float(ncid, var_id(ncid, "p22"), p22.data());
  nc_close(ncid);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(file[i], expect[i].file);
    EXPECT_EQ(entry[i], expect[i].entry);
    if (i) {
      // Equal neighbours are allowed, since the times at 7 s and 13 s each occur twice.
      EXPECT_GE(time[i], time[i - 1]);
    }
    // The values are looked up through the expected source, which shows that sorting moved the
    // spectra together with their times and source numbers.
    const std::vector<uint8_t>& src = expect[i].file ? b : a;
    for (int band = 0; band < kBands; ++band)
      EXPECT_EQ(float_bits(p22[i * kBands + band]),
                float_bits(
                    entry_matrix_value(src, expect[i].entry, band, kFieldP22)));
  }
}

// The frequencies of the bands from the bin width (the header, with the
// attributes that name their units, is pinned in export_header_test.cc).
TEST_F(ProductExport, BinWidthGivesTheFrequenciesOfTheBands) {
  const std::string nc = dir_ + "/meta.nc";
  const program_result r = run_program(
      QUORL_EXPORT_BINARY, {"--bin-width", "7.8125", "-o", nc, product_});
  ASSERT_EQ(r.status, 0) << r.err;
  int ncid = -1;
  ASSERT_EQ(nc_open(nc.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  double frequency[kBands];
  double bounds[kBands][2];
  ASSERT_EQ(nc_get_var_double(ncid, var_id(ncid, "frequency"), frequency),
            NC_NOERR);
  // The bounds are stored as a pair for each band, which matches the row order of the
  // two-dimensional array.
  ASSERT_EQ(
      nc_get_var_double(ncid, var_id(ncid, "frequency_bnds"), &bounds[0][0]),
      NC_NOERR);
  int first = 0;
  for (int band = 0; band < kBands; ++band) {
    SCOPED_TRACE(band);
    // Multiples of 7.8125 = 125/16 Hz are exact in binary.
    EXPECT_EQ(bounds[band][0], first * 7.8125);
    EXPECT_EQ(bounds[band][1], (first + kBandWidth[band]) * 7.8125);
    // The centre is halved in floating point, because a band with an odd number of bins has its
    // middle inside a bin. One bin starting at bin 3 would have the bounds 23.4375 and 31.25 and
    // the frequency 27.34375.
    EXPECT_EQ(frequency[band], (first + kBandWidth[band] / 2.0) * 7.8125);
    // Advancing by the width makes the upper bound of each band the lower bound of the next.
    first += kBandWidth[band];
  }
  nc_close(ncid);
}

}  // namespace
