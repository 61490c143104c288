// The tests' band product with its ISTP metadata.
#include "cdf/istp_sample.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cdf/cdf_epoch.h"
#include "cdf/istp.h"
#include "support/run_program.h"

// Builds the header of a small band product and writes a CDF file from it with values that can be
// worked out by hand. make_band_product first adds the variables and keeps their indexes in the
// band_product, then attaches attributes through those indexes. The global attributes are left to
// the caller, who can pass full_metadata to istp_add_globals before the file is written.
// write_product needs the header complete, since cdf_begin takes it before the first value. It
// then writes the fixed variables once and the time-dependent ones record by record.
std::map<std::string, std::string> full_metadata() {
  return {{"Project", "ISTP>International Solar-Terrestrial Physics"},
          {"Source_name", "QS1>Quorl Spacecraft 1"},
          {"Discipline", "Space Physics>Magnetospheric Science"},
          {"Data_type", "L2>Level 2 spectra"},
          {"Descriptor", "WAV>Wave instrument"},
          {"Data_version", "01"},
          {"Logical_source_description", "Spectral matrices of the waves"},
          {"PI_name", "A. Person"},
          {"PI_affiliation", "An Institute"},
          {"Instrument_type", "Plasma Waves"},
          {"Mission_group", "Quorl"},
          {"TEXT", "Band spectra of a three-component wave instrument."},
          {"Acknowledgement", "Please acknowledge the team."}};
}

void make_band_product(band_product* p) {
  cdf_header* h = &p->header;
  p->epoch = cdf_add_variable(h, "Epoch", kCdfEpoch, 1, {}, 1);
  p->frequency =
      cdf_add_variable(h, "frequency", kCdfReal4, 1, {kProductBands}, 0);
  p->plus = cdf_add_variable(h, "frequency_delta_plus", kCdfReal4, 1,
                             {kProductBands}, 0);
  p->minus = cdf_add_variable(h, "frequency_delta_minus", kCdfReal4, 1,
                              {kProductBands}, 0);
  p->band = cdf_add_variable(h, "band", kCdfInt4, 1, {kProductBands}, 0);
  p->labels =
      cdf_add_variable(h, "band_label", kCdfChar, 7, {kProductBands}, 0);
  p->power = cdf_add_variable(h, "p11", kCdfReal4, 1, {kProductBands}, 1);
  p->frame = cdf_add_variable(h, "frame", kCdfInt1, 1, {}, 1);

  istp_variable d{};
  d.var_type = "support_data";
  d.catdesc = "Time of the middle of the spectrum, UTC";
  d.fieldnam = "Epoch";
  d.units = "ms";
  d.format = "F16.0";
  d.lablaxis = "Epoch";
  d.has_fill = 1;
  d.has_range = 1;
  d.validmin = cdf_epoch_from_civil(1990, 1, 1, 0, 0, 0, 0);
  d.validmax = cdf_epoch_from_civil(2100, 1, 1, 0, 0, 0, 0);
  istp_describe_variable(h, p->epoch, d);

  d = istp_variable{};
  d.var_type = "support_data";
  d.catdesc = "Centre frequency of each band";
  d.fieldnam = "Frequency";
  d.units = "Hz";
  d.format = "F10.2";
  d.lablaxis = "Frequency";
  d.scaletyp = "log";
  d.delta_plus_var = "frequency_delta_plus";
  d.delta_minus_var = "frequency_delta_minus";
  d.has_range = 1;
  d.validmin = 0;
  d.validmax = 1e6;
  istp_describe_variable(h, p->frequency, d);
  for (int v : {p->plus, p->minus}) {
    d = istp_variable{};
    d.var_type = "support_data";
    d.catdesc = "Distance from the centre to the edge of each band";
    d.fieldnam = "Band half width";
    d.units = "Hz";
    d.format = "F9.2";
    istp_describe_variable(h, v, d);
  }
  d = istp_variable{};
  d.var_type = "support_data";
  d.catdesc = "Band number, 0 the lowest";
  d.fieldnam = "Band";
  d.units = " ";
  d.format = "I2";
  istp_describe_variable(h, p->band, d);
  d = istp_variable{};
  d.var_type = "metadata";
  d.catdesc = "Name of each band";
  d.fieldnam = "Band label";
  d.format = "A7";
  istp_describe_variable(h, p->labels, d);

  d = istp_variable{};
  d.var_type = "data";
  d.catdesc = "Power of component 1 in each band";
  d.fieldnam = "p11";
  d.depend_0 = "Epoch";
  d.depend_1 = "frequency";
  d.lablaxis = "p11";
  d.units = "nT^2/Hz";
  d.format = "E12.5";
  d.display_type = "spectrogram";
  d.scaletyp = "log";
  d.var_notes = "Bands without a value hold the fill value.";
  d.has_fill = 1;
  d.has_range = 1;
  d.validmin = 0;
  d.validmax = 1e30;
  istp_describe_variable(h, p->power, d);

  d = istp_variable{};
  d.var_type = "support_data";
  d.catdesc = "Frame of the spectral matrix";
  d.fieldnam = "Frame code";
  d.depend_0 = "Epoch";
  d.units = " ";
  d.format = "I1";
  d.lablaxis = "Frame";
  d.has_fill = 1;
  d.has_range = 1;
  d.validmin = 0;
  d.validmax = 3;
  istp_describe_variable(h, p->frame, d);
}

// Writes p with records time records to path; returns the file's bytes.
std::vector<uint8_t> write_product(const band_product& p,
                                   const std::string& path, long records) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // EXPECT and not ASSERT, because the fatal form cannot be used in a function that returns a
  // value; a failed step is reported and the run goes on.
  EXPECT_GE(fd, 0);
  cdf_writer w;
  EXPECT_EQ(cdf_begin("quorl-test", path.c_str(), fd, p.header, &w), 0);
  std::vector<float> freq(kProductBands), half(kProductBands);
  std::vector<int32_t> bands(kProductBands);
  std::string labels;
  for (int b = 0; b < kProductBands; ++b) {
    // Centres run 10, 20, ... 270 Hz, and with half widths of 5 the bands touch: 5 to 15, 15 to
    // 25, and so on.
    freq[b] = 10.0f * (b + 1);
    half[b] = 5.0f;
    bands[b] = b;
    // The zero in front of one-digit numbers keeps the labels 7 characters long; without it the
    // labels after the first would shift.
    labels += "band " + std::string(b < 10 ? "0" : "") + std::to_string(b);
  }
  EXPECT_EQ(cdf_write_float(&w, p.frequency, freq.data(), 1), 0);
  EXPECT_EQ(cdf_write_float(&w, p.plus, half.data(), 1), 0);
  EXPECT_EQ(cdf_write_float(&w, p.minus, half.data(), 1), 0);
  EXPECT_EQ(cdf_write_int32(&w, p.band, bands.data(), 1), 0);
  EXPECT_EQ(cdf_write_chars(&w, p.labels, labels.data(), 1), 0);
  for (long k = 0; k < records; ++k) {
    // Records are 4 seconds apart from 2023-11-14 22:13:20 UTC, the day the tests pass for the
    // file id.
    const double t = cdf_epoch_from_unix_ms(1700000000000LL + 4000 * k);
    // All bands of record k hold the value k, so a reader can tell from a value which record it
    // came from.
    std::vector<float> power(kProductBands, static_cast<float>(k));
    const int8_t frame = static_cast<int8_t>(k % 4);
    EXPECT_EQ(cdf_write_double(&w, p.epoch, &t, 1), 0);
    EXPECT_EQ(cdf_write_float(&w, p.power, power.data(), 1), 0);
    EXPECT_EQ(cdf_write_int8(&w, p.frame, &frame, 1), 0);
  }
  // The writer finishes before the descriptor is closed, and the file is read back only after
  // both, so the bytes returned are those of the complete file.
  EXPECT_EQ(cdf_finish(&w), 0);
  EXPECT_EQ(close(fd), 0);
  return read_file(path);
}
