"""The layout of a quorl spectral product file, in one place.

A product file is a plain sequence of 1020-byte entries, no file header,
all little-endian: 24 unsigned 16-bit header words, then 27 band records
(band 0 first) of nine single floats. The names follow those of the C++
include/quorl/product_layout.h (kEntryBytes is ENTRY_BYTES here).
"""

import numpy as np

ENTRY_BYTES = 1020  # one entry [bytes]
ENTRY_HEADER_BYTES = 48  # 24 16-bit words [bytes]
ENTRY_HEADER_WORDS = 24
ENTRY_RECORD_BYTES = 36  # one band record [bytes]
ENTRY_RECORDS_BYTES = 972  # the 27 band records [bytes]
ENTRY_VALUE_BYTES = 4  # one single float [bytes]
BANDS = 27
BAND_FIELDS = 9

# Number of FFT bins in each band (199 in all).
BAND_WIDTH = (1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 3, 4, 5, 5, 7,
              8, 9, 12, 13, 16, 19, 22, 27, 32)
TOTAL_BINS = 199

# Header words.
WORD_MAGIC = 0
WORD_VERSION = 1  # program version x 100
WORD_ARCHIVE6 = 3
WORD_ARCHIVE10 = 5
WORD_RECORDS_BYTES = 6  # bytes of the band records
WORD_YEAR = 7  # year - 1900; 8-12 month .. second
WORD_MONTH = 8
WORD_DAY = 9
WORD_HOUR = 10
WORD_MINUTE = 11
WORD_SECOND = 12
WORD_MILLISECOND = 13
WORD_SPAN = 17  # FFT count x FFT interval [ms]
WORD_PHASE = 18  # [1/4096 spin] or 0xFFFF
WORD_FRAME = 19
WORD_CAL_VERSION = 20
WORD_STATUS = 21  # FFT status word
WORD_BAND_VALUES = 22  # values per band record
WORD_BANDS = 23  # band records per entry
DATE_WORDS = WORD_MILLISECOND - WORD_YEAR + 1  # words 7-13

# Values that every entry holds.
MAGIC_WORD = 19506  # word 0 (0x4C32)
RECORDS_WORD = ENTRY_RECORDS_BYTES  # word 6
VALUES_WORD = BAND_FIELDS  # word 22
BANDS_WORD = BANDS  # word 23

PHASE_WORD_MAX = 4095  # word 18, valid [1/4096 spin]
PHASE_WORD_INVALID = 0xFFFF  # word 18: no spin phase
PHASE_UNITS_PER_SPIN = 4096.0  # word 18 units [1/spin]

# Frame codes (word 19).
FRAME_CODES = 4
FRAME_SPINNING = 0
FRAME_DESPUN = 1
FRAME_SR2 = 2
FRAME_SPINNING_TURNED = 3

# One entry as numpy reads it.
ENTRY_DTYPE = np.dtype([("words", "<u2", (ENTRY_HEADER_WORDS,)),
                        ("bands", "<f4", (BANDS, BAND_FIELDS))])
assert ENTRY_DTYPE.itemsize == ENTRY_BYTES
assert ENTRY_BYTES == ENTRY_HEADER_BYTES + ENTRY_RECORDS_BYTES
assert ENTRY_RECORDS_BYTES == BANDS * BAND_FIELDS * ENTRY_VALUE_BYTES

# The nine quantities of a band record in the spectral matrix's own order
# (s_jk: component j times the conjugate of component k).
FIELD_P11, FIELD_P22, FIELD_P33 = 0, 1, 2
FIELD_S12_RE, FIELD_S12_IM, FIELD_S23_RE, FIELD_S23_IM = 3, 4, 5, 6
FIELD_S13_RE, FIELD_S13_IM = 7, 8
FIELD_NAMES = ("p11", "p22", "p33", "s12_re", "s12_im", "s23_re", "s23_im",
               "s13_re", "s13_im")

# An SR2 entry (frame code 2) stores its components in the order 2, 3, 1:
# p22 p33 p11 s23 s31 s21, where s31 and s21 are the conjugates of s13 and
# s12. SR2_POSITION[k] is where it stores quantity k, SR2_NEGATED[k] whether
# that stored value is the quantity's negative.
SR2_FIELD_NAMES = ("p22", "p33", "p11", "s23_re", "s23_im", "s31_re",
                   "s31_im", "s21_re", "s21_im")
SR2_POSITION = (2, 0, 1, 7, 8, 3, 4, 5, 6)
SR2_NEGATED = (False, False, False, False, True, False, False, False, True)


def band_first_bins():
    """First FFT bin of each band, bins counted from 0 over all 199."""
    return tuple(int(b) for b in np.cumsum((0,) + BAND_WIDTH[:-1]))
