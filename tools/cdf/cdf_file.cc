// Writer of CDF version 3 files: the header records built in memory and
// written at begin, the VVRs and VXRs appended as records come, the counts
// patched at finish. Each of the format's records has its own function,
// which lays out its fields at their byte offsets.
//
// No static state. Record fields are big-endian (put_be32, put_be64);
// values are little-endian IEEE (put_le32, put_le64, put_le_float). Offsets
// are 64-bit from the start of the file.
#include "cdf/cdf_file.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "product/text_check.h"
#include "quorl/bytes.h"

constexpr uint32_t kMagicVersion3 = 0xCDF30001;      // first magic number
constexpr uint32_t kMagicUncompressed = 0x0000FFFF;  // second magic number
constexpr int kMagicBytes = 8;

// Record types.
constexpr int kRecordCdr = 1;
constexpr int kRecordGdr = 2;
constexpr int kRecordAdr = 4;
constexpr int kRecordAgrEdr = 5;
constexpr int kRecordVxr = 6;
constexpr int kRecordVvr = 7;
constexpr int kRecordZvdr = 8;
constexpr int kRecordAzEdr = 9;

// Record sizes [bytes].
constexpr int kCdrBytes = 312;   // fields 56, copyright 256
constexpr int kGdrBytes = 84;    // with no rVariable dimensions
constexpr int kAdrBytes = 324;   // fields 68, name 256
constexpr int kAedrBytes = 56;   // before the value
constexpr int kZvdrBytes = 344;  // before the dimension sizes and varys
constexpr int kVxrBytes = 28 + 16 * kCdfVxrEntries;
constexpr int kVvrBytes = 12;  // before the values

// Field offsets within a record that are patched after it is laid out.
constexpr int kAdrNextAt = 12;
constexpr int kAedrNextAt = 12;
constexpr int kGdrEofAt = 36;
constexpr int kVdrNextAt = 12;
constexpr int kVdrMaxRecAt = 24;
constexpr int kVdrVxrHeadAt = 28;
constexpr int kVdrVxrTailAt = 36;
constexpr int kVxrNextAt = 12;

// Values of CDR fields.
constexpr int kCdfVersion = 3;
constexpr int kCdfRelease = 9;
constexpr int kCdfIncrement = 0;
constexpr int kEncodingIbmPc = 6;            // IEEE little-endian
constexpr int kFlagsRowMajorSingleFile = 3;  // bit 0 row-major, bit 1 single
constexpr int kScopeGlobal = 1;
constexpr int kScopeVariable = 2;
constexpr int kVarFlagRecordVaries = 1;
constexpr int32_t kDimVaries = -1;  // VARY, for every dimension
constexpr int32_t kNone = -1;       // a count or number with nothing in it
constexpr uint64_t kNoOffset = ~uint64_t{0};  // CPR/SPR offset not used

constexpr char kCopyrightText[] =
    "\nCommon Data Format (CDF), version 3, written by quorl\n";

// Big-endian 32-bit value v into p[0..3].
static void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>((v >> 16) & 0xFF);
  p[2] = static_cast<uint8_t>((v >> 8) & 0xFF);
  p[3] = static_cast<uint8_t>(v & 0xFF);
}

// Big-endian 64-bit value v into p[0..7].
static void put_be64(uint8_t* p, uint64_t v) {
  put_be32(p, static_cast<uint32_t>(v >> 32));
  put_be32(p + 4, static_cast<uint32_t>(v & 0xFFFFFFFF));
}

// Little-endian 64-bit value v into p[0..7].
static void put_le64(uint8_t* p, uint64_t v) {
  put_le32(p, static_cast<uint32_t>(v & 0xFFFFFFFF));
  put_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

// IEEE 754 double bits of d, little-endian, into p[0..7].
static void put_le_double(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  put_le64(p, bits);
}

// A name NUL-padded into the 256-byte field at p.
static void put_name(uint8_t* p, const std::string& name) {
  std::memset(p, 0, kCdfNameBytes);
  std::memcpy(p, name.data(), name.size());
}

int cdf_type_bytes(int type) {
  switch (type) {
    case kCdfInt1:
    case kCdfChar:
      return 1;
    case kCdfInt4:
    case kCdfReal4:
      return 4;
    case kCdfReal8:
    case kCdfEpoch:
      return 8;
    default:
      return 0;
  }
}

cdf_value cdf_text(const std::string& text) {
  cdf_value v;
  v.type = kCdfChar;
  v.text = text;
  return v;
}

cdf_value cdf_number(int type, double number) {
  cdf_value v;
  v.type = type;
  v.numbers.push_back(number);
  return v;
}

int cdf_add_variable(cdf_header* header, const std::string& name, int type,
                     int elements, const std::vector<int>& dims, int varies) {
  header->variables.push_back({name, type, elements, dims, varies});
  return static_cast<int>(header->variables.size()) - 1;
}

void cdf_add_global(cdf_header* header, const std::string& name,
                    const cdf_value& value) {
  for (cdf_global_attribute& a : header->globals)
    if (a.name == name) {
      a.entries.push_back(value);
      return;
    }
  header->globals.push_back({name, {value}});
}

void cdf_add_entry(cdf_header* header, const std::string& name, int variable,
                   const cdf_value& value) {
  for (cdf_variable_attribute& a : header->attributes)
    if (a.name == name) {
      for (cdf_variable_entry& e : a.entries)
        if (e.variable == variable) {
          e.value = value;
          return;
        }
      a.entries.push_back({variable, value});
      return;
    }
  header->attributes.push_back({name, {{variable, value}}});
}

int cdf_find_variable(const cdf_header& header, const std::string& name) {
  for (size_t i = 0; i < header.variables.size(); ++i)
    if (header.variables[i].name == name) return static_cast<int>(i);
  return -1;
}

// Number of elements of an entry value.
static size_t value_elements(const cdf_value& v) {
  return v.type == kCdfChar ? v.text.size() : v.numbers.size();
}

// Values of one record of a variable (elements x dimension sizes).
static long record_values(const cdf_variable& v) {
  long n = v.elements;
  for (int d : v.dims) n *= d;
  return n;
}

// Writes "program: name: what" to standard error and marks the writer
// failed. Returns -1.
static int complain(cdf_writer* w, const std::string& what) {
  std::fprintf(stderr, "%s: %s: %s\n", w->program,
               escaped_text(w->name).c_str(), what.c_str());
  w->failed = 1;
  return -1;
}

// Checks that a name fits its field. Returns "" or what is wrong.
static std::string name_problem(const std::string& name) {
  if (name.empty()) return "an empty name";
  if (name.size() >= static_cast<size_t>(kCdfNameBytes))
    return "a name of 256 bytes or more";
  if (name.find('\0') != std::string::npos) return "a name with a NUL byte";
  return "";
}

// Checks an entry value: a known type, at least one element, and integers
// whole and within their type. Returns "" or what is wrong.
static std::string value_problem(const cdf_value& v) {
  if (cdf_type_bytes(v.type) == 0)
    return "an entry of unknown data type " + std::to_string(v.type);
  if (value_elements(v) == 0) return "an entry with no elements";
  if (v.type != kCdfChar && !v.text.empty())
    return "a numeric entry with a text";
  if (v.type == kCdfChar && !v.numbers.empty())
    return "a text entry with numbers";
  const double low = v.type == kCdfInt1 ? -128.0 : -2147483648.0;
  const double high = v.type == kCdfInt1 ? 127.0 : 2147483647.0;
  if (v.type == kCdfInt1 || v.type == kCdfInt4)
    for (double x : v.numbers)
      if (!(x >= low && x <= high) ||
          x != static_cast<double>(static_cast<int64_t>(x)))
        return "an integer entry of " + std::to_string(x) +
               ", not a whole number its type holds";
  return "";
}

// Checks everything of header that the format limits. Returns "" or the
// first problem, naming the variable or attribute.
static std::string header_problem(const cdf_header& h) {
  std::vector<std::string> names;
  for (size_t i = 0; i < h.variables.size(); ++i) {
    const cdf_variable& v = h.variables[i];
    const std::string at =
        "variable " + std::to_string(i) + " (" + v.name + ")";
    std::string p = name_problem(v.name);
    if (p.empty() && cdf_type_bytes(v.type) == 0)
      p = "unknown data type " + std::to_string(v.type);
    if (p.empty() &&
        (v.elements < 1 || (v.type != kCdfChar && v.elements != 1)))
      p = "elements other than 1, or than the characters of a text";
    if (p.empty() && v.dims.size() > static_cast<size_t>(kCdfMaxDims))
      p = "more than 8 dimensions";
    for (int d : v.dims)
      if (p.empty() && d < 1) p = "a dimension of size 0 or less";
    if (p.empty() && (v.varies != 0 && v.varies != 1)) p = "varies not 0 or 1";
    if (p.empty() && cdf_find_variable(h, v.name) != static_cast<int>(i))
      p = "a name another variable has";
    if (!p.empty()) return at + ": " + p;
  }
  for (const cdf_global_attribute& a : h.globals) names.push_back(a.name);
  for (const cdf_variable_attribute& a : h.attributes) names.push_back(a.name);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string p = name_problem(names[i]);
    for (size_t j = 0; j < i && p.empty(); ++j)
      if (names[j] == names[i]) p = "a name another attribute has";
    if (!p.empty())
      return "attribute " + std::to_string(i) + " (" + names[i] + "): " + p;
  }
  for (const cdf_global_attribute& a : h.globals) {
    if (a.entries.empty()) return "attribute " + a.name + ": no entries";
    for (const cdf_value& v : a.entries) {
      const std::string p = value_problem(v);
      if (!p.empty()) return "attribute " + a.name + ": " + p;
    }
  }
  for (const cdf_variable_attribute& a : h.attributes) {
    if (a.entries.empty()) return "attribute " + a.name + ": no entries";
    for (size_t i = 0; i < a.entries.size(); ++i) {
      const cdf_variable_entry& e = a.entries[i];
      std::string p = value_problem(e.value);
      if (p.empty() && (e.variable < 0 ||
                        e.variable >= static_cast<int>(h.variables.size())))
        p = "an entry for variable " + std::to_string(e.variable) +
            ", which is not there";
      for (size_t j = 0; j < i && p.empty(); ++j)
        if (a.entries[j].variable == e.variable)
          p = "two entries for variable " + h.variables[e.variable].name;
      if (!p.empty()) return "attribute " + a.name + ": " + p;
    }
  }
  return "";
}

// Writes n bytes at p to the file at offset at, all of them. Returns 0, or
// -1 after a complaint naming the reason.
static int put_bytes(cdf_writer* w, uint64_t at, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = pwrite(w->fd, p, n, static_cast<off_t>(at));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0)
      return complain(w, std::string("cannot write: ") + std::strerror(errno));
    if (k == 0) return complain(w, "cannot write: the file takes no more");
    p += k;
    n -= static_cast<size_t>(k);
    at += static_cast<uint64_t>(k);
  }
  return 0;
}

// Appends a zeroed record of size bytes to buf with its RecordSize and
// RecordType; returns its offset in buf.
static size_t add_record(std::vector<uint8_t>* buf, size_t size, int type) {
  const size_t at = buf->size();
  buf->resize(at + size, 0);
  put_be64(buf->data() + at, size);
  put_be32(buf->data() + at + 8, static_cast<uint32_t>(type));
  return at;
}

// The CDF Descriptor Record: version, encoding, majority, and where the GDR
// is (patched once the GDR is laid out).
static size_t add_cdr(std::vector<uint8_t>* buf) {
  const size_t at = add_record(buf, kCdrBytes, kRecordCdr);
  uint8_t* p = buf->data() + at;
  put_be32(p + 20, kCdfVersion);
  put_be32(p + 24, kCdfRelease);
  put_be32(p + 28, kEncodingIbmPc);
  put_be32(p + 32, kFlagsRowMajorSingleFile);
  put_be32(p + 36, 0);  // rfuA
  put_be32(p + 40, 0);  // rfuB
  put_be32(p + 44, kCdfIncrement);
  put_be32(p + 48, static_cast<uint32_t>(kNone));  // identifier
  put_be32(p + 52, static_cast<uint32_t>(kNone));  // rfuE
  std::memcpy(p + 56, kCopyrightText, sizeof kCopyrightText - 1);
  return at;
}

// The Global Descriptor Record: counts of variables and attributes, and
// the heads of their chains (patched as they are laid out), eof at finish.
static size_t add_gdr(std::vector<uint8_t>* buf, const cdf_header& h) {
  const size_t at = add_record(buf, kGdrBytes, kRecordGdr);
  uint8_t* p = buf->data() + at;
  put_be32(p + 44, 0);  // NrVars
  put_be32(p + 48,
           static_cast<uint32_t>(h.globals.size() + h.attributes.size()));
  put_be32(p + 52, static_cast<uint32_t>(kNone));  // rMaxRec
  put_be32(p + 56, 0);                             // rNumDims
  put_be32(p + 60, static_cast<uint32_t>(h.variables.size()));
  put_be64(p + 64, 0);  // UIRhead
  put_be32(p + 72, 0);  // rfuC
  put_be32(p + 76, 0);  // LeapSecondLastUpdated: no CDF_TIME_TT2000 here
  put_be32(p + 80, static_cast<uint32_t>(kNone));  // rfuE
  return at;
}

// An Attribute Descriptor Record: name, scope, number and entry counts.
// Its entry chains' heads are patched as the AEDRs are laid out.
static size_t add_adr(std::vector<uint8_t>* buf, const std::string& name,
                      int scope, int number, int g_entries, int max_g_entry,
                      int z_entries, int max_z_entry) {
  const size_t at = add_record(buf, kAdrBytes, kRecordAdr);
  uint8_t* p = buf->data() + at;
  put_be32(p + 28, static_cast<uint32_t>(scope));
  put_be32(p + 32, static_cast<uint32_t>(number));
  put_be32(p + 36, static_cast<uint32_t>(g_entries));
  put_be32(p + 40, static_cast<uint32_t>(max_g_entry));
  put_be32(p + 44, 0);  // rfuA
  put_be32(p + 56, static_cast<uint32_t>(z_entries));
  put_be32(p + 60, static_cast<uint32_t>(max_z_entry));
  put_be32(p + 64, static_cast<uint32_t>(kNone));  // rfuE
  put_name(p + 68, name);
  return at;
}

// Packs the elements of an entry value in the little-endian encoding at p.
static void put_value(uint8_t* p, const cdf_value& v) {
  if (v.type == kCdfChar) {
    std::memcpy(p, v.text.data(), v.text.size());
    return;
  }
  const int size = cdf_type_bytes(v.type);
  for (size_t i = 0; i < v.numbers.size(); ++i, p += size) {
    const double x = v.numbers[i];
    switch (v.type) {
      case kCdfInt1:
        *p = static_cast<uint8_t>(static_cast<int8_t>(x));
        break;
      case kCdfInt4:
        put_le32(p, static_cast<uint32_t>(static_cast<int32_t>(x)));
        break;
      case kCdfReal4:
        put_le_float(p, static_cast<float>(x));
        break;
      default:
        put_le_double(p, x);
        break;
    }
  }
}

// An Attribute Entry Descriptor Record (gEntry: kRecordAgrEdr, zEntry:
// kRecordAzEdr) holding value as entry number (the gEntry number or the
// zVariable's number) of attribute number attribute.
static size_t add_aedr(std::vector<uint8_t>* buf, int record_type,
                       int attribute, int number, const cdf_value& v) {
  const size_t elements = value_elements(v);
  const size_t at = add_record(
      buf, kAedrBytes + elements * cdf_type_bytes(v.type), record_type);
  uint8_t* p = buf->data() + at;
  put_be32(p + 20, static_cast<uint32_t>(attribute));
  put_be32(p + 24, static_cast<uint32_t>(v.type));
  put_be32(p + 28, static_cast<uint32_t>(number));
  put_be32(p + 32, static_cast<uint32_t>(elements));
  put_be32(p + 36, v.type == kCdfChar ? 1 : 0);    // NumStrings
  put_be32(p + 40, 0);                             // rfB
  put_be32(p + 44, 0);                             // rfC
  put_be32(p + 48, static_cast<uint32_t>(kNone));  // rfD
  put_be32(p + 52, static_cast<uint32_t>(kNone));  // rfE
  put_value(p + kAedrBytes, v);
  return at;
}

// A zVariable Descriptor Record of variable number: type, dimensions,
// record variance; no records yet (MaxRec -1, no VXR), no pad value.
static size_t add_zvdr(std::vector<uint8_t>* buf, int number,
                       const cdf_variable& v) {
  const size_t dims = v.dims.size();
  const size_t at = add_record(buf, kZvdrBytes + 8 * dims, kRecordZvdr);
  uint8_t* p = buf->data() + at;
  put_be32(p + 20, static_cast<uint32_t>(v.type));
  put_be32(p + kVdrMaxRecAt, static_cast<uint32_t>(kNone));
  put_be32(p + 44, v.varies ? kVarFlagRecordVaries : 0);
  put_be32(p + 48, 0);  // SRecords: no sparse records
  put_be32(p + 52, 0);  // rfuB
  put_be32(p + 56, static_cast<uint32_t>(kNone));  // rfuC
  put_be32(p + 60, static_cast<uint32_t>(kNone));  // rfuF
  put_be32(p + 64, static_cast<uint32_t>(v.elements));
  put_be32(p + 68, static_cast<uint32_t>(number));
  put_be64(p + 72, kNoOffset);  // CPRorSPRoffset
  put_be32(p + 80, 0);          // BlockingFactor: the reader's choice
  put_name(p + 84, v.name);
  put_be32(p + 340, static_cast<uint32_t>(dims));
  for (size_t d = 0; d < dims; ++d) {
    put_be32(p + 344 + 4 * d, static_cast<uint32_t>(v.dims[d]));
    put_be32(p + 344 + 4 * (dims + d), static_cast<uint32_t>(kDimVaries));
  }
  return at;
}

// Lays out the ADRs, each followed by its AEDRs, after the GDR at gdr in
// buf, linking the ADR chain and each entry chain.
static void add_attributes(std::vector<uint8_t>* buf, size_t gdr,
                           const cdf_header& h) {
  size_t link = gdr + 28;  // GDR ADRhead, then each ADR's ADRnext
  int number = 0;
  for (const cdf_global_attribute& a : h.globals) {
    const int n = static_cast<int>(a.entries.size());
    const size_t adr =
        add_adr(buf, a.name, kScopeGlobal, number, n, n - 1, 0, kNone);
    put_be64(buf->data() + link, adr);
    link = adr + kAdrNextAt;
    size_t entry_link = adr + 20;  // AgrEDRhead
    for (int i = 0; i < n; ++i) {
      const size_t e = add_aedr(buf, kRecordAgrEdr, number, i, a.entries[i]);
      put_be64(buf->data() + entry_link, e);
      entry_link = e + kAedrNextAt;
    }
    ++number;
  }
  for (const cdf_variable_attribute& a : h.attributes) {
    int max_entry = kNone;
    for (const cdf_variable_entry& e : a.entries)
      if (e.variable > max_entry) max_entry = e.variable;
    const size_t adr = add_adr(buf, a.name, kScopeVariable, number, 0, kNone,
                               static_cast<int>(a.entries.size()), max_entry);
    put_be64(buf->data() + link, adr);
    link = adr + kAdrNextAt;
    size_t entry_link = adr + 48;  // AzEDRhead
    for (const cdf_variable_entry& e : a.entries) {
      const size_t r = add_aedr(buf, kRecordAzEdr, number, e.variable, e.value);
      put_be64(buf->data() + entry_link, r);
      entry_link = r + kAedrNextAt;
    }
    ++number;
  }
}

int cdf_begin(const char* program, const char* name, int fd,
              const cdf_header& header, cdf_writer* w) {
  w->program = program;
  w->name = name;
  w->fd = fd;
  w->end = 0;
  w->failed = 0;
  w->variables.clear();
  const std::string problem = header_problem(header);
  if (!problem.empty()) return complain(w, "cannot write CDF: " + problem);

  std::vector<uint8_t> buf(kMagicBytes);
  put_be32(buf.data(), kMagicVersion3);
  put_be32(buf.data() + 4, kMagicUncompressed);
  const size_t cdr = add_cdr(&buf);
  const size_t gdr = add_gdr(&buf, header);
  put_be64(buf.data() + cdr + 12, gdr);
  add_attributes(&buf, gdr, header);
  size_t link = gdr + 20;  // GDR zVDRhead, then each zVDR's VDRnext
  for (size_t i = 0; i < header.variables.size(); ++i) {
    const cdf_variable& v = header.variables[i];
    const size_t vdr = add_zvdr(&buf, static_cast<int>(i), v);
    put_be64(buf.data() + link, vdr);
    link = vdr + kVdrNextAt;
    cdf_writer_variable s;
    std::memset(&s, 0, sizeof s);
    s.vdr_offset = vdr;
    s.value_bytes = cdf_type_bytes(v.type);
    s.record_values = record_values(v);
    s.varies = v.varies;
    s.type = v.type;
    w->variables.push_back(s);
  }
  put_be64(buf.data() + gdr + kGdrEofAt, buf.size());
  w->gdr_offset = gdr;
  if (put_bytes(w, 0, buf.data(), buf.size()) != 0) return -1;
  w->end = buf.size();
  return 0;
}

// The Variable Index Record: writes the VXR being filled of variable s
// (its used entries, the rest First = Last = -1 and no offset) at the end
// of the file and links it behind the one before through VXRnext, or makes
// it the head. Returns 0, or -1 after a complaint.
static int flush_vxr(cdf_writer* w, cdf_writer_variable* s) {
  uint8_t r[kVxrBytes];
  std::memset(r, 0, sizeof r);
  put_be64(r, kVxrBytes);
  put_be32(r + 8, kRecordVxr);
  put_be64(r + kVxrNextAt, 0);
  put_be32(r + 20, kCdfVxrEntries);
  put_be32(r + 24, static_cast<uint32_t>(s->vxr_used));
  for (int i = 0; i < kCdfVxrEntries; ++i) {
    const int used = i < s->vxr_used;
    put_be32(r + 28 + 4 * i, static_cast<uint32_t>(used ? s->first[i] : kNone));
    put_be32(r + 28 + 4 * (kCdfVxrEntries + i),
             static_cast<uint32_t>(used ? s->last[i] : kNone));
    put_be64(r + 28 + 8 * kCdfVxrEntries + 8 * i,
             used ? s->offset[i] : kNoOffset);
  }
  const uint64_t at = w->end;
  if (put_bytes(w, at, r, sizeof r) != 0) return -1;
  w->end += sizeof r;
  if (s->vxr_tail != 0) {
    uint8_t next[8];
    put_be64(next, at);
    if (put_bytes(w, s->vxr_tail + kVxrNextAt, next, sizeof next) != 0)
      return -1;
  } else {
    s->vxr_head = at;
  }
  s->vxr_tail = at;
  s->vxr_used = 0;
  return 0;
}

// Checks that records of type may be appended to variable, and makes room
// in its VXR. Returns its state, or null after a complaint.
static cdf_writer_variable* start_records(cdf_writer* w, int variable, int type,
                                          long records) {
  if (w->failed) return nullptr;
  if (variable < 0 || variable >= static_cast<int>(w->variables.size())) {
    complain(w, "cannot write CDF: no variable " + std::to_string(variable));
    return nullptr;
  }
  cdf_writer_variable* s = &w->variables[variable];
  const int ok_type =
      s->type == type || (type == kCdfReal8 && s->type == kCdfEpoch);
  if (!ok_type) {
    complain(w, "cannot write CDF: variable " + std::to_string(variable) +
                    " is not of data type " + std::to_string(type));
    return nullptr;
  }
  const long most = s->varies ? INT32_MAX : 1;
  if (records < 0 || records > most - s->records) {
    complain(w, "cannot write CDF: variable " + std::to_string(variable) +
                    " takes " +
                    (s->varies ? "2^31 - 1 records" : "one record") +
                    " at most");
    return nullptr;
  }
  if (s->vxr_used == kCdfVxrEntries && flush_vxr(w, s) != 0) return nullptr;
  return s;
}

// The Variable Values Record: writes buf (its values packed after 12 bytes
// for RecordSize and RecordType) at the end of the file as the next records
// records of s, and indexes it in the VXR being filled. Returns 0, or -1
// after a complaint.
static int put_vvr(cdf_writer* w, cdf_writer_variable* s,
                   std::vector<uint8_t>* buf, long records) {
  put_be64(buf->data(), buf->size());
  put_be32(buf->data() + 8, kRecordVvr);
  const uint64_t at = w->end;
  if (put_bytes(w, at, buf->data(), buf->size()) != 0) return -1;
  w->end += buf->size();
  s->first[s->vxr_used] = static_cast<int32_t>(s->records);
  s->last[s->vxr_used] = static_cast<int32_t>(s->records + records - 1);
  s->offset[s->vxr_used] = at;
  ++s->vxr_used;
  s->records += records;
  return 0;
}

// A zeroed VVR for records records of s: 12 bytes for its RecordSize and
// RecordType, then room for the values.
static std::vector<uint8_t> vvr_buffer(const cdf_writer_variable& s,
                                       long records) {
  return std::vector<uint8_t>(kVvrBytes + static_cast<size_t>(records) *
                                              s.record_values * s.value_bytes);
}

int cdf_write_float(cdf_writer* w, int variable, const float* values,
                    long records) {
  cdf_writer_variable* s = start_records(w, variable, kCdfReal4, records);
  if (!s) return -1;
  if (records == 0) return 0;
  std::vector<uint8_t> buf = vvr_buffer(*s, records);
  const long n = records * s->record_values;
  for (long i = 0; i < n; ++i)
    put_le_float(buf.data() + kVvrBytes + 4 * i, values[i]);
  return put_vvr(w, s, &buf, records);
}

int cdf_write_double(cdf_writer* w, int variable, const double* values,
                     long records) {
  cdf_writer_variable* s = start_records(w, variable, kCdfReal8, records);
  if (!s) return -1;
  if (records == 0) return 0;
  std::vector<uint8_t> buf = vvr_buffer(*s, records);
  const long n = records * s->record_values;
  for (long i = 0; i < n; ++i)
    put_le_double(buf.data() + kVvrBytes + 8 * i, values[i]);
  return put_vvr(w, s, &buf, records);
}

int cdf_write_int32(cdf_writer* w, int variable, const int32_t* values,
                    long records) {
  cdf_writer_variable* s = start_records(w, variable, kCdfInt4, records);
  if (!s) return -1;
  if (records == 0) return 0;
  std::vector<uint8_t> buf = vvr_buffer(*s, records);
  const long n = records * s->record_values;
  for (long i = 0; i < n; ++i)
    put_le32(buf.data() + kVvrBytes + 4 * i, static_cast<uint32_t>(values[i]));
  return put_vvr(w, s, &buf, records);
}

int cdf_write_int8(cdf_writer* w, int variable, const int8_t* values,
                   long records) {
  cdf_writer_variable* s = start_records(w, variable, kCdfInt1, records);
  if (!s) return -1;
  if (records == 0) return 0;
  std::vector<uint8_t> buf = vvr_buffer(*s, records);
  std::memcpy(buf.data() + kVvrBytes, values, buf.size() - kVvrBytes);
  return put_vvr(w, s, &buf, records);
}

int cdf_write_chars(cdf_writer* w, int variable, const char* values,
                    long records) {
  cdf_writer_variable* s = start_records(w, variable, kCdfChar, records);
  if (!s) return -1;
  if (records == 0) return 0;
  std::vector<uint8_t> buf = vvr_buffer(*s, records);
  std::memcpy(buf.data() + kVvrBytes, values, buf.size() - kVvrBytes);
  return put_vvr(w, s, &buf, records);
}

int cdf_finish(cdf_writer* w) {
  if (w->failed) return -1;
  for (cdf_writer_variable& s : w->variables) {
    if (s.vxr_used > 0 && flush_vxr(w, &s) != 0) return -1;
    uint8_t f[20];
    put_be32(f, static_cast<uint32_t>(s.records - 1));  // MaxRec, -1 if none
    put_be64(f + 4, s.vxr_head);
    put_be64(f + 12, s.vxr_tail);
    static_assert(
        kVdrVxrHeadAt == kVdrMaxRecAt + 4 && kVdrVxrTailAt == kVdrVxrHeadAt + 8,
        "MaxRec, VXRhead and VXRtail follow each other");
    if (put_bytes(w, s.vdr_offset + kVdrMaxRecAt, f, sizeof f) != 0) return -1;
  }
  uint8_t eof[8];
  put_be64(eof, w->end);
  return put_bytes(w, w->gdr_offset + kGdrEofAt, eof, sizeof eof);
}
