// Layout of a spectral product entry, shared by its writer and its readers.
//
// A product file is a plain sequence of 1020-byte entries, one per accepted
// packet, with no file header or trailer. An entry is a 48-byte header of
// 24 little-endian 16-bit words followed by 27 band records, band 0 first,
// each of nine little-endian IEEE 754 single floats (36 bytes). Entries of
// frame code 2 (SR2) store the components of their records in the order 2,
// 3, 1; the other frame codes store the spectral matrix's own order.
#ifndef QUORL_PRODUCT_LAYOUT_H_
#define QUORL_PRODUCT_LAYOUT_H_

#include <cstddef>
#include <cstdint>

#include "quorl/bytes.h"
#include "quorl/spectral_matrix.h"
#include "quorl/version.h"

// Sizes.
constexpr int kEntryBytes = 1020;        // one entry [bytes]
constexpr int kEntryHeaderBytes = 48;    // header of an entry [bytes]
constexpr int kEntryHeaderWords = 24;    // 16-bit words of the header
constexpr int kEntryRecordBytes = 36;    // one band record [bytes]
constexpr int kEntryRecordsBytes = 972;  // the 27 band records [bytes]
constexpr int kEntryValueBytes = 4;      // one single float [bytes]
static_assert(kEntryHeaderBytes == 2 * kEntryHeaderWords, "16-bit words");
static_assert(kEntryRecordBytes == kBandFields * kEntryValueBytes,
              "nine floats a band record");
static_assert(kEntryRecordsBytes == kBands * kEntryRecordBytes,
              "one record a band");
static_assert(kEntryBytes == kEntryHeaderBytes + kEntryRecordsBytes,
              "header, then the band records");

// Header word numbers (0-23). Words 2, 4 and 14-16 carry no quantity and
// hold fixed values (kEntryFixedWords).
constexpr int kWordMagic = 0;
constexpr int kWordVersion = 1;  // program version x 100
constexpr int kWordArchive6 = 3;
constexpr int kWordArchive10 = 5;
constexpr int kWordRecordsBytes = 6;  // bytes of the band records
constexpr int kWordYear = 7;          // year - 1900 (UTC)
constexpr int kWordMonth = 8;         // 1-12
constexpr int kWordDay = 9;           // 1-31
constexpr int kWordHour = 10;         // 0-23
constexpr int kWordMinute = 11;       // 0-59
constexpr int kWordSecond = 12;       // 0-59
constexpr int kWordMillisecond = 13;  // 0-999
constexpr int kWordSpan = 17;         // FFT count x FFT interval [ms]
constexpr int kWordPhase = 18;        // [1/4096 spin] or kPhaseWordInvalid
constexpr int kWordFrame = 19;        // frame code 0-3
constexpr int kWordCalVersion = 20;   // calibration version, low 16 bits
constexpr int kWordStatus = 21;       // FFT status word
constexpr int kWordBandValues = 22;   // values per band record
constexpr int kWordBands = 23;        // band records per entry
constexpr int kDateWords = kWordMillisecond - kWordYear + 1;  // words 7-13

// Values of the constant words.
constexpr unsigned kMagicWord = 19506;                 // word 0 (0x4C32)
constexpr unsigned kRecordsWord = kEntryRecordsBytes;  // word 6: 972
constexpr unsigned kValuesWord = kBandFields;          // word 22: 9
constexpr unsigned kBandsWord = kBands;                // word 23: 27

// A header word whose value is the same in every entry.
struct entry_fixed_word {
  int word;        // 0-23
  unsigned value;  // its value
};

// Every word of fixed value in the entries this program writes, in word
// order. Readers of the product accept any program version.
constexpr entry_fixed_word kEntryFixedWords[] = {
    {kWordMagic, kMagicWord},
    {kWordVersion, kProgramVersionWord},
    {2, 0},
    {4, 1},
    {kWordRecordsBytes, kRecordsWord},
    {14, 4},
    {15, 0},
    {16, 1},
    {kWordBandValues, kValuesWord},
    {kWordBands, kBandsWord}};

// Spin phase word.
constexpr double kPhaseUnitsPerSpin = 4096;     // word 18 units [1/spin]
constexpr unsigned kPhaseWordMax = 4095;        // largest valid phase word
constexpr unsigned kPhaseWordInvalid = 0xFFFF;  // no spin phase

constexpr int kFrameCodes = 4;  // frame codes 0-3 (word 19)

// The nine quantities of a band record in the spectral matrix's own order,
// which is also the stored position of each in entries of frame codes 0, 1
// and 3.
constexpr int kFieldP11 = 0;
constexpr int kFieldP22 = 1;
constexpr int kFieldP33 = 2;
constexpr int kFieldS12Re = 3;
constexpr int kFieldS12Im = 4;
constexpr int kFieldS23Re = 5;
constexpr int kFieldS23Im = 6;
constexpr int kFieldS13Re = 7;
constexpr int kFieldS13Im = 8;

// Where an SR2 entry stores each quantity (by kField index), and whether
// negated: with the components in the order 2, 3, 1 the record holds p22
// p33 p11 s23_re s23_im s13_re -s13_im s12_re -s12_im, s13 and s12 being
// stored as their conjugates s31 and s21.
constexpr int kSr2Position[kBandFields] = {2, 0, 1, 7, 8, 3, 4, 5, 6};
constexpr int kSr2Negated[kBandFields] = {0, 0, 0, 0, 1, 0, 0, 0, 1};

// 1 when the size bytes at p are whole entries whose fixed words
// (kEntryFixedWords) all hold their values, else 0.
inline int entries_well_formed(const uint8_t* p, size_t size) {
  if (size % kEntryBytes != 0) return 0;
  for (size_t at = 0; at < size; at += kEntryBytes)
    for (const entry_fixed_word& f : kEntryFixedWords)
      if (get_le16(p + at + 2 * f.word) != f.value) return 0;
  return 1;
}

#endif  // QUORL_PRODUCT_LAYOUT_H_
