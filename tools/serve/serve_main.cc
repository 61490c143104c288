// quorl-serve: a HAPI 3.3 server of quorl-batch output directories. main
// runs in stages, each returning a status: read the command line, check
// the directories and the metadata file and build the first catalog,
// listen, then wait for signals (SIGHUP opens the log again; SIGTERM and
// SIGINT end the server: no new connection, the responses under way given
// --grace seconds to finish, then cut at the end of a record).
//
// Static state: none besides the settings read from the command line.
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/program_version.h"
#include "product/text_check.h"
#include "serve/serve_catalog.h"
#include "serve/serve_http.h"
#include "serve/serve_log.h"

constexpr const char* kProgram = "quorl-serve";
constexpr const char* kDefaultListen = "127.0.0.1:8400";
constexpr int kDefaultThreads = 4;
constexpr int kDefaultConnections = 256;
constexpr int kDefaultPerAddress = 128;
constexpr int kDefaultTimeoutS = 30;     // [s]
constexpr int kDefaultMaxSpanDays = 31;  // [days]
constexpr int kDefaultGraceS = 10;       // [s]
constexpr int kDefaultResponseS = 3600;  // [s]
constexpr long kLookNs = 500000000;      // overdue responses looked for [ns]
constexpr int kRefreshMs = 1000;         // [ms]
constexpr int kUsageStatus = 2;

struct command_line {
  const char* listen;
  const char* metadata;
  const char* log;
  int threads;
  int max_connections;
  int max_per_address;
  int timeout_s;
  int max_response_s;
  int max_span_days;
  int grace_s;
  int first_dir;  // index of the first output directory in argv
};

static void print_usage(FILE* out) {
  std::fprintf(
      out,
      "Usage: quorl-serve [options] OUTPUT...\n"
      "Serves the days that quorl-batch finished in each output directory\n"
      "OUTPUT over HAPI 3.3 under /hapi: spectral matrices and polarization\n"
      "parameters as datasets NAME/spectra and NAME/waves.\n"
      "\n"
      "Options:\n"
      "  --listen ADDR:PORT      where to listen (default 127.0.0.1:8400;\n"
      "                          [ADDR]:PORT for IPv6, port 0: any free one)\n"
      "  --metadata FILE         the metadata file of every OUTPUT (default:\n"
      "                          the one the batch gave its tools)\n"
      "  --log FILE              append one line a request to FILE (default:\n"
      "                          standard error); SIGHUP opens it again\n"
      "  --max-span DAYS         longest span of a data request, else HAPI\n"
      "                          status 1408 (default 31, 0: no limit)\n"
      "  --threads N             threads answering requests (default 4)\n"
      "  --max-connections N     connections at once (default 256)\n"
      "  --max-per-address N     connections at once from one address\n"
      "                          (default 128, 0: no limit)\n"
      "  --timeout SECONDS       close a connection idle this long (default "
      "30)\n"
      "  --max-response-seconds SECONDS\n"
      "                          end a data response this long after its\n"
      "                          request, at a record, its connection closed\n"
      "                          (default 3600, 0: no limit)\n"
      "  --grace SECONDS         on SIGTERM, time the responses under way "
      "have\n"
      "                          to finish before they are cut (default 10)\n"
      "  --help                  show this help\n"
      "  --version               show the version\n");
}

// A whole number min..max from text into *value. Returns 0, or -1 after
// the complaint naming option.
static int parse_count(const char* option, const char* text, int min, int max,
                       int* value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < min || v > max) {
    std::fprintf(stderr, "%s: %s needs a whole number %d-%d, not '%s'\n",
                 kProgram, option, min, max, escaped_text(text).c_str());
    return -1;
  }
  *value = static_cast<int>(v);
  return 0;
}

// Reads the command line into *c. Returns 0 to go on, 1 when it asked for
// --help or --version (answered), or kUsageStatus after a complaint.
static int read_command_line(int argc, char** argv, command_line* c) {
  c->listen = kDefaultListen;
  c->metadata = nullptr;
  c->log = nullptr;
  c->threads = kDefaultThreads;
  c->max_connections = kDefaultConnections;
  c->max_per_address = kDefaultPerAddress;
  c->timeout_s = kDefaultTimeoutS;
  c->max_response_s = kDefaultResponseS;
  c->max_span_days = kDefaultMaxSpanDays;
  c->grace_s = kDefaultGraceS;
  static const option kOptions[] = {
      {"listen", required_argument, nullptr, 'L'},
      {"metadata", required_argument, nullptr, 'm'},
      {"log", required_argument, nullptr, 'l'},
      {"max-span", required_argument, nullptr, 's'},
      {"threads", required_argument, nullptr, 't'},
      {"max-connections", required_argument, nullptr, 'c'},
      {"max-per-address", required_argument, nullptr, 'a'},
      {"max-response-seconds", required_argument, nullptr, 'R'},
      {"timeout", required_argument, nullptr, 'T'},
      {"grace", required_argument, nullptr, 'g'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  opterr = 0;
  optind = 1;
  int o;
  while ((o = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
    int bad = 0;
    switch (o) {
      case 'L':
        c->listen = optarg;
        break;
      case 'm':
        c->metadata = optarg;
        break;
      case 'l':
        c->log = optarg;
        break;
      case 's':
        bad = parse_count("--max-span", optarg, 0, 36500, &c->max_span_days);
        break;
      case 't':
        bad = parse_count("--threads", optarg, 1, 256, &c->threads);
        break;
      case 'c':
        bad = parse_count("--max-connections", optarg, 1, 65536,
                          &c->max_connections);
        break;
      case 'a':
        bad = parse_count("--max-per-address", optarg, 0, 65536,
                          &c->max_per_address);
        break;
      case 'R':
        bad = parse_count("--max-response-seconds", optarg, 0, 604800,
                          &c->max_response_s);
        break;
      case 'T':
        bad = parse_count("--timeout", optarg, 1, 86400, &c->timeout_s);
        break;
      case 'g':
        bad = parse_count("--grace", optarg, 0, 86400, &c->grace_s);
        break;
      case 'h':
        print_usage(stdout);
        return 1;
      case 'V':
        print_program_version(kProgram);
        return 1;
      default:
        if (optopt)
          std::fprintf(stderr, "%s: unknown option or missing value: %s\n",
                       kProgram, escaped_text(argv[optind - 1]).c_str());
        else
          std::fprintf(stderr, "%s: unknown option: %s\n", kProgram,
                       escaped_text(argv[optind - 1]).c_str());
        bad = 1;
    }
    if (bad) {
      std::fprintf(stderr, "Try 'quorl-serve --help'.\n");
      return kUsageStatus;
    }
  }
  if (optind >= argc) {
    std::fprintf(stderr, "%s: no output directory named\n", kProgram);
    std::fprintf(stderr, "Try 'quorl-serve --help'.\n");
    return kUsageStatus;
  }
  c->first_dir = optind;
  return 0;
}

// ADDR:PORT or [ADDR]:PORT into *a. Returns 0, or -1 after the complaint.
static int parse_listen(const char* text, sockaddr_storage* a) {
  std::memset(a, 0, sizeof *a);
  const std::string t = text;
  const size_t colon = t.rfind(':');
  std::string host = colon == std::string::npos ? "" : t.substr(0, colon);
  int port = -1;
  const std::string port_text =
      colon == std::string::npos ? "" : t.substr(colon + 1);
  char* end = nullptr;
  const long p = std::strtol(port_text.c_str(), &end, 10);
  if (!port_text.empty() && !*end && p >= 0 && p <= 65535)
    port = static_cast<int>(p);
  int ok = port >= 0;
  if (ok && host.size() > 2 && host.front() == '[' && host.back() == ']') {
    sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(a);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    ok = inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(),
                   &v6->sin6_addr) == 1;
  } else if (ok) {
    sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(a);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    ok = inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1;
  }
  if (!ok) {
    std::fprintf(stderr,
                 "%s: --listen needs ADDR:PORT (an IPv4 address, or an IPv6 "
                 "one in brackets, and a port 0-65535), not '%s'\n",
                 kProgram, escaped_text(text).c_str());
    return -1;
  }
  return 0;
}

// Waits for the signals of set and ends the server on SIGTERM or SIGINT;
// between signals, closes the responses overdue.
static void serve_until_stopped(const sigset_t& set, int grace_s) {
  const struct timespec look = {0, kLookNs};
  for (;;) {
    const int sig = sigtimedwait(&set, nullptr, &look);
    if (sig < 0) {
      close_overdue_responses();
      continue;
    }
    if (sig == SIGHUP) {
      reopen_log();
      continue;
    }
    if (sig == SIGTERM || sig == SIGINT) break;
  }
  stop_accepting();
  const int64_t deadline = now_ms() + grace_s * 1000LL;
  while (responses_under_way() > 0 && now_ms() < deadline) {
    close_overdue_responses();
    usleep(20000);
  }
  cut_responses();
  // A cut response ends at its next call for bytes; a client that reads
  // nothing any more is closed with the server.
  const int64_t cut_deadline = now_ms() + kCutWaitMs;
  while (responses_under_way() > 0 && now_ms() < cut_deadline) usleep(20000);
  stop_server();
}

int main(int argc, char** argv) {
  command_line c;
  const int r = read_command_line(argc, argv, &c);
  if (r == 1) return 0;
  if (r != 0) return r;
  serve_settings s;
  if (parse_listen(c.listen, &s.address) != 0) {
    std::fprintf(stderr, "Try 'quorl-serve --help'.\n");
    return kUsageStatus;
  }
  s.threads = c.threads;
  s.max_connections = c.max_connections;
  s.max_per_address = c.max_per_address;
  s.timeout_s = c.timeout_s;
  s.max_response_s = c.max_response_s;
  s.max_span_days = c.max_span_days;
  s.refresh_ms = kRefreshMs;

  serve_catalog start;
  const std::string problems =
      start_catalog(argc - c.first_dir, argv + c.first_dir, c.metadata, &start);
  if (!problems.empty()) {
    size_t at = 0;
    while (at < problems.size()) {
      size_t end = problems.find('\n', at);
      if (end == std::string::npos) end = problems.size();
      std::fprintf(stderr, "%s: %s\n", kProgram,
                   problems.substr(at, end - at).c_str());
      at = end + 1;
    }
    return kUsageStatus;
  }
  if (open_log(c.log) != 0) return kUsageStatus;
  serve_catalog first;
  refresh_catalog(start, &first);

  // The signals are taken by sigwait here alone: blocked before the
  // server's threads start, so that they inherit the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const int port = start_server(s, first);
  if (port < 0) return 1;
  std::printf("quorl-serve: %zu datasets at port %d\n", first.datasets.size(),
              port);
  if (std::fflush(stdout) != 0) {
    stop_server();
    return 1;
  }
  serve_until_stopped(set, c.grace_s);
  return 0;
}
