// Reader of the spectral product file for the product tools (quorl-dump,
// quorl-export, quorl-plot). A file is loaded whole and every entry is
// checked before anything of it is trusted; then entries are decoded into
// their 24 header words and 27 x 9 single floats.
//
// No static state. The file is little-endian: words through get_le16,
// floats through get_le_float. Entry times are whole milliseconds since
// 1970-01-01T00:00:00Z, counting no leap seconds, built from the calendar
// words 7-13 of the entry.
#ifndef PRODUCT_PRODUCT_READER_H_
#define PRODUCT_PRODUCT_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quorl/product_layout.h"
#include "quorl/spectral_matrix.h"

constexpr int kTotalBins = 199;  // FFT bins of the 27 bands

// One product file, loaded whole.
struct product_file {
  std::string path;            // as named on the command line
  std::vector<uint8_t> bytes;  // the file's contents
  long entries;                // number of 1020-byte entries
};

// One decoded entry.
struct product_entry {
  unsigned word[kEntryHeaderWords];  // header words 0-23
  float value[kBands][kBandFields];  // band records as stored, band 0 first
};

// The FFT status word taken apart.
struct status_fields {
  int gain_bits;    // byte 4 bits 0-1
  int mode;         // byte 4 bits 4-6: components 1, 2, 3 absent
  int frame_flags;  // byte 4 & 0x68; 0: arrived de-spun
  int fft_count;    // byte 5
};

// Checks the bytes of a product file named path: a nonzero whole number of
// entries, each with its constant words (19506, 972, 9, 27), a frame code
// 0-3, a spin phase word 0-4095 or 0xFFFF, and date words that are all 0
// or a real UTC calendar time. Returns 0, or -1 after writing the first
// problem, naming the file, the entry and the word, to standard error
// behind "program: ".
int check_product_bytes(const char* program, const char* path,
                        const uint8_t* bytes, size_t size);

// Checks the header words of n whole entries at bytes, the first of them
// entry number first of the file named path (the checks of
// check_product_bytes). Returns 0, or -1 after the complaint about the
// first bad word.
int check_product_entries(const char* program, const char* path, long first,
                          const uint8_t* bytes, long n);

// Checks that a product file of size bytes holds a nonzero whole number of
// entries. Returns 0, or -1 after the complaint (empty, or where the last
// entry is cut short).
int check_product_size(const char* program, const char* path, uint64_t size);

// Reads path whole into file and checks it. Returns 0, or -1 after a
// complaint on standard error (cannot open, cannot read, or a check).
int load_product_file(const char* program, const char* path,
                      product_file* file);

// Reads and checks every file named in paths[0 .. count - 1] into files, in
// order. Returns 0, or -1 after a complaint about each file that failed.
int load_product_files(const char* program, int count, char** paths,
                       std::vector<product_file>* files);

// Decodes entry index (0 .. entries - 1) of a checked file.
void decode_entry(const product_file& file, long index, product_entry* entry);

// Decodes the checked entry whose kEntryBytes bytes start at p.
void decode_entry_bytes(const uint8_t* p, product_entry* entry);

// Decodes only the header words of the entry at p (its values are left as
// they were): enough for its time, frame and words.
void decode_entry_header(const uint8_t* p, product_entry* entry);

// 1 when the entry carries a time (date words 7-13 not all 0), else 0:
// quorl leaves them 0 for a spectrum time of 1969-12-31T23:59:59 or
// earlier, whose whole seconds are negative.
int entry_has_time(const product_entry& entry);

// Time of an entry that has one [ms since 1970-01-01T00:00:00Z].
int64_t entry_time_ms(const product_entry& entry);

// "YYYY-MM-DDThh:mm:ss.mmmZ" of the entry's date words (which need not be
// checked: each is printed as it stands). text holds at least 32 chars.
void format_entry_iso(const product_entry& entry, char* text, size_t size);

// "YYYY-MM-DDThh:mm:ss.mmmZ" of a time t_ms >= 0 [ms since 1970].
void format_iso_ms(int64_t t_ms, char* text, size_t size);

// "SSSSSSSSS.mmm": seconds since 1970 of t_ms >= 0, exact to the ms.
void format_seconds_ms(int64_t t_ms, char* text, size_t size);

// The FFT status word of an entry, taken apart.
status_fields decode_status(unsigned status_word);

// Name of a frame code: "spinning antenna", "de-spun antenna", "SR2",
// "spinning antenna turned"; "unknown" for any other value.
const char* frame_name(int frame);

// Names of the nine values of a band record as an entry of this frame
// stores them, by position: frame 2 holds the components in the order 2,
// 3, 1 ("p22", "p33", "p11", "s23_re", "s23_im", "s31_re", "s31_im",
// "s21_re", "s21_im"), the others "p11" .. "s13_im".
const char* stored_field_name(int frame, int position);

// 1 when entries of the two frames store their values in the same layout.
int same_layout(int frame_a, int frame_b);

// The quantity field (kFieldP11 .. kFieldS13Im, the matrix's own order)
// of band b of an entry, undoing the frame-2 layout: the conjugates that
// an SR2 entry stores are turned back, which is exact in IEEE arithmetic.
float matrix_value(const product_entry& entry, int band, int field);

// Spin phase of an entry [spins], exact; only when word 18 is not 0xFFFF.
double entry_spin_phase(const product_entry& entry);

// First FFT bin of band b, bins counted from 0 over all 199.
int band_first_bin(int band);

// The frequencies of band b for FFT bins of bin_width_hz: FFT bin k,
// counted from 0 over the 199 bins, covers k to k + 1 bin widths, so the
// band runs from *low_hz to *high_hz with its middle at *middle_hz [Hz].
void band_frequencies(int band, double bin_width_hz, double* low_hz,
                      double* middle_hz, double* high_hz);

// Number of non-finite values in band record b as stored.
int band_nonfinite_count(const product_entry& entry, int band);

#endif  // PRODUCT_PRODUCT_READER_H_
