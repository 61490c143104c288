// The HTTP side of quorl-serve, on libmicrohttpd: the requests taken in
// (GET and HEAD only, each target read by parse_request), the answers of
// every endpoint, the data responses streamed as the client takes them,
// the request log, and the end of the server: no new connection, the
// responses under way finished, or cut at a record's end when they take
// too long.
//
// Static state: the daemon, the catalog in use (replaced whole by a newer
// one when the batch output directories change; a response keeps the one
// it started with), the settings, the count of responses under way and
// the list of data responses being sent (with their sockets, so that one
// past its time can be closed).
// libmicrohttpd calls into this file from its threads.
#ifndef SERVE_SERVE_HTTP_H_
#define SERVE_SERVE_HTTP_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "serve/serve_catalog.h"

// How long a response that must end may take to reach its next record
// (its client reading) before its connection is closed under it [ms].
constexpr int64_t kCutWaitMs = 2000;

struct serve_settings {
  sockaddr_storage address;  // where to listen
  int threads;               // threads answering requests
  int max_connections;       // connections at once
  int max_per_address;       // connections at once from one address, 0 any
  int timeout_s;             // a connection idle this long is closed [s]
  int max_response_s;        // a data response's time [s], 0 any
  int max_span_days;         // longest span of a data request [days], 0 any
  int refresh_ms;            // the catalog is looked at again this often [ms]
};

// Starts answering on settings.address with catalog as the first catalog.
// Returns the port listened on, or -1 after "quorl-serve: cannot listen
// on ADDRESS" on standard error.
int start_server(const serve_settings& settings, const serve_catalog& catalog);

// Stops taking new connections.
void stop_accepting();

// Responses under way.
int responses_under_way();

// Makes every response under way end after the record it is sending.
void cut_responses();

// Closes the connection of every data response still under way 2 s after
// its time (--max-response-seconds) was up: one whose client reads too
// slowly for it to reach its next record. Called every half second.
void close_overdue_responses();

// Closes every connection and ends the server's threads.
void stop_server();

#endif  // SERVE_SERVE_HTTP_H_
