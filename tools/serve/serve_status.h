// The HAPI status codes a response carries: each code with its message and
// the HTTP status that goes with it (HAPI 3.3, section 4), and the JSON
// body of a response that ends in an error.
//
// No state.
#ifndef SERVE_SERVE_STATUS_H_
#define SERVE_SERVE_STATUS_H_

#include <string>

constexpr const char* kHapiVersion = "3.3";  // of the HAPI standard served

// The codes this server gives.
constexpr int kHapiOk = 1200;
constexpr int kHapiNoData = 1201;
constexpr int kHapiBadRequest = 1400;
constexpr int kHapiUnknownKey = 1401;
constexpr int kHapiBadStart = 1402;
constexpr int kHapiBadStop = 1403;
constexpr int kHapiStartNotBeforeStop = 1404;
constexpr int kHapiOutsideDataset = 1405;
constexpr int kHapiUnknownDataset = 1406;
constexpr int kHapiUnknownParameter = 1407;
constexpr int kHapiTooMuchData = 1408;
constexpr int kHapiBadFormat = 1409;
constexpr int kHapiBadInclude = 1410;
constexpr int kHapiParameterOrder = 1411;
constexpr int kHapiBadResolveReferences = 1412;
constexpr int kHapiBadDepth = 1413;
constexpr int kHapiInternalError = 1500;

// The message of a HAPI status code, the words of the HAPI standard's
// table; "Internal server error" for a code it does not know.
const char* hapi_message(int code);

// The HTTP status of a HAPI status code: 200, 400, 404 or 500.
int http_status_of(int code);

// The JSON object of a response that carries only a status: the HAPI
// version and the status, whose message is the code's, followed by
// "; " and detail when detail is not empty. Ends with a newline.
std::string status_json(int code, const std::string& detail);

#endif  // SERVE_SERVE_STATUS_H_
