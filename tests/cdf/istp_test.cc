// ISTP metadata: a band product described variable by variable passes the
// check of the guidelines, also as read back from the written file; each
// broken rule is named by the check; the global attributes come from the
// metadata keys, with the derivable ones made and the missing ones listed.
#include "cdf/istp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cdf/cdf_epoch.h"
#include "cdf/cdf_read.h"
#include "support/run_program.h"

namespace {

constexpr int kBands = 27;

// The variables of a band product as the tools describe them.
struct band_product {
  cdf_header header;
  int epoch, frequency, plus, minus, band, labels, power, frame;
};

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
  p->frequency = cdf_add_variable(h, "frequency", kCdfReal4, 1, {kBands}, 0);
  p->plus =
      cdf_add_variable(h, "frequency_delta_plus", kCdfReal4, 1, {kBands}, 0);
  p->minus =
      cdf_add_variable(h, "frequency_delta_minus", kCdfReal4, 1, {kBands}, 0);
  p->band = cdf_add_variable(h, "band", kCdfInt4, 1, {kBands}, 0);
  p->labels = cdf_add_variable(h, "band_label", kCdfChar, 7, {kBands}, 0);
  p->power = cdf_add_variable(h, "p11", kCdfReal4, 1, {kBands}, 1);
  p->frame = cdf_add_variable(h, "frame", kCdfInt1, 1, {}, 1);

  istp_variable d{};
  d.var_type = "support_data";
  d.catdesc = "Time of the middle of the spectrum, UTC";
  d.fieldnam = "Epoch";
  d.units = "ms";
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
  d.format = "F9.2";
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

// The names of the attributes with an entry for variable, sorted (in the
// file they come in the order each attribute was first used).
std::vector<std::string> attributes_of(const cdf_header& h, int variable) {
  std::vector<std::string> names;
  for (const cdf_variable_attribute& a : h.attributes)
    for (const cdf_variable_entry& e : a.entries)
      if (e.variable == variable) names.push_back(a.name);
  std::sort(names.begin(), names.end());
  return names;
}

const cdf_value* entry(const cdf_header& h, const char* name, int variable) {
  for (const cdf_variable_attribute& a : h.attributes)
    if (a.name == name)
      for (const cdf_variable_entry& e : a.entries)
        if (e.variable == variable) return &e.value;
  return nullptr;
}

// Writes p with records time records to path; returns the file's bytes.
std::vector<uint8_t> write_product(const band_product& p,
                                   const std::string& path, long records) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  cdf_writer w;
  EXPECT_EQ(cdf_begin("quorl-test", path.c_str(), fd, p.header, &w), 0);
  std::vector<float> freq(kBands), half(kBands);
  std::vector<int32_t> bands(kBands);
  std::string labels;
  for (int b = 0; b < kBands; ++b) {
    freq[b] = 10.0f * (b + 1);
    half[b] = 5.0f;
    bands[b] = b;
    labels += "band " + std::string(b < 10 ? "0" : "") + std::to_string(b);
  }
  EXPECT_EQ(cdf_write_float(&w, p.frequency, freq.data(), 1), 0);
  EXPECT_EQ(cdf_write_float(&w, p.plus, half.data(), 1), 0);
  EXPECT_EQ(cdf_write_float(&w, p.minus, half.data(), 1), 0);
  EXPECT_EQ(cdf_write_int32(&w, p.band, bands.data(), 1), 0);
  EXPECT_EQ(cdf_write_chars(&w, p.labels, labels.data(), 1), 0);
  for (long k = 0; k < records; ++k) {
    const double t = cdf_epoch_from_unix_ms(1700000000000LL + 4000 * k);
    std::vector<float> power(kBands, static_cast<float>(k));
    const int8_t frame = static_cast<int8_t>(k % 4);
    EXPECT_EQ(cdf_write_double(&w, p.epoch, &t, 1), 0);
    EXPECT_EQ(cdf_write_float(&w, p.power, power.data(), 1), 0);
    EXPECT_EQ(cdf_write_int8(&w, p.frame, &frame, 1), 0);
  }
  EXPECT_EQ(cdf_finish(&w), 0);
  EXPECT_EQ(close(fd), 0);
  return read_file(path);
}

class Istp : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    make_band_product(&product_);
    ASSERT_EQ(istp_add_globals("quorl-test", "meta.txt", full_metadata(),
                               "quorl-export 1.06", "20261225", "20231114",
                               &product_.header),
              0);
  }
  void TearDown() override { remove_temp_dir(dir_); }
  std::string dir_;
  band_product product_;
};

TEST_F(Istp, DescribedProductPassesTheCheckAlsoAsReadBack) {
  EXPECT_EQ(istp_check(product_.header, nullptr), std::vector<std::string>{});
  const std::vector<uint8_t> bytes =
      write_product(product_, dir_ + "/product.cdf", 40);
  cdf_read_file f;
  ASSERT_EQ(cdf_read(bytes, &f), "");
  std::vector<long> records;
  for (const cdf_read_variable& v : f.variables)
    records.push_back(v.max_rec + 1);
  EXPECT_EQ(istp_check(f.header, &records), std::vector<std::string>{});
  EXPECT_EQ(records[product_.power], 40);

  EXPECT_EQ(attributes_of(f.header, product_.power),
            (std::vector<std::string>{
                "CATDESC", "DEPEND_0", "DEPEND_1", "DISPLAY_TYPE", "FIELDNAM",
                "FILLVAL", "FORMAT", "LABLAXIS", "SCALETYP", "UNITS",
                "VALIDMAX", "VALIDMIN", "VAR_NOTES", "VAR_TYPE"}));
  EXPECT_EQ(
      attributes_of(f.header, product_.frequency),
      (std::vector<std::string>{"CATDESC", "DELTA_MINUS_VAR", "DELTA_PLUS_VAR",
                                "FIELDNAM", "FORMAT", "LABLAXIS", "SCALETYP",
                                "UNITS", "VALIDMAX", "VALIDMIN", "VAR_TYPE"}));
  // Fill values of each variable's own type.
  const struct {
    int variable;
    int type;
    double fill;
  } fills[] = {{product_.epoch, kCdfEpoch, -1e31},
               {product_.power, kCdfReal4, static_cast<float>(-1e31)},
               {product_.frame, kCdfInt1, -128}};
  for (const auto& c : fills) {
    SCOPED_TRACE(c.variable);
    const cdf_value* v = entry(f.header, "FILLVAL", c.variable);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.type);
    ASSERT_EQ(v->numbers.size(), 1u);
    EXPECT_EQ(v->numbers[0], c.fill);
  }
  const cdf_value* display = entry(f.header, "DISPLAY_TYPE", product_.power);
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->text, "spectrogram");
}

TEST_F(Istp, CheckNamesEachBrokenRule) {
  const band_product& p = product_;
  auto drop = [](cdf_header* h, const char* name, int variable) {
    for (cdf_variable_attribute& a : h->attributes)
      if (a.name == name)
        for (size_t i = 0; i < a.entries.size(); ++i)
          if (a.entries[i].variable == variable)
            a.entries.erase(a.entries.begin() + i);
  };
  const struct {
    const char* what;
    std::function<void(cdf_header*)> change;
    std::vector<std::string> problems;
  } cases[] = {
      {"data without CATDESC",
       [&](cdf_header* h) { drop(h, "CATDESC", p.power); },
       {"p11: CATDESC missing (VAR_TYPE data)"}},
      {"data without DEPEND_0 and DISPLAY_TYPE",
       [&](cdf_header* h) {
         drop(h, "DEPEND_0", p.power);
         drop(h, "DISPLAY_TYPE", p.power);
       },
       {"p11: DISPLAY_TYPE missing (VAR_TYPE data)",
        "p11: DEPEND_0 missing (VAR_TYPE data)"}},
      {"no VAR_TYPE",
       [&](cdf_header* h) { drop(h, "VAR_TYPE", p.band); },
       {"band: VAR_TYPE is not data, support_data or metadata"}},
      {"a VAR_TYPE of another name",
       [&](cdf_header* h) {
         cdf_add_entry(h, "VAR_TYPE", p.band, cdf_text("Data"));
       },
       {"band: VAR_TYPE is not data, support_data or metadata"}},
      {"DEPEND_1 naming no variable",
       [&](cdf_header* h) {
         cdf_add_entry(h, "DEPEND_1", p.power, cdf_text("freq"));
       },
       {"p11: DEPEND_1 freq names no variable of the file"}},
      {"DEPEND_1 of another length",
       [&](cdf_header* h) { h->variables[p.frequency].dims = {26}; },
       {"frequency: DELTA_PLUS_VAR frequency_delta_plus does not hold 26 "
        "values "
        "a record",
        "frequency: DELTA_MINUS_VAR frequency_delta_minus does not hold 26 "
        "values a record",
        "p11: DEPEND_1 frequency does not hold 27 values a record"}},
      {"DEPEND_0 naming a variable that is not a time",
       [&](cdf_header* h) {
         cdf_add_entry(h, "DEPEND_0", p.frame, cdf_text("p11"));
       },
       {"frame: DEPEND_0 p11 is not a record-varying scalar CDF_EPOCH"}},
      {"FILLVAL of another type",
       [&](cdf_header* h) {
         cdf_add_entry(h, "FILLVAL", p.power, cdf_number(kCdfReal8, -1e31));
       },
       {"p11: FILLVAL is of data type 22, the variable of 21"}},
      {"VALIDMAX of another type",
       [&](cdf_header* h) {
         cdf_add_entry(h, "VALIDMAX", p.frame, cdf_number(kCdfInt4, 3));
       },
       {"frame: VALIDMAX is of data type 4, the variable of 1"}},
      {"UNITS as a number",
       [&](cdf_header* h) {
         cdf_add_entry(h, "UNITS", p.band, cdf_number(kCdfInt4, 1));
       },
       {"band: UNITS is not a text"}},
      {"LABL_PTR_1 naming numbers",
       [&](cdf_header* h) {
         drop(h, "LABLAXIS", p.power);
         cdf_add_entry(h, "LABL_PTR_1", p.power, cdf_text("band"));
       },
       {"p11: LABL_PTR_1 band does not hold texts"}},
      {"a required global attribute gone",
       [](cdf_header* h) { h->globals.erase(h->globals.begin() + 1); },
       {"global attribute Source_name missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cdf_header h = product_.header;
    c.change(&h);
    EXPECT_EQ(istp_check(h, nullptr), c.problems);
  }
  // A data variable with fewer records than its time.
  std::vector<long> records(product_.header.variables.size(), 1);
  records[p.epoch] = 10;
  records[p.power] = 9;
  records[p.frame] = 10;
  EXPECT_EQ(istp_check(product_.header, &records),
            std::vector<std::string>{"p11: 9 records, its DEPEND_0 Epoch 10"});
}

// The gEntry text of global attribute name in h, or "(none)".
std::string global_text(const cdf_header& h, const std::string& name) {
  for (const cdf_global_attribute& a : h.globals)
    if (a.name == name) return a.entries.at(0).text;
  return "(none)";
}

TEST_F(Istp, GlobalsComeInOrderWithTheDerivableOnesMade) {
  std::vector<std::string> names;
  for (const cdf_global_attribute& a : product_.header.globals) {
    names.push_back(a.name);
    EXPECT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].type, kCdfChar);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "Project", "Source_name", "Discipline", "Data_type",
                "Descriptor", "Data_version", "Logical_file_id",
                "Logical_source", "Logical_source_description", "PI_name",
                "PI_affiliation", "Instrument_type", "Mission_group", "TEXT",
                "Generated_by", "Generation_date", "Acknowledgement"}));
  const cdf_header& h = product_.header;
  EXPECT_EQ(global_text(h, "Logical_source"), "qs1_l2_wav");
  EXPECT_EQ(global_text(h, "Logical_file_id"), "qs1_l2_wav_20231114_v01");
  EXPECT_EQ(global_text(h, "Generated_by"), "quorl-export 1.06");
  EXPECT_EQ(global_text(h, "Generation_date"), "20261225");

  // Values the metadata gives win over derived and tool values.
  std::map<std::string, std::string> m = full_metadata();
  m["Logical_source"] = "qs1_wav_spectra";
  m["Generation_date"] = "20260101";
  cdf_header given;
  ASSERT_EQ(istp_add_globals("quorl-test", "meta.txt", m, "quorl-waves 1.06",
                             "20261225", "20231114", &given),
            0);
  EXPECT_EQ(global_text(given, "Logical_source"), "qs1_wav_spectra");
  EXPECT_EQ(global_text(given, "Logical_file_id"),
            "qs1_wav_spectra_20231114_v01");
  EXPECT_EQ(global_text(given, "Generation_date"), "20260101");
}

TEST_F(Istp, MissingGlobalsAreListedAndNothingAdded) {
  const struct {
    const char* what;
    std::vector<std::string> removed;
    std::string day;
    const char* missing;
  } cases[] = {
      {"two plain ones", {"PI_name", "TEXT"}, "20231114", "PI_name, TEXT"},
      {"one the derived ones need",
       {"Descriptor"},
       "20231114",
       "Descriptor, Logical_file_id, Logical_source"},
      {"no day for the file id", {}, "", "Logical_file_id"},
      {"an empty value", {}, "20231114", "Mission_group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> m = full_metadata();
    for (const std::string& key : c.removed) m.erase(key);
    if (c.what == std::string("an empty value")) m["Mission_group"] = "";
    cdf_header h;
    testing::internal::CaptureStderr();
    EXPECT_EQ(istp_add_globals("quorl-test", "meta.txt", m, "quorl-export 1.06",
                               "20261225", c.day, &h),
              -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("quorl-test: meta.txt: lacks global attributes the "
                          "ISTP guidelines require of a CDF file: ") +
                  c.missing + " (lines KEY = VALUE)\n");
    EXPECT_TRUE(h.globals.empty());
  }
}

}  // namespace
