// The records of a data response, made one after another from the days'
// files as the client takes them: the days of a dataset that meet the
// time range are opened one at a time in the order of their first time and
// merged by time where they overlap, entries of a day whose entries are not
// in time order taken through a sorted list of that day alone. So the
// memory a response holds is bounded by one day's list and a few small
// buffers, whatever its time range, and its first record goes out before
// the last day is opened. A day's file stays open from when its first
// record is taken until its last: a day that the batch replaces meanwhile
// is served whole from the file that was opened.
//
// No static state: the caller owns a data_stream. Times in ms since 1970
// (UTC); the binary format is little-endian (HAPI 3.3, section 3.7.4.2).
#ifndef SERVE_SERVE_DATA_H_
#define SERVE_SERVE_DATA_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serve/serve_catalog.h"

struct day_source;       // one open day, owned by its stream
struct day_source_end {  // closes and frees a day_source
  void operator()(day_source* s) const;
};

struct data_stream {
  std::shared_ptr<const serve_catalog> catalog;  // kept while streaming
  const served_dataset* dataset;                 // inside catalog
  std::vector<int> chosen;  // parameters (dataset_parameters indices)
  int format;               // hapi_format
  int header;               // 1: the info object heads the records
  int max_span_days;        // of the info object in the header
  int64_t start_ms;         // first millisecond served
  int64_t stop_ms;          // first millisecond not served
  size_t next_day;          // the next day of the dataset to open
  std::vector<std::unique_ptr<day_source, day_source_end>>
      open;          // days with a record
  std::string out;   // bytes made and not yet taken
  std::string held;  // a whole record made after out was full
  size_t out_at;     // first byte of out not yet taken
  int stage;         // 0 before the first record, 1 records, 2 done
  int failed;        // 1: a file could not be read: the response ends
  long records;      // records made
};

// Readies *s for the records of dataset d (in catalog) from start_ms up
// to stop_ms, finds the first record and writes what comes before it (the
// header, the opening of the JSON object). Returns kHapiOk or kHapiNoData,
// or -1 when a file could not be read (its complaint on standard error).
int start_stream(std::shared_ptr<const serve_catalog> catalog,
                 const served_dataset* d, const std::vector<int>& chosen,
                 int format, int header, int max_span_days, int64_t start_ms,
                 int64_t stop_ms, data_stream* s);

// Makes whole records into s->out, as many as fit in want bytes (one at
// least), until the records end (then the closing of a JSON object
// follows). Returns 1 while more may come, 0 when all is made, -1 when a
// file could not be read: s->out then ends with the last whole record.
int fill_stream(data_stream* s, size_t want);

// Closes every file of the stream.
void end_stream(data_stream* s);

#endif  // SERVE_SERVE_DATA_H_
