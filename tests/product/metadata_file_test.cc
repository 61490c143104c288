// The metadata file: KEY = VALUE lines with comments and blank lines, the
// values as given less the blanks around them, and every problem of a
// file named with its line, all of them at once.
#include "product/metadata_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"
#ifdef QUORL_EXPORT_BINARY
#include <netcdf.h>

#include "support/netcdf_read.h"
#endif

namespace {

class MetadataFile : public testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override { remove_temp_dir(dir_); }
  // Writes text as the file meta.txt of the test's directory.
  std::string file(const std::string& text) {
    const std::string path = dir_ + "/meta.txt";
    write_text(path, text);
    return path;
  }
  std::string dir_;
};

TEST_F(MetadataFile, KeysAndValuesInTheOrderOfTheFile) {
  const std::string path = file(
      "# the mission's facts\n"
      "\n"
      "project = Wave studies of the outer magnetosphere\n"
      "  bin_width=7.8125  \n"
      "\tpower_units =  nT^2/Hz\r\n"
      "   # an indented comment\n"
      "creator_name = A. Scientist <a.scientist@example.org>\n"
      "references = Samson (1973); = signs kept\n"
      "institution = Université de Test\n"
      "PI_name = A. Scientist\n"  // a global attribute of CDF files
      "product_version = 2.1");   // no newline at the end
  metadata_file m;
  EXPECT_EQ(metadata_file_problems(path.c_str(), &m), "");
  EXPECT_EQ(m.path, path);
  const struct {
    const char* key;
    const char* value;
    int line;
  } want[] = {
      {"project", "Wave studies of the outer magnetosphere", 3},
      {"bin_width", "7.8125", 4},
      {"power_units", "nT^2/Hz", 5},
      {"creator_name", "A. Scientist <a.scientist@example.org>", 7},
      {"references", "Samson (1973); = signs kept", 8},
      {"institution", "Université de Test", 9},
      {"PI_name", "A. Scientist", 10},
      {"product_version", "2.1", 11},
  };
  ASSERT_EQ(m.entries.size(), sizeof want / sizeof want[0]);
  for (size_t i = 0; i < m.entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.entries[i].key, want[i].key);
    EXPECT_EQ(m.entries[i].value, want[i].value);
    EXPECT_EQ(m.entries[i].line, want[i].line);
  }
  ASSERT_NE(find_metadata(m, "bin_width"), nullptr);
  EXPECT_EQ(find_metadata(m, "bin_width")->value, "7.8125");
  EXPECT_EQ(find_metadata(m, "mission"), nullptr);
  // The netCDF files' attributes are those of the table, in its order
  // (institution before references), not the file's; PI_name is not one.
  std::vector<std::string> attributes;
  for (const metadata_entry* e : metadata_attributes(m))
    attributes.push_back(e->key);
  EXPECT_EQ(attributes,
            std::vector<std::string>({"project", "creator_name", "institution",
                                      "references", "product_version"}));
  EXPECT_TRUE(is_cdf_key("PI_name"));
  EXPECT_FALSE(is_cdf_key("project"));
  // An empty file and one of comments only give nothing, and no problem.
  for (const char* text : {"", "# nothing yet\n\n"}) {
    EXPECT_EQ(metadata_file_problems(file(text).c_str(), &m), "");
    EXPECT_TRUE(m.entries.empty());
  }
}

// Every problem of a file, with its line, in one text: the file is
// refused whole. The key list is that of the complaint about a wrong key.
TEST_F(MetadataFile, EveryProblemIsNamedWithItsLine) {
  std::string known;
  for (const metadata_key_info& info : kMetadataKeyInfo)
    known += std::string(known.empty() ? "" : ", ") + info.key;
  const std::string path = file(
      "project = one\n"
      "mission\n"                    // 2: no "="
      " = no key\n"                  // 3
      "mission name = a blank\n"     // 4: not a key
      "platfrom = a typo\n"          // 5
      "project = two\n"              // 6: again
      "instrument =\n"               // 7: no value
      "bin_width = 7.8125 Hz\n"      // 8
      "power_units = dB\n"           // 9
      "license = \xff\xfe\n"         // 10: not UTF-8
      "acknowledgement = a\x01 b\n"  // 11: a control character
      "references = \xc0\xaf\n"      // 12: an overlong form of '/'
      "platform = Cluster-2 \xe2\x80\x94 Samba\n");  // 13: good UTF-8
  metadata_file m;
  const std::string p = path + ":";
  EXPECT_EQ(
      metadata_file_problems(path.c_str(), &m),
      p + "2: expected KEY = VALUE\n" +  //
          p + "3: expected KEY = VALUE\n" + p +
          "4: 'mission name' is not a key: a letter, then letters, digits "
          "and _\n" +
          p + "5: unknown key 'platfrom' (known: " + known +
          "; the keys of CDF files start with a capital letter)\n" + p +
          "6: project given again (first on line 1)\n" + p +
          "7: instrument has no value\n" + p +
          "8: bin_width needs a positive number of Hz, not "
          "'7.8125 Hz'\n" +
          p +
          "9: power_units needs a unit that UDUNITS-2, the units "
          "of CF, can read (as nT^2/Hz, V^2/Hz, (V/m)^2/Hz or 1), "
          "not 'dB'\n" +
          p + "10: license is not UTF-8 text (byte \\xff) at column 11\n" + p +
          "11: acknowledgement holds a control character (\\x01) at column "
          "20\n" +
          p + "12: references is not UTF-8 text (byte \\xc0) at column 14");
  ASSERT_EQ(m.entries.size(), 2u);
  EXPECT_EQ(m.entries[1].value, "Cluster-2 \xe2\x80\x94 Samba");
}

// What goes into the files is one line of text: a tab, a CR or any other
// control character inside a value is refused with its line and column;
// the message shows an unprintable byte escaped.
TEST_F(MetadataFile, ValuesAreOneLineOfText) {
  const struct {
    const char* name;
    std::string text;
    std::string problem;  // after "PATH:"; "" when the file is good
  } rows[] = {
      {"tab inside", "license = CC\tBY\n",
       "1: license holds a control character (\\x09) at column 13"},
      {"tabs around", "\tlicense\t=\tCC-BY\t\n", ""},
      {"CR inside", "project = a\rb\r\n",
       "1: project holds a control character (\\x0d) at column 12"},
      {"column in characters", "platform = Cluster \xe2\x80\x94 \x1b[31m\n",
       "1: platform holds a control character (\\x1b) at column 22"},
      {"after a BOM", "\xef\xbb\xbfmission = a\x02\n",
       "1: mission holds a control character (\\x02) at column 12"},
      // A BOM at the start is skipped; anywhere else it is named.
      {"BOM at the start", "\xef\xbb\xbfproject = Wave studies\n", ""},
      {"BOM on line 2", "license = x\n\xef\xbb\xbfproject = y\n",
       "2: '\\xef\\xbb\\xbfproject' is not a key: a letter, then letters, "
       "digits and _"},
      {"control in a key",
       "proj\x01"
       "ect = y\n",
       "1: 'proj\\x01"
       "ect' is not a key: a letter, then letters, digits and _"},
      {"hexadecimal width", "bin_width = 0x1p3\n",
       "1: bin_width needs a positive number of Hz, not '0x1p3'"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = file(r.text);
    metadata_file m;
    EXPECT_EQ(metadata_file_problems(path.c_str(), &m),
              r.problem.empty() ? "" : path + ":" + r.problem);
  }
  metadata_file m;
  const std::string bom = file("\xef\xbb\xbfproject = Wave studies\n");
  ASSERT_EQ(metadata_file_problems(bom.c_str(), &m), "");
  ASSERT_EQ(m.entries.size(), 1u);
  EXPECT_EQ(m.entries[0].key, "project");
  EXPECT_EQ(m.entries[0].line, 1);
}

// A file that is not text says so once, with the line of its first NUL
// byte; one of text but not a metadata file names its first 20 problems
// and stops.
TEST_F(MetadataFile, AFileThatIsNotTextStopsSoon) {
  metadata_file m;
  const std::string binary =
      file(std::string("# a comment\nproject = a\nPK\x03\x04\0\0\x01\n", 30));
  EXPECT_EQ(metadata_file_problems(binary.c_str(), &m),
            binary + ": not a text file: byte 0x00 at line 3");
  std::string noise;
  for (int i = 0; i < 40; ++i) noise += "\x89\x01\xfe\n";
  const std::string many = file(noise);
  const std::string problems = metadata_file_problems(many.c_str(), &m);
  std::string want;
  for (int i = 1; i <= 20; ++i)
    want += many + ":" + std::to_string(i) + ": expected KEY = VALUE\n";
  want += many +
          ": more problems from line 21 on, not shown: is it a "
          "metadata file?";
  EXPECT_EQ(problems, want);
}

// Inputs the fuzzer found, with their exact bytes, and what they must
// give.
TEST_F(MetadataFile, FuzzFindingsStayFixed) {
  // A byte order mark inside a bin width was echoed raw in its complaint.
  const unsigned char bom_in_width[] = {
      0xef, 0xbb, 0xbf, 0x28, 0x72, 0x65, 0x20, 0x70, 0x6c, 0x62, 0x0a,
      0x62, 0x69, 0x6e, 0x5f, 0x77, 0x69, 0x64, 0x74, 0x68, 0x20, 0x3d,
      0x20, 0x69, 0x6e, 0x5f, 0x77, 0x69, 0x64, 0x74, 0x68, 0x20, 0x3d,
      0x20, 0x35, 0x78, 0x68, 0x20, 0x3d, 0x20, 0xef, 0xbb, 0xbf, 0x28,
      0x72, 0x65, 0x20, 0x70, 0x6c, 0x62, 0x0a, 0x62, 0x69, 0x6e, 0x5f,
      0x77, 0x69, 0x64, 0x74, 0x68, 0x20, 0x3d, 0x20, 0x69, 0x6e, 0x5f,
      0x77, 0x69, 0x64, 0x74, 0x68, 0x20, 0x3d, 0x20, 0x35, 0x78, 0x68,
      0x20, 0x3d, 0x20, 0x30, 0x20, 0xff, 0x30, 0x20, 0xff, 0x0a};
  const std::string path = file(std::string(
      reinterpret_cast<const char*>(bom_in_width), sizeof bom_in_width));
  metadata_file m;
  const std::string p = path + ":";
  EXPECT_EQ(metadata_file_problems(path.c_str(), &m),
            p + "1: expected KEY = VALUE\n" + p +
                "2: bin_width needs a positive number of Hz, not "
                "'in_width = 5xh = \\xef\\xbb\\xbf(re plb'\n" +
                p + "3: bin_width is not UTF-8 text (byte \\xff) at column 32");
}

TEST_F(MetadataFile, AFileThatCannotBeReadIsNamed) {
  metadata_file m;
  const std::string none = dir_ + "/none.txt";
  EXPECT_EQ(metadata_file_problems(none.c_str(), &m),
            none + ": cannot open: No such file or directory");
  EXPECT_EQ(metadata_file_problems(dir_.c_str(), &m),
            dir_ + ": cannot read: Is a directory");
  const std::string big = file(std::string((1 << 20) + 1, '#'));
  EXPECT_EQ(metadata_file_problems(big.c_str(), &m),
            big + ": larger than 1 MiB: not a metadata file");
}

// --metadata in the tools: a bad file is refused with every problem and
// status 2 before anything is read or written; the settings come from the
// file unless the command line gives them.
class MetadataOption : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(make_temp_dir());
    const program_result s = run_sim({"--arx", *dir_ + "/set.arx", "--schk",
                                      *dir_ + "/schk.dat", "--duration", "30"});
    ASSERT_EQ(s.status, 0) << s.err;
    const program_result q =
        run_quorl({"-d", *dir_ + "/set.arx", "-p", *dir_ + "/schk.dat", "-t",
                   "1", "-o", *dir_ + "/day.bin"});
    ASSERT_EQ(q.status, 0) << q.out;
  }
  static void TearDownTestSuite() {
    remove_temp_dir(*dir_);
    delete dir_;
  }
  static std::string path(const std::string& name) {
    return *dir_ + "/" + name;
  }
  static std::string* dir_;
};

std::string* MetadataOption::dir_ = nullptr;

// The tools that take --metadata and were built, with their output.
struct metadata_tool {
  const char* name;
  const char* binary;
  const char* output;
};

std::vector<metadata_tool> metadata_tools() {
  std::vector<metadata_tool> tools;
#ifdef QUORL_EXPORT_BINARY
  tools.push_back({"quorl-export", QUORL_EXPORT_BINARY, "out.nc"});
#endif
#ifdef QUORL_WAVES_BINARY
  tools.push_back({"quorl-waves", QUORL_WAVES_BINARY, "out.nc"});
#endif
#ifdef QUORL_PLOT_BINARY
  tools.push_back({"quorl-plot", QUORL_PLOT_BINARY, "out.png"});
#endif
  return tools;
}

TEST_F(MetadataOption, ABadFileIsRefusedWithEveryProblem) {
  const std::string bad = path("bad.txt");
  write_text(bad, "bin_width = 0\n# fine\npower_units = dB\nplatform\n");
  const std::string none = path("none.txt");
  for (const metadata_tool& t : metadata_tools()) {
    SCOPED_TRACE(t.name);
    const std::string out = path(t.output);
    const std::string tool = t.name;
    const program_result r =
        run_program(t.binary, {"--metadata", bad, path("day.bin"), "-o", out});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // quorl-plot has no power units; the file is checked whole all the same.
    EXPECT_EQ(r.err, tool + ": " + bad +
                         ":1: bin_width needs a positive number of Hz, not "
                         "'0'\n" +
                         tool + ": " + bad +
                         ":3: power_units needs a unit that UDUNITS-2, the "
                         "units of CF, can read (as nT^2/Hz, V^2/Hz, "
                         "(V/m)^2/Hz or 1), not 'dB'\n" +
                         tool + ": " + bad + ":4: expected KEY = VALUE\n" +
                         "Try '" + tool + " --help'.\n");
    EXPECT_FALSE(file_exists(out));
    const program_result n =
        run_program(t.binary, {"--metadata", none, path("day.bin"), "-o", out});
    EXPECT_EQ(n.status, 2);
    EXPECT_EQ(n.err, tool + ": " + none +
                         ": cannot open: No such file or directory\nTry '" +
                         tool + " --help'.\n");
    EXPECT_FALSE(file_exists(out));
  }
}

#ifdef QUORL_EXPORT_BINARY
// The unit of p11 (quorl-export) or trace (quorl-waves), and the middle
// frequency of band 0 (quorl-export), of the file at nc.
void read_settings(const std::string& nc, const char* var, std::string* units,
                   double* band0_hz) {
  int ncid = -1;
  ASSERT_EQ(nc_open(nc.c_str(), NC_NOWRITE, &ncid), NC_NOERR) << nc;
  *units = text_attribute(ncid, var_id(ncid, var), "units");
  int id = -1;
  *band0_hz = -1;
  if (nc_inq_varid(ncid, "frequency", &id) == NC_NOERR)
    nc_get_var1_double(ncid, id, std::vector<size_t>{0}.data(), band0_hz);
  nc_close(ncid);
}

TEST_F(MetadataOption, TheCommandLineOverridesTheFile) {
  const std::string meta = path("meta.txt");
  write_text(meta, "bin_width = 7.8125\npower_units = nT^2/Hz\n");
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* units;
    double band0_hz;  // bin 0 of 1 bin: half a bin width
  } rows[] = {
      {"file alone", {"--metadata", meta}, "nT^2/Hz", 7.8125 / 2},
      {"options after the file",
       {"--metadata", meta, "--bin-width", "2", "--power-units", "V^2/Hz"},
       "V^2/Hz",
       1.0},
      {"options before the file",
       {"--power-units", "V^2/Hz", "--metadata", meta},
       "V^2/Hz",
       7.8125 / 2},
      {"no file", {}, "1", -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string nc = path("export.nc");
    std::vector<std::string> args = r.options;
    args.insert(args.end(), {path("day.bin"), "-o", nc});
    const program_result e = run_program(QUORL_EXPORT_BINARY, args);
    ASSERT_EQ(e.status, 0) << e.err;
    std::string units;
    double band0 = 0;
    read_settings(nc, "p11", &units, &band0);
    EXPECT_EQ(units, r.units);
    EXPECT_EQ(band0, r.band0_hz);
#ifdef QUORL_WAVES_BINARY
    const program_result w = run_program(QUORL_WAVES_BINARY, args);
    ASSERT_EQ(w.status, 0) << w.err;
    read_settings(nc, "trace", &units, &band0);
    EXPECT_EQ(units, r.units);
#endif
  }
}
#endif

#ifdef QUORL_PLOT_BINARY
// quorl-plot draws the band axis in Hz from the file's bin width, as from
// --bin-width, which overrides it.
TEST_F(MetadataOption, ThePlotTakesTheBinWidth) {
  const std::string meta = path("meta.txt");
  write_text(meta, "bin_width = 7.8125\n");
  const std::vector<std::vector<std::string>> runs = {
      {"--metadata", meta},
      {"--bin-width", "7.8125"},
      {"--metadata", meta, "--bin-width", "1000"},
      {}};
  std::vector<std::vector<uint8_t>> pictures;
  for (const std::vector<std::string>& options : runs) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {path("day.bin"), "-o", path("p.png")});
    const program_result r = run_program(QUORL_PLOT_BINARY, args);
    ASSERT_EQ(r.status, 0) << r.err;
    pictures.push_back(read_file(path("p.png")));
  }
  EXPECT_EQ(pictures[0], pictures[1]);
  EXPECT_NE(pictures[0], pictures[2]);
  EXPECT_NE(pictures[0], pictures[3]);
  EXPECT_NE(pictures[2], pictures[3]);
}
#endif

}  // namespace
