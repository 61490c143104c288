// quorl-export's CDF file: its variables with their ISTP metadata, and the
// entries written a chunk at a time.
//
// No static state.
#include "export/export_cdf.h"

#include <cmath>

#include "cdf/cdf_epoch.h"
#include "cdf/istp.h"
#include "product/tool_options.h"
#include "quorl/product_layout.h"
#include "quorl/version.h"

// Entries a chunk: 4096 records, one VVR of each variable, about 4 MB of
// band values held.
constexpr long kChunkEntries = 4096;
// Its negative is the VALIDMIN of the cross spectra, whose real and imaginary parts can have
// either sign; the powers start at 0 instead.
constexpr double kValueLimit = 1e30;  // VALIDMAX of the band values

cdf_product_facts export_cdf_facts(const char* program) {
  cdf_product_facts f;
  f.data_type = "SM>Spectral matrices";
  f.description =
      "Calibrated spectral matrices of the three wave components in 27 "
      "frequency bands, one a spectrum time";
  f.text =
      "Spectral matrices of a three-component wave instrument of a "
      "spinning spacecraft, from quorl's spectral product files: the powers "
      "p11, p22, p33 and the cross spectra s12, s23, s13 (real and "
      "imaginary parts) of 27 frequency bands, per FFT bin, in the "
      "components 1 (spin axis), 2, 3 of each entry's frame (variable "
      "frame). Times are UTC and count no leap seconds.";
  f.generated_by = std::string(program) + " " + QUORL_VERSION;
  return f;
}

// A record-varying per-entry support variable with DEPEND_0 and the
// integer range lo .. hi.
static int add_entry_word(cdf_header* h, const char* name, int type,
                          const char* catdesc, const char* units,
                          const char* format, double lo, double hi,
                          const char* notes) {
  const int v = cdf_add_variable(h, name, type, 1, {}, 1);
  istp_variable d{};
  d.var_type = "support_data";
  d.catdesc = catdesc;
  d.fieldnam = name;
  d.depend_0 = "Epoch";
  d.units = units;
  d.format = format;
  d.lablaxis = name;
  // Callers with nothing to add pass null, as span and source_entry do. A std::string can't be
  // assigned from a null pointer, so the empty string takes its place.
  d.var_notes = notes ? notes : "";
  d.has_fill = 1;
  d.has_range = 1;
  d.validmin = lo;
  d.validmax = hi;
  istp_describe_variable(h, v, d);
  return v;
}

// The variables and attributes of the file.
static int make_header(const char* program, const export_cdf_settings& s,
                       cdf_header* h, cdf_band_axis* axis, export_cdf* x) {
  x->epoch = add_cdf_epoch(h, "Time of the spectrum, UTC");
  add_cdf_band_axis(h, s.bin_width_hz, program, axis);
  const std::string units = s.power_units ? s.power_units : "1";
  const std::string unit_text = power_units_text(program, s.power_units);
  for (int k = 0; k < kBandFields; ++k) {
    x->field[k] =
        cdf_add_variable(h, kFieldNames[k], kCdfReal4, 1, {kBands}, 1);
    const int power = k < 3;
    istp_variable d{};
    d.var_type = "data";
    // The long name without its explanation, which VAR_NOTES gives.
    const std::string long_name = kFieldLongNames[k];
    d.catdesc = long_name.substr(0, long_name.find(" (component "));
    d.catdesc[0] = static_cast<char>(d.catdesc[0] - 'a' + 'A');
    d.fieldnam = kFieldNames[k];
    d.depend_0 = "Epoch";
    d.depend_1 = axis->depend_1;
    d.lablaxis = kFieldNames[k];
    d.units = units;
    d.format = "E12.5";
    d.display_type = "spectrogram";
    d.scaletyp = power ? "log" : "linear";
    d.var_notes =
        "Per FFT bin, calibrated by the table of "
        "calibration_version, in the frame of the entry (variable "
        "frame); " +
        std::string(kFieldLongNames[k]) + unit_text +
        ". FILLVAL where the product holds a value that is not finite.";
    d.has_fill = 1;
    d.has_range = 1;
    d.validmin = power ? 0 : -kValueLimit;
    d.validmax = kValueLimit;
    istp_describe_variable(h, x->field[k], d);
  }
  x->frame =
      add_entry_word(h, "frame", kCdfInt1, "Frame of the spectral matrix", " ",
                     "I1", 0, kFrameCodes - 1,
                     "0 spinning antenna, 1 de-spun antenna, 2 SR2, "
                     "3 spinning antenna turned");
  x->spin_phase = cdf_add_variable(h, "spin_phase", kCdfReal8, 1, {}, 1);
  istp_variable d{};
  d.var_type = "data";
  d.catdesc = "Spin phase at the spectrum time";
  d.fieldnam = "spin_phase";
  d.depend_0 = "Epoch";
  d.units = "spins";
  d.format = "F9.6";
  d.lablaxis = "Spin phase";
  d.display_type = "time_series";
  d.scaletyp = "linear";
  d.var_notes =
      "In spins; the product file holds it in 4096ths of a spin. The fill "
      "value where spin_phase_valid is 0.";
  d.has_fill = 1;
  d.has_range = 1;
  d.validmin = 0;
  d.validmax = kPhaseWordMax / kPhaseUnitsPerSpin;
  istp_describe_variable(h, x->spin_phase, d);
  x->spin_phase_valid = add_entry_word(h, "spin_phase_valid", kCdfInt1,
                                       "Validity of the spin phase", " ", "I1",
                                       0, 1, "0 invalid, 1 valid");
  x->status_word = add_entry_word(
      h, "status_word", kCdfInt4,
      "FFT status word: packet byte 4 times 256 plus byte 5", " ", "I5", 0,
      65535,
      "Byte 4: gain bits 0-1, mode bits 4-6, frame flags 0x68; byte 5: the "
      "FFT count");
  x->span = add_entry_word(h, "span", kCdfInt4,
                           "Time covered by the packet's FFTs: FFT count "
                           "times FFT interval",
                           "ms", "I5", 0, 65535, nullptr);
  x->calibration_version = add_entry_word(
      h, "calibration_version", kCdfInt4,
      "Version of the calibration table, 0 for the unit calibration", " ", "I5",
      0, 65535, nullptr);
  x->archive_word6 =
      add_entry_word(h, "archive_word6", kCdfInt4,
                     "Header word 6 of the packet archive record", " ", "I5", 0,
                     65535, "0 from housekeeping/science files");
  x->archive_word10 =
      add_entry_word(h, "archive_word10", kCdfInt4,
                     "Header word 10 of the packet archive record", " ", "I5",
                     0, 65535, "0 from housekeeping/science files");
  x->source_file = add_entry_word(
      h, "source_file", kCdfInt4,
      "Index from 0 of the entry's product file in the global attribute "
      "source_files",
      " ", "I5", 0, 32767, nullptr);
  x->source_entry =
      add_entry_word(h, "source_entry", kCdfInt4,
                     "Index from 0 of the entry in its product file", " ",
                     "I10", 0, 2147483647.0, nullptr);

  if (add_cdf_product_globals(program, s.meta, export_cdf_facts(program),
                              s.first_ms, h) != 0)
    return -1;
  add_cdf_source_attributes(h, s.paths, s.versions, s.command_line);
  return 0;
}

int begin_export_cdf(const char* program, const output_file& out,
                     const export_cdf_settings& s, export_cdf* x) {
  cdf_header h;
  cdf_band_axis axis;
  // Set before anything can fail, so that finish_export_cdf finds no open file after a failed
  // begin and just returns 1.
  x->n = 0;
  x->fd = -1;
  if (make_header(program, s, &h, &axis, x) != 0) return -1;
  x->fd = open_cdf_output(program, out);
  if (x->fd < 0) return -1;
  // The band axis is the same for all entries, so its values are written once here and not with
  // the chunks.
  if (cdf_begin(program, out.path.c_str(), x->fd, h, &x->writer) != 0 ||
      write_cdf_band_axis(&x->writer, axis, s.bin_width_hz) != 0) {
    close_cdf_output(program, out, x->fd, 1);
    // The descriptor is already closed; marking it so keeps finish_export_cdf from closing it a
    // second time.
    x->fd = -1;
    return -1;
  }
  if (s.bin_width_hz <= 0) note_cdf_band_index(program, out.path.c_str());
  // The buffers get their full size once, and x->n alone tells how much of them is in use. Each
  // band field holds 4096 * 27 = 110592 floats.
  const size_t n = kChunkEntries;
  x->time.resize(n);
  x->frames.resize(n);
  x->valid.resize(n);
  x->phase.resize(n);
  for (std::vector<int32_t>* v : {&x->status, &x->spans, &x->cal, &x->word6,
                                  &x->word10, &x->file, &x->entry})
    v->resize(n);
  for (std::vector<float>& v : x->values) v.resize(n * kBands);
  return 0;
}

// Writes the buffered entries as one VVR of each variable.
static int write_chunk(export_cdf* x) {
  cdf_writer* w = &x->writer;
  const long n = x->n;
  // Happens at the end when the entry count is a multiple of the chunk: 8192 entries leave nothing
  // over after two chunks, while 10000 leave 1808.
  if (n == 0) return 0;
  // Reset before the writes, so even after a failed one the next entry goes to slot 0 and not past
  // the end of the buffers.
  x->n = 0;
  if (cdf_write_double(w, x->epoch, x->time.data(), n) != 0) return -1;
  for (int k = 0; k < kBandFields; ++k)
    if (cdf_write_float(w, x->field[k], x->values[k].data(), n) != 0) return -1;
  // Every variable gets the same n records, which keeps record r of each one on the same entry.
  // The first failure skips the remaining writes.
  return cdf_write_int8(w, x->frame, x->frames.data(), n) != 0 ||
                 cdf_write_double(w, x->spin_phase, x->phase.data(), n) != 0 ||
                 cdf_write_int8(w, x->spin_phase_valid, x->valid.data(), n) !=
                     0 ||
                 cdf_write_int32(w, x->status_word, x->status.data(), n) != 0 ||
                 cdf_write_int32(w, x->span, x->spans.data(), n) != 0 ||
                 cdf_write_int32(w, x->calibration_version, x->cal.data(), n) !=
                     0 ||
                 cdf_write_int32(w, x->archive_word6, x->word6.data(), n) !=
                     0 ||
                 cdf_write_int32(w, x->archive_word10, x->word10.data(), n) !=
                     0 ||
                 cdf_write_int32(w, x->source_file, x->file.data(), n) != 0 ||
                 cdf_write_int32(w, x->source_entry, x->entry.data(), n) != 0
             ? -1
             : 0;
}

int add_export_cdf_entry(export_cdf* x, const product_entry& e, int file,
                         long index) {
  const long i = x->n;
  x->time[i] = cdf_epoch_from_unix_ms(entry_time_ms(e));
  x->frames[i] = static_cast<int8_t>(e.word[kWordFrame]);
  const int valid = e.word[kWordPhase] != kPhaseWordInvalid;
  x->valid[i] = static_cast<int8_t>(valid);
  x->phase[i] = valid ? entry_spin_phase(e) : istp_fill_value(kCdfReal8);
  x->status[i] = static_cast<int32_t>(e.word[kWordStatus]);
  x->spans[i] = static_cast<int32_t>(e.word[kWordSpan]);
  x->cal[i] = static_cast<int32_t>(e.word[kWordCalVersion]);
  x->word6[i] = static_cast<int32_t>(e.word[kWordArchive6]);
  x->word10[i] = static_cast<int32_t>(e.word[kWordArchive10]);
  x->file[i] = file;
  x->entry[i] = static_cast<int32_t>(index);
  // A value that is not finite is not a measurement: FILLVAL.
  const float fill = static_cast<float>(istp_fill_value(kCdfReal4));
  for (int k = 0; k < kBandFields; ++k) {
    float* row = x->values[k].data() + i * kBands;
    for (int b = 0; b < kBands; ++b) {
      const float v = matrix_value(e, b, k);
      row[b] = std::isfinite(v) ? v : fill;
    }
  }
  if (++x->n == kChunkEntries) return write_chunk(x);
  return 0;
}

int finish_export_cdf(const char* program, const output_file& out,
                      export_cdf* x, int failed) {
  if (x->fd < 0) return 1;
  // After an earlier failure the buffered entries are dropped. Otherwise the last, usually
  // partial, chunk has to be written before cdf_finish, which is skipped if that write fails.
  if (!failed) failed = write_chunk(x) != 0 || cdf_finish(&x->writer) != 0;
  // Runs on success and failure alike, with failed telling it which. Its result is the one
  // returned, so an error in closing reaches the caller too.
  const int status = close_cdf_output(program, out, x->fd, failed);
  x->fd = -1;
  return status;
}
