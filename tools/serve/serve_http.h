// The HTTP side of quorl-serve, on libmicrohttpd: the requests taken in
// (GET and HEAD only, each target read by parse_request), the answers of
// every endpoint, the data responses streamed as the client takes them,
// the request log, and the end of the server: no new connection, the
// responses under way finished, or cut at a record's end when they take
// too long.
//
// Static state: the daemon, the catalog in use (replaced whole by a newer
// one when the batch output directories change; a response keeps the one
// it started with), the settings, and the count of responses under way.
// libmicrohttpd calls into this file from its threads.
#ifndef SERVE_SERVE_HTTP_H_
#define SERVE_SERVE_HTTP_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "serve/serve_catalog.h"

struct serve_settings {
  sockaddr_storage address;  // where to listen
  int threads;               // threads answering requests
  int max_connections;       // connections at once
  int timeout_s;             // a connection idle this long is closed [s]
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

// Closes every connection and ends the server's threads.
void stop_server();

#endif  // SERVE_SERVE_HTTP_H_
