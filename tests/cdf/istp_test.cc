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

#include "cdf/cdf_read.h"
#include "cdf/istp_sample.h"
#include "quorl/version.h"
#include "support/run_program.h"

namespace {

// The names of the attributes with an entry for variable, sorted (in the
// file they come in the order each attribute was first used).
std::vector<std::string> attributes_of(const cdf_header& h, int variable) {
  // A name is added for each matching entry, so two entries of one attribute for the same variable
  // would show up as a repeated name.
  std::vector<std::string> names;
  for (const cdf_variable_attribute& a : h.attributes)
    for (const cdf_variable_entry& e : a.entries)
      if (e.variable == variable) names.push_back(a.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Returns a pointer into h, good only while h lives and its attributes are unchanged, or null when
// the variable has no such entry; callers assert on that before they read it.
const cdf_value* entry(const cdf_header& h, const char* name, int variable) {
  for (const cdf_variable_attribute& a : h.attributes)
    if (a.name == name)
      for (const cdf_variable_entry& e : a.entries)
        if (e.variable == variable) return &e.value;
  return nullptr;
}

// Gives each test its own temporary directory and a product that satisfies the guidelines, so a
// test can break one thing and know that any problem reported comes from it.
class Istp : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    make_band_product(&product_);
    // The variables are already in the header here and the globals complete it. A fatal failure
    // keeps the test body from running, while TearDown still removes the directory. The two dates
    // are the generation date and the day used in the file id.
    ASSERT_EQ(istp_add_globals("quorl-test", "meta.txt", full_metadata(),
                               "quorl-export " QUORL_VERSION, "20261225",
                               "20231114", &product_.header),
              0);
  }
  void TearDown() override { remove_temp_dir(dir_); }
  std::string dir_;
  band_product product_;
};

TEST_F(Istp, DescribedProductPassesTheCheckAlsoAsReadBack) {
  // A null second argument leaves record counts out of the check, since nothing has been written
  // yet.
  EXPECT_EQ(istp_check(product_.header, nullptr), std::vector<std::string>{});
  const std::vector<uint8_t> bytes =
      write_product(product_, dir_ + "/product.cdf", 40);
  cdf_read_file f;
  ASSERT_EQ(cdf_read(bytes, &f), "");
  std::vector<long> records;
  // max_rec is the number of the last record counted from 0, so 39 means 40 records. The counts
  // are in file order, which lets the indexes of product_ be used on them below.
  for (const cdf_read_variable& v : f.variables)
    records.push_back(v.max_rec + 1);
  EXPECT_EQ(istp_check(f.header, &records), std::vector<std::string>{});
  EXPECT_EQ(records[product_.power], 40);

  // The whole list is compared, so an attribute written for a field that was left unset would fail
  // too. p11 has FILLVAL because has_fill was set; frequency, which left it unset, has none.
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
    // A REAL4 fill is -1e31 rounded to a float, which differs from the double of that name once
    // widened again, so the expected value needs the same rounding for the exact comparison.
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
      {"a time without FORMAT",
       [&](cdf_header* h) { drop(h, "FORMAT", p.epoch); },
       {"Epoch: FORMAT missing (VAR_TYPE support_data)"}},
      {"labels without FORMAT",
       [&](cdf_header* h) { drop(h, "FORMAT", p.labels); },
       {"band_label: FORMAT missing (VAR_TYPE metadata)"}},
      {"FORM_PTR in place of FORMAT",
       [&](cdf_header* h) {
         drop(h, "FORMAT", p.labels);
         cdf_add_entry(h, "FORM_PTR", p.labels, cdf_text("band_label"));
       },
       {}},
      {"a CATDESC of 81 characters",
       [&](cdf_header* h) {
         drop(h, "CATDESC", p.power);
         cdf_add_entry(h, "CATDESC", p.power, cdf_text(std::string(81, 'x')));
       },
       {"p11: CATDESC is 81 characters, more than 80 (the rest belongs in "
        "VAR_NOTES)"}},
      {"a CATDESC of 80 characters",
       [&](cdf_header* h) {
         drop(h, "CATDESC", p.power);
         cdf_add_entry(h, "CATDESC", p.power, cdf_text(std::string(80, 'x')));
       },
       {}},
      {"an Iw narrower than VALIDMAX",
       [&](cdf_header* h) {
         drop(h, "FORMAT", p.frame);
         drop(h, "VALIDMAX", p.frame);
         cdf_add_entry(h, "FORMAT", p.frame, cdf_text("I2"));
         cdf_add_entry(h, "VALIDMAX", p.frame, cdf_number(kCdfInt1, 127));
       },
       {"frame: FORMAT I2 is 2 characters wide, its VALIDMAX takes 3"}},
      {"an Iw narrower than a negative VALIDMIN",
       [&](cdf_header* h) {
         drop(h, "VALIDMIN", p.frame);
         cdf_add_entry(h, "VALIDMIN", p.frame, cdf_number(kCdfInt1, -1));
       },
       {"frame: FORMAT I1 is 1 characters wide, its VALIDMIN takes 2"}},
      {"an Fw.d narrower than VALIDMAX, point and decimals counted",
       [&](cdf_header* h) {
         drop(h, "FORMAT", p.frequency);
         cdf_add_entry(h, "FORMAT", p.frequency, cdf_text("F9.2"));
       },
       {"frequency: FORMAT F9.2 is 9 characters wide, its VALIDMAX takes 10"}},
      {"an Fw.0 counts its point",
       [&](cdf_header* h) {
         drop(h, "FORMAT", p.epoch);
         cdf_add_entry(h, "FORMAT", p.epoch, cdf_text("F14.0"));
       },
       {"Epoch: FORMAT F14.0 is 14 characters wide, its VALIDMIN takes 15",
        "Epoch: FORMAT F14.0 is 14 characters wide, its VALIDMAX takes 15"}},
      {"an E format is not measured",
       [&](cdf_header* h) {
         drop(h, "FORMAT", p.epoch);
         cdf_add_entry(h, "FORMAT", p.epoch, cdf_text("E10.3"));
       },
       {}},
      {"a Logical_source with a blank and a file id not made of it",
       [](cdf_header* h) {
         for (cdf_global_attribute& a : h->globals)
           if (a.name == "Logical_source") a.entries[0].text = "qs1_l2 wav";
       },
       {"Logical_source 'qs1_l2 wav': Logical_source may hold only letters, "
        "digits, '-' and '_' (no blank or '/')",
        "Logical_file_id 'qs1_l2_wav_20231114_v01' is not Logical_source "
        "'qs1_l2 wav' followed by _yyyymmdd_vNN"}},
      {"a file id with a version of one digit",
       [](cdf_header* h) {
         for (cdf_global_attribute& a : h->globals)
           if (a.name == "Logical_file_id")
             a.entries[0].text = "qs1_l2_wav_20231114_v1";
       },
       {"Logical_file_id 'qs1_l2_wav_20231114_v1' is not Logical_source "
        "'qs1_l2_wav' followed by _yyyymmdd_vNN"}},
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
  // An attribute that exists without entries makes at(0) throw and so fails the test, instead of
  // passing for an absent one.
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
  // This order is not that of the metadata map, which sorts its keys: Acknowledgement comes first
  // there and last here.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "Project", "Source_name", "Discipline", "Data_type",
                "Descriptor", "Data_version", "Logical_file_id",
                "Logical_source", "Logical_source_description", "PI_name",
                "PI_affiliation", "Instrument_type", "Mission_group", "TEXT",
                "Generated_by", "Generation_date", "Acknowledgement"}));
  const cdf_header& h = product_.header;
  // Made from the parts before ">" in Source_name, Data_type and Descriptor, in lower case and
  // joined by underscores: QS1, L2 and WAV give qs1_l2_wav.
  EXPECT_EQ(global_text(h, "Logical_source"), "qs1_l2_wav");
  // The logical source, then the day passed in, then "v" and Data_version 01.
  EXPECT_EQ(global_text(h, "Logical_file_id"), "qs1_l2_wav_20231114_v01");
  EXPECT_EQ(global_text(h, "Generated_by"), "quorl-export " QUORL_VERSION);
  EXPECT_EQ(global_text(h, "Generation_date"), "20261225");

  // Values the metadata gives win over derived and tool values.
  std::map<std::string, std::string> m = full_metadata();
  m["Logical_source"] = "qs1_wav_spectra";
  m["Generation_date"] = "20260101";
  cdf_header given;
  ASSERT_EQ(istp_add_globals("quorl-test", "meta.txt", m,
                             "quorl-waves " QUORL_VERSION, "20261225",
                             "20231114", &given),
            0);
  EXPECT_EQ(global_text(given, "Logical_source"), "qs1_wav_spectra");
  // The file id is built on the Logical_source that was given, not on the one that would have been
  // derived.
  EXPECT_EQ(global_text(given, "Logical_file_id"),
            "qs1_wav_spectra_20231114_v01");
  EXPECT_EQ(global_text(given, "Generation_date"), "20260101");
}

// The version of Logical_file_id: Data_version's number in two digits or
// more; the values that cannot name the data set are refused one by one.
TEST_F(Istp, FileIdVersionAndNamePartsAreChecked) {
  const std::pair<const char*, const char*> versions[] = {
      {"1", "v01"}, {"01", "v01"}, {"001", "v01"},
      {"0", "v00"}, {"12", "v12"}, {"123", "v123"}};
  for (const auto& v : versions) {
    SCOPED_TRACE(v.first);
    EXPECT_EQ(istp_name_problem("Data_version", v.first), "");
    EXPECT_EQ(istp_version_part(v.first), v.second);
    std::map<std::string, std::string> m = full_metadata();
    m["Data_version"] = v.first;
    cdf_header h;
    ASSERT_EQ(istp_add_globals("quorl-test", "meta.txt", m, "", "20261225",
                               "20231114", &h),
              0);
    EXPECT_EQ(global_text(h, "Logical_file_id"),
              std::string("qs1_l2_wav_20231114_") + v.second);
  }
  const struct {
    const char* key;
    const char* value;
    bool refused;
  } parts[] = {
      {"Data_version", "1.0", true},         {"Data_version", "v01", true},
      {"Data_version", "01 beta", true},     {"Data_version", "", true},
      {"Source_name", "T 1>Test one", true}, {"Descriptor", "W/V>wave", true},
      {"Data_type", "L_2>Level 2", true},    {"Data_type", ">Level 2", true},
      {"Source_name", "T-1", false},         {"Descriptor", "WAV>a/b c", false},
      {"Logical_source", "a_b-c", false},    {"Logical_file_id", "a_b/c", true},
      {"Project", "any text at all", false},
  };
  for (const auto& p : parts) {
    SCOPED_TRACE(std::string(p.key) + " " + p.value);
    EXPECT_EQ(!istp_name_problem(p.key, p.value).empty(), p.refused);
  }
  // Refused by the globals too, each with its line, nothing added.
  std::map<std::string, std::string> m = full_metadata();
  m["Source_name"] = "T 1>Test one";
  m["Data_version"] = "1.0";
  cdf_header h;
  testing::internal::CaptureStderr();
  EXPECT_EQ(istp_add_globals("quorl-test", "meta.txt", m, "", "20261225",
                             "20231114", &h),
            -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quorl-test: meta.txt: Source_name 'T 1>Test one': " +
                istp_name_problem("Source_name", "T 1>Test one") +
                "\nquorl-test: meta.txt: Data_version '1.0': " +
                istp_name_problem("Data_version", "1.0") + "\n");
  EXPECT_TRUE(h.globals.empty());
}

TEST_F(Istp, MissingGlobalsAreListedAndNothingAdded) {
  const struct {
    const char* what;
    std::vector<std::string> removed;
    std::string day;
    // Names come in the order of the global attributes. Without Descriptor no Logical_source can
    // be made, and without that no Logical_file_id, so one missing key lists three names. An empty
    // day costs only the file id, as Logical_source holds no day.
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
    // An empty value counts as missing. This case is picked by its name because the removed list
    // can only take keys away; the std::string makes the comparison one of text, not of pointers.
    if (c.what == std::string("an empty value")) m["Mission_group"] = "";
    cdf_header h;
    // Capturing starts just before the call and must be ended by GetCapturedStderr in the same
    // round, as only one capture can be active at a time.
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        istp_add_globals("quorl-test", "meta.txt", m,
                         "quorl-export " QUORL_VERSION, "20261225", c.day, &h),
        -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("quorl-test: meta.txt: lacks global attributes the "
                          "ISTP guidelines require of a CDF file: ") +
                  c.missing + " (lines KEY = VALUE)\n");
    // A failed call leaves the header without even the attributes that were present in the
    // metadata, so a caller never sees a half-filled set.
    EXPECT_TRUE(h.globals.empty());
  }
}

}  // namespace
