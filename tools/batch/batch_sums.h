// Checksums of the batch: SHA-256 through libcrypto, and the cache of the
// checksums of files already read (OUTPUT/.quorl-batch/sums.tsv), keyed
// by each file's size, modification time [ns] and inode, so that a file
// that did not change is not read again. No state.
#ifndef BATCH_BATCH_SUMS_H_
#define BATCH_BATCH_SUMS_H_

#include <sys/stat.h>

#include <map>
#include <string>

struct evp_md_ctx_st;

// A SHA-256 being computed over bytes as they pass.
struct sha256_stream {
  evp_md_ctx_st* ctx;  // libcrypto's digest context, owned
};

// Starts, feeds and ends a stream; sha256_end gives the 64 hex digits and
// frees the context.
void sha256_begin(sha256_stream* s);
void sha256_add(sha256_stream* s, const void* bytes, size_t n);
std::string sha256_end(sha256_stream* s);

// The SHA-256 of the file at path, in hex. Returns 0, or the errno of the
// failed open or read.
int sha256_file(const std::string& path, std::string* hex);

// A file's cache key "SIZE:SECONDS.NANOSECONDS:INODE" from its status.
std::string file_key(const struct stat& st);
// The key of path (links followed); "" when it cannot be read.
std::string key_of(const std::string& path);

// The size in a key (the text before the first ':').
std::string key_size(const std::string& key);

// One known checksum.
struct cached_sum {
  std::string key;  // the file's key when it was summed
  std::string sum;  // its SHA-256
};
using sum_cache = std::map<std::string, cached_sum>;  // by path

// Adds the lines "PATH<tab>KEY<tab>SUM" of text to cache.
void read_cache_text(const std::string& text, sum_cache* cache);
// The cache as such lines.
std::string cache_text(const sum_cache& cache);

#endif  // BATCH_BATCH_SUMS_H_
