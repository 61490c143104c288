// The parameters of the datasets and the JSON of the metadata endpoints.
// The spectral matrices are served in the matrix's own order for every
// entry, whatever its frame (the frame-2 layout of the product file undone
// by the product reader), each quantity a parameter of size [27], one
// value per band. Their units are the metadata file's power units, the
// band bins its bin width; the polarization parameters take their units
// and descriptions from the files quorl-waves wrote.
#include "serve/serve_info.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "product/product_reader.h"
#include "quorl/product_layout.h"
#include "quorl/version.h"
#include "serve/serve_status.h"
#include "serve/serve_waves.h"

static const std::vector<served_parameter> kSpectraParameters = {
    {"Time", kTypeIsotime, 0, kSourceTime, 0},
    {"p11", kTypeDouble, kBands, kSourceField, kFieldP11},
    {"p22", kTypeDouble, kBands, kSourceField, kFieldP22},
    {"p33", kTypeDouble, kBands, kSourceField, kFieldP33},
    {"s12_re", kTypeDouble, kBands, kSourceField, kFieldS12Re},
    {"s12_im", kTypeDouble, kBands, kSourceField, kFieldS12Im},
    {"s23_re", kTypeDouble, kBands, kSourceField, kFieldS23Re},
    {"s23_im", kTypeDouble, kBands, kSourceField, kFieldS23Im},
    {"s13_re", kTypeDouble, kBands, kSourceField, kFieldS13Re},
    {"s13_im", kTypeDouble, kBands, kSourceField, kFieldS13Im},
    {"frame", kTypeInteger, 0, kSourceFrame, 0},
    {"spin_phase", kTypeDouble, 0, kSourceSpinPhase, 0},
    {"status_word", kTypeInteger, 0, kSourceStatusWord, 0},
    {"calibration_version", kTypeInteger, 0, kSourceCalVersion, 0},
};

static std::vector<served_parameter> waves_parameters() {
  std::vector<served_parameter> p = {{"Time", kTypeIsotime, 0, kSourceTime, 0}};
  for (int v = 0; v < kWavesVariables; ++v)
    p.push_back({waves_variable_name(v),
                 v == kWavesCountVariable ? kTypeInteger : kTypeDouble, kBands,
                 kSourceWaves, v});
  return p;
}

const std::vector<served_parameter>& dataset_parameters(int kind) {
  static const std::vector<served_parameter> waves = waves_parameters();
  return kind == kKindWaves ? waves : kSpectraParameters;
}

int choose_parameters(int kind, const std::vector<std::string>& names,
                      std::vector<int>* chosen, std::string* detail) {
  const std::vector<served_parameter>& p = dataset_parameters(kind);
  chosen->assign(1, 0);
  if (names.empty()) {
    for (size_t i = 1; i < p.size(); ++i)
      chosen->push_back(static_cast<int>(i));
    return 0;
  }
  int last = -1;
  for (const std::string& name : names) {
    int found = -1;
    for (size_t i = 0; i < p.size(); ++i)
      if (name == p[i].name) found = static_cast<int>(i);
    if (found < 0) {
      *detail = "a parameter named is not one of the dataset's";
      return kHapiUnknownParameter;
    }
    if (found <= last) {
      *detail = "parameters must be named once each, in the order of info";
      return kHapiParameterOrder;
    }
    last = found;
    if (found != 0) chosen->push_back(found);
  }
  return 0;
}

// Writes the name of a value that is not a number. Returns its length.
static int non_number_text(double v, char* text) {
  const char* s = std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity";
  int n = 0;
  while (s[n]) {
    text[n] = s[n];
    ++n;
  }
  return n;
}

int double_text(double v, char* text) {
  if (!std::isfinite(v)) return non_number_text(v, text);
  const std::to_chars_result r = std::to_chars(text, text + kNumberText, v);
  return static_cast<int>(r.ptr - text);
}

// Powers of ten 10^-64 .. 10^64 as doubles, each within one unit of its
// last place (pow), for nine_digits.
constexpr int kPowerSpan = 64;
struct power_table {
  double p[2 * kPowerSpan + 1];
  power_table() {
    for (int i = -kPowerSpan; i <= kPowerSpan; ++i)
      p[i + kPowerSpan] = std::pow(10.0, i);
  }
};
static const power_table powers_of_ten;

// The nine significant digits of a > 0 (a float's exact value, a normal
// double) correctly rounded, as the integer *digits (1e8 <= *digits <
// 1e9), and the decimal exponent of the first: a ~ digits x
// 10^(exponent - 8). The exponent is floor(e2 log10 2) (78913 / 2^18, as
// Ryu takes it, exact for these exponents) or one more, as a reaches the
// next power of ten. The scaled value a x 10^(8 - exponent) is taken in
// double: a is exact, the power and the product each within half a unit
// of 2^-52, so its error is below 4e-7 for a value below 1e9, and its
// rounding is the exact value's except within that of a half: there,
// within 1e-6 of a half (or at the edges of the digits' range), 0 is
// returned and the caller takes the exact but slower library path.
// Returns 1 when the digits are found.
static int nine_digits(double a, int64_t* digits, int* exponent) {
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int e2 = static_cast<int>(bits >> 52) - 1023;  // a = 1.f x 2^e2
  int e10 = (e2 * 78913) >> 18;
  if (e10 + 1 < -kPowerSpan || e10 + 1 > kPowerSpan || 8 - e10 < -kPowerSpan ||
      8 - e10 > kPowerSpan)
    return 0;
  e10 += a >= powers_of_ten.p[e10 + 1 + kPowerSpan];
  const double scaled = a * powers_of_ten.p[8 - e10 + kPowerSpan];
  if (!(scaled < 1e10)) return 0;
  const int64_t whole = static_cast<int64_t>(scaled);  // scaled >= 0
  const double rest = scaled - static_cast<double>(whole);
  if (rest > 0.5 - 1e-6 && rest < 0.5 + 1e-6) return 0;
  const int64_t n = whole + (rest > 0.5);
  if (n >= 1000000000 || n < 100000000) return 0;
  *digits = n;
  *exponent = e10;
  return 1;
}

int float_text(float v, char* text) {
  const double d = static_cast<double>(v);
  if (!std::isfinite(d)) return non_number_text(d, text);
  int64_t digits = 0;
  int e10 = 0;
  if (d == 0 || !nine_digits(std::fabs(d), &digits, &e10)) {
    const std::to_chars_result r = std::to_chars(text, text + kNumberText, d,
                                                 std::chars_format::general, 9);
    return static_cast<int>(r.ptr - text);
  }
  // printf's %.9g of the digits: fixed for exponents -4 .. 8, else
  // d.dddddddde[+-]XX, trailing zeros of the fraction dropped.
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233"
      "34353637383940414243444546474849505152535455565758596061626364656667"
      "6869707172737475767778798081828384858687888990919293949596979899";
  char dig[9];
  uint32_t rest = static_cast<uint32_t>(digits);
  for (int i = 7; i > 0; i -= 2) {
    std::memcpy(dig + i, kPairs + 2 * (rest % 100), 2);
    rest /= 100;
  }
  dig[0] = static_cast<char>('0' + rest);
  int last = 8;
  while (last > 0 && dig[last] == '0') --last;
  int n = 0;
  if (d < 0) text[n++] = '-';
  if (e10 >= -4 && e10 < 9) {
    if (e10 < 0) {
      text[n++] = '0';
      text[n++] = '.';
      for (int i = -1; i > e10; --i) text[n++] = '0';
      for (int i = 0; i <= last; ++i) text[n++] = dig[i];
    } else {
      for (int i = 0; i <= e10; ++i) text[n++] = dig[i];
      if (last > e10) {
        text[n++] = '.';
        for (int i = e10 + 1; i <= last; ++i) text[n++] = dig[i];
      }
    }
    return n;
  }
  text[n++] = dig[0];
  if (last > 0) {
    text[n++] = '.';
    for (int i = 1; i <= last; ++i) text[n++] = dig[i];
  }
  text[n++] = 'e';
  int x = e10;
  text[n++] = x < 0 ? '-' : '+';
  if (x < 0) x = -x;
  if (x >= 100) text[n++] = static_cast<char>('0' + x / 100);
  text[n++] = static_cast<char>('0' + x / 10 % 10);
  text[n++] = static_cast<char>('0' + x % 10);
  return n;
}

static std::string number_string(double v) {
  char text[kNumberText];
  return std::string(text, double_text(v, text));
}

static std::string iso_ms(int64_t t_ms) {
  char text[32];
  format_iso_ms(t_ms, text, sizeof text);
  return text;
}

// "PT4.096S"-style ISO 8601 duration of ms milliseconds.
static std::string duration_of_ms(double ms) {
  char text[64];
  std::snprintf(text, sizeof text, "PT%.3fS", ms / 1000);
  std::string s = text;
  while (s.size() > 4 && s[s.size() - 2] == '0') s.erase(s.size() - 2, 1);
  if (s[s.size() - 2] == '.') s.erase(s.size() - 2, 1);
  return s;
}

// The bins of the bands: their frequencies with a bin width, else their
// numbers.
static nlohmann::ordered_json band_bins(const served_output& o) {
  nlohmann::ordered_json centers = nlohmann::ordered_json::array();
  nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
  nlohmann::ordered_json b;
  if (o.bin_width_hz > 0) {
    for (int band = 0; band < kBands; ++band) {
      double low, middle, high;
      band_frequencies(band, o.bin_width_hz, &low, &middle, &high);
      centers.push_back(middle);
      ranges.push_back({low, high});
    }
    b["name"] = "frequency";
    b["units"] = "Hz";
    b["centers"] = centers;
    b["ranges"] = ranges;
    b["description"] =
        "middle and edges of each band: FFT bin k, counted from 0 over the "
        "199 bins of the 27 bands, covers k to k + 1 bin widths of " +
        number_string(o.bin_width_hz) + " Hz";
  } else {
    for (int band = 0; band < kBands; ++band) centers.push_back(band);
    b["name"] = "band";
    b["units"] = "dimensionless";
    b["centers"] = centers;
    b["description"] =
        "band number 0-26; the metadata file gives no bin width, so the "
        "bands have no frequencies here";
  }
  return nlohmann::ordered_json::array({b});
}

static const char* const kFieldWords[kBandFields] = {
    "power of component 1 (along the spin axis)",
    "power of component 2 (spin plane)",
    "power of component 3 (spin plane)",
    "real part of the cross spectrum of components 1 and 2",
    "imaginary part of the cross spectrum of components 1 and 2",
    "real part of the cross spectrum of components 2 and 3",
    "imaginary part of the cross spectrum of components 2 and 3",
    "real part of the cross spectrum of components 1 and 3",
    "imaginary part of the cross spectrum of components 1 and 3"};

// The description of parameter p of dataset d.
static nlohmann::ordered_json parameter_object(const served_output& o,
                                               const served_dataset& d,
                                               const served_parameter& p) {
  nlohmann::ordered_json j;
  j["name"] = p.name;
  j["type"] = p.type == kTypeIsotime  ? "isotime"
              : p.type == kTypeDouble ? "double"
                                      : "integer";
  if (p.type == kTypeIsotime) j["length"] = kTimeLength;
  if (p.bands) j["size"] = {p.bands};
  nlohmann::ordered_json units = nullptr;
  nlohmann::ordered_json fill = nullptr;
  std::string description;
  switch (p.source) {
    case kSourceTime:
      units = "UTC";
      description = d.kind == kKindWaves ? "centre of the averaging bin"
                                         : "spectrum time of the entry";
      break;
    case kSourceField:
      if (!o.power_units.empty()) units = o.power_units;
      fill = "NaN";
      description =
          std::string(kFieldWords[p.index]) + " per FFT bin, " +
          (o.power_units.empty() ? "in the unit of the calibration table, "
                                   "not named"
                                 : "in " + o.power_units +
                                       ", the unit of the calibration table") +
          ", in the frame of the entry (parameter frame); s_jk is component "
          "j times the conjugate of component k";
      break;
    case kSourceFrame:
      description =
          "frame of the spectral matrix: 0 spinning antenna, 1 de-spun "
          "antenna, 2 SR2, 3 spinning antenna turned";
      break;
    case kSourceSpinPhase:
      units = "dimensionless";
      fill = number_string(kSpinPhaseFill);
      description =
          "spin phase at the spectrum time, in spins (the product holds it "
          "in 4096ths of a spin)";
      break;
    case kSourceStatusWord:
      description =
          "FFT status word: packet byte 4 (gain bits 0-1, mode bits 4-6, "
          "frame flags 0x68) times 256 plus byte 5 (FFT count)";
      break;
    case kSourceCalVersion:
      description =
          "version of the calibration table, 0 for the unit calibration";
      break;
    case kSourceWaves: {
      const std::string u =
          p.index < static_cast<int>(d.units.size()) ? d.units[p.index] : "";
      if (!u.empty()) units = u == "1" ? "dimensionless" : u;
      if (p.type == kTypeDouble) fill = number_string(d.waves_fill);
      if (p.index < static_cast<int>(d.long_names.size()))
        description = d.long_names[p.index];
      break;
    }
  }
  j["units"] = units;
  j["fill"] = fill;
  if (!description.empty()) j["description"] = description;
  if (p.bands) j["bins"] = band_bins(o);
  return j;
}

// The text of metadata key, or "".
static std::string meta(const served_output& o, const char* key) {
  const metadata_entry* e = find_metadata(o.metadata, key);
  return e ? e->value : "";
}

nlohmann::ordered_json info_object(const serve_catalog& c,
                                   const served_dataset& d,
                                   const std::vector<int>& chosen, int code,
                                   const char* format, int max_span_days) {
  const served_output& o = c.outputs[d.output];
  nlohmann::ordered_json j;
  j["HAPI"] = kHapiVersion;
  j["status"] = {{"code", code}, {"message", hapi_message(code)}};
  if (format && *format) j["format"] = format;
  const std::vector<served_parameter>& all = dataset_parameters(d.kind);
  nlohmann::ordered_json parameters = nlohmann::ordered_json::array();
  for (const int i : chosen)
    parameters.push_back(parameter_object(o, d, all[i]));
  j["parameters"] = parameters;
  j["startDate"] = iso_ms(d.start_ms);
  j["stopDate"] = iso_ms(d.stop_ms);
  if (d.kind == kKindWaves) j["timeStampLocation"] = "center";
  if (d.cadence_ms > 0) j["cadence"] = duration_of_ms(d.cadence_ms);
  const served_day& first = d.days.front();
  j["sampleStartDate"] = iso_ms(first.scan.t_min);
  j["sampleStopDate"] =
      iso_ms(std::min(first.scan.t_min + 3600000, first.scan.t_max + 1));
  if (max_span_days > 0)
    j["maxRequestDuration"] = "P" + std::to_string(max_span_days) + "D";
  std::string description =
      d.kind == kKindSpectra
          ? "Spectral matrices of the three-component wave instrument, one "
            "record per product entry, as quorl wrote them"
          : "Polarization parameters of the spectral matrices averaged "
            "over " +
                number_string(d.waves_average_s) +
                " s bins, as quorl-waves computed them" +
                (d.waves_frame >= 0
                     ? " (frame " + std::to_string(d.waves_frame) + ")"
                     : "");
  for (const char* key : {"mission", "platform", "instrument"})
    if (!meta(o, key).empty())
      description += "; " + std::string(key) + ": " + meta(o, key);
  j["description"] = description + ".";
  j["unitsSchema"] = "udunits2";
  const std::string name = meta(o, "creator_name");
  const std::string email = meta(o, "creator_email");
  if (!name.empty() || !email.empty())
    j["contact"] = name + (name.empty() || email.empty() ? "" : " ") +
                   (email.empty() ? "" : "<" + email + ">");
  if (!meta(o, "references").empty())
    j["datasetCitation"] = meta(o, "references");
  if (!meta(o, "product_version").empty())
    j["provenance"] = "product version " + meta(o, "product_version") +
                      ", made by quorl " QUORL_VERSION;
  return j;
}

std::string about_json(const serve_catalog& c) {
  nlohmann::ordered_json j;
  j["HAPI"] = kHapiVersion;
  j["status"] = {{"code", kHapiOk}, {"message", hapi_message(kHapiOk)}};
  std::string mission, contact;
  for (const served_output& o : c.outputs) {
    if (mission.empty()) mission = meta(o, "mission");
    if (contact.empty()) contact = meta(o, "creator_email");
  }
  j["id"] = mission.empty() ? "quorl" : "quorl/" + mission;
  j["title"] =
      mission.empty() ? "quorl wave products" : mission + " wave products";
  j["contact"] = contact.empty() ? "the operator of this server" : contact;
  j["description"] =
      "Spectral matrices and polarization parameters of a spinning "
      "spacecraft's three-component wave instrument, as quorl-batch "
      "reprocessed them; served by quorl-serve " QUORL_VERSION ".";
  if (!c.datasets.empty()) {
    const served_dataset& d = c.datasets.front();
    const served_day& first = d.days.front();
    j["dataTest"] = {{"name", "first hour"},
                     {"query",
                      {{"dataset", d.id},
                       {"start", iso_ms(first.scan.t_min)},
                       {"stop", iso_ms(std::min(first.scan.t_min + 3600000,
                                                first.scan.t_max + 1))}}}};
  }
  return j.dump(2) + "\n";
}

std::string capabilities_json() {
  nlohmann::ordered_json j;
  j["HAPI"] = kHapiVersion;
  j["status"] = {{"code", kHapiOk}, {"message", hapi_message(kHapiOk)}};
  j["outputFormats"] = {"csv", "binary", "json"};
  j["catalogDepthOptions"] = {"dataset", "all"};
  return j.dump(2) + "\n";
}

std::string catalog_json(const serve_catalog& c, int depth_all,
                         int max_span_days) {
  nlohmann::ordered_json j;
  j["HAPI"] = kHapiVersion;
  j["status"] = {{"code", kHapiOk}, {"message", hapi_message(kHapiOk)}};
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const served_dataset& d : c.datasets) {
    nlohmann::ordered_json e = {{"id", d.id}, {"title", d.title}};
    if (depth_all) {
      std::vector<int> all;
      std::string detail;
      choose_parameters(d.kind, {}, &all, &detail);
      nlohmann::ordered_json info =
          info_object(c, d, all, kHapiOk, "", max_span_days);
      info.erase("HAPI");
      info.erase("status");
      e["info"] = info;
    }
    list.push_back(e);
  }
  j["catalog"] = list;
  return j.dump(2) + "\n";
}
