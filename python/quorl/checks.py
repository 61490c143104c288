"""The checks that every product file passes before anything of it is used.

A file must hold a nonzero whole number of entries, each with its constant
words (19506, 972, 9, 27), a frame code 0-3, a spin phase word 0-4095 or
0xFFFF, and date words that are all 0 or a real UTC calendar time of 1970
or later. The first problem is reported in the words of the C++ product
tools (quorl-dump prints the same text behind "quorl-dump: "), naming the
file, the entry (from 0 in its file) and the word.
"""

import numpy as np

from . import conventions as C
from . import layout as L


class ProductError(ValueError):
    """A product file that fails its checks.

    str() is the complaint; path, entry and word say where (entry and word
    are None where the complaint is not about one header word).
    """

    def __init__(self, message, path, entry=None, word=None):
        super().__init__(message)
        self.path = path
        self.entry = entry
        self.word = word


# (word, what it holds, smallest, largest), in the order they are checked.
FIXED_RULES = ((L.WORD_MAGIC, "magic", L.MAGIC_WORD, L.MAGIC_WORD),
               (L.WORD_RECORDS_BYTES, "band record bytes",
                L.RECORDS_WORD, L.RECORDS_WORD))
DATE_RULES = ((L.WORD_YEAR, "year - 1900", 70, 0xFFFF),
              (L.WORD_MONTH, "month", 1, 12),
              (L.WORD_DAY, "day", 1, 31),  # upper end: that of the month
              (L.WORD_HOUR, "hour", 0, 23),
              (L.WORD_MINUTE, "minute", 0, 59),
              (L.WORD_SECOND, "second", 0, 59),
              (L.WORD_MILLISECOND, "milliseconds", 0, 999))
LAYOUT_RULES = ((L.WORD_FRAME, "frame code", 0, L.FRAME_CODES - 1),
                (L.WORD_BAND_VALUES, "values per band", L.VALUES_WORD,
                 L.VALUES_WORD),
                (L.WORD_BANDS, "band records", L.BANDS_WORD, L.BANDS_WORD))

_MONTH_DAYS = np.array([31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31])


def _is_leap(year):
    return (year % 4 == 0) & (year % 100 != 0) | (year % 400 == 0)


def _days_in_month(year, month):
    """Days of month 1-12 of a full year number (scalars or arrays)."""
    return _MONTH_DAYS[np.asarray(month) - 1] + ((np.asarray(month) == 2) &
                                                 _is_leap(np.asarray(year)))


def _word_complaint(path, entry, word, name, value, lo, hi):
    expected = f"{lo}" if lo == hi else f"{lo}-{hi}"
    return ProductError(
        f"{C.shown_name(path)}: entry {entry}: word {word} ({name}) is {value}, "
        f"expected {expected}", path, entry, word)


def entry_complaint(path, entry, words):
    """The complaint about the first bad word of one entry, or None.

    words: its 24 header words."""
    w = [int(v) for v in words]
    for word, name, lo, hi in FIXED_RULES:
        if not lo <= w[word] <= hi:
            return _word_complaint(path, entry, word, name, w[word], lo, hi)
    if any(w[L.WORD_YEAR:L.WORD_MILLISECOND + 1]):
        for word, name, lo, hi in DATE_RULES:
            # The month is checked before the day, so it is 1-12 here.
            if word == L.WORD_DAY:
                hi = int(_days_in_month(w[L.WORD_YEAR] + 1900,
                                        w[L.WORD_MONTH]))
            if not lo <= w[word] <= hi:
                return _word_complaint(path, entry, word, name, w[word], lo,
                                       hi)
    phase = w[L.WORD_PHASE]
    if phase > L.PHASE_WORD_MAX and phase != L.PHASE_WORD_INVALID:
        return ProductError(
            f"{C.shown_name(path)}: entry {entry}: word {L.WORD_PHASE} (spin phase) is "
            f"{phase}, expected 0-{L.PHASE_WORD_MAX} or "
            f"{L.PHASE_WORD_INVALID}", path, entry, L.WORD_PHASE)
    for word, name, lo, hi in LAYOUT_RULES:
        if not lo <= w[word] <= hi:
            return _word_complaint(path, entry, word, name, w[word], lo, hi)
    return None


def has_time(words):
    """True for each entry (rows of header words) whose date words 7-13
    are not all 0: quorl leaves them 0 for a spectrum time before 1970."""
    return words[:, L.WORD_YEAR:L.WORD_MILLISECOND + 1].any(axis=1)


def _rule_bounds(rules, first_word, columns):
    """Smallest and largest values of the header words first_word ..
    first_word + columns - 1 (0 and 0xFFFF where a word has no rule)."""
    lo = np.zeros(columns, dtype=np.uint16)
    hi = np.full(columns, 0xFFFF, dtype=np.uint16)
    for word, _, low, high in rules:
        lo[word - first_word] = low
        hi[word - first_word] = high
    return lo, hi


# Bounds of every header word, and of the date words 7-13 (the day's upper
# end here is 31; that of its month is checked apart).
_WORD_LO, _WORD_HI = _rule_bounds(FIXED_RULES + LAYOUT_RULES, 0,
                                  L.ENTRY_HEADER_WORDS)
_DATE_LO, _DATE_HI = _rule_bounds(DATE_RULES, L.WORD_YEAR, len(DATE_RULES))


def bad_entries(words, timed):
    """True for each entry (rows of header words; timed: has_time of
    them) that fails a check."""
    bad = ((words < _WORD_LO) | (words > _WORD_HI)).any(axis=1)
    phase = words[:, L.WORD_PHASE]
    bad |= (phase > L.PHASE_WORD_MAX) & (phase != L.PHASE_WORD_INVALID)
    date = words[:, L.WORD_YEAR:L.WORD_MILLISECOND + 1]
    date_bad = ((date < _DATE_LO) | (date > _DATE_HI)).any(axis=1)
    day = L.WORD_DAY - L.WORD_YEAR
    late = np.flatnonzero(~date_bad & (date[:, day] > 28))
    if len(late):
        year = date[late, 0].astype(np.int64) + 1900
        month = date[late, L.WORD_MONTH - L.WORD_YEAR]
        date_bad[late] = date[late, day] > _days_in_month(year, month)
    return bad | (timed & date_bad)


def check_words(path, first_entry, words, timed):
    """Raises the ProductError of the first bad entry among rows of header
    words (timed: has_time of them) whose first row is entry first_entry
    of the file."""
    bad = bad_entries(words, timed)
    if not bad.any():
        return
    e = int(np.argmax(bad))
    error = entry_complaint(path, first_entry + e, words[e])
    assert error is not None, "entry checks disagree"
    raise error


def size_complaint(path, size):
    """The ProductError of a file size that is not a nonzero whole number
    of entries, or None. Whole entries are checked before this."""
    if size == 0:
        return ProductError(f"{C.shown_name(path)}: empty file, no entries", path)
    rest = size % L.ENTRY_BYTES
    if rest == 0:
        return None
    whole = size // L.ENTRY_BYTES
    head = (f"{C.shown_name(path)}: {size} bytes is not a whole number of "
            f"{L.ENTRY_BYTES}-byte entries: entry {whole} is cut short in ")
    if rest < L.ENTRY_HEADER_BYTES:
        return ProductError(head + f"word {rest // 2} of its header", path,
                            whole, rest // 2)
    record = (rest - L.ENTRY_HEADER_BYTES) // L.ENTRY_RECORD_BYTES
    return ProductError(head + f"band record {record}", path, whole)
