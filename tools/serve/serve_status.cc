// The HAPI status codes and their messages, as the HAPI standard's table
// (HAPI 3.3, section 4.2) words them.
#include "serve/serve_status.h"

#include <nlohmann/json.hpp>

struct status_row {
  int code;             // HAPI status code
  int http;             // HTTP status
  const char* message;  // HAPI status message
};

static const status_row kStatusRows[] = {
    {kHapiOk, 200, "OK"},
    {kHapiNoData, 200, "OK - no data for time range"},
    {kHapiBadRequest, 400, "Bad request - user input error"},
    {kHapiUnknownKey, 400, "Bad request - unknown API parameter name"},
    {kHapiBadStart, 400, "Bad request - syntax error in start time"},
    {kHapiBadStop, 400, "Bad request - syntax error in stop time"},
    {kHapiStartNotBeforeStop, 400,
     "Bad request - start equal to or after stop"},
    {kHapiOutsideDataset, 400,
     "Bad request - start < startDate and/or stop > stopDate"},
    {kHapiUnknownDataset, 404, "Bad request - unknown dataset id"},
    {kHapiUnknownParameter, 404, "Bad request - unknown dataset parameter"},
    {kHapiTooMuchData, 400, "Bad request - too much time or data requested"},
    {kHapiBadFormat, 400, "Bad request - unsupported output format"},
    {kHapiBadInclude, 400, "Bad request - unsupported include value"},
    {kHapiParameterOrder, 400,
     "Bad request - out-of-order or duplicate parameters"},
    {kHapiBadResolveReferences, 400,
     "Bad request - unsupported resolve_references value"},
    {kHapiBadDepth, 400, "Bad request - unsupported depth value"},
    {kHapiInternalError, 500, "Internal server error"},
};

static const status_row& row_of(int code) {
  for (const status_row& r : kStatusRows)
    if (r.code == code) return r;
  return kStatusRows[sizeof kStatusRows / sizeof kStatusRows[0] - 1];
}

const char* hapi_message(int code) { return row_of(code).message; }

int http_status_of(int code) { return row_of(code).http; }

std::string status_json(int code, const std::string& detail) {
  nlohmann::ordered_json j;
  j["HAPI"] = kHapiVersion;
  std::string message = hapi_message(code);
  if (!detail.empty()) message += "; " + detail;
  j["status"] = {{"code", row_of(code).code}, {"message", message}};
  return j.dump(2) + "\n";
}
