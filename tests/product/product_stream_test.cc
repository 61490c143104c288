// The streaming reader of product files: entries come in chunks, numbered
// on across them, each checked as it arrives, with the whole-file
// reader's complaints; a file cut short or damaged past its first chunk
// is named at the right entry.
#include "product/product_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/product_file.h"
#include "product/product_reader.h"
#include "quorl/bytes.h"
#include "support/product_entries.h"
#include "support/run_program.h"

namespace {

// n entries of the writer, entry i at 2001-01-01T10:00:00 + i s with p11
// of band 0 i.
std::vector<uint8_t> writer_entries(int n) {
  std::vector<uint8_t> bytes;
  spectral_matrix m = {};
  for (int i = 0; i < n; ++i) {
    m.band[0].p11 = static_cast<float>(i);
    append_writer_entry(&bytes, writer_fields(978343200.0 + i, kFrameSpinning),
                        m);
  }
  return bytes;
}

// Streams the file at path to its end. Returns the complaint ("" for
// none); *entries gets the entries read, *status the last result.
std::string stream_file(const std::string& path, long* entries, long* status) {
  testing::internal::CaptureStderr();
  product_stream s;
  *entries = 0;
  *status = open_product_stream("quorl-test", path.c_str(), &s);
  if (*status == 0) {
    long next = 0;
    while ((*status = read_product_chunk("quorl-test", &s)) > 0) {
      EXPECT_EQ(s.first_entry, next);
      product_entry e;
      for (long i = 0; i < *status; ++i) {
        decode_entry_bytes(&s.chunk[i * kEntryBytes], &e);
        EXPECT_EQ(e.value[0][0], static_cast<float>(next + i));
      }
      next += *status;
    }
    *entries = next;
  }
  close_product_stream(&s);
  return testing::internal::GetCapturedStderr();
}

TEST(ProductStream, ChunksNumberOnAndComplaintsNameTheEntry) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/day.bin";
  const long n = 2 * kStreamChunkEntries + 5;
  const std::vector<uint8_t> good = writer_entries(static_cast<int>(n));
  std::vector<uint8_t> bad_magic = good;
  put_le16(&bad_magic[entry_word_offset(kStreamChunkEntries + 3, kWordMagic)],
           1);
  std::vector<uint8_t> cut(good.begin(), good.begin() +
                                             kStreamChunkEntries * kEntryBytes +
                                             kEntryHeaderBytes + 40);
  std::vector<uint8_t> whole_chunk(
      good.begin(), good.begin() + kStreamChunkEntries * kEntryBytes);
  struct row {
    const char* what;
    std::vector<uint8_t> bytes;
    long entries;  // entries read before the end
    long status;   // last result
    std::string complaint;
  };
  const std::string size_text = std::to_string(
      kStreamChunkEntries * kEntryBytes + kEntryHeaderBytes + 40);
  const std::vector<row> rows = {
      {"whole file", good, n, 0, ""},
      {"exactly one chunk", whole_chunk, kStreamChunkEntries, 0, ""},
      {"bad magic in the second chunk", bad_magic, kStreamChunkEntries, -1,
       "quorl-test: " + path +
           ": entry 4099: word 0 (magic) is 1, expected "
           "19506\n"},
      {"cut in the second chunk", cut, kStreamChunkEntries, -1,
       "quorl-test: " + path + ": " + size_text +
           " bytes is not a whole number of 1020-byte entries: entry 4096 is "
           "cut short in band record 1\n"},
      {"empty",
       {},
       0,
       -1,
       "quorl-test: " + path + ": empty file, no entries\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    write_file(path, r.bytes);
    long entries = 0;
    long status = 0;
    EXPECT_EQ(stream_file(path, &entries, &status), r.complaint);
    EXPECT_EQ(entries, r.entries);
    EXPECT_EQ(status, r.status);
  }
  long entries = 0;
  long status = 0;
  EXPECT_EQ(stream_file(dir + "/none.bin", &entries, &status),
            "quorl-test: " + dir +
                "/none.bin: cannot open: No such file or directory\n");
  EXPECT_EQ(status, -1);
  remove_temp_dir(dir);
}

}  // namespace
