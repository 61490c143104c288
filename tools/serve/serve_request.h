// A HAPI request taken apart from the raw request target (path and query
// as the client sent them, before any decoding): which endpoint, and the
// request parameters of HAPI 3.3 with the names of 2.x and 1.x (id,
// time.min, time.max) read as dataset, start and stop. Everything that can
// be judged without the catalog is judged here, each fault with its HAPI
// status code; nothing of the request is ever used as a path.
//
// No state. The query is read as a browser's form: "+" is a blank, "%XX"
// a byte; keys and values must not hold a control character once
// decoded (a NUL byte included).
#ifndef SERVE_SERVE_REQUEST_H_
#define SERVE_SERVE_REQUEST_H_

#include <cstddef>
#include <string>
#include <vector>

#include "serve/serve_time.h"

enum hapi_endpoint {
  kEndpointLanding,       // /hapi, the quick-look page
  kEndpointAbout,         // /hapi/about
  kEndpointCapabilities,  // /hapi/capabilities
  kEndpointCatalog,       // /hapi/catalog
  kEndpointInfo,          // /hapi/info
  kEndpointData,          // /hapi/data
  kEndpointPicture,       // /hapi/x_picture: a day's spectrogram, for the page
  kEndpointRedirect,      // a trailing slash, or /: see location
  kEndpointUnknown        // any other path
};

enum hapi_format { kFormatCsv, kFormatBinary, kFormatJson };

struct hapi_request {
  int endpoint;          // hapi_endpoint
  int code;              // 0 while the request reads, else its HAPI status
  std::string detail;    // what was wrong, in words of our own
  std::string location;  // kEndpointRedirect: where to, a relative URL
  int has_dataset;
  std::string dataset;  // dataset (or id)
  int has_start;
  hapi_time start;  // start (or time.min), inclusive
  int has_stop;
  hapi_time stop;      // stop (or time.max), exclusive
  int has_parameters;  // 1 when a non-empty parameters was given
  std::vector<std::string> parameters;  // as listed, not yet checked
  int format;                           // hapi_format
  int header;                           // 1: include=header
  int depth_all;                        // 1: catalog depth=all
  std::string day;                      // x_picture: the day's name
  int thumbnail;                        // x_picture: 1 thumbnail, 0 full
};

// Longest request target read [bytes]; the HTTP server refuses longer
// ones before they reach here.
constexpr size_t kMaxTargetBytes = 8192;

// Takes apart the request target uri (length bytes, which may hold NUL
// bytes) into *r. Returns 0 when it reads, or -1 with r->code the HAPI
// status of the first fault found.
int parse_request(const char* uri, size_t length, hapi_request* r);

#endif  // SERVE_SERVE_REQUEST_H_
