// quorl-serve over real HTTP: a batch output directory made by quorl-sim
// and quorl-batch (days of two spacecraft, one day failed, polarization
// files and spectrograms), the server started on a port the kernel gives,
// every endpoint and every status asked for and checked against the HAPI
// 3.3 text, and the data against quorl-dump of the same product files:
// bit for bit in binary, to the printed digits in CSV and JSON.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quorl/product_layout.h"
#include "quorl/version.h"
#include "serve/serve_client.h"
#include "support/batch_days.h"
#include "support/product_entries.h"
#include "support/run_program.h"
#include "support/services.h"

namespace {

using nlohmann::json;

constexpr int kSpectraRecordBytes = 24 + 9 * 27 * 8 + 4 + 8 + 4 + 4;

// How long a test waits for the server to do what it must soon do: long
// enough for the sanitizer build on a loaded machine [s].
constexpr double kEventually = 30;

double monotonic_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Asks done() every step microseconds until it holds or kEventually
// seconds have passed; whether it held.
bool eventually(const std::function<bool()>& done, useconds_t step = 20000) {
  const double deadline = monotonic_now() + kEventually;
  for (;;) {
    if (done()) return true;
    if (monotonic_now() > deadline) return false;
    usleep(step);
  }
}

// The values of one product entry as quorl-dump --csv prints them.
struct dumped_entry {
  std::string time;
  int frame;
  std::vector<std::string> values;  // 27 bands x 9 fields, band first
};

class QuorlServe : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    archive_ = dir_ + "/archive";
    out_ = dir_ + "/out";
    const std::string cal = dir_ + "/cal.txt";
    ASSERT_TRUE(simulate_batch_days(archive_, cal));
    write_text(dir_ + "/mission.txt",
               read_text(std::string(QUORL_SOURCE_DIR) +
                         "/tests/export/golden/mission.txt"));
    write_text(dir_ + "/plan",
               "output = " + out_ + "\ncalibration = " + cal +
                   "\noptions = " + kBatchPlanOptions + "\ndays = " + archive_ +
                   "\nquorl = " + QUORL_BINARY +
                   "\nwaves = 16\nspectrogram = yes\nmetadata = " + dir_ +
                   "/mission.txt\n");
    const program_result b =
        run_program(QUORL_BATCH_SCRIPT, {"-j", "4", dir_ + "/plan"});
    // One day of the archive is cut short: the batch ends with status 1.
    ASSERT_EQ(b.status, 1) << b.out << b.err;
    ASSERT_TRUE(start());
  }
  void TearDown() override {
    if (serve_.pid > 0) {
      EXPECT_EQ(stop_serve(&serve_), 0);
    }
    remove_temp_dir(dir_);
  }

  bool start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--log", dir_ + "/serve.log", "--max-span",
                                     "3"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out_);
    return start_serve(args, dir_, &serve_);
  }

  http_reply get(const std::string& target) {
    return http_request(serve_.port, target);
  }

  // Adds an hour-long day (sc1/2001-03-06) to the archive and runs the
  // batch again, which makes it alone; returns the target of its data in
  // CSV, every parameter (some 10 MB: more than the sockets hold, so that
  // a client that reads slowly keeps the response under way), once the
  // server serves it.
  std::string long_day() {
    const program_result sim =
        run_sim({"--start", "2001-03-06T10:00:00", "--duration", "3600",
                 "--seed", "6", "--cal", dir_ + "/cal.txt", "--arx",
                 archive_ + "/sc1/2001-03-06.arx"});
    EXPECT_EQ(sim.status, 0) << sim.err;
    const program_result b =
        run_program(QUORL_BATCH_SCRIPT, {"-j", "4", dir_ + "/plan"});
    EXPECT_EQ(b.status, 1) << b.out << b.err;
    const std::string target =
        "/hapi/data?dataset=out/sc1/spectra&start=2001-03-06Z&stop=2001-03-"
        "07Z";
    eventually([&] { return get(target).status == 200; });
    return target;
  }

  // The HAPI status of a JSON reply body.
  static int hapi_code(const http_reply& r) {
    const json j = json::parse(r.body, nullptr, false);
    if (j.is_discarded() || !j.contains("status")) return 0;
    return j["status"]["code"].get<int>();
  }

  // The entries of the product files of days, as quorl-dump --csv prints
  // them.
  std::vector<dumped_entry> dumped(const std::vector<std::string>& days) {
    std::vector<std::string> args = {"--csv"};
    for (const std::string& d : days) args.push_back(out_ + "/" + d + ".prod");
    const program_result r = run_program(QUORL_DUMP_BINARY, args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<dumped_entry> entries;
    const std::vector<std::string> lines = split_lines(r.out);
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::vector<std::string> f = csv_fields(lines[i]);
      if (f.size() != 16) continue;
      const long e = std::atol(f[2].c_str());
      if (e >= static_cast<long>(entries.size())) entries.resize(e + 1);
      entries[e].time = f[0];
      entries[e].frame = std::atoi(f[5].c_str());
      for (int k = 0; k < 9; ++k) entries[e].values.push_back(f[6 + k]);
    }
    return entries;
  }

  std::string dir_, archive_, out_;
  serve_process serve_{-1, 0, ""};
};

// The text quorl-serve gives a value that quorl-dump prints as text.
std::string served_text(const std::string& dumped) {
  if (dumped == "nan" || dumped == "-nan") return "NaN";
  if (dumped == "inf") return "Infinity";
  if (dumped == "-inf") return "-Infinity";
  return dumped;
}

double le_double(const std::string& b, size_t at) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i)
    bits = bits << 8 | static_cast<uint8_t>(b[at + i]);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

int32_t le_int(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return static_cast<int32_t>(v);
}

TEST_F(QuorlServe, MetadataEndpointsFollowTheSpecification) {
  // The catalog: the days that finished, one time series a spacecraft.
  const http_reply catalog = get("/hapi/catalog");
  ASSERT_EQ(catalog.status, 200);
  EXPECT_EQ(header_of(catalog, "content-type"), "application/json");
  EXPECT_EQ(header_of(catalog, "access-control-allow-origin"), "*");
  const json c = json::parse(catalog.body);
  EXPECT_EQ(c["HAPI"], "3.3");
  EXPECT_EQ(c["status"], json({{"code", 1200}, {"message", "OK"}}));
  std::vector<std::string> ids;
  for (const json& d : c["catalog"]) ids.push_back(d["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "out/sc+2/spectra", "out/sc1/spectra", "out/sc1/waves"}));

  const json about = json::parse(get("/hapi/about").body);
  EXPECT_EQ(about["status"]["code"], 1200);
  for (const char* key : {"HAPI", "id", "title", "contact"})
    EXPECT_TRUE(about.contains(key)) << key;
  EXPECT_EQ(about["contact"], "a.scientist@example.org");
  const json cap = json::parse(get("/hapi/capabilities").body);
  EXPECT_EQ(cap["outputFormats"], json({"csv", "binary", "json"}));
  EXPECT_EQ(cap["catalogDepthOptions"], json({"dataset", "all"}));

  // info: the spectral matrices with their bins, the days of 2001-03-01 to
  // 03-03 (03-04 failed).
  const json info = json::parse(get("/hapi/info?dataset=out/sc1/spectra").body);
  EXPECT_EQ(info["status"]["code"], 1200);
  EXPECT_EQ(info["startDate"], "2001-03-01T10:00:10.379Z");
  EXPECT_EQ(info["stopDate"].get<std::string>().substr(0, 16),
            "2001-03-03T10:01");
  EXPECT_EQ(info["maxRequestDuration"], "P3D");
  std::vector<std::string> names;
  for (const json& p : info["parameters"]) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Time", "p11", "p22", "p33", "s12_re", "s12_im",
                       "s23_re", "s23_im", "s13_re", "s13_im", "frame",
                       "spin_phase", "status_word", "calibration_version"}));
  const json& time = info["parameters"][0];
  EXPECT_EQ(time["type"], "isotime");
  EXPECT_EQ(time["length"], 24);
  EXPECT_EQ(time["units"], "UTC");
  EXPECT_TRUE(time["fill"].is_null());
  const json& p11 = info["parameters"][1];
  EXPECT_EQ(p11["type"], "double");
  EXPECT_EQ(p11["size"], json({27}));
  EXPECT_EQ(p11["units"], "nT^2/Hz");
  EXPECT_EQ(p11["fill"], "NaN");
  const json& bins = p11["bins"][0];
  EXPECT_EQ(bins["units"], "Hz");
  ASSERT_EQ(bins["centers"].size(), 27u);
  ASSERT_EQ(bins["ranges"].size(), 27u);
  // Band 0 is FFT bin 0, band 26 bins 167-198, of 7.8125 Hz.
  EXPECT_EQ(bins["centers"][0], 3.90625);
  EXPECT_EQ(bins["ranges"][0], json({0.0, 7.8125}));
  EXPECT_EQ(bins["ranges"][26], json({167 * 7.8125, 199 * 7.8125}));
  EXPECT_EQ(info["parameters"][11]["fill"], "-1");
  EXPECT_FALSE(info["parameters"][10].contains("size"));

  // A subset: the time always first; depth=all holds every info.
  const json sub = json::parse(
      get("/hapi/info?dataset=out/sc1/spectra&parameters=p33,frame").body);
  ASSERT_EQ(sub["parameters"].size(), 3u);
  EXPECT_EQ(sub["parameters"][0]["name"], "Time");
  EXPECT_EQ(sub["parameters"][2]["name"], "frame");
  const json all = json::parse(get("/hapi/catalog?depth=all").body);
  EXPECT_EQ(all["catalog"][1]["info"]["parameters"], info["parameters"]);
  EXPECT_FALSE(all["catalog"][1]["info"].contains("status"));
  // The polarization parameters, from the files.
  const json waves = json::parse(get("/hapi/info?dataset=out/sc1/waves").body);
  EXPECT_EQ(waves["timeStampLocation"], "center");
  EXPECT_EQ(waves["parameters"][1]["name"], "trace");
  EXPECT_EQ(waves["parameters"][1]["units"], "nT^2/Hz");
  EXPECT_EQ(waves["parameters"].back()["name"], "n_entries");
  EXPECT_EQ(waves["parameters"].back()["type"], "integer");

  struct row {
    const char* target;
    int http;
    int code;
  };
  const row rows[] = {
      {"/hapi/info?dataset=out/sc9/spectra", 404, 1406},
      {"/hapi/info?id=out/sc1/nothing", 404, 1406},
      {"/hapi/info?dataset=out/sc1/spectra&parameters=p44", 404, 1407},
      {"/hapi/info?dataset=out/sc1/spectra&parameters=frame,p11", 400, 1411},
      {"/hapi/info?dataset=out/sc1/spectra&parameters=p11,p11", 400, 1411},
      {"/hapi/info?dataset=out/sc1/spectra&parameters=Time,Time", 400, 1411},
      {"/hapi/info?dataset=out/sc1/spectra&avg=5", 400, 1401},
      {"/hapi/info", 400, 1400},
      {"/hapi/infos", 400, 1400},
      {"/hapi/catalog?depth=deep", 400, 1413},
      // The dataset is looked up, never opened as a path.
      {"/hapi/info?dataset=../../etc/passwd", 404, 1406},
      {"/hapi/x_picture?dataset=out/sc1/spectra&day=../manifest.csv&size=full",
       404, 1400},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.target);
    const http_reply reply = get(r.target);
    EXPECT_EQ(reply.status, r.http);
    EXPECT_EQ(hapi_code(reply), r.code) << reply.body;
    EXPECT_EQ(header_of(reply, "content-type"), "application/json");
  }

  // A trailing slash is sent on; only GET and HEAD are taken.
  const http_reply moved = get("/hapi/info/?dataset=out/sc1/spectra");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(header_of(moved, "location"), "../info?dataset=out/sc1/spectra");
  const http_reply post = http_request(serve_.port, "/hapi/catalog", "POST",
                                       "Content-Length: 0\r\n");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(header_of(post, "allow"), "GET, HEAD");
  const http_reply head = http_request(serve_.port, "/hapi/catalog", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());

  // The picture of a day, found through the catalog.
  const http_reply png =
      get("/hapi/x_picture?dataset=out/sc1/spectra&day=sc1/2001-03-02&size="
          "thumbnail");
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(header_of(png, "content-type"), "image/png");
  EXPECT_EQ(png.body.substr(0, 8), "\x89PNG\r\n\x1a\n");

  // One log line a request, with the HTTP status, the HAPI code and the
  // bytes of the body.
  const std::string log = read_text(dir_ + "/serve.log");
  EXPECT_NE(log.find(" 127.0.0.1 GET \"/hapi/catalog\" 200 1200 " +
                     std::to_string(catalog.body.size()) + " "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("GET \"/hapi/info?dataset=out/sc9/spectra\" 404 1406 "),
            std::string::npos);
  EXPECT_NE(log.find("POST \"/hapi/catalog\" 405 1400 "), std::string::npos);
}

TEST_F(QuorlServe, DataAreTheProductEntriesBitForBit) {
  const std::vector<std::string> days = {"sc1/2001-03-01", "sc1/2001-03-02",
                                         "sc1/2001-03-03"};
  const std::vector<dumped_entry> want = dumped(days);
  ASSERT_GT(want.size(), 100u);
  // The product bytes, for the words quorl-dump --csv does not print.
  std::vector<uint8_t> product;
  for (const std::string& d : days) {
    const std::vector<uint8_t> b = read_file(out_ + "/" + d + ".prod");
    product.insert(product.end(), b.begin(), b.end());
  }
  const std::string range = "&start=2001-03-01Z&stop=2001-03-04T00:00:00.000Z";

  // Binary: every parameter, the days one after another in time order.
  const http_reply bin =
      get("/hapi/data?dataset=out/sc1/spectra&format=binary" + range);
  ASSERT_EQ(bin.status, 200);
  ASSERT_TRUE(bin.complete);
  EXPECT_EQ(header_of(bin, "content-type"), "application/octet-stream");
  ASSERT_EQ(bin.body.size(), want.size() * kSpectraRecordBytes);
  for (size_t e = 0; e < want.size(); ++e) {
    SCOPED_TRACE(e);
    const size_t at = e * kSpectraRecordBytes;
    ASSERT_EQ(bin.body.substr(at, 24), want[e].time);
    for (int b = 0; b < 27; ++b)
      for (int k = 0; k < 9; ++k) {
        const double got = le_double(bin.body, at + 24 + (k * 27 + b) * 8);
        const float f = std::strtof(want[e].values[b * 9 + k].c_str(), nullptr);
        if (std::isnan(f)) {
          EXPECT_TRUE(std::isnan(got));
          continue;
        }
        const double d = static_cast<double>(f);
        EXPECT_EQ(std::memcmp(&got, &d, sizeof d), 0) << b << " " << k;
      }
    const size_t tail = at + 24 + 9 * 27 * 8;
    EXPECT_EQ(le_int(bin.body, tail), want[e].frame);
    const unsigned phase = entry_word(product, e, kWordPhase);
    EXPECT_EQ(le_double(bin.body, tail + 4),
              phase == kPhaseWordInvalid ? -1.0 : phase / 4096.0);
    EXPECT_EQ(le_int(bin.body, tail + 12),
              static_cast<int>(entry_word(product, e, kWordStatus)));
    EXPECT_EQ(le_int(bin.body, tail + 16),
              static_cast<int>(entry_word(product, e, kWordCalVersion)));
  }

  // CSV: the same digits as quorl-dump, a line a record.
  const http_reply csv = get("/hapi/data?dataset=out/sc1/spectra" + range +
                             "&parameters=p11,p22,p33,s12_re,s12_im,s23_re,"
                             "s23_im,s13_re,s13_im,frame");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(header_of(csv, "content-type"), "text/csv");
  const std::vector<std::string> lines = split_lines(csv.body);
  ASSERT_EQ(lines.size(), want.size());
  for (size_t e = 0; e < want.size(); ++e) {
    SCOPED_TRACE(e);
    const std::vector<std::string> f = csv_fields(lines[e]);
    ASSERT_EQ(f.size(), 1u + 9 * 27 + 1);
    EXPECT_EQ(f[0], want[e].time);
    for (int k = 0; k < 9; ++k)
      for (int b = 0; b < 27; ++b)
        EXPECT_EQ(f[1 + k * 27 + b], served_text(want[e].values[b * 9 + k]));
    EXPECT_EQ(f.back(), std::to_string(want[e].frame));
  }

  // JSON: the info, then the records with one array a parameter.
  const http_reply js = get("/hapi/data?dataset=out/sc1/spectra" + range +
                            "&parameters=s23_im,spin_phase&format=json");
  ASSERT_EQ(js.status, 200);
  const json j = json::parse(js.body);
  EXPECT_EQ(j["status"]["code"], 1200);
  EXPECT_EQ(j["format"], "json");
  ASSERT_EQ(j["parameters"].size(), 3u);
  ASSERT_EQ(j["data"].size(), want.size());
  const size_t mid = want.size() / 2;
  EXPECT_EQ(j["data"][mid][0], want[mid].time);
  char text[32];
  for (int b = 0; b < 27; ++b) {
    std::snprintf(text, sizeof text, "%.9g",
                  j["data"][mid][1][b].get<double>());
    EXPECT_EQ(std::string(text), want[mid].values[b * 9 + 6]);
  }

  // A record's parameters are the same in every format and subset: the
  // header of CSV is the info behind "#".
  const http_reply head = get("/hapi/data?dataset=out/sc1/spectra" + range +
                              "&parameters=frame&include=header");
  ASSERT_EQ(head.status, 200);
  std::string header, rows;
  for (const std::string& line : split_lines(head.body))
    (line[0] == '#' ? header : rows) +=
        (line[0] == '#' ? line.substr(1) : line) + "\n";
  const json h = json::parse(header);
  EXPECT_EQ(h["format"], "csv");
  EXPECT_EQ(h["status"]["code"], 1200);
  EXPECT_EQ(h["parameters"].size(), 2u);
  EXPECT_EQ(split_lines(rows).size(), want.size());
  EXPECT_EQ(split_lines(rows)[0],
            want[0].time + "," + std::to_string(want[0].frame));

  // start is inclusive, stop exclusive, to the millisecond.
  const std::string t1 = want[1].time, t3 = want[3].time;
  const http_reply cut = get("/hapi/data?dataset=out/sc1/spectra&start=" + t1 +
                             "&stop=" + t3 + "&parameters=frame");
  EXPECT_EQ(cut.body, want[1].time + "," + std::to_string(want[1].frame) +
                          "\n" + want[2].time + "," +
                          std::to_string(want[2].frame) + "\n");
}

TEST_F(QuorlServe, PolarizationDataAreTheFilesValues) {
  const std::string file = out_ + "/sc1/2001-03-02.waves.nc";
  int ncid = -1;
  ASSERT_EQ(nc_open(file.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  int time_dim = -1, var = -1, tvar = -1;
  size_t bins = 0;
  ASSERT_EQ(nc_inq_dimid(ncid, "time", &time_dim), NC_NOERR);
  ASSERT_EQ(nc_inq_dimlen(ncid, time_dim, &bins), NC_NOERR);
  ASSERT_GT(bins, 0u);
  std::vector<double> dop(bins * 27);
  std::vector<long long> t(bins);
  ASSERT_EQ(nc_inq_varid(ncid, "dop_3d", &var), NC_NOERR);
  ASSERT_EQ(nc_get_var_double(ncid, var, dop.data()), NC_NOERR);
  ASSERT_EQ(nc_inq_varid(ncid, "time", &tvar), NC_NOERR);
  ASSERT_EQ(nc_get_var_longlong(ncid, tvar, t.data()), NC_NOERR);
  nc_close(ncid);

  const http_reply bin =
      get("/hapi/data?dataset=out/sc1/waves&start=2001-03-02Z&stop=2001-03-03Z&"
          "parameters=dop_3d&format=binary");
  ASSERT_EQ(bin.status, 200);
  ASSERT_EQ(bin.body.size(), bins * (24 + 27 * 8));
  for (size_t i = 0; i < bins; ++i) {
    const size_t at = i * (24 + 27 * 8);
    char iso[64];
    const time_t s = static_cast<time_t>(t[i] / 1000);
    struct tm tm;
    gmtime_r(&s, &tm);
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, static_cast<int>(t[i] % 1000));
    EXPECT_EQ(bin.body.substr(at, 24), iso);
    for (int b = 0; b < 27; ++b) {
      const double got = le_double(bin.body, at + 24 + b * 8);
      EXPECT_EQ(std::memcmp(&got, &dop[i * 27 + b], 8), 0);
    }
  }
  // CSV: the shortest text that reads back as the same double.
  const http_reply csv =
      get("/hapi/data?dataset=out/sc1/waves&start=2001-03-02Z&stop=2001-03-03Z&"
          "parameters=dop_3d");
  const std::vector<std::string> lines = split_lines(csv.body);
  ASSERT_EQ(lines.size(), bins);
  const std::vector<std::string> f = csv_fields(lines[0]);
  for (int b = 0; b < 27; ++b)
    EXPECT_EQ(std::strtod(f[1 + b].c_str(), nullptr), dop[b]);
}

TEST_F(QuorlServe, DataErrorsGetTheirStatus) {
  struct row {
    std::string query;  // after dataset=out/sc1/spectra
    int http;
    int code;
  };
  const row rows[] = {
      {"&start=2001-03-02Z&stop=2001-03-01Z", 400, 1404},
      {"&start=2001-03-02Z&stop=2001-03-02Z", 400, 1404},
      {"&start=2001-02-29Z&stop=2001-03-02Z", 400, 1402},
      {"&start=9999-99-99&stop=2001-03-02Z", 400, 1402},
      {"&start=2001-03-01Z&stop=2001-03-02T24:00:60Z", 400, 1403},
      {"&start=2001-03-01Z&stop=18446744073709551616", 400, 1403},
      {"&start=1999-01-01Z&stop=1999-02-01Z", 400, 1405},  // before the data
      {"&start=2001-03-05Z&stop=2001-03-06Z", 400, 1405},  // after it
      {"&start=2001-03-01Z&stop=2001-03-02Z&format=cdf", 400, 1409},
      {"&start=2001-03-01Z&stop=2001-03-02Z&include=everything", 400, 1410},
      {"&start=2001-03-01Z&stop=2001-03-02Z&parameters=frame,p11", 400, 1411},
      {"&start=2001-03-01Z&stop=2001-03-02Z&parameters=p11,p11", 400, 1411},
      {"&start=2001-03-01Z&stop=2001-03-02Z&parameters=bz", 404, 1407},
      {"&start=2001-03-01Z&stop=2001-03-02Z&fields=p11", 400, 1401},
      {"&start=2001-03-01Z&start=2001-03-01Z&stop=2001-03-02Z", 400, 1400},
      {"&start=2001-03-01Z&stop=2001-03-02Z&format=c%sv", 400, 1400},
      {"&start=2001-03-01Z", 400, 1403},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.query);
    for (const char* format : {"", "&format=binary"}) {
      if (*format && r.query.find("format=") != std::string::npos) continue;
      const http_reply reply =
          get("/hapi/data?dataset=out/sc1/spectra" + r.query + format);
      EXPECT_EQ(reply.status, r.http);
      // The error is a JSON status object whatever format was asked.
      EXPECT_EQ(hapi_code(reply), r.code) << reply.body;
      EXPECT_EQ(reply.body.find("2001-02-29"), std::string::npos);
    }
  }
  const http_reply unknown =
      get("/hapi/data?dataset=nothing&start=2001Z&stop=2002Z");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(hapi_code(unknown), 1406);

  // 1405 names the dataset's range.
  const json outside = json::parse(
      get("/hapi/data?dataset=out/sc1/spectra&start=1999Z&stop=2000Z").body);
  EXPECT_NE(outside["status"]["message"].get<std::string>().find(
                "startDate 2001-03-01T10:00:10.379Z"),
            std::string::npos);

  // Too much data: more than --max-span days of the data's range. A
  // request beyond the data costs only its days.
  EXPECT_EQ(hapi_code(get("/hapi/data?dataset=out/sc1/spectra&start=2000Z&"
                          "stop=2002Z&parameters=frame")),
            0);
  EXPECT_EQ(stop_serve(&serve_), 0);
  ASSERT_TRUE(start({"--max-span", "1"}));
  const http_reply big =
      get("/hapi/data?dataset=out/sc1/spectra&start=2000Z&stop=2002Z");
  EXPECT_EQ(big.status, 400);
  EXPECT_EQ(hapi_code(big), 1408);
  EXPECT_EQ(
      json::parse(
          get("/hapi/info?dataset=out/sc1/spectra").body)["maxRequestDuration"],
      "P1D");

  // No data in a range inside the dataset's: HTTP 200, HAPI 1201; an empty
  // body without a header, the status in a header or in JSON.
  const std::string gap =
      "/hapi/data?dataset=out/sc1/spectra&start=2001-03-02T00Z&stop="
      "2001-03-02T01Z";
  const http_reply none = get(gap);
  EXPECT_EQ(none.status, 200);
  EXPECT_TRUE(none.complete);
  EXPECT_EQ(none.body, "");
  EXPECT_EQ(get(gap + "&format=binary").body, "");
  const json nj = json::parse(get(gap + "&format=json").body);
  EXPECT_EQ(nj["status"],
            json({{"code", 1201}, {"message", "OK - no data for time range"}}));
  EXPECT_EQ(nj["data"], json::array());
  const std::string nh = get(gap + "&include=header").body;
  ASSERT_FALSE(nh.empty());
  EXPECT_EQ(nh.back(), '\n');
  EXPECT_NE(nh.find("#    \"code\": 1201,\n"), std::string::npos) << nh;
}

TEST_F(QuorlServe, FollowsTheBatchAndServesAReplacedDayWhole) {
  // A longer day added to the archive and run by the batch: the server
  // serves it without a restart.
  const std::string target = long_day();
  const http_reply whole = get(target);
  ASSERT_EQ(whole.status, 200);
  ASSERT_GT(whole.body.size(), 8000000u);

  // A response under way while the day is made again: the file it opened
  // is served to its end.
  const int fd = http_open(serve_.port, target);
  ASSERT_GE(fd, 0);
  std::string raw;
  ASSERT_TRUE(http_read(fd, 2000, &raw));
  const std::string day = out_ + "/sc1/2001-03-06.prod";
  const std::string other = out_ + "/sc1/2001-03-03.prod";
  ASSERT_EQ(std::system(("cp '" + other + "' '" + day + ".new' && mv '" + day +
                         ".new' '" + day + "'")
                            .c_str()),
            0);
  const http_reply during = http_finish(fd, raw);
  EXPECT_TRUE(during.complete);
  EXPECT_EQ(during.body, whole.body);

  // The catalog follows the manifest without a restart: a day whose row
  // no longer says done is no longer served.
  std::string manifest = read_text(out_ + "/manifest.csv");
  const std::vector<std::string> lines = split_lines(manifest);
  std::string edited;
  for (const std::string& line : lines)
    if (line.rfind("sc1/2001-03-03,", 0) != 0) edited += line + "\n";
  write_text(out_ + "/manifest.csv.new", edited);
  ASSERT_EQ(std::rename((out_ + "/manifest.csv.new").c_str(),
                        (out_ + "/manifest.csv").c_str()),
            0);
  std::string stop;
  eventually([&] {
    stop =
        json::parse(get("/hapi/info?dataset=out/sc1/spectra").body)["stopDate"];
    return stop.compare(0, 10, "2001-03-02") == 0;
  });
  EXPECT_EQ(stop.substr(0, 10), "2001-03-02");
}

TEST_F(QuorlServe, SafeUnderBadInputAndClientsThatGo) {
  struct row {
    std::string request;
    int http;  // -1: 400, or the connection closed without a reply
  };
  const std::string tail = " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const row rows[] = {
      {"GET /hapi/info?dataset=" + std::string(200000, 'a') + tail, 414},
      {"GET /hapi/catalog HTTP/1.1\r\nHost: x\r\nX-Big: " +
           std::string(200000, 'b') + "\r\nConnection: close\r\n\r\n",
       431},
      {"GET /hapi/info?dataset=a%00b" + tail, 400},
      {"GET /hapi/info?dataset=a%" + tail, 400},
      {"GET /hapi/catalog?depth=all&depth=all" + tail, 400},
      {"GARBAGE\r\n\r\n", -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.request.substr(0, 60));
    const http_reply reply = http_raw(serve_.port, r.request);
    if (r.http < 0)
      EXPECT_TRUE(reply.status == 400 || reply.status == 0) << reply.status;
    else
      EXPECT_EQ(reply.status, r.http);
  }
  // A client that goes away in the middle of a response stops its work;
  // the server goes on answering.
  const std::string big = long_day();
  for (int i = 0; i < 4; ++i) {
    const int fd = http_open(serve_.port, big + "&format=json");
    std::string raw;
    ASSERT_TRUE(http_read(fd, 1000, &raw));
    close(fd);
  }
  EXPECT_EQ(get("/hapi/capabilities").status, 200);
  std::string log;
  eventually([&] {
    log = read_text(dir_ + "/serve.log");
    return log.find(" client-gone") != std::string::npos;
  });
  EXPECT_NE(log.find("&format=json\" 200 1200 "), std::string::npos) << log;
  EXPECT_NE(log.find(" client-gone"), std::string::npos) << log;
  // Bytes outside printable ASCII are escaped in the log.
  EXPECT_NE(log.find("dataset=a%2500b"), std::string::npos) << log;
}

// What a request puts in the log is escaped and bounded: a target with
// control bytes (a terminal's escape, a line feed sent as %0A and raw) and
// a long one each leave one line, the target at most 1024 characters.
TEST_F(QuorlServe, LogsRequestsEscapedAndBounded) {
  const std::string tail = " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string sneaky = "/hapi/info?dataset=\x1b[2J\x7f%0A2027 fake";
  EXPECT_EQ(http_raw(serve_.port, "GET " + sneaky + tail).status, 400);
  const std::string long_target =
      "/hapi/info?dataset=" + std::string(6000, 'z') + "&x=\x01";
  EXPECT_EQ(http_raw(serve_.port, "GET " + long_target + tail).status, 400);
  std::string log;
  eventually([&] {
    log = read_text(dir_ + "/serve.log");
    return split_lines(log).size() >= 2;
  });
  const std::vector<std::string> lines = split_lines(log);
  ASSERT_EQ(lines.size(), 2u) << log;
  for (const char c : log)
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
  EXPECT_NE(
      lines[0].find(" GET \"/hapi/info?dataset=%1B[2J%7F%250A2027%20fake\" "
                    "400 1400 "),
      std::string::npos)
      << lines[0];
  const std::string cut =
      " GET \"/hapi/info?dataset=" + std::string(1024 - 19, 'z') +
      "...\" 400 14";
  EXPECT_NE(lines[1].find(cut), std::string::npos) << lines[1];
  EXPECT_LT(lines[1].size(), 1024u + 100);
}

TEST_F(QuorlServe, EndsCleanlyOnSigtermAndReopensItsLogOnSighup) {
  // SIGHUP: the log moved away is opened again under its name.
  ASSERT_EQ(std::rename((dir_ + "/serve.log").c_str(),
                        (dir_ + "/serve.log.1").c_str()),
            0);
  kill(serve_.pid, SIGHUP);
  std::string log;
  eventually([&] {
    get("/hapi/about");
    log = read_text(dir_ + "/serve.log");
    return !log.empty();
  });
  EXPECT_NE(log.find("\"/hapi/about\" 200 1200"), std::string::npos) << log;

  // SIGTERM with a response under way: it is finished, then the server
  // ends with status 0 and takes no new connection.
  const std::string target = long_day();
  const http_reply whole = get(target);
  const int fd = http_open(serve_.port, target);
  std::string raw;
  ASSERT_TRUE(http_read(fd, 2000, &raw));
  kill(serve_.pid, SIGTERM);
  const http_reply during = http_finish(fd, raw);
  EXPECT_TRUE(during.complete);
  EXPECT_EQ(during.body, whole.body);
  EXPECT_EQ(stop_serve(&serve_, 0), 0);
  EXPECT_EQ(get("/hapi/about").status, 0);
}

TEST_F(QuorlServe, RefusesBadCommandLines) {
  struct row {
    std::vector<std::string> args;
    std::string message;
  };
  const row rows[] = {
      {{}, "quorl-serve: no output directory named\n"},
      {{"--listen", "localhost", out_},
       "quorl-serve: --listen needs ADDR:PORT"},
      {{"--max-span", "-1", out_}, "quorl-serve: --max-span needs a whole"},
      {{"--max-response-seconds", "1h", out_},
       "quorl-serve: --max-response-seconds needs a whole number 0-604800, "
       "not '1h'\n"},
      {{"--bogus", out_}, "quorl-serve: unknown option: --bogus\n"},
      {{dir_ + "/nothing"},
       "quorl-serve: " + std::string(dir_) + "/nothing: not a directory\n"},
      {{out_, out_ + "/"}, " would both be served as datasets out/..."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.message);
    const program_result p = run_program(QUORL_SERVE_BINARY, r.args);
    EXPECT_EQ(p.status, 2);
    EXPECT_NE(p.err.find(r.message), std::string::npos) << p.err;
  }
  const program_result v = run_program(QUORL_SERVE_BINARY, {"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "quorl-serve " QUORL_VERSION "\n");
}

// The whole chunks of the chunked body of the raw reply raw; *torn is
// set when a chunk came only in part.
std::vector<std::string> chunks_of(const std::string& raw, bool* torn) {
  std::vector<std::string> chunks;
  *torn = false;
  size_t at = raw.find("\r\n\r\n");
  if (at == std::string::npos) return chunks;
  at += 4;
  for (;;) {
    const size_t line = raw.find("\r\n", at);
    if (line == std::string::npos) {
      *torn = at < raw.size();
      return chunks;
    }
    const size_t size = std::strtoul(raw.c_str() + at, nullptr, 16);
    if (size == 0) return chunks;
    if (line + 2 + size + 2 > raw.size()) {
      *torn = true;
      return chunks;
    }
    chunks.push_back(raw.substr(line + 2, size));
    at = line + 2 + size + 2;
  }
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

// A client cannot hold the server: connections from one address beyond
// --max-per-address are refused, and a data response ends when its
// --max-response-seconds are up: for a client that reads steadily after
// the record being sent, for one that reads a byte at a time by its
// connection closed 2 s later. Either way the client got the start of the
// whole response, every whole chunk of it whole records (CSV lines).
TEST_F(QuorlServe, ASlowOrGreedyClientCannotHoldTheServer) {
  const std::string target = long_day();
  const http_reply whole = get(target);
  ASSERT_TRUE(whole.complete);
  EXPECT_EQ(stop_serve(&serve_), 0);
  ASSERT_TRUE(start({"--max-per-address", "2", "--max-response-seconds", "1"}));

  // Two connections that have sent part of a request line hold the
  // address: a third is closed unanswered until one of them goes.
  int held[2];
  for (int& fd : held) fd = http_open_partial(serve_.port, "GET /hapi");
  EXPECT_EQ(get("/hapi/about").status, 0);
  close(held[0]);
  int status = 0;
  eventually([&] { return (status = get("/hapi/about").status) == 200; });
  EXPECT_EQ(status, 200);
  close(held[1]);

  struct reader {
    const char* what;
    size_t step;  // bytes read at once
    bool torn;    // its last chunk may come in part
  };
  const reader readers[] = {
      {"steady, 4 kB every 10 ms: cut after a record at 1 s", 4096, false},
      {"a byte every 10 ms: its connection closed at 3 s", 1, true},
  };
  size_t overtime = 0;
  for (const reader& rd : readers) {
    SCOPED_TRACE(rd.what);
    // Asked again while the server has not yet seen the connections
    // before go (it refuses a third).
    std::string raw, log;
    int fd = -1;
    eventually([&] {
      if (fd >= 0) close(fd);
      fd = http_open(serve_.port, target);
      char buf[4096];
      const ssize_t n = fd < 0 ? -1 : read(fd, buf, rd.step);
      if (n > 0) raw.append(buf, n);
      return !raw.empty();
    });
    ASSERT_GE(fd, 0);
    // Reads until the server has let go of the response (its log line),
    // or the connection ends; a slow reader is let go while it reads.
    bool let_go = false;
    for (int i = 0; i < 1000 && !let_go; ++i) {
      char buf[4096];
      const ssize_t n = read(fd, buf, rd.step);
      if (n <= 0) break;
      raw.append(buf, n);
      usleep(10000);
      if (i % 20 == 0)
        let_go =
            count_of(read_text(dir_ + "/serve.log"), " overtime\n") > overtime;
    }
    if (rd.step == 1) {
      EXPECT_TRUE(let_go);
    }
    eventually([&] {
      log = read_text(dir_ + "/serve.log");
      return count_of(log, " overtime\n") > overtime;
    });
    ++overtime;
    EXPECT_EQ(count_of(log, " overtime\n"), overtime) << log;
    EXPECT_NE(log.find("\" 200 1200 "), std::string::npos) << log;
    // What was sent before still comes, then the end of the connection.
    while (http_read(fd, 1 << 20, &raw)) {
    }
    close(fd);
    const http_reply got = parse_reply(raw);
    EXPECT_EQ(got.status, 200);
    EXPECT_FALSE(got.complete);
    ASSERT_FALSE(got.body.empty());
    EXPECT_LT(got.body.size(), whole.body.size());
    EXPECT_EQ(whole.body.compare(0, got.body.size(), got.body), 0);
    bool torn = false;
    const std::vector<std::string> chunks = chunks_of(raw, &torn);
    ASSERT_FALSE(chunks.empty());
    for (const std::string& c : chunks) EXPECT_EQ(c.back(), '\n');
    if (!rd.torn) {
      EXPECT_FALSE(torn);
      EXPECT_EQ(got.body.back(), '\n');
    }
  }
  // The server answers on.
  EXPECT_EQ(get("/hapi/capabilities").status, 200);
}

}  // namespace

namespace {

// The values of attribute name of every element of the DOM text dom
// whose tag starts with open (such as "<a class=\"csv\""), in order,
// character references of "&amp;" decoded.
std::vector<std::string> attributes(const std::string& dom,
                                    const std::string& open,
                                    const std::string& name) {
  std::vector<std::string> values;
  for (size_t at = dom.find(open); at != std::string::npos;
       at = dom.find(open, at + 1)) {
    const size_t end = dom.find('>', at);
    const size_t a = dom.find(" " + name + "=\"", at);
    if (a == std::string::npos || a > end) continue;
    const size_t from = a + name.size() + 3;
    std::string v = dom.substr(from, dom.find('"', from) - from);
    for (size_t amp; (amp = v.find("&amp;")) != std::string::npos;)
      v.replace(amp, 5, "&");
    values.push_back(v);
  }
  return values;
}

// The landing page as headless Chromium loads it from the server: every
// dataset with its range, its links working, the thumbnails of the days;
// a screenshot kept in the build's test output.
TEST_F(QuorlServe, PageShowsEveryDatasetInChromium) {
  const char* chromium = "/usr/bin/chromium";
  if (access(chromium, X_OK) != 0) {
    if (services_required())
      FAIL() << chromium << " is not installed (Debian package chromium)";
    GTEST_SKIP() << chromium << " is not installed (Debian package chromium)";
  }
  const std::string url =
      "http://127.0.0.1:" + std::to_string(serve_.port) + "/hapi";
  auto browse = [&](const std::string& action) {
    std::vector<std::string> args = {
        "60",
        chromium,
        "--headless",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--hide-scrollbars",
        "--user-data-dir=" + dir_ + "/chromium-" + action.substr(2, 4),
        "--window-size=1280,1600"};
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back(action);
    args.push_back(url);
    return run_program("/usr/bin/timeout", args);
  };
  const program_result dom = browse("--dump-dom");
  ASSERT_EQ(dom.status, 0) << dom.err;
  // No script of its own.
  EXPECT_EQ(dom.out.find("<script"), std::string::npos);
  for (const char* id :
       {"out/sc+2/spectra", "out/sc1/spectra", "out/sc1/waves"})
    EXPECT_NE(dom.out.find("<h2>" + std::string(id) + "</h2>"),
              std::string::npos)
        << id;
  EXPECT_NE(dom.out.find("2001-03-01T10:00:10.379Z to 2001-03-03T10:01"),
            std::string::npos);
  // Every link answers: info, the data of each day in each format.
  const std::vector<std::string> info =
      attributes(dom.out, "<a class=\"info\"", "href");
  ASSERT_EQ(info.size(), 3u);
  std::vector<std::string> links = info;
  for (const char* format : {"csv", "binary", "json"}) {
    const std::vector<std::string> data =
        attributes(dom.out, "<a class=\"" + std::string(format) + "\"", "href");
    // The first day of each dataset, then each of its days.
    EXPECT_GE(data.size(), 3u + 1 + 3 + 2);
    links.insert(links.end(), data.begin(), data.end());
  }
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    ASSERT_EQ(link.compare(0, 5, "hapi/"), 0);  // relative to the page
    const http_reply r = get("/" + link);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.body.empty());
  }
  // The thumbnails of the spectral days, each a PNG linking to its picture.
  const std::vector<std::string> thumbs =
      attributes(dom.out, "<img src=", "src");
  EXPECT_EQ(thumbs.size(), 4u);  // 3 days of sc1, 1 of sc+2
  for (const std::string& t : thumbs) {
    SCOPED_TRACE(t);
    const http_reply r = get("/" + t);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.substr(0, 4), "\x89PNG");
  }

  const std::string kept = std::string(QUORL_TEST_OUTPUT_DIR) + "/serve page";
  ASSERT_EQ(
      std::system(("rm -rf '" + kept + "' && mkdir -p '" + kept + "'").c_str()),
      0);
  const program_result shot = browse("--screenshot=" + kept + "/hapi.png");
  EXPECT_EQ(shot.status, 0) << shot.err;
  const std::vector<uint8_t> png = read_file(kept + "/hapi.png");
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(std::string(png.begin(), png.begin() + 4), "\x89PNG");
  write_text(kept + "/hapi.html", dom.out);
  std::printf("page screenshot: %s/hapi.png\n", kept.c_str());
}

}  // namespace

namespace {

// A day whose file changes under the catalog without its identity
// changing (written in place, its time of modification put back) no
// longer checks when a response reads it: a response that has not begun
// is HAPI 1500 with nothing of the file in its message; one under way ends
// after its last whole record, its connection closed.
TEST_F(QuorlServe, AFileThatNoLongerChecksEndsTheResponse) {
  const std::string before =
      get("/hapi/data?dataset=out/sc1/spectra&start=2001-03-01Z&stop=2001-"
          "03-02Z&parameters=frame")
          .body;
  ASSERT_FALSE(before.empty());
  const std::string day = out_ + "/sc1/2001-03-02.prod";
  struct stat st;
  ASSERT_EQ(stat(day.c_str(), &st), 0);
  FILE* f = std::fopen(day.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  const unsigned char zero[2] = {0, 0};  // entry 0, word 0: not the magic
  ASSERT_EQ(std::fwrite(zero, 1, 2, f), 2u);
  ASSERT_EQ(std::fclose(f), 0);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, day.c_str(), times, 0), 0);

  const http_reply broken = get(
      "/hapi/data?dataset=out/sc1/spectra&start=2001-03-02Z&stop=2001-03-03Z");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(hapi_code(broken), 1500);
  EXPECT_EQ(broken.body.find(out_), std::string::npos) << broken.body;
  EXPECT_EQ(broken.body.find(".prod"), std::string::npos) << broken.body;

  const http_reply cut =
      get("/hapi/data?dataset=out/sc1/spectra&start=2001-03-01Z&stop=2001-"
          "03-04Z&parameters=frame");
  EXPECT_EQ(cut.status, 200);
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.body, before);  // the first day whole, then the end
  // The complaint names the file and the entry on standard error.
  EXPECT_NE(read_text(serve_.err).find("2001-03-02.prod: entry 0"),
            std::string::npos)
      << read_text(serve_.err);
}

}  // namespace

namespace {

// With no grace, SIGTERM cuts a response under way, the server ending
// with status 0. A client that reads on gets the start of the whole
// response up to the end of a chunk; one that had stopped reading gets
// what the sockets took, which may end inside a chunk. Either way every
// whole chunk holds whole records.
TEST_F(QuorlServe, SigtermWithoutGraceCutsAtARecord) {
  const std::string target = long_day();
  const http_reply whole = get(target);
  ASSERT_TRUE(whole.complete);
  for (const bool reads_on : {true, false}) {
    SCOPED_TRACE(reads_on ? "reads on" : "had stopped reading");
    if (serve_.pid > 0) {
      EXPECT_EQ(stop_serve(&serve_), 0);
    }
    ASSERT_TRUE(start({"--grace", "0"}));
    const int fd = http_open(serve_.port, target);
    std::string raw;
    ASSERT_TRUE(http_read(fd, 2000, &raw));
    kill(serve_.pid, SIGTERM);
    if (!reads_on) {
      EXPECT_EQ(stop_serve(&serve_, 0), 0);
    }
    while (http_read(fd, 1 << 20, &raw)) {
    }
    close(fd);
    if (reads_on) {
      EXPECT_EQ(stop_serve(&serve_, 0), 0);
    }
    const http_reply during = parse_reply(raw);
    EXPECT_FALSE(during.complete);
    ASSERT_FALSE(during.body.empty());
    EXPECT_LT(during.body.size(), whole.body.size());
    EXPECT_EQ(whole.body.compare(0, during.body.size(), during.body), 0);
    bool torn = false;
    const std::vector<std::string> chunks = chunks_of(raw, &torn);
    ASSERT_FALSE(chunks.empty());
    for (const std::string& c : chunks) EXPECT_EQ(c.back(), '\n');
    if (reads_on) {
      EXPECT_FALSE(torn);
      EXPECT_EQ(during.body.back(), '\n');
    }
  }
}

}  // namespace
