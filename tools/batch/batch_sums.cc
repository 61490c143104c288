// SHA-256 of files and streams, and the checksum cache's text.
#include "batch/batch_sums.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>

// Hashes bytes through one libcrypto context per stream: begin allocates it, add feeds it, end
// reads the digest and frees it, so each begin needs exactly one end. sha256_file runs that
// sequence over a file in blocks. The key functions turn a file's status into text to compare with
// a stored key without reading the file, and the last two functions convert the cache from and to
// lines of text.
constexpr size_t kReadBytes = 1 << 20;  // bytes read at a time

void sha256_begin(sha256_stream* s) {
  s->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(s->ctx, EVP_sha256(), nullptr);
}

void sha256_add(sha256_stream* s, const void* bytes, size_t n) {
  EVP_DigestUpdate(s->ctx, bytes, n);
}

std::string sha256_end(sha256_stream* s) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(s->ctx, digest, &n);
  EVP_MD_CTX_free(s->ctx);
  s->ctx = nullptr;
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    // High four bits first, so byte 0x3f gives "3f".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

int sha256_file(const std::string& path, std::string* hex) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Static keeps this 1 MiB off the stack; thread_local gives each thread its own, so concurrent
  // sums do not mix.
  static thread_local unsigned char buffer[kReadBytes];
  sha256_stream s;
  sha256_begin(&s);
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since the cleanup calls below may change errno.
      const int e = errno;
      // Called only to free the context; the digest is dropped and *hex stays untouched.
      sha256_end(&s);
      close(fd);
      return e;
    }
    if (n == 0) break;
    sha256_add(&s, buffer, static_cast<size_t>(n));
  }
  close(fd);
  *hex = sha256_end(&s);
  return 0;
}

std::string file_key(const struct stat& st) {
  char key[96];
  // Nanoseconds are padded to nine digits: size 1200, time 17 s + 5 ns, inode 42 give
  // "1200:17.000000005:42".
  std::snprintf(key, sizeof key, "%lld:%lld.%09ld:%llu",
                static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<unsigned long long>(st.st_ino));
  return key;
}

std::string key_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  return file_key(st);
}

std::string key_size(const std::string& key) {
  // Without a ':' find gives npos and the whole key comes back, so "" stays "".
  return key.substr(0, key.find(':'));
}

void read_cache_text(const std::string& text, sum_cache* cache) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t t1 = line.find('\t');
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    // Only lines with exactly two tabs are taken; a path already in the cache gets the later
    // line's values.
    if (t2 == std::string::npos || line.find('\t', t2 + 1) != std::string::npos)
      continue;
    (*cache)[line.substr(0, t1)] = {line.substr(t1 + 1, t2 - t1 - 1),
                                    line.substr(t2 + 1)};
  }
}

std::string cache_text(const sum_cache& cache) {
  std::string text;
  for (const auto& c : cache)
    text += c.first + "\t" + c.second.key + "\t" + c.second.sum + "\n";
  return text;
}
