// Requests and responses on libmicrohttpd. The request target is taken
// raw from the daemon's URI log call (before the daemon decodes it), so
// that parse_request sees every byte the client sent. Errors carry the
// JSON status object of HAPI with the HTTP status of their code; data
// responses are chunked and made by fill_stream as the daemon asks for
// bytes. Every response allows any origin (CORS), as HAPI recommends.
#include "serve/serve_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "product/product_reader.h"
#include "serve/serve_data.h"
#include "serve/serve_info.h"
#include "serve/serve_log.h"
#include "serve/serve_page.h"
#include "serve/serve_request.h"
#include "serve/serve_status.h"

constexpr size_t kMemoryLimit = 131072;   // a connection's buffers [bytes]
constexpr size_t kBlockBytes = 65536;     // bytes a data response makes at once
constexpr int64_t kMsPerDay = 86400000;   // [ms]
constexpr size_t kLogTargetChars = 1024;  // of a target in the log
constexpr size_t kLogMethodChars = 16;    // of a method in the log

// One request, from its first line to the end of its response.
struct request_state {
  std::string target;  // as the client sent it
  int64_t started_ms;  // when it came [ms since 1970]
  std::string method;
  int http;                             // HTTP status sent, 0 before
  int code;                             // HAPI status code sent, 0 for none
  uint64_t bytes;                       // body bytes handed to the daemon
  int answered;                         // 1: a response is queued
  std::unique_ptr<data_stream> stream;  // a data response's records
  std::atomic<int> cut;  // 0, or why the response was ended early: 1 a file
                         // or the server's stop, 2 its time was up
  int fd;                // its connection's socket, -1 before data
  int64_t deadline_ms;   // when its time is up [ms since 1970], 0 never
  int closed;            // 1: its socket was shut down here
};

static struct MHD_Daemon* daemon_handle = nullptr;
static serve_settings settings;
static std::mutex catalog_lock;  // held to read or replace catalog
static std::shared_ptr<const serve_catalog> catalog;
static int64_t catalog_ms = 0;         // when catalog was built [ms since 1970]
static std::mutex refresh_lock;        // held while a newer catalog is built
static std::atomic<int> under_way(0);  // responses under way
static std::atomic<int> cutting(0);    // 1: end responses at a record
static std::mutex live_lock;           // held around live
static std::vector<request_state*> live;  // data responses being sent

// The catalog to answer with: looked at again when it is older than the
// refresh time (by one request; the others keep the one there is).
static std::shared_ptr<const serve_catalog> current_catalog() {
  std::shared_ptr<const serve_catalog> c;
  int64_t built = 0;
  {
    std::lock_guard<std::mutex> hold(catalog_lock);
    c = catalog;
    built = catalog_ms;
  }
  if (now_ms() - built < settings.refresh_ms) return c;
  std::unique_lock<std::mutex> refreshing(refresh_lock, std::try_to_lock);
  if (!refreshing.owns_lock()) return c;
  std::shared_ptr<serve_catalog> next(new serve_catalog);
  refresh_catalog(*c, next.get());
  std::lock_guard<std::mutex> hold(catalog_lock);
  catalog = next;
  catalog_ms = now_ms();
  return catalog;
}

// Adds the headers every response carries.
static void add_common_headers(struct MHD_Response* response,
                               const char* content_type) {
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content_type);
  MHD_add_response_header(response, "Access-Control-Allow-Origin", "*");
  MHD_add_response_header(response, "Access-Control-Allow-Methods",
                          "GET, HEAD");
  MHD_add_response_header(response, "Access-Control-Allow-Headers",
                          "Content-Type");
}

// Queues body as the whole response with HTTP status http.
static MHD_Result answer_text(struct MHD_Connection* connection,
                              request_state* r, int http, int code,
                              const char* content_type,
                              const std::string& body) {
  struct MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  add_common_headers(response, content_type);
  if (http == MHD_HTTP_METHOD_NOT_ALLOWED)
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  const MHD_Result q =
      MHD_queue_response(connection, static_cast<unsigned>(http), response);
  MHD_destroy_response(response);
  r->http = http;
  r->code = code;
  r->bytes = r->method == "HEAD" ? 0 : body.size();
  r->answered = 1;
  return q;
}

// Queues the JSON status object of code.
static MHD_Result answer_status(struct MHD_Connection* connection,
                                request_state* r, int code,
                                const std::string& detail) {
  return answer_text(connection, r, http_status_of(code), code,
                     "application/json", status_json(code, detail));
}

// The daemon's request for bytes of a data response: whole records made
// by fill_stream, as many as fit in max, so that each chunk of the
// response holds whole records (a record longer than max alone is split).
// A response that must end (a file that could not be read, the server
// stopping, its time up) ends after the last whole record with the
// connection closed.
static ssize_t give_records(void* cls, uint64_t, char* buf, size_t max) {
  request_state* r = static_cast<request_state*>(cls);
  data_stream* s = r->stream.get();
  if (s->out_at == s->out.size()) {
    s->out.clear();
    s->out_at = 0;
    if (cutting.load()) {
      r->cut = 1;
      return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    if (r->deadline_ms && now_ms() >= r->deadline_ms) {
      r->cut = 2;
      return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    const int f = fill_stream(s, std::min(max, kBlockBytes));
    if (s->out.empty()) {
      if (f < 0) r->cut = 1;
      return f < 0 ? MHD_CONTENT_READER_END_WITH_ERROR
                   : MHD_CONTENT_READER_END_OF_STREAM;
    }
  }
  const size_t n = std::min(max, s->out.size() - s->out_at);
  std::memcpy(buf, s->out.data() + s->out_at, n);
  s->out_at += n;
  r->bytes += n;
  return static_cast<ssize_t>(n);
}

static const char* content_type_of(int format) {
  return format == kFormatBinary ? "application/octet-stream"
         : format == kFormatJson ? "application/json"
                                 : "text/csv";
}

// The dataset of catalog c and the parameters that request q names, for
// info and data. Returns the dataset with *chosen filled, or null after
// *answer got the status of an unknown dataset or a bad parameter list.
static const served_dataset* requested_dataset(
    struct MHD_Connection* connection, request_state* r, const hapi_request& q,
    const serve_catalog& c, std::vector<int>* chosen, MHD_Result* answer) {
  const served_dataset* d = find_dataset(c, q.dataset);
  if (!d) {
    *answer = answer_status(connection, r, kHapiUnknownDataset,
                            "see /hapi/catalog for the datasets");
    return nullptr;
  }
  std::string detail;
  const int p = choose_parameters(d->kind, q.parameters, chosen, &detail);
  if (p) {
    *answer = answer_status(connection, r, p, detail);
    return nullptr;
  }
  return d;
}

static MHD_Result answer_data(struct MHD_Connection* connection,
                              request_state* r, const hapi_request& q) {
  const std::shared_ptr<const serve_catalog> c = current_catalog();
  std::vector<int> chosen;
  MHD_Result refused = MHD_NO;
  const served_dataset* d =
      requested_dataset(connection, r, q, *c, &chosen, &refused);
  if (!d) return refused;
  const int64_t start_ms = ceiling_ms(q.start);
  const int64_t stop_ms = ceiling_ms(q.stop);
  char first[32], last[32];
  format_iso_ms(d->start_ms, first, sizeof first);
  format_iso_ms(d->stop_ms, last, sizeof last);
  if (stop_ms <= d->start_ms || start_ms > d->stop_ms)
    return answer_status(connection, r, kHapiOutsideDataset,
                         std::string("the dataset runs from startDate ") +
                             first + " to stopDate " + last);
  const int64_t from = std::max(start_ms, d->start_ms);
  const int64_t to = std::min(stop_ms, d->stop_ms + 1);
  if (settings.max_span_days > 0 &&
      to - from > settings.max_span_days * kMsPerDay)
    return answer_status(connection, r, kHapiTooMuchData,
                         "a request may span at most " +
                             std::to_string(settings.max_span_days) +
                             " days of the dataset's data");
  r->stream.reset(new data_stream);
  const int code =
      start_stream(c, d, chosen, q.format, q.header, settings.max_span_days,
                   from, to, r->stream.get());
  if (code < 0) {
    end_stream(r->stream.get());
    r->stream.reset();
    return answer_status(connection, r, kHapiInternalError,
                         "the data could not be read");
  }
  r->http = MHD_HTTP_OK;
  r->code = code;
  r->answered = 1;
  if (r->method == "HEAD") {
    struct MHD_Response* response =
        MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    add_common_headers(response, content_type_of(q.format));
    const MHD_Result result =
        MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
  }
  struct MHD_Response* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, kBlockBytes, give_records, r, nullptr);
  if (!response) return MHD_NO;
  add_common_headers(response, content_type_of(q.format));
  const MHD_Result result =
      MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  const union MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (result == MHD_YES && info) {
    r->fd = info->connect_fd;
    if (settings.max_response_s > 0)
      r->deadline_ms = r->started_ms + settings.max_response_s * 1000LL;
    std::lock_guard<std::mutex> hold(live_lock);
    live.push_back(r);
  }
  return result;
}

// A day's spectrogram or its thumbnail, found in the catalog.
static MHD_Result answer_picture(struct MHD_Connection* connection,
                                 request_state* r, const hapi_request& q) {
  const std::shared_ptr<const serve_catalog> c = current_catalog();
  const served_dataset* d = find_dataset(*c, q.dataset);
  if (!d)
    return answer_status(connection, r, kHapiUnknownDataset,
                         "see /hapi/catalog for the datasets");
  std::string path;
  for (const served_day& day : d->days)
    if (day.name == q.day) path = q.thumbnail ? day.thumbnail : day.picture;
  const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    return answer_text(
        connection, r, MHD_HTTP_NOT_FOUND, kHapiBadRequest, "application/json",
        status_json(kHapiBadRequest, "the dataset has no such picture"));
  }
  struct MHD_Response* response =
      MHD_create_response_from_fd(static_cast<uint64_t>(st.st_size), fd);
  if (!response) {
    close(fd);
    return MHD_NO;
  }
  add_common_headers(response, "image/png");
  const MHD_Result result =
      MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  r->http = MHD_HTTP_OK;
  r->bytes = r->method == "HEAD" ? 0 : static_cast<uint64_t>(st.st_size);
  r->answered = 1;
  return result;
}

static MHD_Result answer(struct MHD_Connection* connection, request_state* r) {
  if (r->method != "GET" && r->method != "HEAD")
    return answer_text(connection, r, MHD_HTTP_METHOD_NOT_ALLOWED,
                       kHapiBadRequest, "application/json",
                       status_json(kHapiBadRequest,
                                   "only GET and HEAD requests are answered"));
  hapi_request q;
  if (parse_request(r->target.data(), r->target.size(), &q) != 0)
    return answer_status(connection, r, q.code, q.detail);
  switch (q.endpoint) {
    case kEndpointRedirect: {
      struct MHD_Response* response =
          MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
      add_common_headers(response, "text/plain");
      MHD_add_response_header(response, MHD_HTTP_HEADER_LOCATION,
                              q.location.c_str());
      const MHD_Result result =
          MHD_queue_response(connection, MHD_HTTP_MOVED_PERMANENTLY, response);
      MHD_destroy_response(response);
      r->http = MHD_HTTP_MOVED_PERMANENTLY;
      r->answered = 1;
      return result;
    }
    case kEndpointLanding:
      return answer_text(connection, r, MHD_HTTP_OK, 0,
                         "text/html; charset=utf-8",
                         landing_page(*current_catalog()));
    case kEndpointAbout:
      return answer_text(connection, r, MHD_HTTP_OK, kHapiOk,
                         "application/json", about_json(*current_catalog()));
    case kEndpointCapabilities:
      return answer_text(connection, r, MHD_HTTP_OK, kHapiOk,
                         "application/json", capabilities_json());
    case kEndpointCatalog:
      return answer_text(connection, r, MHD_HTTP_OK, kHapiOk,
                         "application/json",
                         catalog_json(*current_catalog(), q.depth_all,
                                      settings.max_span_days));
    case kEndpointInfo: {
      const std::shared_ptr<const serve_catalog> c = current_catalog();
      std::vector<int> chosen;
      MHD_Result refused = MHD_NO;
      const served_dataset* d =
          requested_dataset(connection, r, q, *c, &chosen, &refused);
      if (!d) return refused;
      return answer_text(
          connection, r, MHD_HTTP_OK, kHapiOk, "application/json",
          info_object(*c, *d, chosen, kHapiOk, "", settings.max_span_days)
                  .dump(2) +
              "\n");
    }
    case kEndpointData:
      return answer_data(connection, r, q);
    case kEndpointPicture:
      return answer_picture(connection, r, q);
    default:
      return answer_status(connection, r, kHapiBadRequest, "");
  }
}

// The daemon's first call of a request, with its raw target.
static void* take_target(void*, const char* uri, struct MHD_Connection*) {
  request_state* r = new request_state;
  r->target = uri ? uri : "";
  r->started_ms = now_ms();
  r->http = 0;
  r->code = 0;
  r->bytes = 0;
  r->answered = 0;
  r->cut = 0;
  r->fd = -1;
  r->deadline_ms = 0;
  r->closed = 0;
  ++under_way;
  return r;
}

static MHD_Result handle_request(void*, struct MHD_Connection* connection,
                                 const char*, const char* method, const char*,
                                 const char*, size_t* upload_size,
                                 void** state) {
  request_state* r = static_cast<request_state*>(*state);
  if (!r) return MHD_NO;
  if (*upload_size) {  // a body that no endpoint takes: read and dropped
    *upload_size = 0;
    return MHD_YES;
  }
  if (r->answered) return MHD_YES;
  r->method = method;
  return answer(connection, r);
}

// The client's address as text.
static std::string client_of(struct MHD_Connection* connection) {
  const union MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  char text[INET6_ADDRSTRLEN] = "-";
  if (info && info->client_addr) {
    const sockaddr* a = info->client_addr;
    if (a->sa_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr,
                text, sizeof text);
    else if (a->sa_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                text, sizeof text);
  }
  return text;
}

// The end of a request: its log line, its files closed.
static void request_ended(void*, struct MHD_Connection* connection,
                          void** state, enum MHD_RequestTerminationCode how) {
  request_state* r = static_cast<request_state*>(*state);
  if (!r) return;
  *state = nullptr;
  {
    // Off the list before the daemon closes the socket.
    std::lock_guard<std::mutex> hold(live_lock);
    live.erase(std::remove(live.begin(), live.end(), r), live.end());
  }
  const int64_t end = now_ms();
  char when[32];
  format_iso_ms(end, when, sizeof when);
  // How it ended: its whole response sent; refused by the HTTP server
  // before it reached us (a request line or header too long); cut here
  // (its time up, or else); idle too long; or the client went away.
  const int cut = r->cut.load();
  const char* ended =
      !r->answered                                    ? "refused"
      : cut == 2                                      ? "overtime"
      : cut                                           ? "cut"
      : how == MHD_REQUEST_TERMINATED_COMPLETED_OK    ? "done"
      : how == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED ? "timeout"
      : how == MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN ? "shutdown"
                                                      : "client-gone";
  char line[160];
  std::snprintf(line, sizeof line, " %d %d %llu %lld %s", r->http, r->code,
                static_cast<unsigned long long>(r->bytes),
                static_cast<long long>(end - r->started_ms), ended);
  log_line(std::string(when) + " " + client_of(connection) + " " +
           (r->method.empty() ? "-" : log_escaped(r->method, kLogMethodChars)) +
           " \"" + log_escaped(r->target, kLogTargetChars) + "\"" + line);
  if (r->stream) end_stream(r->stream.get());
  delete r;
  --under_way;
}

int start_server(const serve_settings& s, const serve_catalog& c) {
  settings = s;
  catalog = std::make_shared<const serve_catalog>(c);
  catalog_ms = now_ms();
  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL |
                         MHD_USE_ITC | MHD_USE_ERROR_LOG |
                         (s.address.ss_family == AF_INET6 ? MHD_USE_IPv6 : 0);
  daemon_handle = MHD_start_daemon(
      flags, 0, nullptr, nullptr, handle_request, nullptr, MHD_OPTION_SOCK_ADDR,
      reinterpret_cast<const sockaddr*>(&s.address),
      MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(s.threads),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(s.max_connections),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      static_cast<unsigned>(s.max_per_address), MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(s.timeout_s), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      kMemoryLimit, MHD_OPTION_URI_LOG_CALLBACK, take_target, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, request_ended, nullptr, MHD_OPTION_END);
  char text[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (s.address.ss_family == AF_INET6) {
    const sockaddr_in6* a = reinterpret_cast<const sockaddr_in6*>(&s.address);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  } else {
    const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(&s.address);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  }
  if (!daemon_handle) {
    std::fprintf(stderr, "quorl-serve: cannot listen on %s port %d\n", text,
                 port);
    return -1;
  }
  const union MHD_DaemonInfo* info =
      MHD_get_daemon_info(daemon_handle, MHD_DAEMON_INFO_BIND_PORT);
  return info ? info->port : port;
}

void stop_accepting() {
  const MHD_socket listening = MHD_quiesce_daemon(daemon_handle);
  if (listening != MHD_INVALID_SOCKET) close(listening);
}

int responses_under_way() { return under_way.load(); }

void cut_responses() { cutting.store(1); }

void close_overdue_responses() {
  const int64_t now = now_ms();
  std::lock_guard<std::mutex> hold(live_lock);
  for (request_state* r : live) {
    if (r->closed || !r->deadline_ms || now < r->deadline_ms + kCutWaitMs)
      continue;
    // The daemon finds the connection ended at its next look and closes
    // it; the socket stays its until then.
    r->cut = 2;
    r->closed = 1;
    shutdown(r->fd, SHUT_RDWR);
  }
}

void stop_server() {
  MHD_stop_daemon(daemon_handle);
  daemon_handle = nullptr;
}
