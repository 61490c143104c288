// The quick-look page, written out as one text.
#include "serve/serve_page.h"

#include <cctype>
#include <cstdio>

#include "product/product_reader.h"
#include "quorl/version.h"

constexpr int64_t kMsPerDay = 86400000;  // [ms]

std::string html_escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string query_escaped(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
        c == '/' || c == ':') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

static std::string iso(int64_t t_ms) {
  char text[32];
  format_iso_ms(t_ms, text, sizeof text);
  return text;
}

// The links to the data of dataset d from start_ms to stop_ms in each
// format, as HTML.
static std::string data_links(const served_dataset& d, int64_t start_ms,
                              int64_t stop_ms) {
  std::string links;
  for (const char* format : {"csv", "binary", "json"}) {
    const std::string href = "hapi/data?dataset=" + query_escaped(d.id) +
                             "&start=" + iso(start_ms) +
                             "&stop=" + iso(stop_ms) + "&format=" + format;
    links += " <a class=\"" + std::string(format) + "\" href=\"" +
             html_escaped(href) + "\">" + format + "</a>";
  }
  return links;
}

static const char* const kStyle =
    "body{font-family:sans-serif;margin:1em 2em;color:#222}"
    "h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.6em}"
    "table{border-collapse:collapse}td,th{padding:2px 8px;text-align:left;"
    "border-bottom:1px solid #ddd;vertical-align:middle}"
    "th{background:#eee}.range{color:#555}"
    "img{display:block;width:320px;height:64px}"
    "code{background:#f4f4f4;padding:0 3px}";

std::string landing_page(const serve_catalog& c) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>quorl-serve</title>\n<style>" +
      std::string(kStyle) +
      "</style>\n</head>\n<body>\n<h1>quorl-serve " QUORL_VERSION
      ": HAPI 3.3 server of quorl products</h1>\n"
      "<p>Load these data with any HAPI client (pySPEDAS, Autoplot, "
      "hapiclient) "
      "from this address. Endpoints: <a href=\"hapi/about\">about</a>, "
      "<a href=\"hapi/capabilities\">capabilities</a>, "
      "<a href=\"hapi/catalog\">catalog</a>.</p>\n";
  if (c.datasets.empty())
    page +=
        "<p class=\"empty\">No dataset yet: no day of the batch output "
        "directories is done.</p>\n";
  for (const served_dataset& d : c.datasets) {
    page += "<div class=\"dataset\" id=\"" + html_escaped(d.id) + "\">\n<h2>" +
            html_escaped(d.id) + "</h2>\n<p><span class=\"title\">" +
            html_escaped(d.title) + "</span><br><span class=\"range\">" +
            iso(d.start_ms) + " to " + iso(d.stop_ms) + ", " +
            std::to_string(d.days.size()) +
            (d.days.size() == 1 ? " day" : " days") +
            "</span><br><a class=\"info\" href=\"hapi/info?dataset=" +
            html_escaped(query_escaped(d.id)) + "\">info</a>";
    const int64_t day0 = d.start_ms - d.start_ms % kMsPerDay;
    page += "; first day of data:" + data_links(d, day0, day0 + kMsPerDay) +
            "</p>\n<table class=\"days\">\n<tr><th>day</th><th>records</th>"
            "<th>from</th><th>to</th><th>data</th>";
    if (d.kind == kKindSpectra) page += "<th>spectrogram</th>";
    page += "</tr>\n";
    for (const served_day& day : d.days) {
      page += "<tr class=\"day\"><td class=\"name\">" + html_escaped(day.name) +
              "</td><td class=\"records\">" + std::to_string(day.scan.timed) +
              "</td><td>" + iso(day.scan.t_min) + "</td><td>" +
              iso(day.scan.t_max) + "</td><td class=\"links\">" +
              data_links(d, day.scan.t_min, day.scan.t_max + 1) + "</td>";
      if (d.kind == kKindSpectra) {
        page += "<td class=\"thumb\">";
        const std::string q = "hapi/x_picture?dataset=" + query_escaped(d.id) +
                              "&day=" + query_escaped(day.name);
        if (!day.thumbnail.empty()) {
          const std::string img =
              "<img src=\"" + html_escaped(q + "&size=thumbnail") +
              "\" alt=\"spectrogram of " + html_escaped(day.name) + "\">";
          page += day.picture.empty()
                      ? img
                      : "<a href=\"" + html_escaped(q + "&size=full") + "\">" +
                            img + "</a>";
        }
        page += "</td>";
      }
      page += "</tr>\n";
    }
    page += "</table>\n</div>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}
