// The page of a batch's output directory (index.html): written by
// quorl-batch at the end of every batch, read from the manifest by column
// name, and checked as a browser shows it: headless Chromium loads it from
// disk, and a copy of the page with a script of the test's own reports
// what was rendered (each day's row, status colour, warnings text, links,
// and whether its spectrogram thumbnail decoded). The page itself holds no
// script. A screenshot is kept in the build's test-output directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/batch_days.h"
#include "support/run_program.h"
#include "support/services.h"

namespace {

constexpr const char* kBatch = QUORL_BATCH_SCRIPT;
constexpr const char* kPage = QUORL_BATCH_PAGE_SCRIPT;
constexpr const char* kChromium = "/usr/bin/chromium";
constexpr int kPictureWidth = 400;  // width of the test's spectrograms [px]

// A warning as the manifest may hold it, with every character the page
// must escape.
constexpr const char* kWarning =
    "-t 1 asked; 15 of 15 entries in frame 0: no spin phase (no -p file & "
    "no \"sun pulses\" <none>)";

// The test's script, added to a copy of the page: after every picture has
// loaded or failed, one line per day row, tab-separated: day, status word,
// status background colour, warnings cell text, the links as LABEL=URL, the
// thumbnail's decoded width ("none" without one) and its link.
constexpr const char* kCheckScript = R"(<script>
window.addEventListener("load", function () {
  const lines = [document.querySelector("p.totals").textContent];
  for (const tr of document.querySelectorAll("tr.day")) {
    const links = [];
    for (const a of tr.querySelectorAll("td.links a"))
      links.push(a.textContent + "=" + a.href);
    const img = tr.querySelector("td.thumb img");
    const big = tr.querySelector("td.thumb a");
    lines.push([tr.cells[0].textContent, tr.cells[1].textContent,
                getComputedStyle(tr.cells[1]).backgroundColor,
                tr.cells[4].textContent, links.join(" "),
                img ? String(img.naturalWidth) : "none",
                big ? big.href : ""].join("\t"));
  }
  const pre = document.createElement("pre");
  pre.id = "page-check";
  pre.textContent = lines.join("\n");
  document.body.appendChild(pre);
});
</script>
)";

// A path as a file URL: bytes other than letters, digits and "-._~/" as
// %XX.
std::string file_url(const std::string& path) {
  std::string url = "file://";
  for (const unsigned char c : path) {
    if (isalnum(c) || std::string("-._~/").find(c) != std::string::npos) {
      url += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      url += hex;
    }
  }
  return url;
}

// url with its %XX escapes decoded.
std::string url_decoded(const std::string& url) {
  std::string s;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      s += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      s += url[i];
    }
  }
  return s;
}

// text with the character references of serialised HTML text decoded.
std::string html_decoded(std::string text) {
  const std::pair<const char*, const char*> refs[] = {
      {"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
      {"&#39;", "'"}, {"&nbsp;", " "}, {"&amp;", "&"}};
  for (const auto& r : refs)
    for (size_t at = 0; (at = text.find(r.first, at)) != std::string::npos;
         at += std::string(r.second).size())
      text.replace(at, std::string(r.first).size(), r.second);
  return text;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == sep)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// The red, green and blue of a CSS "rgb(R, G, B)" colour; zeros when it
// is not one.
std::vector<int> rgb_of(const std::string& colour) {
  int r = 0, g = 0, b = 0;
  if (std::sscanf(colour.c_str(), "rgb(%d, %d, %d)", &r, &g, &b) != 3)
    return {0, 0, 0};
  return {r, g, b};
}

// One day row as the browser rendered it.
struct rendered_row {
  std::string status;                        // status word
  std::vector<int> rgb;                      // status background
  std::string notes;                         // warnings cell text
  std::map<std::string, std::string> links;  // label -> URL
  std::string thumb;       // decoded width of the thumbnail, or "none"
  std::string thumb_link;  // URL of the full picture
};

// What the test's script reported: the totals line and the rows by day.
struct rendered_page {
  std::string totals;
  std::map<std::string, rendered_row> rows;
  std::vector<std::string> order;  // days in page order
};

class QuorlBatchPage : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    archive_ = dir_ + "/archive";
    cal_ = dir_ + "/cal.txt";
    out_ = dir_ + "/out dir";  // a blank in the page's own URL
    ASSERT_TRUE(simulate_batch_days(archive_, cal_));
    write_text(dir_ + "/plan", "output = " + out_ + "\ncalibration = " + cal_ +
                                   "\noptions = " + kBatchPlanOptions +
                                   "\ndays = " + archive_ +
                                   "\nquorl = " + QUORL_BINARY + "\n");
  }
  void TearDown() override { remove_temp_dir(dir_); }

  program_result batch() const {
    return run_program(kBatch, {"-j", "4", dir_ + "/plan"});
  }

  // Headless Chromium on url with the given action flags (--dump-dom,
  // --screenshot=FILE), a fresh profile and nothing fetched from the
  // network; bounded in time.
  program_result chromium(const std::vector<std::string>& action,
                          const std::string& url) const {
    const std::string profile = dir_ + "/chromium-profile";
    EXPECT_EQ(std::system(("rm -rf '" + profile + "'").c_str()), 0);
    std::vector<std::string> args = {"60",
                                     kChromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     "--window-size=1280,1500"};
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), action.begin(), action.end());
    args.push_back(url);
    return run_program("/usr/bin/timeout", args);
  }

  // Loads a copy of the page with the test's script beside it and returns
  // what the script reported; fails the test when it reported nothing.
  rendered_page render() const {
    rendered_page page;
    const std::string html = read_text(out_ + "/index.html");
    const size_t end = html.rfind("</body>");
    EXPECT_NE(end, std::string::npos);
    if (end == std::string::npos) return page;
    const std::string check = out_ + "/.page-check.html";
    write_text(check, html.substr(0, end) + kCheckScript + html.substr(end));
    const program_result r = chromium({"--dump-dom"}, file_url(check));
    std::remove(check.c_str());
    const std::string open = "<pre id=\"page-check\">";
    const size_t from = r.out.find(open);
    const size_t to = r.out.find("</pre>", from);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(from, std::string::npos) << r.out << r.err;
    if (from == std::string::npos || to == std::string::npos) return page;
    const std::vector<std::string> lines = split(
        html_decoded(r.out.substr(from + open.size(), to - from - open.size())),
        '\n');
    page.totals = lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::vector<std::string> f = split(lines[i], '\t');
      EXPECT_EQ(f.size(), 7u) << lines[i];
      if (f.size() != 7) continue;
      rendered_row row{f[1], rgb_of(f[2]), f[3], {}, f[5], f[6]};
      for (const std::string& link : split(f[4], ' ')) {
        const size_t eq = link.find('=');
        if (eq != std::string::npos)
          row.links[link.substr(0, eq)] = link.substr(eq + 1);
      }
      page.rows[f[0]] = row;
      page.order.push_back(f[0]);
    }
    return page;
  }

  // The URL of file (below the output directory) as the browser resolves
  // a link to it, decoded.
  std::string resolved(const std::string& file) const {
    return "file://" + out_ + "/" + file;
  }

  // Adds the column spectrogram_file to the manifest, as the batch's
  // derived products would, with a spectrogram of every finished day drawn
  // by quorl-plot, and sets the warnings column: kWarning for the first
  // day, none for the others.
  void add_pictures_and_warnings() const {
#ifdef QUORL_PLOT_BINARY
    const std::string path = out_ + "/manifest.csv";
    const std::vector<std::string> lines = split_lines(read_text(path));
    ASSERT_GE(lines.size(), 2u);
    const std::vector<std::string> names = csv_fields(lines[0]);
    const size_t warnings =
        std::find(names.begin(), names.end(), "warnings") - names.begin();
    ASSERT_LT(warnings, names.size());
    std::string text = lines[0] + ",spectrogram_file\n";
    const std::vector<std::map<std::string, std::string>> rows =
        read_manifest_rows(path);
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string day = rows[i].at("day");
      std::string png;
      if (rows[i].at("exit_status") == "0") {
        png = day + ".png";
        const program_result r = run_program(
            QUORL_PLOT_BINARY,
            {"--width", std::to_string(kPictureWidth), "--height", "400", "-o",
             out_ + "/" + png, out_ + "/" + rows[i].at("product_file")});
        ASSERT_EQ(r.status, 0) << r.err;
      }
      std::vector<std::string> fields = csv_fields(lines[i + 1]);
      ASSERT_EQ(fields.size(), names.size());
      fields[warnings] = i == 0 ? kWarning : "";
      fields.push_back(png);
      std::string line;
      for (std::string f : fields) {
        if (f.find_first_of(",\"") != std::string::npos) {
          for (size_t at = 0; (at = f.find('"', at)) != std::string::npos;
               at += 2)
            f.insert(at, "\"");
          f = "\"" + f + "\"";
        }
        line += (line.empty() ? "" : ",") + f;
      }
      text += line + "\n";
    }
    write_text(path, text);
#endif
  }

  std::string dir_;
  std::string archive_;
  std::string cal_;
  std::string out_;
};

TEST_F(QuorlBatchPage, EveryBatchEndsByWritingThePage) {
  for (const char* run : {"first batch", "batch with every day done before"}) {
    SCOPED_TRACE(run);
    std::remove((out_ + "/index.html").c_str());
    const program_result r = batch();
    EXPECT_EQ(r.status, 1) << r.err;  // the damaged day
    const std::string html = read_text(out_ + "/index.html");
    // A finished day with warnings (-t 1 where no sun pulses came in) is
    // shown as such.
    std::map<std::string, std::string> warned;
    for (const auto& row : read_manifest_rows(out_ + "/manifest.csv"))
      warned[row.at("day")] = row.at("warnings");
    for (const batch_day& d : batch_days())
      EXPECT_NE(html.find("<tr class=\"day " +
                          std::string(d.truncated             ? "failed"
                                      : warned[d.day].empty() ? "done"
                                                              : "warn") +
                          "\" data-day=\"" + d.day + "\">"),
                std::string::npos)
          << d.day;
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("http"), std::string::npos);  // nothing fetched
    // Only the page and the manifest's own files are left: no temporary
    // files of the page.
    const program_result left = run_program(
        "/usr/bin/find", {out_, "-maxdepth", "1", "-name", ".index.html*"});
    EXPECT_EQ(left.out, "");
  }
}

TEST_F(QuorlBatchPage, PlannedDayWithoutARowIsShownNotDone) {
  // The first day's standard output cannot be written (a directory stands
  // in its place): the day has no manifest row, but it was planned.
  const std::vector<batch_day>& days = batch_days();
  ASSERT_GE(days.size(), 2u);
  ASSERT_FALSE(days[0].truncated);
  const std::string gone = days[0].day;
  ASSERT_EQ(
      std::system(("mkdir -p '" + out_ + "/" + gone + ".stdout'").c_str()), 0);
  const program_result r = batch();
  EXPECT_EQ(r.status, 1) << r.err;
  for (const auto& row : read_manifest_rows(out_ + "/manifest.csv"))
    EXPECT_NE(row.at("day"), gone);
  const std::string html = read_text(out_ + "/index.html");
  const size_t at = html.find("<tr class=\"day notdone\" data-day=\"" + gone +
                              "\"><td class=\"name\">" + gone +
                              "</td><td class=\"status\">not done</td>");
  EXPECT_NE(at, std::string::npos) << html;
  // In its place by name, and counted.
  EXPECT_LT(at, html.find("data-day=\"" + std::string(days[1].day) + "\""));
  EXPECT_NE(html.find("<p class=\"totals\">" + std::to_string(days.size()) +
                      " days: "),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(", 1 not done; "), std::string::npos) << html;
}

TEST_F(QuorlBatchPage, ReadsTheManifestByColumnNameAndEscapesIt) {
  // A manifest of a later layout: its columns in another order, one more
  // made file, an absent packets_skipped; text that must be escaped.
  ASSERT_EQ(std::system(("mkdir -p '" + out_ + "/b+c'").c_str()), 0);
  write_text(out_ + "/b+c/d 1.nc", "netCDF stand-in");
  write_text(out_ + "/b+c/d 1.stdout", "");
  write_text(out_ + "/manifest.csv",
             "netcdf_file,warnings,day,exit_status,packets_output,"
             "product_file,hk_file\n"
             "b+c/d 1.nc,\"<img src=x onerror=alert(1)> & 'q'\",b+c/d 1,0,"
             "7,b+c/d 1.prod,/data/hk\n"
             ",,x/gone,,,,\n");
  const program_result r = run_program(kPage, {out_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string html = read_text(out_ + "/index.html");
  // The row of the day: escaped text, links only to files that are there
  // (no product, no input file), URL-escaped.
  EXPECT_NE(
      html.find("<tr class=\"day warn\" data-day=\"b+c/d 1\"><td "
                "class=\"name\">b+c/d 1</td><td class=\"status\">warnings</td>"
                "<td class=\"n\">7</td><td class=\"n\"></td><td "
                "class=\"notes\">&lt;img src=x onerror=alert(1)&gt; &amp; "
                "&#39;q&#39;</td><td class=\"links\"><a "
                "href=\"b%2Bc/d%201.nc\">netCDF</a> <a "
                "href=\"b%2Bc/d%201.stdout\">stdout</a> </td><td "
                "class=\"thumb\"></td></tr>"),
      std::string::npos)
      << html;
  EXPECT_NE(html.find("<tr class=\"day unknown\" data-day=\"x/gone\">"),
            std::string::npos);
  EXPECT_NE(html.find("<p class=\"totals\">2 days: 0 done, 1 with warnings, 0 "
                      "failed, 1 without a status; 7 packets output, 0 "
                      "skipped. Written "),
            std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);

  struct refusal {
    const char* what;
    std::vector<std::string> args;
    const char* manifest;  // null: none
    int status;
    std::string message;
  } cases[] = {
      {"no output directory",
       {},
       nullptr,
       2,
       "usage: quorl-batch-page OUTPUT [DAYS] (writes OUTPUT/index.html; "
       "DAYS: a file of the planned days)"},
      {"no manifest",
       {out_},
       nullptr,
       1,
       "cannot read " + out_ + "/manifest.csv"},
      {"empty manifest",
       {out_},
       "",
       1,
       out_ + "/manifest.csv has no header line"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((out_ + "/manifest.csv").c_str());
    if (c.manifest) write_text(out_ + "/manifest.csv", c.manifest);
    const program_result e = run_program(kPage, c.args);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.err, "quorl-batch-page: " + c.message + "\n");
    // The page of the last good run is kept whole.
    EXPECT_EQ(read_text(out_ + "/index.html"), html);
  }
  {
    SCOPED_TRACE("a page that cannot be written whole");
    // Files of the run may not grow past 1 KiB; a write past it fails
    // (the signal that would end the writer is ignored).
    std::string manifest = "day,exit_status,warnings\n";
    for (int i = 0; i < 40; ++i)
      manifest += "d" + std::to_string(i) + ",0,a warning long enough\n";
    write_text(out_ + "/manifest.csv", manifest);
    // More files than the limit takes in a list of them: the list is not
    // written to the output directory.
    for (int i = 0; i < 40; ++i)
      write_text(out_ + "/a file with a name long enough " + std::to_string(i) +
                     ".stdout",
                 "");
    const program_result e = run_program(
        "/bin/bash",
        {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$1\"", kPage, out_});
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "quorl-batch-page: cannot write " + out_ +
                         "/index.html: File too large\n");
    EXPECT_EQ(read_text(out_ + "/index.html"), html);
    const program_result left = run_program(
        "/usr/bin/find", {out_, "-maxdepth", "1", "-name", ".index.html*"});
    EXPECT_EQ(left.out, "");
  }
}

TEST_F(QuorlBatchPage, BrowserShowsEveryDayWithItsThumbnail) {
#ifndef QUORL_PLOT_BINARY
  GTEST_SKIP() << "quorl-plot is not built (Debian package libcairo2-dev): "
                  "no spectrograms for the thumbnails";
#endif
  if (access(kChromium, X_OK) != 0) {
    if (services_required())
      FAIL() << kChromium << " is not installed (Debian package chromium)";
    GTEST_SKIP() << kChromium
                 << " is not installed (Debian package chromium): the page "
                    "is not checked in a browser";
  }
  const program_result b = batch();
  ASSERT_EQ(b.status, 1) << b.err;  // the damaged day
  ASSERT_NO_FATAL_FAILURE(add_pictures_and_warnings());
  const program_result p = run_program(kPage, {out_});
  ASSERT_EQ(p.status, 0) << p.err;
  const std::vector<std::map<std::string, std::string>> manifest =
      read_manifest_rows(out_ + "/manifest.csv");

  // A thumbnail that does not decode, and one whose picture is gone (the
  // page then shows none); the check tells both from a good one.
  const std::string broken = manifest[1].at("day");
  const std::string gone = manifest[2].at("day");
  {
    SCOPED_TRACE("a broken and a missing picture");
    const std::vector<uint8_t> good = read_file(out_ + "/" + broken + ".png");
    write_text(out_ + "/" + broken + ".png", "not a picture");
    const std::string moved = dir_ + "/moved.png";
    ASSERT_EQ(std::rename((out_ + "/" + gone + ".png").c_str(), moved.c_str()),
              0);
    ASSERT_EQ(run_program(kPage, {out_}).status, 0);
    const rendered_page page = render();
    ASSERT_EQ(page.rows.count(broken), 1u);
    ASSERT_EQ(page.rows.count(gone), 1u);
    EXPECT_EQ(page.rows.at(broken).thumb, "0");
    EXPECT_EQ(page.rows.at(gone).thumb, "none");
    write_file(out_ + "/" + broken + ".png", good);
    ASSERT_EQ(std::rename(moved.c_str(), (out_ + "/" + gone + ".png").c_str()),
              0);
    ASSERT_EQ(run_program(kPage, {out_}).status, 0);
  }

  const rendered_page page = render();
  long long output = 0, skipped = 0;
  int done = 0, warned = 0, failed = 0;
  std::vector<std::string> days;
  for (const auto& row : manifest) {
    const std::string day = row.at("day");
    days.push_back(day);
    SCOPED_TRACE(day);
    ASSERT_EQ(page.rows.count(day), 1u);
    const rendered_row& r = page.rows.at(day);
    const std::vector<int>& c = r.rgb;
    std::map<std::string, std::string> links = {
        {"stdout", resolved(day + ".stdout")},
        {"stderr", resolved(day + ".stderr")}};
    if (row.at("exit_status") != "0") {
      ++failed;
      EXPECT_EQ(
          r.status,
          "failed (status " + row.at("exit_status") + ")" +
              (row.at("partial_product_file").empty() ? "" : ", partial"));
      EXPECT_TRUE(c[0] > c[1] && c[0] > c[2]) << "red";
      // The last lines of standard error are shown.
      EXPECT_EQ(r.notes + "\n", read_text(out_ + "/" + day + ".stderr"));
      EXPECT_EQ(r.thumb, "none");
      // The entries written before the fatal error ("partial product": the
      // label's second word names the link here).
      if (!row.at("partial_product_file").empty())
        links["product"] = resolved(row.at("partial_product_file"));
    } else {
      output += std::stoll(row.at("packets_output"));
      skipped += std::stoll(row.at("packets_skipped"));
      if (row.at("warnings").empty()) {
        ++done;
        EXPECT_EQ(r.status, "done");
        EXPECT_TRUE(c[1] > c[0] && c[1] > c[2]) << "green";
      } else {
        ++warned;
        EXPECT_EQ(r.status, "warnings");
        EXPECT_TRUE(c[0] > c[2] && c[1] > c[2]) << "yellow";
      }
      EXPECT_EQ(r.notes, row.at("warnings"));
      links["product"] = resolved(day + ".prod");
      links["spectrogram"] = resolved(day + ".png");
      // The picture decoded, at its own width; the thumbnail links to it.
      EXPECT_EQ(r.thumb, std::to_string(kPictureWidth));
      EXPECT_EQ(url_decoded(r.thumb_link), resolved(day + ".png"));
    }
    std::map<std::string, std::string> decoded;
    for (const auto& l : r.links) decoded[l.first] = url_decoded(l.second);
    EXPECT_EQ(decoded, links);
  }
  EXPECT_EQ(page.order, days);  // one row per day, in the manifest's order
  EXPECT_EQ(warned, 1);
  char totals[200];
  std::snprintf(totals, sizeof totals,
                "%zu days: %d done, %d with warnings, %d failed; %lld packets "
                "output, %lld skipped. Written ",
                manifest.size(), done, warned, failed, output, skipped);
  EXPECT_EQ(page.totals.rfind(totals, 0), 0u) << page.totals;

  // The page as it looks, kept with its output directory in the build's
  // test output for a person to see.
  const program_result s = chromium({"--screenshot=" + out_ + "/../index.png"},
                                    file_url(out_ + "/index.html"));
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_GT(read_file(dir_ + "/index.png").size(), 0u);
  const std::string kept = std::string(QUORL_TEST_OUTPUT_DIR) + "/batch page";
  ASSERT_EQ(std::system(("rm -rf '" + kept + "' && mkdir -p '" + kept +
                         "' && cp -R '" + out_ + "' '" + dir_ +
                         "/index.png' '" + kept + "/'")
                            .c_str()),
            0);
  std::printf("page: %s/out dir/index.html\nscreenshot: %s/index.png\n",
              kept.c_str(), kept.c_str());
}

}  // namespace
