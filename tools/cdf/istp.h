// ISTP/IACG metadata of a CDF file: the variable attributes each kind of
// variable (VAR_TYPE data, support_data, metadata) carries so that the
// field's archives and tools read it (a band spectrum as a spectrogram on
// its frequency axis), the global attributes that name the data set, and a
// check of both on a whole header.
//
// No static state. Attribute names and values are the guidelines' own.
#ifndef CDF_ISTP_H_
#define CDF_ISTP_H_

#include <map>
#include <string>
#include <vector>

#include "cdf/cdf_file.h"

// What a variable's attributes say. An empty text leaves its attribute out.
struct istp_variable {
  std::string var_type;         // VAR_TYPE: "data", "support_data", "metadata"
  std::string catdesc;          // CATDESC: a sentence on what the values are
  std::string fieldnam;         // FIELDNAM: a short title for plots
  std::string units;            // UNITS (" " for a number without unit)
  std::string format;           // FORMAT: Fortran edit descriptor ("E12.5")
  std::string lablaxis;         // LABLAXIS: axis label of the values
  std::string labl_ptr_1;       // LABL_PTR_1: variable of labels of dimension 1
  std::string depend_0;         // DEPEND_0: the time variable ("Epoch")
  std::string depend_1;         // DEPEND_1: support variable of dimension 1
  std::string display_type;     // DISPLAY_TYPE: "spectrogram", "time_series"
  std::string scaletyp;         // SCALETYP: "log" or "linear"
  std::string delta_plus_var;   // DELTA_PLUS_VAR: upper bound offsets
  std::string delta_minus_var;  // DELTA_MINUS_VAR: lower bound offsets
  std::string var_notes;        // VAR_NOTES: comments
  int has_fill;                 // 1: FILLVAL, the fill of the variable's type
  int has_range;                // 1: VALIDMIN and VALIDMAX below
  double validmin;              // VALIDMIN, in the variable's type
  double validmax;              // VALIDMAX, in the variable's type
};

// The fill value the guidelines give a numeric type: -1e31 for kCdfReal4,
// kCdfReal8 and kCdfEpoch, -128 for kCdfInt1, -2147483648 for kCdfInt4.
double istp_fill_value(int type);

// Adds the attributes of d to variable (index in header): VAR_TYPE first,
// then each non-empty text; FILLVAL, VALIDMIN and VALIDMAX as entries of
// the variable's own data type.
void istp_describe_variable(cdf_header* header, int variable,
                            const istp_variable& d);

// The global attributes the guidelines require, in the order written.
extern const char* const kIstpRequiredGlobals[];
extern const int kIstpRequiredGlobalCount;

// The longest CATDESC the guidelines allow [characters]; a longer text
// goes into VAR_NOTES.
constexpr int kIstpCatdescMax = 80;

// What is wrong with value as the attribute of a name part: for
// Source_name, Data_type and Descriptor its short name (before '>', the
// whole value without one) is a part of Logical_source and must be
// letters, digits and '-'; Data_version a whole number of decimal
// digits; a given Logical_source or Logical_file_id letters, digits, '-'
// and '_'. Returns "" when nothing is, else the end of a sentence that
// begins "ATTRIBUTE 'value': " (any other attribute: "").
std::string istp_name_problem(const std::string& attribute,
                              const std::string& value);

// The version part of Logical_file_id of a checked Data_version: "v" and
// its number in at least two digits ("1" and "001" give "v01", "123"
// "v123").
std::string istp_version_part(const std::string& data_version);

// Adds the global attributes from metadata (attribute name -> text: the
// keys of a metadata file): the required ones in their order, then
// Generated_by and Generation_date (from the arguments unless metadata has
// them), then every other key in name order. Logical_source, when absent,
// is made from the short names (before '>', in lower case) of Source_name,
// Data_type and Descriptor joined by '_'; Logical_file_id, when absent and
// day ("yyyymmdd", the data's first day) is given, is Logical_source "_"
// day "_" istp_version_part(Data_version). Returns 0, or -1 after
// "program: source: ..." naming every required attribute that is missing
// or empty, or one line for each name part that istp_name_problem
// refuses (then nothing is added).
int istp_add_globals(const char* program, const char* source,
                     const std::map<std::string, std::string>& metadata,
                     const std::string& generated_by,
                     const std::string& generation_date, const std::string& day,
                     cdf_header* header);

// Checks header against the guidelines: every variable has a VAR_TYPE of
// the three and the attributes its kind requires; every DEPEND_0,
// DEPEND_1, LABL_PTR_1, DELTA_PLUS_VAR and DELTA_MINUS_VAR names a variable
// of the right kind and length (a scalar time variable; a support variable
// as long as the dimension it labels); FILLVAL, VALIDMIN and VALIDMAX have
// the variable's data type; every required global attribute is there.
// Every variable has a FORMAT (or a FORM_PTR) whose Iw or Fw.d writes
// its VALIDMIN and VALIDMAX in full, and a CATDESC of at most
// kIstpCatdescMax characters; Logical_source and Logical_file_id pass
// istp_name_problem, and Logical_file_id is Logical_source, "_", eight
// digits of a day and "_v" with two digits or more.
// records, when given, holds the records written of each variable: a
// variable and its DEPEND_0 must then have as many. Returns the problems,
// one sentence each naming variable and attribute; empty when none.
std::vector<std::string> istp_check(const cdf_header& header,
                                    const std::vector<long>* records);

#endif  // CDF_ISTP_H_
