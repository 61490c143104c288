// The time order of data responses over days made to show it: a manifest
// and product files written by the tests' own writer, two days whose
// entries interleave in time, one day whose entries are out of time order
// with a repeated time, and one day with a failed status. The records
// must come in time order across the days (equal times in file order),
// each exactly once, and only from the days the manifest records as done.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch_manifest.h"
#include "serve/serve_catalog.h"
#include "serve/serve_client.h"
#include "serve/serve_data.h"
#include "serve/serve_info.h"
#include "serve/serve_request.h"
#include "serve/serve_status.h"
#include "support/batch_days.h"
#include "support/product_entries.h"
#include "support/run_program.h"

namespace {

constexpr double kT0 = 983404800;  // 2001-03-01T00:00:00Z [s]

// One entry: its time after kT0 [s] and the label it carries as p11 of
// band 0.
struct labelled {
  double t;
  int label;
};

class ServeMerge : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "/merge/x'").c_str()), 0);
    std::map<std::string, manifest_row> rows;
    // Days A and B interleave; C is out of order, 9 s twice; D failed.
    add_day(&rows, "x/A", {{0, 1}, {2, 2}, {4, 3}, {6, 4}}, "0");
    add_day(&rows, "x/B", {{1, 11}, {3, 12}, {5, 13}}, "0");
    add_day(&rows, "x/C", {{10, 21}, {8, 22}, {9, 23}, {9, 24}}, "0");
    add_day(&rows, "x/D", {{7, 31}}, "1");
    write_text(dir_ + "/merge/manifest.csv", manifest_text(rows));
    ASSERT_TRUE(start_serve({dir_ + "/merge"}, dir_, &serve_));
  }
  void TearDown() override {
    if (serve_.pid > 0) {
      EXPECT_EQ(stop_serve(&serve_), 0);
    }
    remove_temp_dir(dir_);
  }

  void add_day(std::map<std::string, manifest_row>* rows,
               const std::string& day, const std::vector<labelled>& entries,
               const char* status) {
    std::vector<uint8_t> bytes;
    for (const labelled& e : entries) {
      spectral_matrix m = {};
      m.band[0].p11 = e.label;
      // Entries of frame 2 store their components in another order,
      // which the response undoes.
      append_writer_entry(&bytes, writer_fields(kT0 + e.t, e.label % 2 ? 2 : 1),
                          m);
    }
    write_file(dir_ + "/merge/" + day + ".prod", bytes);
    manifest_row row = empty_row();
    row[kColDay] = day;
    row[kColExitStatus] = status;
    row[kColProductFile] = day + ".prod";
    row[kColProductSize] = std::to_string(bytes.size());
    (*rows)[day] = row;
  }

  // The time [s after kT0] and label of each CSV record of the range.
  std::vector<std::string> records(const std::string& start,
                                   const std::string& stop) {
    const http_reply r = http_request(
        serve_.port, "/hapi/data?dataset=merge/x/spectra&start=" + start +
                         "&stop=" + stop + "&parameters=p11");
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> out;
    for (const std::string& line : split_lines(r.body)) {
      const std::vector<std::string> f = csv_fields(line);
      EXPECT_EQ(f.size(), 28u);
      if (f.size() < 2) continue;
      out.push_back(f[0].substr(17, 2) + ":" + f[1]);
    }
    return out;
  }

  std::string dir_;
  serve_process serve_{-1, 0, ""};
};

TEST_F(ServeMerge, RecordsComeInTimeOrderAcrossDays) {
  EXPECT_EQ(records("2001-03-01Z", "2001-03-02Z"),
            (std::vector<std::string>{"00:1", "01:11", "02:2", "03:12", "04:3",
                                      "05:13", "06:4", "08:22", "09:23",
                                      "09:24", "10:21"}));
  // A range inside: start inclusive, stop exclusive, in every day.
  EXPECT_EQ(
      records("2001-03-01T00:00:03Z", "2001-03-01T00:00:09Z"),
      (std::vector<std::string>{"03:12", "04:3", "05:13", "06:4", "08:22"}));
  EXPECT_EQ(records("2001-03-01T00:00:09Z", "2001-03-01T00:00:09.001Z"),
            (std::vector<std::string>{"09:23", "09:24"}));
  // The dataset's range is that of the days done (D, failed, is not).
  const http_reply info =
      http_request(serve_.port, "/hapi/info?dataset=merge/x/spectra");
  EXPECT_NE(info.body.find("\"startDate\": \"2001-03-01T00:00:00.000Z\""),
            std::string::npos);
  EXPECT_NE(info.body.find("\"stopDate\": \"2001-03-01T00:00:10.000Z\""),
            std::string::npos);
  const http_reply gap = http_request(
      serve_.port,
      "/hapi/data?dataset=merge/x/spectra&start=2001-03-01T00:00:07Z&stop="
      "2001-03-01T00:00:08Z");
  EXPECT_EQ(gap.status, 200);
  EXPECT_EQ(gap.body, "");
}

}  // namespace

namespace {

// A client that sends half a request and then nothing is closed after
// --timeout; the server answers others meanwhile.
TEST_F(ServeMerge, AnIdleConnectionIsClosedAfterTheTimeout) {
  EXPECT_EQ(stop_serve(&serve_), 0);
  ASSERT_TRUE(start_serve({"--timeout", "1", dir_ + "/merge"}, dir_, &serve_));
  const int fd =
      http_open_partial(serve_.port, "GET /hapi/catalog HTTP/1.1\r\n");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(http_request(serve_.port, "/hapi/about").status, 200);
  // Closed by the server after its second.
  EXPECT_TRUE(wait_closed(fd));
}

}  // namespace

namespace {

// Each fill of a data response holds whole records, as many as fit in the
// bytes asked for, one at least: so that each chunk the server sends
// holds whole records. Asked for fewer bytes than a record, for about
// two, and for all, the fills together are the same response.
TEST_F(ServeMerge, EachFillHoldsWholeRecords) {
  std::string merge = dir_ + "/merge";
  char* dirs[] = {&merge[0]};
  serve_catalog start;
  ASSERT_EQ(start_catalog(1, dirs, nullptr, &start), "");
  auto catalog = std::make_shared<serve_catalog>();
  ASSERT_EQ(refresh_catalog(start, catalog.get()), 0);
  const served_dataset* d = find_dataset(*catalog, "merge/x/spectra");
  ASSERT_NE(d, nullptr);
  std::vector<int> chosen;
  std::string detail;
  ASSERT_EQ(choose_parameters(d->kind, {"p11"}, &chosen, &detail), 0);
  const int64_t from = d->start_ms, to = d->stop_ms + 1;
  std::string all;
  std::vector<size_t> record_ends;  // of all, at each record's end
  for (const size_t want : {size_t(1 << 20), size_t(10), size_t(400)}) {
    SCOPED_TRACE(want);
    data_stream s;
    ASSERT_EQ(start_stream(catalog, d, chosen, kFormatCsv, 0, 0, from, to, &s),
              kHapiOk);
    std::string got;
    int f = 1;
    for (int fills = 0; f == 1 && fills < 1000; ++fills) {
      f = fill_stream(&s, want);
      const std::string fill = s.out.substr(s.out_at);
      s.out.clear();
      s.out_at = 0;
      if (fill.empty()) continue;
      EXPECT_EQ(fill.back(), '\n');
      // More than one record only within want.
      if (std::count(fill.begin(), fill.end(), '\n') > 1) {
        EXPECT_LE(fill.size(), want);
      }
      got += fill;
    }
    end_stream(&s);
    EXPECT_EQ(f, 0);
    if (all.empty()) all = got;
    EXPECT_EQ(got, all);
  }
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 11);
}

}  // namespace
