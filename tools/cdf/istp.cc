// ISTP/IACG metadata: variable attributes by VAR_TYPE, the global
// attributes from a metadata map, and the check of a whole header.
//
// No static state; the tables of required attributes are constant.
#include "cdf/istp.h"

#include <cctype>
#include <cstdio>
#include <cstring>

// Turns descriptions of variables and a map of metadata into CDF attribute entries, and separately
// checks a whole header against the same rules. A variable must already be in the header when it
// is described, because its entries refer to it by index, while links between variables are names
// that the check looks up. The table of required globals drives the order of writing, the
// complaint about missing ones and the check alike. The check only reads the header and returns
// its findings as sentences.
const char* const kIstpRequiredGlobals[] = {"Project",
                                            "Source_name",
                                            "Discipline",
                                            "Data_type",
                                            "Descriptor",
                                            "Data_version",
                                            "Logical_file_id",
                                            "Logical_source",
                                            "Logical_source_description",
                                            "PI_name",
                                            "PI_affiliation",
                                            "Instrument_type",
                                            "Mission_group",
                                            "TEXT"};
const int kIstpRequiredGlobalCount =
    sizeof kIstpRequiredGlobals / sizeof kIstpRequiredGlobals[0];

// Text attributes every variable of a kind must have; more by dimension
// and record variance are added in istp_check.
static const char* const kDataNeeds[] = {"CATDESC",  "FIELDNAM",    "UNITS",
                                         "FORMAT",   "FILLVAL",     "VALIDMIN",
                                         "VALIDMAX", "DISPLAY_TYPE"};
static const char* const kSupportNeeds[] = {"CATDESC", "FIELDNAM", "UNITS"};
static const char* const kMetadataNeeds[] = {"CATDESC", "FIELDNAM"};

// The result is a double whatever the type, which holds both integer fills exactly. A type without
// a case gets -1.0e31, so a further integer type needs its own case here.
double istp_fill_value(int type) {
  switch (type) {
    case kCdfInt1:
      return -128;
    case kCdfInt4:
      return -2147483648.0;
    default:
      return -1.0e31;
  }
}

// Adds text as the zEntry of variable in attribute name, when not empty.
static void add_text(cdf_header* h, const char* name, int variable,
                     const std::string& text) {
  // An empty text leaves no entry at all, so istp_check reports a required attribute as missing
  // instead of finding a blank one.
  if (!text.empty()) cdf_add_entry(h, name, variable, cdf_text(text));
}

void istp_describe_variable(cdf_header* h, int variable,
                            const istp_variable& d) {
  // The index is used unchecked. The type read here is given to the numeric entries below, since
  // istp_check wants FILLVAL, VALIDMIN and VALIDMAX to have the variable's own type.
  const int type = h->variables[variable].type;
  add_text(h, "VAR_TYPE", variable, d.var_type);
  add_text(h, "CATDESC", variable, d.catdesc);
  add_text(h, "FIELDNAM", variable, d.fieldnam);
  add_text(h, "DEPEND_0", variable, d.depend_0);
  add_text(h, "DEPEND_1", variable, d.depend_1);
  add_text(h, "LABLAXIS", variable, d.lablaxis);
  add_text(h, "LABL_PTR_1", variable, d.labl_ptr_1);
  add_text(h, "UNITS", variable, d.units);
  add_text(h, "FORMAT", variable, d.format);
  if (d.has_fill)
    cdf_add_entry(h, "FILLVAL", variable,
                  cdf_number(type, istp_fill_value(type)));
  if (d.has_range) {
    cdf_add_entry(h, "VALIDMIN", variable, cdf_number(type, d.validmin));
    cdf_add_entry(h, "VALIDMAX", variable, cdf_number(type, d.validmax));
  }
  add_text(h, "DISPLAY_TYPE", variable, d.display_type);
  add_text(h, "SCALETYP", variable, d.scaletyp);
  add_text(h, "DELTA_PLUS_VAR", variable, d.delta_plus_var);
  add_text(h, "DELTA_MINUS_VAR", variable, d.delta_minus_var);
  add_text(h, "VAR_NOTES", variable, d.var_notes);
}

// The short name of a "SHORT>long" value in lower case.
static std::string short_name(const std::string& value) {
  // Without a '>' find returns npos and substr keeps the whole value: "ABC>Long name" and "ABC"
  // both end as "abc".
  std::string s = value.substr(0, value.find('>'));
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be in a plain char.
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// 1 when text is not empty and holds only ASCII letters, digits and the
// characters of also.
static int name_chars(const std::string& text, const char* also) {
  if (text.empty()) return 0;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(also, c))
      return 0;
  return 1;
}

std::string istp_name_problem(const std::string& attribute,
                              const std::string& value) {
  if (attribute == "Source_name" || attribute == "Data_type" ||
      attribute == "Descriptor") {
    const std::string part = value.substr(0, value.find('>'));
    if (part.empty())
      return "no short name before '>', which Logical_source and "
             "Logical_file_id are made of";
    if (!name_chars(part, "-"))
      return "its short name '" + part +
             "' (before '>', or the whole value without one) goes into "
             "Logical_source and Logical_file_id and may hold only letters, "
             "digits and '-' (no blank, '/' or '_'); give SHORT>long name";
    return "";
  }
  if (attribute == "Data_version") {
    for (char c : value)
      if (!std::isdigit(static_cast<unsigned char>(c)))
        return "Data_version needs a whole number, which gives the version "
               "of Logical_file_id (1 gives _v01)";
    return value.empty() ? "Data_version needs a whole number" : "";
  }
  if (attribute == "Logical_source" || attribute == "Logical_file_id") {
    if (!name_chars(value, "-_"))
      return attribute +
             " may hold only letters, digits, '-' and '_' (no blank or '/')";
  }
  return "";
}

std::string istp_version_part(const std::string& data_version) {
  size_t first = 0;
  while (first + 1 < data_version.size() && data_version[first] == '0') ++first;
  std::string digits = data_version.substr(first);
  if (digits.size() < 2) digits = "0" + digits;
  return "v" + digits;
}

int istp_add_globals(const char* program, const char* source,
                     const std::map<std::string, std::string>& metadata,
                     const std::string& generated_by,
                     const std::string& generation_date, const std::string& day,
                     cdf_header* header) {
  std::map<std::string, std::string> m = metadata;
  auto has = [&m](const char* key) {
    const auto it = m.find(key);
    return it != m.end() && !it->second.empty();
  };
  int bad = 0;
  for (const char* key :
       {"Source_name", "Data_type", "Descriptor", "Data_version",
        "Logical_source", "Logical_file_id"}) {
    if (!has(key)) continue;
    const std::string problem = istp_name_problem(key, m[key]);
    if (problem.empty()) continue;
    std::fprintf(stderr, "%s: %s: %s '%s': %s\n", program, source, key,
                 m[key].c_str(), problem.c_str());
    bad = 1;
  }
  if (bad) return -1;
  if (!has("Logical_source") && has("Source_name") && has("Data_type") &&
      has("Descriptor"))
    m["Logical_source"] = short_name(m["Source_name"]) + "_" +
                          short_name(m["Data_type"]) + "_" +
                          short_name(m["Descriptor"]);
  if (!has("Logical_file_id") && has("Logical_source") && has("Data_version") &&
      !day.empty())
    m["Logical_file_id"] = m["Logical_source"] + "_" + day + "_" +
                           istp_version_part(m["Data_version"]);
  if (!has("Generated_by") && !generated_by.empty())
    m["Generated_by"] = generated_by;
  if (!has("Generation_date") && !generation_date.empty())
    m["Generation_date"] = generation_date;

  std::string missing;
  for (int i = 0; i < kIstpRequiredGlobalCount; ++i)
    if (!has(kIstpRequiredGlobals[i]))
      missing +=
          std::string(missing.empty() ? "" : ", ") + kIstpRequiredGlobals[i];
  if (!missing.empty()) {
    std::fprintf(stderr,
                 "%s: %s: lacks global attributes the ISTP guidelines "
                 "require of a CDF file: %s (lines KEY = VALUE)\n",
                 program, source, missing.c_str());
    return -1;
  }
  for (int i = 0; i < kIstpRequiredGlobalCount; ++i) {
    cdf_add_global(header, kIstpRequiredGlobals[i],
                   cdf_text(m[kIstpRequiredGlobals[i]]));
    m.erase(kIstpRequiredGlobals[i]);
  }
  for (const char* key : {"Generated_by", "Generation_date"})
    if (has(key)) {
      cdf_add_global(header, key, cdf_text(m[key]));
      m.erase(key);
    }
  for (const auto& kv : m)
    if (!kv.second.empty())
      cdf_add_global(header, kv.first, cdf_text(kv.second));
  return 0;
}

// The zEntry of variable in attribute name, or null.
static const cdf_value* entry_of(const cdf_header& h, const char* name,
                                 int variable) {
  // The pointer returned points into h and holds only while the attributes of h are not changed.
  for (const cdf_variable_attribute& a : h.attributes)
    if (a.name == name)
      for (const cdf_variable_entry& e : a.entries)
        if (e.variable == variable) return &e.value;
  return nullptr;
}

// The text of the zEntry of variable in attribute name; "" when there is
// none or it is not text.
static std::string text_of(const cdf_header& h, const char* name,
                           int variable) {
  const cdf_value* v = entry_of(h, name, variable);
  return v && v->type == kCdfChar ? v->text : "";
}

// Checks that the variable named by attribute name of variable v exists
// and is, for time, a record-varying scalar CDF_EPOCH; otherwise a support
// variable of length values (its only dimension; a scalar for a scalar v,
// length 0). Adds problems to out.
static void check_pointer(const cdf_header& h, int v, const char* name,
                          int time, int length, std::vector<std::string>* out) {
  const std::string target = text_of(h, name, v);
  // An absent link is no problem here; where the variable's kind requires it, the list of needs in
  // istp_check reports it.
  if (target.empty()) return;
  const std::string at = h.variables[v].name + ": " + name + " " + target;
  const int t = cdf_find_variable(h, target);
  if (t < 0) {
    out->push_back(at + " names no variable of the file");
    return;
  }
  const cdf_variable& tv = h.variables[t];
  if (time) {
    if (tv.type != kCdfEpoch || !tv.dims.empty() || !tv.varies)
      out->push_back(at + " is not a record-varying scalar CDF_EPOCH");
    return;
  }
  // Length 0 stands for a scalar v and asks for a scalar target. For length 27 the target's
  // dimensions must be exactly {27}; {27, 3} or a scalar is reported.
  const bool fits = length == 0 ? tv.dims.empty()
                                : tv.dims.size() == 1 && tv.dims[0] == length;
  if (!fits)
    out->push_back(at + " does not hold " + std::to_string(length) +
                   " values a record");
}

// The characters x takes written by the Fortran edit descriptor format
// when it is Iw or Fw.d, and its width w in *width; -1 for any other
// descriptor (E, A, ...), which is not measured.
static int written_width(const std::string& format, double x, int* width) {
  const char kind = static_cast<char>(std::toupper(
      static_cast<unsigned char>(format.empty() ? ' ' : format[0])));
  if (kind != 'I' && kind != 'F') return -1;
  // Widths and decimals past kMostDigits are not formats of a value.
  constexpr int kMostDigits = 1000;
  size_t at = 1;
  int w = 0;
  while (at < format.size() &&
         std::isdigit(static_cast<unsigned char>(format[at])) &&
         w <= kMostDigits)
    w = w * 10 + (format[at++] - '0');
  int d = 0;
  if (kind == 'F') {
    if (at >= format.size() || format[at] != '.') return -1;
    ++at;
    while (at < format.size() &&
           std::isdigit(static_cast<unsigned char>(format[at])) &&
           d <= kMostDigits)
      d = d * 10 + (format[at++] - '0');
  }
  if (at != format.size() || w == 0 || w > kMostDigits || d > kMostDigits)
    return -1;
  *width = w;
  char text[2 * kMostDigits + 400];  // the 309 digits of the largest double
  // "%#.*f" writes the point of Fw.0 as Fortran does.
  if (kind == 'F')
    std::snprintf(text, sizeof text, "%#.*f", d, x);
  else
    std::snprintf(text, sizeof text, "%.0f", x);
  return static_cast<int>(std::strlen(text));
}

// The problems of the global attributes that name the data set.
static void check_names(const cdf_header& h, std::vector<std::string>* out) {
  std::string source, file_id;
  for (const cdf_global_attribute& a : h.globals) {
    if (a.entries.empty() || a.entries[0].type != kCdfChar) continue;
    if (a.name == "Logical_source") source = a.entries[0].text;
    if (a.name == "Logical_file_id") file_id = a.entries[0].text;
  }
  auto check = [out](const char* name, const std::string& value) {
    const std::string problem = istp_name_problem(name, value);
    if (!value.empty() && !problem.empty())
      out->push_back(std::string(name) + " '" + value + "': " + problem);
  };
  check("Logical_source", source);
  check("Logical_file_id", file_id);
  if (source.empty() || file_id.empty()) return;
  // SOURCE_yyyymmdd_vNN
  const size_t n = source.size();
  int fits = file_id.size() >= n + 13 && file_id.compare(0, n, source) == 0 &&
             file_id[n] == '_' && file_id[n + 9] == '_' &&
             file_id[n + 10] == 'v';
  for (size_t k = n + 1; fits && k < n + 9; ++k)
    fits = std::isdigit(static_cast<unsigned char>(file_id[k])) != 0;
  for (size_t k = n + 11; fits && k < file_id.size(); ++k)
    fits = std::isdigit(static_cast<unsigned char>(file_id[k])) != 0;
  if (!fits)
    out->push_back("Logical_file_id '" + file_id + "' is not Logical_source '" +
                   source + "' followed by _yyyymmdd_vNN");
}

std::vector<std::string> istp_check(const cdf_header& h,
                                    const std::vector<long>* records) {
  std::vector<std::string> out;
  check_names(h, &out);
  for (int i = 0; i < kIstpRequiredGlobalCount; ++i) {
    int found = 0;
    for (const cdf_global_attribute& a : h.globals)
      if (a.name == kIstpRequiredGlobals[i]) found = 1;
    if (!found)
      out.push_back(std::string("global attribute ") + kIstpRequiredGlobals[i] +
                    " missing");
  }
  for (size_t k = 0; k < h.variables.size(); ++k) {
    const int v = static_cast<int>(k);
    const cdf_variable& var = h.variables[k];
    const std::string kind = text_of(h, "VAR_TYPE", v);
    std::vector<std::string> needs;
    if (kind == "data") {
      needs.assign(std::begin(kDataNeeds), std::end(kDataNeeds));
      if (!var.dims.empty() && !entry_of(h, "LABL_PTR_1", v))
        needs.push_back("LABLAXIS");
      if (var.dims.empty()) needs.push_back("LABLAXIS");
    } else if (kind == "support_data") {
      needs.assign(std::begin(kSupportNeeds), std::end(kSupportNeeds));
      if (!entry_of(h, "FORM_PTR", v)) needs.push_back("FORMAT");
      if (var.varies)
        needs.insert(needs.end(), {"FILLVAL", "VALIDMIN", "VALIDMAX"});
    } else if (kind == "metadata") {
      needs.assign(std::begin(kMetadataNeeds), std::end(kMetadataNeeds));
      if (!entry_of(h, "FORM_PTR", v)) needs.push_back("FORMAT");
    } else {
      out.push_back(var.name +
                    ": VAR_TYPE is not data, support_data or "
                    "metadata");
      continue;
    }
    if (var.varies && var.type != kCdfEpoch) needs.push_back("DEPEND_0");
    if (kind == "data")
      for (size_t d = 1; d <= var.dims.size(); ++d)
        needs.push_back("DEPEND_" + std::to_string(d));
    for (const std::string& n : needs)
      if (!entry_of(h, n.c_str(), v))
        out.push_back(var.name + ": " + n + " missing (VAR_TYPE " + kind + ")");
    for (const char* n : {"FILLVAL", "VALIDMIN", "VALIDMAX"}) {
      const cdf_value* e = entry_of(h, n, v);
      if (e && e->type != var.type)
        out.push_back(var.name + ": " + n + " is of data type " +
                      std::to_string(e->type) + ", the variable of " +
                      std::to_string(var.type));
    }
    for (const char* n : {"CATDESC", "FIELDNAM", "UNITS", "FORMAT", "LABLAXIS",
                          "DEPEND_0", "DEPEND_1", "DISPLAY_TYPE", "VAR_TYPE"}) {
      const cdf_value* e = entry_of(h, n, v);
      if (e && e->type != kCdfChar)
        out.push_back(var.name + ": " + n + " is not a text");
    }
    const std::string catdesc = text_of(h, "CATDESC", v);
    if (catdesc.size() > static_cast<size_t>(kIstpCatdescMax))
      out.push_back(var.name + ": CATDESC is " +
                    std::to_string(catdesc.size()) + " characters, more than " +
                    std::to_string(kIstpCatdescMax) +
                    " (the rest belongs in VAR_NOTES)");
    const std::string format = text_of(h, "FORMAT", v);
    for (const char* n : {"VALIDMIN", "VALIDMAX"}) {
      const cdf_value* e = entry_of(h, n, v);
      if (!e || e->numbers.empty()) continue;
      int width = 0;
      const int needed = written_width(format, e->numbers[0], &width);
      if (needed > width)
        out.push_back(var.name + ": FORMAT " + format + " is " +
                      std::to_string(width) + " characters wide, its " + n +
                      " takes " + std::to_string(needed));
    }
    const int length = var.dims.empty() ? 0 : var.dims[0];
    check_pointer(h, v, "DEPEND_0", 1, 0, &out);
    check_pointer(h, v, "DEPEND_1", 0, length, &out);
    check_pointer(h, v, "LABL_PTR_1", 0, length, &out);
    const int lp = cdf_find_variable(h, text_of(h, "LABL_PTR_1", v));
    if (lp >= 0 && h.variables[lp].type != kCdfChar)
      out.push_back(var.name + ": LABL_PTR_1 " + h.variables[lp].name +
                    " does not hold texts");
    check_pointer(h, v, "DELTA_PLUS_VAR", 0, length, &out);
    check_pointer(h, v, "DELTA_MINUS_VAR", 0, length, &out);
    const int t = cdf_find_variable(h, text_of(h, "DEPEND_0", v));
    if (records && t >= 0 && (*records)[k] != (*records)[t])
      out.push_back(var.name + ": " + std::to_string((*records)[k]) +
                    " records, its DEPEND_0 " + h.variables[t].name + " " +
                    std::to_string((*records)[t]));
  }
  return out;
}
