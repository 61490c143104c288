"""The variables, dimensions and attributes of a product opened in xarray.

They are those of quorl-export's netCDF file: dimensions time (one per
entry with a time, in the order of the files) and band (27), CF-style
metadata. Each variable is described once here, in the file's order; the
values come from product.py.
"""

import datetime
import math
import os
import re

import numpy as np

from . import layout as L
from ._version import VERSION as TOOLS_VERSION

# The conventions of the files: CF-1.12, the first with units_metadata,
# by which the time axis says that it counts no leap seconds.
CONVENTIONS = "CF-1.12"

# Spin phase where it is not valid.
PHASE_FILL = -1.0

# Global attributes that name who made the dataset and when; they belong to
# one invocation, so two datasets of the same entries may differ in them.
PRODUCER_ATTRIBUTES = ("exporter", "history", "date_created")

_FIELD_LONG_NAMES = (
    "power of component 1 (along the spin axis)",
    "power of component 2 (spin plane)",
    "power of component 3 (spin plane)",
) + tuple(
    f"{part} part of the cross spectrum of components {j} and {k} "
    f"(component {j} times the conjugate of component {k})"
    for j, k in ((1, 2), (2, 3), (1, 3)) for part in ("real", "imaginary"))

_FIELD_COMMENT = ("per FFT bin, calibrated by the table of "
                  "calibration_version, in the frame of the entry (variable "
                  "frame)")


def _archive_word(n):
    return (f"header word {n} of the packet archive record, 0 from "
            "housekeeping/science files")


# name: (dimensions, stored dtype, attributes), in the file's order.
VARIABLES = {
    "time": (("time",), np.int64, {
        "long_name": "spectrum time",
        "standard_name": "time",
        "units": "milliseconds since 1970-01-01T00:00:00Z",
        "calendar": "standard",
        "units_metadata": "leap_seconds: none",
        "axis": "T",
    }),
    "band": (("band",), np.int16, {"long_name": "frequency band number",
                                    "units": "1"}),
    "band_bins": (("band",), np.int16, {
        "long_name": "number of FFT bins in the band", "units": "1"}),
    "band_first_bin": (("band",), np.int16, {
        "long_name": "first FFT bin of the band, bins counted from 0 over "
                     f"the {L.TOTAL_BINS} bins of the {L.BANDS} bands",
        "units": "1"}),
    "frame": (("time",), np.int8, {
        "long_name": "frame of the spectral matrix",
        "flag_values": np.arange(L.FRAME_CODES, dtype=np.int8),
        "flag_meanings": "spinning_antenna despun_antenna SR2 "
                         "spinning_antenna_turned",
    }),
    "spin_phase": (("time",), np.float64, {
        "long_name": "spin phase at the spectrum time",
        "units": "1",
        "comment": "in spins; the product file holds it in 4096ths of a "
                   "spin",
        "_FillValue": np.float64(PHASE_FILL),
        "valid_range": np.array(
            [0.0, L.PHASE_WORD_MAX / L.PHASE_UNITS_PER_SPIN]),
        "ancillary_variables": "spin_phase_valid",
    }),
    "spin_phase_valid": (("time",), np.int8, {
        "long_name": "validity of the spin phase",
        "flag_values": np.array([0, 1], dtype=np.int8),
        "flag_meanings": "invalid valid",
    }),
    "status_word": (("time",), np.uint16, {
        "long_name": "FFT status word: packet byte 4 (gain bits 0-1, mode "
                     "bits 4-6, frame flags 0x68) times 256 plus byte 5 "
                     "(FFT count)"}),
    "span": (("time",), np.uint16, {
        "long_name": "time covered by the packet's FFTs: FFT count times "
                     "FFT interval",
        "units": "ms"}),
    "calibration_version": (("time",), np.uint16, {
        "long_name": "version of the calibration table, 0 for the unit "
                     "calibration"}),
    "archive_word6": (("time",), np.uint16, {"long_name": _archive_word(6)}),
    "archive_word10": (("time",), np.uint16, {
        "long_name": _archive_word(10)}),
    "source_file": (("time",), np.int16, {
        "long_name": "index from 0 of the entry's product file in the "
                     "global attribute source_files"}),
    "source_entry": (("time",), np.int32, {
        "long_name": "index from 0 of the entry in its product file"}),
}
# The unit of the band values is the calibration table's, which the product
# file does not name unless the caller names it (power_units).
_FIELD_UNIT_TEXT = (", in the unit of the calibration table, not named "
                    "here (units \"1\"; quorl-export --power-units names "
                    "it)")

for _name, _long_name in zip(L.FIELD_NAMES, _FIELD_LONG_NAMES):
    VARIABLES[_name] = (("time", "band"), np.float32, {
        "long_name": _long_name + _FIELD_UNIT_TEXT,
        "units": "1",
        "comment": _FIELD_COMMENT,
        "ancillary_variables": "frame",
    })


# A number in a text file: an optional sign, digits with an optional
# decimal point (at least one digit), an optional exponent of digits with
# an optional sign. No hexadecimal, inf, nan, blanks, "_" or other digits
# than 0-9: the rule of the C++ tools' reader.
_DECIMAL = re.compile(r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)"
                      r"(?:[eE][+-]?[0-9]+)?")


def decimal_number(text):
    """The value of a decimal number text (rounded to the nearest double,
    inf beyond the largest), or None for a text that is not one."""
    if not _DECIMAL.fullmatch(text):
        return None
    return float(text)


def check_options(power_units, bin_width):
    """The power units (None or a non-empty text) and the bin width [Hz]
    (None or a positive finite number, as a float) as given, or
    ValueError."""
    if power_units is not None and (not isinstance(power_units, str) or
                                    not power_units):
        raise ValueError(f"power_units needs a unit, not {power_units!r}")
    if power_units is not None:
        # Written into the units attribute as it is: one line of UTF-8
        # text, in the words of quorl-export's --power-units. A byte that
        # is not UTF-8 comes in as os.fsdecode gives it (a surrogate escape).
        try:
            data = power_units.encode("utf-8", "surrogateescape")
        except UnicodeEncodeError:
            data = power_units.encode("utf-8", "surrogatepass")
        bad, column = _text_problem(data)
        if bad:
            raise ValueError(f"power_units {bad} at column {column}: a unit "
                             "is one line of text, not "
                             f"'{escaped_text(data)}'")
    if bin_width is None:
        return power_units, None
    width = None
    if (isinstance(bin_width, (int, float, np.integer, np.floating)) and
            not isinstance(bin_width, (bool, np.bool_))):
        try:
            width = float(bin_width)
        except OverflowError:  # an int beyond every double
            pass
    if width is None or not math.isfinite(width) or width <= 0:
        raise ValueError("bin_width needs a positive number of Hz, not "
                         f"{bin_width!r}")
    return power_units, width


# The keys of a metadata file (quorl-export --metadata), in the order of
# quorl-export's table: the two settings, then the mission's facts, which
# become global attributes of the same names in this order.
METADATA_SETTINGS = ("bin_width", "power_units")
METADATA_ATTRIBUTES = ("project", "mission", "platform", "instrument",
                       "creator_name", "creator_email", "institution",
                       "references", "product_version", "acknowledgement",
                       "license")


# Code points that print as nothing (a byte order mark, zero width
# spaces and joiners, direction marks, line separators): a message shows
# them escaped, as the C++ tools' messages do.
_INVISIBLE = frozenset([0xFEFF, *range(0x200B, 0x2010), *range(0x2028, 0x202F),
                        *range(0x2060, 0x2065)])
_MAX_METADATA_PROBLEMS = 20  # problems named, then one line that says more


def _utf8_char(data, i):
    """(length, code point) of the UTF-8 character at data[i], or (0, None)
    where the bytes are not one (a bad lead or continuation byte, cut
    short, overlong, a surrogate, past U+10FFFF)."""
    c = data[i]
    if c < 0x80:
        return 1, c
    if c & 0xE0 == 0xC0:
        more, least = 1, 0x80
    elif c & 0xF0 == 0xE0:
        more, least = 2, 0x800
    elif c & 0xF8 == 0xF0:
        more, least = 3, 0x10000
    else:
        return 0, None
    if len(data) - i <= more:
        return 0, None
    v = c & (0x3F >> more)
    for b in data[i + 1:i + 1 + more]:
        if b & 0xC0 != 0x80:
            return 0, None
        v = (v << 6) | (b & 0x3F)
    if v < least or v > 0x10FFFF or 0xD800 <= v < 0xE000:
        return 0, None
    return more + 1, v


def _is_control(code):
    return code < 0x20 or 0x7F <= code < 0xA0


def _escapes(data):
    return "".join(f"\\x{b:02x}" for b in data)


def _text_problem(data):
    """(problem, column) of the first control character or byte that is
    not UTF-8 in data, the column in characters from 1; (None, 0) for
    good text."""
    i, column = 0, 1
    while i < len(data):
        n, code = _utf8_char(data, i)
        if n == 0:
            return f"is not UTF-8 text (byte {_escapes(data[i:i + 1])})", column
        if _is_control(code):
            return (f"holds a control character ({_escapes(data[i:i + n])})",
                    column)
        i += n
        column += 1
    return None, 0


def escaped_text(data):
    """The bytes data as text for a message: every byte that is not part of
    a printable UTF-8 character as \\xHH."""
    out, i = [], 0
    while i < len(data):
        n, code = _utf8_char(data, i)
        if n == 0 or _is_control(code) or code in _INVISIBLE:
            n = max(n, 1)
            out.append(_escapes(data[i:i + n]))
        else:
            out.append(data[i:i + n].decode("utf-8"))
        i += n
    return "".join(out)


def shown_name(path):
    """A file name (text, os.fsdecode's surrogate escapes and all, or
    bytes) as the tools write it into an attribute: its bytes as
    escaped_text shows them, one line of UTF-8."""
    return escaped_text(os.fsencode(path))


def _history_name(path):
    """A file name for history: as it is when escaped_text leaves its
    bytes alone; else in the $'...' quoting that quorl-export's command
    line gives it, which bash reads again as the bytes: every byte that
    escaped_text escapes as \\xHH, a backslash and a quote each after a
    backslash."""
    data = os.fsencode(path)
    if escaped_text(data).encode("utf-8") == data:
        return data.decode("utf-8")
    parts = re.split(rb"([\\'])", data)
    return "$'" + "".join(escaped_text(part) if n % 2 == 0 else
                          "\\" + part.decode("ascii")
                          for n, part in enumerate(parts)) + "'"


def _column_of(line, at):
    """The column [characters from 1] of byte offset at of line."""
    return 1 + sum(1 for b in line[:at] if b & 0xC0 != 0x80)


def read_metadata(path):
    """The metadata file at path (KEY = VALUE lines, blanks around both
    dropped, blank lines and lines starting with "#" skipped, each key
    once, a byte order mark at the start skipped; UTF-8 values without
    control characters) as a dict of the values by key, bin_width as a
    float. Keys that start with a capital letter are global attributes of
    CDF files (ISTP names), kept here and left out of the dataset.
    Every problem of the file (the first 20), one a line with its line
    number as quorl-export gives it, raises ValueError; OSError when it
    cannot be read. The power units are only checked to be given:
    quorl-export checks them with UDUNITS-2."""
    path = os.fspath(path)
    with open(path, "rb") as f:
        data = f.read(2**20 + 1)
    if len(data) > 2**20:
        raise ValueError(f"{shown_name(path)}: larger than 1 MiB: not a metadata file")
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    if b"\0" in data:
        line = data[:data.index(b"\0")].count(b"\n") + 1
        raise ValueError(f"{shown_name(path)}: not a text file: byte 0x00 at line {line}")
    known = METADATA_SETTINGS + METADATA_ATTRIBUTES
    values, lines, problems = {}, {}, []
    for number, raw in enumerate(data.split(b"\n"), start=1):
        line = raw[:-1] if raw.endswith(b"\r") else raw
        bare = line.strip(b" \t")
        if not bare or bare.startswith(b"#"):
            continue
        key_bytes, equals, rest = line.partition(b"=")
        key_bytes = key_bytes.strip(b" \t")
        value = rest.strip(b" \t")
        key = key_bytes.decode("ascii", "replace")
        problem = None
        if not equals or not key_bytes:
            problem = "expected KEY = VALUE"
        elif not re.fullmatch(rb"[A-Za-z][A-Za-z0-9_]*", key_bytes):
            problem = (f"'{escaped_text(key_bytes)}' is not a key: a letter, "
                       "then letters, digits and _")
        elif key not in known and not "A" <= key[0] <= "Z":
            problem = (f"unknown key '{key}' (known: {', '.join(known)}; "
                       "the keys of CDF files start with a capital letter)")
        elif key in lines:
            problem = f"{key} given again (first on line {lines[key]})"
        elif not value:
            problem = f"{key} has no value"
        else:
            text = None
            bad, column = _text_problem(value)
            if bad:
                start = len(line) - len(rest) + (len(rest) -
                                                 len(rest.lstrip(b" \t")))
                problem = (f"{key} {bad} at column "
                           f"{_column_of(line, start) + column - 1}")
            else:
                text = value.decode("utf-8")
            if text is not None and key == "bin_width":
                width = decimal_number(text)
                if width is None or not math.isfinite(width) or width <= 0:
                    problem = ("bin_width needs a positive number of Hz, "
                               f"not '{escaped_text(value)}'")
                else:
                    text = width
        if problem:
            if len(problems) == _MAX_METADATA_PROBLEMS:
                problems.append(f"{shown_name(path)}: more problems from line {number} "
                                "on, not shown: is it a metadata file?")
                break
            problems.append(f"{shown_name(path)}:{number}: {problem}")
            continue
        values[key], lines[key] = text, number
    if problems:
        raise ValueError("\n".join(problems))
    return values


def width_text(hz):
    """hz in the fewest significant digits (15 to 17, %g) that give it back
    exactly."""
    for digits in (15, 16, 17):
        text = "%.*g" % (digits, hz)
        if float(text) == hz:
            break
    return text


def frequencies(hz):
    """Middle and bounds (27 x 2) [Hz] of every band for bins of hz: bin k
    covers k to k + 1 bin widths."""
    first = np.array(L.band_first_bins(), dtype=np.float64)
    width = np.array(L.BAND_WIDTH, dtype=np.float64)
    with np.errstate(over="ignore"):  # infinite for the widest widths
        middle = (first + width / 2.0) * hz
        bounds = np.stack((first * hz, (first + width) * hz), axis=1)
    return middle, bounds


# The cross spectra as complex variables (open_product's complex=True):
# name, and the fields of its real and imaginary parts.
COMPLEX_SPECTRA = (("s12", L.FIELD_S12_RE, L.FIELD_S12_IM),
                   ("s23", L.FIELD_S23_RE, L.FIELD_S23_IM),
                   ("s13", L.FIELD_S13_RE, L.FIELD_S13_IM))

# A complex cross spectrum holds the two single floats of the file
# exactly, as complex64.
COMPLEX_DTYPE = np.complex64


def _complex_variables(variables):
    """variables with each pair s_jk_re, s_jk_im replaced, at the place of
    the real part, by one complex variable s_jk of the same attributes,
    the long name saying what the complex value is."""
    out = {}
    for name, (dims, dtype, attrs) in variables.items():
        pair = [c for c in COMPLEX_SPECTRA if L.FIELD_NAMES[c[1]] == name]
        if name in L.FIELD_NAMES[L.FIELD_S12_RE:]:
            if not pair:
                continue  # an imaginary part: in the complex variable
            field = pair[0][0]
            j, k = field[1], field[2]
            attrs = dict(attrs)
            attrs["long_name"] = (
                f"cross spectrum of components {j} and {k} (component {j} "
                f"times the conjugate of component {k})" +
                attrs["long_name"].split(f"component {k})", 1)[1])
            out[field] = (dims, COMPLEX_DTYPE, attrs)
            continue
        out[name] = (dims, dtype, attrs)
    return out


def variables(power_units=None, bin_width=None, complex_spectra=False):
    """VARIABLES for checked options (check_options): the band values in
    power_units, and with a bin width frequency and frequency_bnds (the
    dimension nv of the two bounds) before them, which name frequency as
    their coordinate; with complex_spectra the cross spectra as complex
    variables s12, s23, s13 (COMPLEX_SPECTRA) instead of their parts."""
    if complex_spectra:
        return _complex_variables(variables(power_units, bin_width))
    if power_units is None and bin_width is None:
        return VARIABLES
    out = {}
    for name, (dims, dtype, attrs) in VARIABLES.items():
        if name not in L.FIELD_NAMES:
            out[name] = (dims, dtype, attrs)
            continue
        if name == L.FIELD_NAMES[0] and bin_width is not None:
            out["frequency"] = (("band",), np.float64, {
                "long_name": "frequency of the middle of the band",
                "units": "Hz",
                "bounds": "frequency_bnds",
                "comment": f"FFT bin k, counted from 0 over the "
                           f"{L.TOTAL_BINS} bins of the {L.BANDS} bands, "
                           "covers k to k + 1 bin widths of "
                           f"{width_text(bin_width)} Hz (--bin-width)",
            })
            # A bounds variable has no attributes of its own.
            out["frequency_bnds"] = (("band", "nv"), np.float64, {})
        attrs = dict(attrs)
        if power_units is not None:
            long_name = _FIELD_LONG_NAMES[L.FIELD_NAMES.index(name)]
            attrs["long_name"] = (f"{long_name}, in {power_units}, the unit "
                                  "of the calibration table")
            attrs["units"] = power_units
        if bin_width is not None:
            attrs["coordinates"] = "frequency"
        out[name] = (dims, dtype, attrs)
    return out


# Header word of each variable that holds one as it stands.
HEADER_WORD_VARIABLES = {
    "status_word": L.WORD_STATUS,
    "span": L.WORD_SPAN,
    "calibration_version": L.WORD_CAL_VERSION,
    "archive_word6": L.WORD_ARCHIVE6,
    "archive_word10": L.WORD_ARCHIVE10,
}


def version_text(version_word):
    """Program version of word 1 (version x 100) as MAJOR.MM, as quorl
    prints it in its banner."""
    return f"{version_word // 100}.{version_word % 100:02d}"


def iso_ms(t_ms):
    """"YYYY-MM-DDThh:mm:ss.mmmZ" of t_ms >= 0, milliseconds since 1970
    (UTC, no leap seconds), for any year the date words can hold: the
    civil date of the day number by the era arithmetic of the proleptic
    Gregorian calendar."""
    t_ms = int(t_ms)
    days, ms = divmod(t_ms, 86400000)
    z = days + 719468
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    day = doy - (153 * mp + 2) // 5 + 1
    month = mp + 3 if mp < 10 else mp - 9
    year = yoe + era * 400 + (1 if month <= 2 else 0)
    s, ms = divmod(ms, 1000)
    return (f"{year:04d}-{month:02d}-{day:02d}T{s // 3600:02d}:"
            f"{s // 60 % 60:02d}:{s % 60:02d}.{ms:03d}Z")


def global_attributes(source_files, version_words, first_ms, last_ms,
                      options="", metadata=None):
    """Global attributes of the entries of the named files (as given; in
    source_files as shown_name shows them, in history as quorl-export's
    command line quotes a name that is not printable UTF-8), written by
    the quorl program versions version_words (word 1, in the order of
    their first entry), whose times run from first_ms to last_ms
    (the earliest and the latest, ms since 1970), with the mission's facts
    of a metadata file (read_metadata's dict, or None); history and
    date_created say when they were opened (UTC), history with the
    options of the opening (text, "" for none)."""
    created = datetime.datetime.now(datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")
    attributes = {
        "Conventions": CONVENTIONS,
        "title": "quorl spectral product",
    }
    for key in METADATA_ATTRIBUTES:
        if metadata and key in metadata:
            attributes[key] = metadata[key]
    return attributes | {
        "source": "quorl spectral product files "
                  f"({L.ENTRY_BYTES}-byte entries)",
        "source_files": ", ".join(shown_name(p) for p in source_files),
        "quorl_version": ", ".join(version_text(v) for v in version_words),
        "exporter": f"quorl.open_product {TOOLS_VERSION}",
        "comment": "Every band record is given in the components 1, 2, 3 "
                   "of its entry's frame; product files store SR2 (frame 2) "
                   "entries in the order 2, 3, 1, undone here. Times count "
                   "no leap seconds.",
        "time_coverage_start": iso_ms(first_ms),
        "time_coverage_end": iso_ms(last_ms),
        "date_created": created,
        "history": f"{created} quorl.open_product "
                   f"{' '.join(_history_name(p) for p in source_files)}"
                   f"{options}",
    }
