// Writer of CDF files (Common Data Format, version 3): single file,
// uncompressed, row-major zVariables, global and variable attributes, the
// data values in the IEEE little-endian encoding.
//
// The header records (magic numbers, CDR, GDR, the ADRs each followed by
// its AEDRs, the zVDRs) are written first, at begin; records of a variable
// are then appended in chunks as they come, one VVR a chunk, indexed by a
// chain of VXRs of kCdfVxrEntries entries each, so that no more than one
// chunk is ever held. At finish the last VXR of each variable is written
// and the counts and offsets that only the end knows (each zVDR's MaxRec,
// VXRhead and VXRtail, the GDR's eof) are patched in place.
//
// No static state: a cdf_writer holds one file's progress. The fields of
// the format's own records are big-endian, as the format has them in every
// encoding; values of variables and attribute entries are little-endian.
// Offsets are 64-bit; record numbers 32-bit, as version 3 has them.
#ifndef CDF_CDF_FILE_H_
#define CDF_CDF_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

// Data types the writer knows, by the format's type codes.
constexpr int kCdfInt1 = 1;    // 8-bit signed integer
constexpr int kCdfInt4 = 4;    // 32-bit signed integer
constexpr int kCdfReal4 = 21;  // IEEE single
constexpr int kCdfReal8 = 22;  // IEEE double
constexpr int kCdfEpoch = 31;  // IEEE double [ms since 0000-01-01T00:00Z]
constexpr int kCdfChar = 51;   // 8-bit characters

constexpr int kCdfNameBytes = 256;  // field of a name, NUL-padded [bytes]
constexpr int kCdfVxrEntries = 16;  // VVRs indexed by one VXR
constexpr int kCdfMaxDims = 8;      // dimensions of a variable at most

// The value of one attribute entry: numbers of a numeric type, or a text.
struct cdf_value {
  int type;                     // kCdf* type code
  std::vector<double> numbers;  // the elements of a numeric type (>= 1)
  std::string text;             // the characters of kCdfChar (>= 1)
};

// One zVariable.
struct cdf_variable {
  std::string name;       // 1-255 bytes, unique among the variables
  int type;               // kCdf* type code
  int elements;           // characters of a kCdfChar value, else 1
  std::vector<int> dims;  // sizes of one record, row-major; empty: scalar
  int varies;             // 1: one record per time; 0: one record in all
};

// A global attribute and its gEntries, entry 0 first.
struct cdf_global_attribute {
  std::string name;
  std::vector<cdf_value> entries;
};

// The zEntry of one variable in a variable attribute.
struct cdf_variable_entry {
  int variable;  // index in cdf_header::variables
  cdf_value value;
};

// A variable attribute and its zEntries (at most one per variable).
struct cdf_variable_attribute {
  std::string name;
  std::vector<cdf_variable_entry> entries;
};

// What a file holds before its records: variables and attributes. The
// attributes are numbered globals first, then the variable attributes,
// each in its order here; names are unique over both.
struct cdf_header {
  std::vector<cdf_variable> variables;
  std::vector<cdf_global_attribute> globals;
  std::vector<cdf_variable_attribute> attributes;
};

// One variable's progress while its records are written.
struct cdf_writer_variable {
  uint64_t vdr_offset;              // where its zVDR is [bytes]
  int value_bytes;                  // bytes of one value (element)
  long record_values;               // values of one record (elements x dims)
  int varies;                       // 1: record-varying
  int type;                         // kCdf* type code
  long records;                     // records written so far
  uint64_t vxr_head;                // first VXR written, 0 before [bytes]
  uint64_t vxr_tail;                // last VXR written, 0 before [bytes]
  int vxr_used;                     // entries of the VXR being filled
  int32_t first[kCdfVxrEntries];    // first record of each VVR
  int32_t last[kCdfVxrEntries];     // last record of each VVR
  uint64_t offset[kCdfVxrEntries];  // where each VVR is [bytes]
};

// A file being written.
struct cdf_writer {
  const char* program;  // "program: " before every complaint
  std::string name;     // file name in complaints
  int fd;               // file written (from offset 0), not closed here
  uint64_t end;         // bytes written so far, the next record's offset
  uint64_t gdr_offset;  // where the GDR is [bytes]
  int failed;           // 1 after a complaint: every later call fails
  std::vector<cdf_writer_variable> variables;
};

// An entry value of one text, or of one number of a numeric type.
cdf_value cdf_text(const std::string& text);
cdf_value cdf_number(int type, double number);

// Appends a variable to header; returns its index.
int cdf_add_variable(cdf_header* header, const std::string& name, int type,
                     int elements, const std::vector<int>& dims, int varies);

// Appends an entry to the global attribute name (made if new).
void cdf_add_global(cdf_header* header, const std::string& name,
                    const cdf_value& value);

// Sets the zEntry of variable in the variable attribute name (made if new;
// an entry the variable already has there is replaced).
void cdf_add_entry(cdf_header* header, const std::string& name, int variable,
                   const cdf_value& value);

// The index of the variable called name in header, or -1.
int cdf_find_variable(const cdf_header& header, const std::string& name);

// Bytes of one value (element) of a type: 1, 4 or 8; 0 for an unknown type.
int cdf_type_bytes(int type);

// Checks header (names, types, entries, dimensions) and writes the
// magic numbers and the header records to fd, an empty regular file open
// for writing (the temporary file of begin_output_file, opened with
// O_WRONLY | O_TRUNC), from offset 0; every write is positioned (pwrite). name
// and program are for complaints. Returns 0, or -1 after "program: name: ..."
// on standard error.
int cdf_begin(const char* program, const char* name, int fd,
              const cdf_header& header, cdf_writer* writer);

// Append records of variable (index in the header) in one VVR: values
// holds records x record_values values, record after record, row-major
// within a record. Each fits only its type: float kCdfReal4; double
// kCdfReal8 and kCdfEpoch; int32 kCdfInt4; int8 kCdfInt1; char kCdfChar.
// A variable that does not vary takes one record in all. records 0 writes
// nothing. Returns 0, or -1 after a complaint (a type or count the
// variable does not take, or a failed write with its reason).
int cdf_write_float(cdf_writer* writer, int variable, const float* values,
                    long records);
int cdf_write_double(cdf_writer* writer, int variable, const double* values,
                     long records);
int cdf_write_int32(cdf_writer* writer, int variable, const int32_t* values,
                    long records);
int cdf_write_int8(cdf_writer* writer, int variable, const int8_t* values,
                   long records);
int cdf_write_chars(cdf_writer* writer, int variable, const char* values,
                    long records);

// Writes the VXRs still held and patches the record counts and offsets.
// The file is then whole; fd stays open for the caller to close. Returns
// 0, or -1 after a complaint (also when an earlier call failed, silently
// then).
int cdf_finish(cdf_writer* writer);

#endif  // CDF_CDF_FILE_H_
