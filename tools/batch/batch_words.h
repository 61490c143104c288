// The words of a text and the counts of the command line, read once for
// the whole batch: a plan's options and list lines, the ssh command of
// QUORL_BATCH_SSH, the words of quorl's messages; -j, -S N/ and the
// other counts, each read strictly with its limits beside it. No state.
#ifndef BATCH_BATCH_WORDS_H_
#define BATCH_BATCH_WORDS_H_

#include <string>
#include <vector>

// Splits text into words at blanks (spaces and tabs). A word may hold
// blanks inside single quotes (everything up to the next ' taken as it
// is) or double quotes (where \" and \\ stand for " and \), or after a
// backslash outside quotes; the quotes themselves are not part of the
// word, and "" is an empty word. Returns 0, or -1 with *error ("an
// unclosed ' quote", "an unclosed \" quote", "a \\ at the end") and no
// words.
int split_words(const std::string& text, std::vector<std::string>* words,
                std::string* error);

// The word k (from 0) of text as split_words splits it; "" when text has
// fewer words or does not split.
std::string word_of(const std::string& text, size_t k);

// Limits of the counts of the command line.
constexpr long kMaxJobs = 4096;  // -j N and -S N/: days at once on a host
constexpr long kMaxJobsPercent = 1000;   // -j N%: of this host's cores [%]
constexpr long kMaxSlurmTasks = 999999;  // -j with --slurm: tasks at once

// Reads text, a whole decimal count of digits only (no sign, no blank, no
// other character), in lo..hi, into *n. Returns 0, or -1 (n untouched).
int read_count(const std::string& text, long lo, long hi, long* n);

// Reads -j's JOBS, "N" (1..kMaxJobs) or "N%" (1..kMaxJobsPercent of cores,
// at least 1), into *slots. Returns 0, or -1 with *error saying what -j
// takes.
int read_jobs(const std::string& text, long cores, int* slots,
              std::string* error);

#endif  // BATCH_BATCH_WORDS_H_
