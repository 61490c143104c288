// What quorl-serve says of its data: the parameters of each kind of
// dataset (their names, types, sizes, units, fill values and the bins of
// the bands), the choice of parameters a request makes, and the JSON of
// the about, capabilities, catalog and info endpoints (HAPI 3.3, sections
// 3.3 to 3.6), the info object also heading data responses.
//
// No state. Times in ms since 1970 (UTC).
#ifndef SERVE_SERVE_INFO_H_
#define SERVE_SERVE_INFO_H_

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "serve/serve_catalog.h"

enum parameter_type { kTypeIsotime, kTypeDouble, kTypeInteger };

// What a parameter's values are taken from.
enum parameter_source {
  kSourceTime,        // the record's time
  kSourceField,       // spectra: quantity field (kFieldP11 ..) of each band
  kSourceFrame,       // spectra: the frame code
  kSourceSpinPhase,   // spectra: spin phase [spins], or the fill
  kSourceStatusWord,  // spectra: the FFT status word
  kSourceCalVersion,  // spectra: the calibration version word
  kSourceWaves        // waves: variable v of waves_variable_name
};

struct served_parameter {
  const char* name;
  int type;    // parameter_type
  int bands;   // 0 for a scalar, kBands for a value per band
  int source;  // parameter_source
  int index;   // the field or waves variable
};

constexpr int kTimeLength = 24;        // "YYYY-MM-DDThh:mm:ss.mmmZ" [bytes]
constexpr double kSpinPhaseFill = -1;  // spin phase when there is none

// The parameters of a dataset of kind, the time first.
const std::vector<served_parameter>& dataset_parameters(int kind);

// The parameters a request names (all when names is empty, the time
// always) as indices into dataset_parameters, in order, into *chosen.
// Returns 0, or the HAPI status code of the fault (an unknown name,
// names repeated or out of the order of the info) with *detail.
int choose_parameters(int kind, const std::vector<std::string>& names,
                      std::vector<int>* chosen, std::string* detail);

// The text of a double as data responses and fill values give it: the
// shortest that reads back as the same double; "NaN", "Infinity" and
// "-Infinity" for the values that are not numbers. Writes at most
// kNumberText bytes at text and returns how many.
constexpr int kNumberText = 32;
int double_text(double v, char* text);

// The text of a single float of a product file: nine significant digits
// (printf's %.9g, as quorl-dump prints them), which read back as the same
// float; the values that are not numbers as double_text.
int float_text(float v, char* text);

// The info object of dataset d for the chosen parameters with status
// code; format is "" for the info endpoint, else the data format, which
// the object then names. max_span_days, the longest span a data request
// may cover (0: any), is its maxRequestDuration.
nlohmann::ordered_json info_object(const serve_catalog& c,
                                   const served_dataset& d,
                                   const std::vector<int>& chosen, int code,
                                   const char* format, int max_span_days);

// The JSON texts of the about, capabilities and catalog endpoints (with
// every info inside when depth_all), each ending with a newline.
std::string about_json(const serve_catalog& c);
std::string capabilities_json();
std::string catalog_json(const serve_catalog& c, int depth_all,
                         int max_span_days);

#endif  // SERVE_SERVE_INFO_H_
