// The quick-look page at /hapi: a static HTML page (inline CSS, no
// script) listing every dataset with its time range, links to its info
// and to a day of its data in each format, and, day by day, the batch's
// spectrogram thumbnail linking to the full picture. Its links are
// relative to the page, so that it works behind a reverse proxy that
// serves it under another path.
//
// No state.
#ifndef SERVE_SERVE_PAGE_H_
#define SERVE_SERVE_PAGE_H_

#include <string>

#include "serve/serve_catalog.h"

// The page of catalog c.
std::string landing_page(const serve_catalog& c);

// text with &, <, >, " and ' written as character references.
std::string html_escaped(const std::string& text);

// text as a URL query value: bytes other than letters, digits and
// "-._~/:" as %XX.
std::string query_escaped(const std::string& text);

#endif  // SERVE_SERVE_PAGE_H_
