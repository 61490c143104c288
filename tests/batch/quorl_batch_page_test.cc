// The page of a batch's output directory (index.html): written by
// quorl-batch at the end of every batch, read from the manifest by column
// name, and checked as a browser shows it: headless Chromium loads it from
// disk, and a copy of the page with a script of the test's own reports
// what was rendered (the settings at the top, each day's row, status
// colour, numbers, host, warnings text and the colour of a missing
// product's note, links, the thumbnail's decoded size, and where the row
// ends on a screen 1080 pixels high). The page itself holds no script. A
// screenshot of that screen is kept in the build's test-output directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#ifdef QUORL_PLOT_BINARY
#include "plot/plot_layout.h"
#include "quorl/version.h"
#endif
#include "support/batch_days.h"
#include "support/run_program.h"
#include "support/services.h"
#include "support/waiting.h"

namespace {

constexpr const char* kBatch = QUORL_BATCH_SCRIPT;
constexpr const char* kPage = QUORL_BATCH_PAGE_SCRIPT;
constexpr const char* kChromium = "/usr/bin/chromium";
constexpr int kScreenWidth = 1920;   // the screen the page is seen on [px]
constexpr int kScreenHeight = 1080;  // [px]

// A warning as the manifest may hold it, with every character the page
// must escape.
constexpr const char* kWarning =
    "-t 1 asked; 15 of 15 entries in frame 0: no spin phase (no -p file & "
    "no \"sun pulses\" <none>)";

// The test's script, added to a copy of the page: after every picture has
// loaded or failed, one line per thing shown, tab-separated, each led by
// its kind: "totals" and the totals line; "screen" and the window's height;
// "header" and the day table's column heads; "setting", a setting's name
// and its text at the top (its line breaks as "\n"); then "row" for each day:
// day, status word, status background colour, packets output, packets skipped,
// wall time, host, the settings cells (name=text, joined by "|"), the warnings
// cell text, the notes of missing products (joined by "|") and their colour,
// the links as LABEL=URL, the thumbnail's decoded size ("WxH", "none"
// without one), its link, and the bottom of the row [CSS px].
constexpr const char* kCheckScript = R"(<script>
window.addEventListener("load", function () {
  const lines = ["totals\t" + document.querySelector("p.totals").textContent,
                 "screen\t" + window.innerHeight];
  const heads = [];
  for (const th of document.querySelectorAll("table.days th"))
    heads.push(th.textContent);
  lines.push("header\t" + heads.join("|"));
  for (const td of document.querySelectorAll("table.about td"))
    lines.push(["setting", td.dataset.setting,
                td.textContent.replace(/\n/g, "\\n")].join("\t"));
  for (const tr of document.querySelectorAll("tr.day")) {
    const cell = (name) => tr.querySelector("td." + name);
    const links = [];
    for (const a of cell("links").querySelectorAll("a"))
      links.push(a.textContent + "=" + a.href);
    const settings = [];
    for (const td of tr.querySelectorAll("td.setting"))
      settings.push(td.classList[1] + "=" + td.textContent);
    const missing = [];
    let missing_colour = "";
    for (const span of cell("notes").querySelectorAll("span.missing")) {
      missing.push(span.textContent);
      missing_colour = getComputedStyle(span).color;
    }
    const img = cell("thumb").querySelector("img");
    const big = cell("thumb").querySelector("a");
    lines.push(["row", cell("name").textContent, cell("status").textContent,
                getComputedStyle(cell("status")).backgroundColor,
                cell("output").textContent, cell("skipped").textContent,
                cell("wall").textContent, cell("host").textContent,
                settings.join("|"), cell("notes").textContent,
                missing.join("|"), missing_colour, links.join(" "),
                img ? img.naturalWidth + "x" + img.naturalHeight : "none",
                big ? big.href : "",
                String(tr.getBoundingClientRect().bottom)].join("\t"));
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

// A number as the page shows it: the whole part grouped in threes by
// commas.
std::string grouped(const std::string& number) {
  const size_t dot = number.find('.');
  std::string whole = number.substr(0, dot);
  for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3)
    whole.insert(at, ",");
  return whole + (dot == std::string::npos ? "" : number.substr(dot));
}

// One day row as the browser rendered it.
struct rendered_row {
  std::string status;                           // status word
  std::vector<int> rgb;                         // status background
  std::string output;                           // packets output
  std::string skipped;                          // packets skipped
  std::string wall;                             // wall time
  std::string host;                             // host
  std::map<std::string, std::string> settings;  // setting cells by name
  std::string notes;                            // warnings cell text
  std::string missing;           // notes of products not made, "|"-joined
  std::vector<int> missing_rgb;  // their text colour
  std::map<std::string, std::string> links;  // label -> URL
  std::string thumb;       // decoded size of the thumbnail, or "none"
  std::string thumb_link;  // URL of the full picture
  double bottom;           // bottom of the row on the screen [CSS px]
};

// What the test's script reported.
struct rendered_page {
  std::string totals;
  double screen = 0;   // height of the window [CSS px]
  std::string header;  // the day table's column heads, "|"-joined
  std::map<std::string, std::string> settings;  // the top's, by name
  std::map<std::string, rendered_row> rows;     // by day
  std::vector<std::string> order;               // days in page order
};

class QuorlBatchPage : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    archive_ = dir_ + "/archive";
    cal_ = dir_ + "/cal.txt";
    out_ = dir_ + "/out dir";  // a blank in the page's own URL
    ASSERT_TRUE(simulate_batch_days(archive_, cal_));
    write_plan("");
  }
  void TearDown() override { remove_temp_dir(dir_); }

  // The test plan, with the plan lines extra after its own.
  void write_plan(const std::string& extra) const {
    write_text(dir_ + "/plan", "output = " + out_ + "\ncalibration = " + cal_ +
                                   "\noptions = " + kBatchPlanOptions +
                                   "\ndays = " + archive_ +
                                   "\nquorl = " + QUORL_BINARY + "\n" + extra);
  }

  program_result batch() const {
    return run_program(kBatch, {"-j", "4", dir_ + "/plan"});
  }

  // Headless Chromium on url with the given action flags (--dump-dom,
  // --screenshot=FILE), a window of kScreenWidth x kScreenHeight, a fresh
  // profile and nothing fetched from the network; bounded in time.
  program_result chromium(const std::vector<std::string>& action,
                          const std::string& url) const {
    const std::string profile = dir_ + "/chromium-profile";
    EXPECT_EQ(std::system(("rm -rf '" + profile + "'").c_str()), 0);
    std::vector<std::string> args = {
        std::to_string(kHungSeconds),
        kChromium,
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--hide-scrollbars",
        "--user-data-dir=" + profile,
        "--window-size=" + std::to_string(kScreenWidth) + "," +
            std::to_string(kScreenHeight)};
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
    for (const std::string& line : lines) {
      const std::vector<std::string> f = split(line, '\t');
      if (f[0] == "totals" && f.size() == 2) {
        page.totals = f[1];
      } else if (f[0] == "screen" && f.size() == 2) {
        page.screen = std::stod(f[1]);
      } else if (f[0] == "header" && f.size() == 2) {
        page.header = f[1];
      } else if (f[0] == "setting" && f.size() == 3) {
        page.settings[f[1]] = f[2];
      } else if (f[0] == "row" && f.size() == 16) {
        rendered_row row{f[2],  rgb_of(f[3]),
                         f[4],  f[5],
                         f[6],  f[7],
                         {},    f[9],
                         f[10], rgb_of(f[11]),
                         {},    f[13],
                         f[14], std::stod(f[15])};
        for (const std::string& cell : split(f[8], '|')) {
          const size_t eq = cell.find('=');
          if (eq != std::string::npos)
            row.settings[cell.substr(0, eq)] = cell.substr(eq + 1);
        }
        for (const std::string& link : split(f[12], ' ')) {
          const size_t eq = link.find('=');
          if (eq != std::string::npos)
            row.links[link.substr(0, eq)] = link.substr(eq + 1);
        }
        page.rows[f[1]] = row;
        page.order.push_back(f[1]);
      } else {
        ADD_FAILURE() << "not a line of the check: " << line;
      }
    }
    return page;
  }

  // The URL of file (below the output directory) as the browser resolves
  // a link to it, decoded.
  std::string resolved(const std::string& file) const {
    return "file://" + out_ + "/" + file;
  }

  // Sets the warnings of the manifest's first day to text, before those
  // it has, as a later batch might have written them.
  void add_first_warning(const std::string& text) const {
    const std::string path = out_ + "/manifest.csv";
    const std::vector<std::string> lines = split_lines(read_text(path));
    ASSERT_GE(lines.size(), 2u);
    const std::vector<std::string> names = csv_fields(lines[0]);
    const size_t warnings =
        std::find(names.begin(), names.end(), "warnings") - names.begin();
    ASSERT_LT(warnings, names.size());
    std::string out = lines[0] + "\n";
    for (size_t i = 1; i < lines.size(); ++i) {
      std::vector<std::string> fields = csv_fields(lines[i]);
      ASSERT_EQ(fields.size(), names.size());
      if (i == 1)
        fields[warnings] =
            text + (fields[warnings].empty() ? "" : " | " + fields[warnings]);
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
      out += line + "\n";
    }
    write_text(path, out);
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
    // The batch names its plan, whose text the page holds.
    EXPECT_NE(html.find("<td data-setting=\"plan\"><details><summary>" + dir_ +
                        "/plan</summary><pre>output = " + out_ +
                        "\ncalibration = " + cal_ + "\n"),
              std::string::npos)
        << html;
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
                "<td class=\"n output\">7</td><td class=\"n skipped\"></td>"
                "<td class=\"n wall\"></td><td class=\"host\"></td><td "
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
                      "missing a derived product, 0 failed, 1 without a "
                      "status; 7 packets output, 0 skipped; 0.000 s wall time "
                      "in all. Written "),
            std::string::npos)
      << html;
  // No plan named, no settings recorded.
  EXPECT_EQ(html.find("data-setting=\"plan\""), std::string::npos);
  EXPECT_NE(html.find("<table class=\"about\"><tr><th>calibration</th>"
                      "<th>quorl options</th><th>quorl version</th></tr>\n"
                      "<tr><td data-setting=\"calibration\">none recorded</td>"
                      "<td data-setting=\"options\">none recorded</td>"
                      "<td data-setting=\"version\">none recorded</td></tr>"
                      "</table>"),
            std::string::npos)
      << html;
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
       "usage: quorl-batch-page [--plan PLAN] OUTPUT [DAYS] (writes "
       "OUTPUT/index.html; DAYS: a file of the planned days; PLAN: the "
       "batch's plan)"},
      {"--plan without its file",
       {"--plan"},
       nullptr,
       2,
       "usage: quorl-batch-page [--plan PLAN] OUTPUT [DAYS] (writes "
       "OUTPUT/index.html; DAYS: a file of the planned days; PLAN: the "
       "batch's plan)"},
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
      {"a plan that is not there",
       {"--plan", dir_ + "/no plan", out_},
       "day\n",
       1,
       "cannot read " + dir_ + "/no plan"},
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

// A file of days or a manifest that is not one is refused at its first
// bad line, named with its file and line, and the old page is kept.
TEST_F(QuorlBatchPage, RefusesDaysAndManifestsThatAreNotThem) {
  ASSERT_EQ(std::system(("mkdir -p '" + out_ + "'").c_str()), 0);
  const std::string good = "day,exit_status\nd1,0\n";
  write_text(out_ + "/manifest.csv", good);
  ASSERT_EQ(run_program(kPage, {out_}).status, 0);
  const std::string page = read_text(out_ + "/index.html");
  // The first bytes of a PNG picture and of a gzip file: binary files.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string gzip("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  const std::string days = dir_ + "/days";
  const std::string manifest = out_ + "/manifest.csv";
  const struct {
    const char* what;
    std::string days;      // "" for none
    std::string manifest;  // as written
    std::string message;   // after "quorl-batch-page: "
  } cases[] = {
      {"binary days file", png, good,
       days + ":1: '\\x89PNG\\x0d' is not a day name (letters, digits, \".\", "
              "\"_\", \"+\", \"-\" in parts separated by \"/\"): not a file of "
              "planned days, one a line"},
      {"a day name with a blank", "d1\nd 2\n", good,
       days +
           ":2: 'd 2' is not a day name (letters, digits, \".\", \"_\", "
           "\"+\", \"-\" in parts separated by \"/\"): not a file of planned "
           "days, one a line"},
      {"binary manifest", "", gzip,
       manifest + ":1: not a manifest of quorl-batch: its header line names "
                  "columns, and '\\x1f\\x8b\\x08\\x00\\x00\\x00\\x00\\x00\\x00"
                  "\\x03' is none"},
      {"no column day", "", "host,exit_status\nh,0\n",
       manifest + ":1: not a manifest of quorl-batch: its header line has no "
                  "column day"},
      {"a row of more fields", "", "day,exit_status\nd1,0\nd2,0,7\n",
       manifest + ":3: 3 fields, not the 2 of the header line: not a row of a "
                  "manifest of quorl-batch"},
      {"a day of control characters", "", "day,exit_status\n\"d\x01\",0\n",
       manifest + ":2: 'd\\x01' is not a day: not a row of a manifest of "
                  "quorl-batch"},
      {"a quote not closed", "",
       "day,exit_status,warnings\nd1,0,\"a\nb\nd2,0,\n",
       manifest + ":2: a quoted field is not closed: not a manifest of "
                  "quorl-batch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(manifest, c.manifest);
    std::vector<std::string> args = {out_};
    if (!c.days.empty()) {
      write_text(days, c.days);
      args.push_back(days);
    }
    const program_result r = run_program(kPage, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quorl-batch-page: " + c.message + "\n");
    EXPECT_EQ(read_text(out_ + "/index.html"), page);
  }
}

// Names reach the page as they are: an output directory whose name holds
// a backslash and a t is not shown with a tab, and a file of days named
// like an assignment (NAME=VALUE) is read as a file.
TEST_F(QuorlBatchPage, NamesReachThePageAsTheyAre) {
  const std::string out = dir_ + "/a\\tb";
  ASSERT_EQ(std::system(("mkdir -p '" + out + "'").c_str()), 0);
  write_text(out + "/manifest.csv", "day,exit_status\nd1,0\n");
  write_text(dir_ + "/x=y", "d1\nd2\n");
  const program_result r = run_program(
      "/bin/sh",
      {"-c", "cd \"$1\" && exec \"$0\" \"$2\" x=y", kPage, dir_, out});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string html = read_text(out + "/index.html");
  EXPECT_NE(html.find("<title>quorl-batch: " + out + "</title>"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find('\t'), std::string::npos);
  EXPECT_NE(html.find("<tr class=\"day notdone\" data-day=\"d2\">"),
            std::string::npos)
      << html;
}

// What the days were run with stands once at the top when every day has
// the same, else in a column of every row; a derived product not made is
// no mere warning; numbers are grouped alike in rows and totals.
TEST_F(QuorlBatchPage, SettingsOnceOrByDayAndMissingProductsApart) {
  ASSERT_EQ(std::system(("mkdir -p '" + out_ + "'").c_str()), 0);
  for (const char* file : {"d1.png", "d1.thumb.png", "d3.png"})
    write_text(out_ + "/" + file, "picture stand-in");
  const std::string sum =
      "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  write_text(
      out_ + "/manifest.csv",
      "day,exit_status,packets_output,packets_skipped,wall_time_s,host,"
      "calibration_file,calibration_sha256,calibration_version,quorl_options,"
      "quorl_version,warnings,spectrogram_file,stderr_tail\n"
      "d1,0,1234567,0,3601.5,node7,/cal/v3.txt," +
          sum +
          ",3,-t 1 -v 113," QUORL_VERSION
          ",,d1.png,\n"
          "d2,0,999,1000,0.25,node8,/cal/v3.txt," +
          sum +
          ",3,-t 2 -v 113," QUORL_VERSION
          ",-p file gave no sun pulses | waves not made: "
          "quorl-waves: cannot write d2.waves.nc: No space left on device | "
          "netcdf not made: quorl-export: <x>,,\n"
          "d3,0,5,0,1,node7,/cal/v3.txt," +
          sum +
          ",3,-t 1 -v 113," QUORL_VERSION
          ",-p file gave no sun pulses,d3.png,\n"
          "d4,1,,,0.125,node7,,,0,-t 1 -v 113," QUORL_VERSION
          ",,,Fatal error -4\n");
  const program_result r = run_program(kPage, {out_});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string html = read_text(out_ + "/index.html");
  const std::string cal = "/cal/v3.txt (version 3, SHA-256 abcdef012345...)";
  const char* const parts[] = {
      // The quorl version is the same for every day, the calibration and
      // options are not.
      "<td data-setting=\"version\">" QUORL_VERSION "</td>",
      "<td data-setting=\"calibration\">differs by day: see the column "
      "calibration</td><td data-setting=\"options\">differs by day: see the "
      "column quorl options</td>",
      "<th>host</th><th>calibration</th><th>quorl options</th>"
      "<th>warnings / stderr</th>",
      // Grouped digits; the thumbnail beside the picture, linking to it.
      "<tr class=\"day done\" data-day=\"d1\"><td class=\"name\">d1</td>"
      "<td class=\"status\">done</td><td class=\"n output\">1,234,567</td>"
      "<td class=\"n skipped\">0</td><td class=\"n wall\">3,601.500 s</td>"
      "<td class=\"host\">node7</td><td class=\"setting calibration\">",
      "</td><td class=\"setting options\">-t 1 -v 113</td><td "
      "class=\"notes\"></td><td class=\"links\"><a "
      "href=\"d1.png\">spectrogram</a> </td><td class=\"thumb\"><a "
      "href=\"d1.png\"><img src=\"d1.thumb.png\" alt=\"spin-plane power of "
      "d1\"></a></td></tr>",
      // Two products not made and a note that only informs.
      "<tr class=\"day missing\" data-day=\"d2\"><td class=\"name\">d2</td>"
      "<td class=\"status\">missing waves, netCDF</td><td class=\"n "
      "output\">999</td><td class=\"n skipped\">1,000</td><td class=\"n "
      "wall\">0.250 s</td><td class=\"host\">node8</td>",
      "<td class=\"setting options\">-t 2 -v 113</td><td "
      "class=\"notes\">-p file gave no sun pulses | <span "
      "class=\"missing\">waves not made: quorl-waves: cannot write "
      "d2.waves.nc: No space left on device</span> | <span "
      "class=\"missing\">netcdf not made: quorl-export: &lt;x&gt;</span></td>",
      // A picture without its thumbnail shows none.
      "<tr class=\"day warn\" data-day=\"d3\"><td class=\"name\">d3</td>"
      "<td class=\"status\">warnings</td>",
      "<a href=\"d3.png\">spectrogram</a> </td><td class=\"thumb\"></td></tr>",
      "<tr class=\"day failed\" data-day=\"d4\"><td class=\"name\">d4</td>"
      "<td class=\"status\">failed (status 1)</td><td class=\"n "
      "output\"></td><td class=\"n skipped\"></td><td class=\"n "
      "wall\">0.125 s</td><td class=\"host\">node7</td><td class=\"setting "
      "calibration\">unit calibration (version 0)</td>",
      "<p class=\"totals\">4 days: 1 done, 1 with warnings, 1 missing a "
      "derived product, 1 failed; 1,235,571 packets output, 1,000 skipped; "
      "3,602.875 s wall time in all. Written ",
  };
  for (const char* part : parts)
    EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
  EXPECT_NE(html.find("<td class=\"setting calibration\">" + cal + "</td>"),
            std::string::npos);
}

// The spectrogram the batch makes comes with its thumbnail, which the page
// shows; a thumbnail that is gone is made again with its spectrogram.
TEST_F(QuorlBatchPage, BatchMakesTheThumbnailBesideTheSpectrogram) {
#ifndef QUORL_PLOT_BINARY
  GTEST_SKIP() << "quorl-plot is not built (Debian package libcairo2-dev)";
#else
  write_plan("spectrogram = yes\n");
  program_result b = batch();
  ASSERT_EQ(b.status, 1) << b.err;  // the damaged day
  std::string html = read_text(out_ + "/index.html");
  for (const batch_day& d : batch_days()) {
    SCOPED_TRACE(d.day);
    const std::string thumb = out_ + "/" + d.day + ".thumb.png";
    if (d.truncated) {
      EXPECT_FALSE(file_exists(thumb));
      continue;
    }
    // The picture's size, from its PNG header (big-endian width, height).
    const std::vector<uint8_t> png = read_file(thumb);
    ASSERT_GE(png.size(), 24u);
    const auto word = [&png](size_t at) {
      return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    };
    EXPECT_EQ(word(16), kThumbDefaultWidth);
    EXPECT_EQ(word(20), kThumbDefaultHeight);
    std::string url = d.day;  // as the page escapes it
    const size_t plus = url.find('+');
    if (plus != std::string::npos) url.replace(plus, 1, "%2B");
    EXPECT_NE(html.find("<a href=\"" + url + ".png\"><img src=\"" + url +
                        ".thumb.png\""),
              std::string::npos)
        << html;
  }
  const std::string day = batch_days()[0].day;
  ASSERT_EQ(std::remove((out_ + "/" + day + ".thumb.png").c_str()), 0);
  b = batch();
  EXPECT_EQ(b.status, 1) << b.err;
  EXPECT_NE(b.out.find("day " + day + ": done before; made spectrogram\n"),
            std::string::npos)
      << b.out;
  EXPECT_TRUE(file_exists(out_ + "/" + day + ".thumb.png"));
#endif
}

TEST_F(QuorlBatchPage, BrowserShowsManyDaysAtAGlance) {
#ifndef QUORL_PLOT_BINARY
  GTEST_SKIP() << "quorl-plot is not built (Debian package libcairo2-dev): "
                  "no spectrograms for the thumbnails";
#else
  if (access(kChromium, X_OK) != 0) {
    if (services_required())
      FAIL() << kChromium << " is not installed (Debian package chromium)";
    GTEST_SKIP() << kChromium
                 << " is not installed (Debian package chromium): the page "
                    "is not checked in a browser";
  }
  // Sixteen days: the five of the archive, a longer one (over a thousand
  // packets), and ten that link to the first day's archive; the batch
  // makes their spectrograms, and one day's thumbnail cannot be written
  // (a directory stands in its place).
  ASSERT_EQ(
      run_sim({"--start", "2001-03-05T10:00:00", "--duration", "1500", "--seed",
               "9", "--cal", cal_, "--arx", archive_ + "/sc1/2001-03-05.arx"})
          .status,
      0);
  ASSERT_EQ(std::system(("mkdir -p '" + archive_ + "/sc3'").c_str()), 0);
  for (int d = 10; d < 20; ++d)
    ASSERT_EQ(
        symlink(
            (archive_ + "/sc1/2001-03-01.arx").c_str(),
            (archive_ + "/sc3/2001-03-" + std::to_string(d) + ".arx").c_str()),
        0);
  const std::string lacking = "sc3/2001-03-12";
  ASSERT_EQ(std::system(
                ("mkdir -p '" + out_ + "/" + lacking + ".thumb.png'").c_str()),
            0);
  write_plan("spectrogram = yes\n");
  const program_result b = batch();
  ASSERT_EQ(b.status, 1) << b.err;  // the damaged day, the missing picture
  ASSERT_NO_FATAL_FAILURE(add_first_warning(kWarning));
  const std::vector<std::string> page_args = {"--plan", dir_ + "/plan", out_};
  ASSERT_EQ(run_program(kPage, page_args).status, 0);
  const std::vector<std::map<std::string, std::string> > manifest =
      read_manifest_rows(out_ + "/manifest.csv");
  ASSERT_EQ(manifest.size(), 16u);
  const std::string thumb_size = std::to_string(kThumbDefaultWidth) + "x" +
                                 std::to_string(kThumbDefaultHeight);

  // A thumbnail that does not decode, and one that is gone (the page then
  // shows none); the check tells both from a good one.
  const std::string broken = manifest[1].at("day");
  const std::string gone = manifest[2].at("day");
  {
    SCOPED_TRACE("a broken and a missing thumbnail");
    const std::string broken_file = out_ + "/" + broken + ".thumb.png";
    const std::string gone_file = out_ + "/" + gone + ".thumb.png";
    const std::vector<uint8_t> good = read_file(broken_file);
    write_text(broken_file, "not a picture");
    const std::string moved = dir_ + "/moved.png";
    ASSERT_EQ(std::rename(gone_file.c_str(), moved.c_str()), 0);
    ASSERT_EQ(run_program(kPage, page_args).status, 0);
    const rendered_page page = render();
    ASSERT_EQ(page.rows.count(broken), 1u);
    ASSERT_EQ(page.rows.count(gone), 1u);
    EXPECT_EQ(page.rows.at(broken).thumb, "0x0");
    EXPECT_EQ(page.rows.at(gone).thumb, "none");
    write_file(broken_file, good);
    ASSERT_EQ(std::rename(moved.c_str(), gone_file.c_str()), 0);
    ASSERT_EQ(run_program(kPage, page_args).status, 0);
  }

  const rendered_page page = render();
  EXPECT_EQ(page.header,
            "day|status|packets output|packets skipped|wall time|host|"
            "warnings / stderr|files|p22 + p33 (dB)");
  // Every day ran with the same settings: they stand at the top.
  const std::map<std::string, std::string>& first = manifest[0];
  ASSERT_EQ(page.settings.size(), 4u);
  EXPECT_EQ(page.settings.at("calibration"),
            cal_ + " (version 3, SHA-256 " +
                first.at("calibration_sha256").substr(0, 12) + "...)");
  EXPECT_EQ(page.settings.at("options"), first.at("quorl_options"));
  EXPECT_EQ(page.settings.at("version"), first.at("quorl_version"));
  std::string plan_text = read_text(dir_ + "/plan");
  for (size_t at = 0; (at = plan_text.find('\n', at)) != std::string::npos;
       at += 2)
    plan_text.replace(at, 1, "\\n");
  EXPECT_EQ(page.settings.at("plan"), dir_ + "/plan" + plan_text);

  long long output = 0, skipped = 0, wall_ms = 0;
  int done = 0, warned = 0, missing = 0, failed = 0;
  std::map<std::string, std::vector<int> > colours;  // of each status
  std::vector<std::string> days;
  bool grouped_seen = false;
  for (const auto& row : manifest) {
    const std::string day = row.at("day");
    days.push_back(day);
    SCOPED_TRACE(day);
    ASSERT_EQ(page.rows.count(day), 1u);
    const rendered_row& r = page.rows.at(day);
    const std::vector<int>& c = r.rgb;
    EXPECT_EQ(r.host, row.at("host"));
    EXPECT_FALSE(r.host.empty());
    EXPECT_EQ(r.wall, row.at("wall_time_s") + " s");
    EXPECT_TRUE(r.settings.empty());
    wall_ms += std::llround(std::stod(row.at("wall_time_s")) * 1000);
    std::map<std::string, std::string> links = {
        {"stdout", resolved(day + ".stdout")},
        {"stderr", resolved(day + ".stderr")}};
    const std::string& warnings = row.at("warnings");
    if (row.at("exit_status") != "0") {
      ++failed;
      colours["failed"] = c;
      EXPECT_EQ(
          r.status,
          "failed (status " + row.at("exit_status") + ")" +
              (row.at("partial_product_file").empty() ? "" : ", partial"));
      EXPECT_TRUE(c[0] > c[1] && c[0] > c[2]) << "red";
      // The last lines of standard error are shown.
      EXPECT_EQ(r.notes + "\n", read_text(out_ + "/" + day + ".stderr"));
      EXPECT_EQ(r.thumb, "none");
      EXPECT_EQ(r.output, "");
      // The entries written before the fatal error ("partial product": the
      // label's second word names the link here).
      if (!row.at("partial_product_file").empty())
        links["product"] = resolved(row.at("partial_product_file"));
    } else {
      output += std::stoll(row.at("packets_output"));
      skipped += std::stoll(row.at("packets_skipped"));
      EXPECT_EQ(r.output, grouped(row.at("packets_output")));
      EXPECT_EQ(r.skipped, grouped(row.at("packets_skipped")));
      grouped_seen = grouped_seen || r.output.find(',') != std::string::npos;
      EXPECT_EQ(r.notes, warnings);
      links["product"] = resolved(day + ".prod");
      if (day == lacking) {
        // The spectrogram's tool said why; the day shows it apart.
        ++missing;
        colours["missing"] = c;
        EXPECT_EQ(r.status, "missing spectrogram");
        EXPECT_EQ(row.at("spectrogram_file"), "");
        EXPECT_EQ(r.missing.rfind("spectrogram not made: quorl-plot: ", 0), 0u)
            << r.missing;
        EXPECT_NE(warnings.find(r.missing), std::string::npos);
        EXPECT_TRUE(c[2] > c[1] && c[0] > c[1]) << "violet";
        EXPECT_TRUE(r.missing_rgb[2] > r.missing_rgb[1] &&
                    r.missing_rgb[0] > r.missing_rgb[1])
            << "violet note";
        EXPECT_EQ(r.thumb, "none");
      } else {
        EXPECT_EQ(r.missing, "");
        if (warnings.empty()) {
          ++done;
          colours["done"] = c;
          EXPECT_EQ(r.status, "done");
          EXPECT_TRUE(c[1] > c[0] && c[1] > c[2]) << "green";
        } else {
          ++warned;
          colours["warn"] = c;
          EXPECT_EQ(r.status, "warnings");
          EXPECT_TRUE(c[0] > c[2] && c[1] > c[2]) << "yellow";
        }
        links["spectrogram"] = resolved(day + ".png");
        // The thumbnail decoded, at the size quorl-plot makes it; it links
        // to the full picture.
        EXPECT_EQ(r.thumb, thumb_size);
        EXPECT_EQ(url_decoded(r.thumb_link), resolved(day + ".png"));
      }
    }
    std::map<std::string, std::string> decoded;
    for (const auto& l : r.links) decoded[l.first] = url_decoded(l.second);
    EXPECT_EQ(decoded, links);
  }
  EXPECT_EQ(page.order, days);  // one row per day, in the manifest's order
  EXPECT_TRUE(grouped_seen) << "a count of four digits or more";
  EXPECT_GE(warned, 1);
  EXPECT_GE(done, 1);
  EXPECT_EQ(missing, 1);
  EXPECT_EQ(failed, 1);
  // Each status has a colour of its own.
  for (const auto& a : colours) {
    for (const auto& b : colours) {
      if (a.first < b.first) {
        EXPECT_NE(a.second, b.second) << a.first << " and " << b.first;
      }
    }
  }
  char wall[40];
  std::snprintf(wall, sizeof wall, "%lld.%03lld", wall_ms / 1000,
                wall_ms % 1000);
  const std::string totals =
      std::to_string(manifest.size()) + " days: " + std::to_string(done) +
      " done, " + std::to_string(warned) + " with warnings, " +
      std::to_string(missing) + " missing a derived product, " +
      std::to_string(failed) + " failed; " + grouped(std::to_string(output)) +
      " packets output, " + grouped(std::to_string(skipped)) + " skipped; " +
      grouped(wall) + " s wall time in all. Written ";
  EXPECT_EQ(page.totals.rfind(totals, 0), 0u) << page.totals;

  // A screen of the page shows a dozen days or more.
  // The window of a screen that high, less what the browser takes.
  EXPECT_GT(page.screen, kScreenHeight * 0.8);
  EXPECT_LE(page.screen, kScreenHeight);
  int on_screen = 0;
  for (const auto& row : page.rows)
    on_screen += row.second.bottom <= page.screen;
  EXPECT_GE(on_screen, 12);
  std::printf("days in a window %.0f pixels high: %d of %zu\n", page.screen,
              on_screen, page.rows.size());

  // The page as it looks on that screen, kept with its output directory in
  // the build's test output for a person to see.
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
#endif
}

}  // namespace
