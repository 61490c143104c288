// Taking a HAPI request target apart: the path to an endpoint, the query
// to request parameters, each checked against what its endpoint takes.
// The faults are judged in a fixed order (the path, then every key, then
// the values in the order of the table below), so that one request always
// gets one answer.
#include "serve/serve_request.h"

#include <cstring>

#include "serve/serve_status.h"

// The request parameters of the endpoints, under their HAPI 3 names, and
// the older names that mean the same.
enum request_key {
  kKeyDataset,
  kKeyStart,
  kKeyStop,
  kKeyParameters,
  kKeyFormat,
  kKeyInclude,
  kKeyDepth,
  kKeyResolveReferences,
  kKeyDay,
  kKeySize,
  kKeyCount
};

struct key_name {
  const char* name;
  int key;  // request_key
};

static const key_name kKeyNames[] = {
    {"dataset", kKeyDataset},
    {"id", kKeyDataset},
    {"start", kKeyStart},
    {"time.min", kKeyStart},
    {"stop", kKeyStop},
    {"time.max", kKeyStop},
    {"parameters", kKeyParameters},
    {"format", kKeyFormat},
    {"include", kKeyInclude},
    {"depth", kKeyDepth},
    {"resolve_references", kKeyResolveReferences},
    {"day", kKeyDay},
    {"size", kKeySize},
};

// The keys each endpoint takes, as bits of 1 << request_key.
static unsigned keys_taken(int endpoint) {
  switch (endpoint) {
    case kEndpointCatalog:
      return 1u << kKeyDepth | 1u << kKeyResolveReferences;
    case kEndpointInfo:
      return 1u << kKeyDataset | 1u << kKeyParameters |
             1u << kKeyResolveReferences;
    case kEndpointData:
      return 1u << kKeyDataset | 1u << kKeyStart | 1u << kKeyStop |
             1u << kKeyParameters | 1u << kKeyFormat | 1u << kKeyInclude;
    case kEndpointPicture:
      return 1u << kKeyDataset | 1u << kKeyDay | 1u << kKeySize;
    default:
      return 0;
  }
}

// Sets the fault of *r. Returns -1.
static int fault(hapi_request* r, int code, const char* detail) {
  r->code = code;
  r->detail = detail;
  return -1;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes text[0 .. length) into *out: "%XX" a byte, and "+" a blank when
// plus_is_blank. Returns 0, or -1 for a "%" not followed by two hex
// digits, or a decoded byte below 0x20 or 0x7F.
static int decode_escapes(const char* text, size_t length, int plus_is_blank,
                          std::string* out) {
  out->clear();
  for (size_t i = 0; i < length; ++i) {
    int c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= length) return -1;
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi < 0 || lo < 0) return -1;
      c = hi * 16 + lo;
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      c = ' ';
    }
    if (c < 0x20 || c == 0x7F) return -1;
    out->push_back(static_cast<char>(c));
  }
  return 0;
}

// The endpoint of a decoded path, or kEndpointRedirect with r->location
// set (query is the raw query, kept on the redirect).
static int endpoint_of(const std::string& path, const std::string& query,
                       hapi_request* r) {
  static const struct {
    const char* name;
    int endpoint;
  } kNames[] = {
      {"about", kEndpointAbout},     {"capabilities", kEndpointCapabilities},
      {"catalog", kEndpointCatalog}, {"info", kEndpointInfo},
      {"data", kEndpointData},       {"x_picture", kEndpointPicture}};
  const std::string tail = query.empty() ? "" : "?" + query;
  if (path == "/hapi") return kEndpointLanding;
  if (path == "/") {
    r->location = "hapi" + tail;
    return kEndpointRedirect;
  }
  if (path == "/hapi/") {
    r->location = "../hapi" + tail;
    return kEndpointRedirect;
  }
  for (const auto& n : kNames) {
    const std::string name = std::string("/hapi/") + n.name;
    if (path == name) return n.endpoint;
    if (path == name + "/") {
      r->location = std::string("../") + n.name + tail;
      return kEndpointRedirect;
    }
  }
  return kEndpointUnknown;
}

// Reads the value of one key into *r. Returns 0, or -1 after the fault.
static int take_value(int key, const std::string& value, hapi_request* r) {
  switch (key) {
    case kKeyDataset:
      r->has_dataset = 1;
      r->dataset = value;
      return 0;
    case kKeyStart:
      r->has_start = 1;
      if (parse_hapi_time(value.data(), value.size(), &r->start) != 0)
        return fault(r, kHapiBadStart,
                     "start must be a restricted ISO 8601 time such as "
                     "2001-03-01T00:00:00Z or 2001-060Z");
      return 0;
    case kKeyStop:
      r->has_stop = 1;
      if (parse_hapi_time(value.data(), value.size(), &r->stop) != 0)
        return fault(r, kHapiBadStop,
                     "stop must be a restricted ISO 8601 time such as "
                     "2001-03-02T00:00:00Z or 2001-061Z");
      return 0;
    case kKeyParameters: {
      r->parameters.clear();
      r->has_parameters = !value.empty();
      if (value.empty()) return 0;
      size_t from = 0;
      for (;;) {
        const size_t comma = value.find(',', from);
        r->parameters.push_back(value.substr(from, comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
      return 0;
    }
    case kKeyFormat:
      if (value.empty() || value == "csv")
        r->format = kFormatCsv;
      else if (value == "binary")
        r->format = kFormatBinary;
      else if (value == "json")
        r->format = kFormatJson;
      else
        return fault(r, kHapiBadFormat, "the formats are csv, binary and json");
      return 0;
    case kKeyInclude:
      if (value == "header")
        r->header = 1;
      else if (!value.empty())
        return fault(r, kHapiBadInclude, "include takes only header");
      return 0;
    case kKeyDepth:
      if (value == "all")
        r->depth_all = 1;
      else if (value != "dataset" && !value.empty())
        return fault(r, kHapiBadDepth, "depth is dataset or all");
      return 0;
    case kKeyDay:
      r->day = value;
      return 0;
    case kKeySize:
      if (value == "thumbnail")
        r->thumbnail = 1;
      else if (value != "full")
        return fault(r, kHapiBadRequest, "size is thumbnail or full");
      return 0;
    case kKeyResolveReferences:
      // The responses hold no references: either answer is the same.
      if (value != "true" && value != "false")
        return fault(r, kHapiBadResolveReferences,
                     "resolve_references is true or false");
      return 0;
    default:
      return 0;
  }
}

int parse_request(const char* uri, size_t length, hapi_request* r) {
  r->endpoint = kEndpointUnknown;
  r->code = 0;
  r->detail.clear();
  r->location.clear();
  r->has_dataset = r->has_start = r->has_stop = r->has_parameters = 0;
  r->dataset.clear();
  r->parameters.clear();
  r->format = kFormatCsv;
  r->header = 0;
  r->depth_all = 0;
  r->day.clear();
  r->thumbnail = 0;
  if (length > kMaxTargetBytes)
    return fault(r, kHapiBadRequest, "the request is too long");

  size_t query_at = length;
  const void* mark = std::memchr(uri, '?', length);
  if (mark) query_at = static_cast<const char*>(mark) - uri;
  std::string path;
  if (decode_escapes(uri, query_at, 0, &path) != 0)
    return fault(r, kHapiBadRequest, "the path is not a well-formed URL path");
  const std::string query =
      query_at < length ? std::string(uri + query_at + 1, length - query_at - 1)
                        : std::string();
  r->endpoint = endpoint_of(path, query, r);
  if (r->endpoint == kEndpointRedirect) return 0;
  if (r->endpoint == kEndpointUnknown)
    return fault(r, kHapiBadRequest,
                 "the endpoints are /hapi, /hapi/about, /hapi/capabilities, "
                 "/hapi/catalog, /hapi/info and /hapi/data");

  // Every key first: each known to its endpoint and given once.
  std::string values[kKeyCount];
  unsigned given = 0;
  size_t from = 0;
  while (from < query.size()) {
    size_t end = query.find('&', from);
    if (end == std::string::npos) end = query.size();
    const std::string piece = query.substr(from, end - from);
    from = end + 1;
    if (piece.empty()) continue;  // "a=1&&b=2", or a trailing "&"
    const size_t equals = piece.find('=');
    if (equals == std::string::npos)
      return fault(r, kHapiBadRequest, "a request parameter has no value");
    std::string name, value;
    if (decode_escapes(piece.data(), equals, 1, &name) != 0 ||
        decode_escapes(piece.data() + equals + 1, piece.size() - equals - 1, 1,
                       &value) != 0)
      return fault(r, kHapiBadRequest,
                   "the query holds a bad percent escape or a control "
                   "character");
    int key = -1;
    for (const key_name& k : kKeyNames)
      if (name == k.name) key = k.key;
    if (key < 0 || !(keys_taken(r->endpoint) & 1u << key))
      return fault(r, kHapiUnknownKey,
                   "the request holds a parameter this endpoint does not take");
    if (given & 1u << key)
      return fault(r, kHapiBadRequest,
                   "a request parameter is given more than once");
    given |= 1u << key;
    values[key] = value;
  }
  for (int key = 0; key < kKeyCount; ++key)
    if (given & 1u << key && take_value(key, values[key], r) != 0) return -1;

  if (r->endpoint == kEndpointInfo || r->endpoint == kEndpointData ||
      r->endpoint == kEndpointPicture)
    if (!r->has_dataset)
      return fault(r, kHapiBadRequest, "dataset is required");
  if (r->endpoint == kEndpointData) {
    if (!r->has_start) return fault(r, kHapiBadStart, "start is required");
    if (!r->has_stop) return fault(r, kHapiBadStop, "stop is required");
    if (compare_hapi_time(r->start, r->stop) >= 0)
      return fault(r, kHapiStartNotBeforeStop, "start must be before stop");
  }
  return 0;
}
