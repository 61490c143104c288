// The batch's own files in OUTPUT/.quorl-batch: the record of a finished
// day (done/DAY.rec) and how it joins the manifest and the checksum cache,
// and the locks: "lock" for the whole batch, running/DAY.lock for each day
// being run, wherever it runs. Every failure names the file and errno's
// reason. No state.
#ifndef BATCH_BATCH_FILES_H_
#define BATCH_BATCH_FILES_H_

#include <map>
#include <string>
#include <vector>

#include "batch/batch_manifest.h"
#include "batch/batch_posix.h"
#include "batch/batch_sums.h"

// The host name as the system gives it (gethostname), not $HOSTNAME.
std::string host_name();
// The time now as "YYYY-MM-DDTHH:MM:SSZ" (UTC, from the epoch seconds).
std::string utc_now();

// A checksum the record adds to the cache.
struct record_sum {
  std::string path;  // the file
  std::string key;   // its key when summed
  std::string sum;   // its SHA-256
};

// A derived product of the day, or why it was not made.
struct record_derived {
  std::string kind;       // netcdf, waves or spectrogram
  std::string file;       // below the output directory; "" when not made
  std::string size;       // [bytes]
  std::string sha256;     // its checksum
  std::string options;    // the tool's options
  std::string note;       // "KIND not made: REASON", or ""
  std::string made_with;  // the tool's version and the metadata's SHA-256
};

// The durable record a day job leaves: a new manifest row, or only the
// checksums of inputs that proved unchanged, and any derived products.
struct day_record {
  std::string day;
  bool has_row = false;  // row holds a new manifest row
  manifest_row row;
  std::vector<record_sum> sums;
  std::vector<record_derived> derived;
};

// The record as text (lines "ROW<tab>CSV", "SKIP<tab>DAY",
// "SUM<tab>PATH<tab>KEY<tab>SUM", "DER<tab>DAY<tab>KIND<tab>FILE<tab>SIZE
// <tab>SHA256<tab>OPTIONS<tab>NOTE<tab>MADE_WITH"; records of an earlier
// version lack MADE_WITH), and back. parse_record returns 0, or
// -1 when the text is not a whole record.
std::string record_text(const day_record& r);
// With line, a text that is no whole record gives *line: the line (from
// 1) of the first that is of no kind above, else the line after the last.
int parse_record(const std::string& text, day_record* r,
                 size_t* line = nullptr);

// The record file of day and its temporary name.
std::string record_path(const std::string& work, const std::string& day);

// Joins record r to the manifest rows and the cache: its row replaces the
// day's, its derived products fill their columns (the warnings keep a
// kind's "not made" note only when it was not made again), its sums join
// the cache.
void apply_record(const day_record& r,
                  std::map<std::string, manifest_row>* rows, sum_cache* cache);

// The record files below work/done, and the stale files a killed batch left
// (temporary records; the temporaries .NAME.XXXXXX of the days' files, of
// the derived products and of the page and the manifest below out_dir; those
// of the batch's own state, in dir alone or below it too when deep) into
// *stale.
void list_records(const std::string& work, std::vector<std::string>* records,
                  std::vector<std::string>* stale);
void list_tool_leftovers(const std::string& out_dir,
                         std::vector<std::string>* stale);
void list_temporaries(const std::string& dir, bool deep,
                      std::vector<std::string>* stale);

// The day whose working file the stale file at path (from list_records or
// list_tool_leftovers) is; "" for a file of no day (the page's).
std::string day_of_stale(const std::string& work, const std::string& out_dir,
                         const std::string& path);

// Takes the lock of the output directory for this process (and the
// processes it forks). Returns the open descriptor, or -1 with *error: who
// holds it (with the real host name it was taken on), or that the file
// system has no working locks, or why the file cannot be written.
int take_batch_lock(const std::string& work, const std::string& out_dir,
                    std::string* error);

// The lock a day holds while it runs, in work/running/DAY.lock, taken
// without waiting. Returns the descriptor; -1 when another process holds
// it (*holder gets the holder's line); -2 with *error otherwise.
int take_day_lock(const std::string& work, const std::string& day,
                  std::string* holder, std::string* error);
// Waits for the lock of day (interrupted by a signal: returns -1 with
// errno EINTR). Returns the descriptor, or -1.
int wait_day_lock(const std::string& work, const std::string& day);
// Removes and releases a day's lock.
void release_day_lock(const std::string& work, const std::string& day, int fd);

#endif  // BATCH_BATCH_FILES_H_
