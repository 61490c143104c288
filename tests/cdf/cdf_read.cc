// The tests' reader of CDF version 3 files: a walk over the record chains
// from the CDR, with the reader's current offset in every complaint.
//
// No static state. Record fields are big-endian, values little-endian.
#include "cdf/cdf_read.h"

#include <algorithm>
#include <cstring>

#include "quorl/bytes.h"

// Reads a CDF file held in memory and checks its structure on the way, returning "" or the first
// broken invariant with its offset. cdf_read checks the magic, the CDR and the GDR, then follows
// the attribute chain and the variable chain, filling the caller's cdf_read_file as it goes. The
// helpers share one walk: record_at notes the offset of each record it accepts, and fail stores
// the problem that makes the chain loops stop. check_tiling comes last because it needs the
// offsets from both chains. cdf_read_value then decodes single numbers from the raw bytes kept for
// a variable.
const char* const kCdfInvariants[] = {
    "magic",        // CDF3 0001, then 0000 FFFF (not compressed)
    "bounds",       // every record lies inside the file
    "record type",  // an offset points to a record of the type expected
    "record size",  // RecordSize equals the length its fields make
    "descriptor",   // CDR: version 3, row-major single file, IEEE LE
    "eof",          // GDR eof equals the file's size
    "count",        // a count equals the records of its chain
    "numbering",    // attributes, entries and variables numbered in order
    "index",        // VXR entries tile records 0..MaxRec, VVRs sized so
    "tiling",       // the records reached cover the file with no gap
};
// Taken from the array, so the count follows when a name is added. The names are the ones passed
// to fail as its second argument, so the two must stay spelled alike.
const int kCdfInvariantCount = sizeof kCdfInvariants / sizeof kCdfInvariants[0];

namespace {

// Borrows bytes and out, which must outlive it. An empty problem also serves as the signal to go
// on: the loops test it before they follow the next link.
struct walk {
  const std::vector<uint8_t>* bytes;
  cdf_read_file* out;
  std::string problem;  // first problem found
};

uint64_t get_be64(const uint8_t* p) {
  return (static_cast<uint64_t>(get_be32(p)) << 32) | get_be32(p + 4);
}

// Keeps the sign, since some fields use -1: FF FF FF FF reads as -1, the highest record or entry
// number when there is none.
int32_t be_int(const uint8_t* p) { return static_cast<int32_t>(get_be32(p)); }

// Records a problem (the first one only). Returns 0.
int fail(walk* w, const char* invariant, uint64_t at, const std::string& what) {
  // Later mismatches often follow from the first, so they must not overwrite it. The 0 returned
  // lets a caller pass the result straight on as "not good" or as an entry count.
  if (w->problem.empty())
    w->problem = std::string(invariant) + " at offset " + std::to_string(at) +
                 ": " + what;
  return 0;
}

// The record at offset at, checked to lie in the file and to be of type;
// null after a problem.
const uint8_t* record_at(walk* w, uint64_t at, int type, const char* what) {
  const std::vector<uint8_t>& b = *w->bytes;
  // Bytes 0 to 7 hold the magic, so no record starts below 8. The 12 bytes are the 8-byte
  // RecordSize and the 4-byte type read next.
  if (at < 8 || at + 12 > b.size()) {
    fail(w, "bounds", at, std::string(what) + " outside the file");
    return nullptr;
  }
  const uint8_t* p = b.data() + at;
  const uint64_t size = get_be64(p);
  // Compares with the bytes left rather than adding size to the offset, as a huge RecordSize could
  // wrap that sum round to a small number.
  if (size < 12 || size > b.size() - at) {
    fail(w, "bounds", at,
         std::string(what) + " of size " + std::to_string(size) +
             " runs past the end");
    return nullptr;
  }
  if (be_int(p + 8) != type) {
    fail(w, "record type", at,
         std::string(what) + " of type " + std::to_string(be_int(p + 8)) +
             ", not " + std::to_string(type));
    return nullptr;
  }
  // Noted once per visit, not once per record: a record reached by two links appears twice here,
  // and check_tiling then reports an overlap.
  w->out->record_offsets.push_back(at);
  return p;
}

// Checks that the record at p (offset at) has RecordSize expected.
int sized(walk* w, const uint8_t* p, uint64_t at, uint64_t expected) {
  // Demands equality, not a minimum, so spare bytes at the end of a record are refused too.
  // Returns 1 on a match and 0 after recording the problem.
  if (get_be64(p) != expected)
    return fail(w, "record size", at,
                "RecordSize " + std::to_string(get_be64(p)) + ", its fields " +
                    std::to_string(expected));
  return 1;
}

// Decodes one little-endian value. A type without its own case is read as an 8-byte double, so
// callers rule out types of unknown size first. As INT4, the bytes FE FF FF FF give -2; a
// character gives its byte code.
double value_at(int type, const uint8_t* p) {
  switch (type) {
    case kCdfInt1:
      return static_cast<int8_t>(p[0]);
    case kCdfChar:
      return p[0];
    case kCdfInt4:
      // The top byte is widened to unsigned before the shift, because shifting it into the sign
      // bit of an int could overflow.
      return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                  (static_cast<uint32_t>(p[3]) << 24));
    case kCdfReal4:
      return get_le_float(p);
    default: {
      uint64_t bits = 0;
      // Runs from the last byte to the first, so byte 7 ends up as the top byte whatever the byte
      // order of the host.
      for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
  }
}

// Reads the AEDR chain from head of attribute number, each record of
// record_type; appends each entry's number and value. Returns the count.
int read_entries(walk* w, uint64_t head, int record_type, int number,
                 std::vector<std::pair<int, cdf_value>>* entries) {
  int n = 0;
  for (uint64_t at = head; at != 0 && w->problem.empty(); ++n) {
    const uint8_t* p = record_at(w, at, record_type, "AEDR");
    if (!p) return n;
    const int type = be_int(p + 24);
    const int elements = be_int(p + 32);
    const int size = cdf_type_bytes(type);
    // Must come before the size sum: a negative count turned into an unsigned number would become
    // huge.
    if (size == 0 || elements < 1)
      return fail(w, "record size", at,
                  "entry of type " + std::to_string(type) + ", " +
                      std::to_string(elements) + " elements");
    // The values start at byte 56 and fill the rest of the record, so three 4-byte numbers need a
    // RecordSize of 56 + 12 = 68.
    if (!sized(w, p, at, 56 + static_cast<uint64_t>(elements) * size)) return n;
    if (be_int(p + 20) != number)
      return fail(w, "numbering", at,
                  "entry of attribute " + std::to_string(be_int(p + 20)) +
                      " in the chain of " + std::to_string(number));
    cdf_value v;
    v.type = type;
    if (type == kCdfChar)
      v.text.assign(reinterpret_cast<const char*>(p + 56), elements);
    else
      for (int i = 0; i < elements; ++i)
        v.numbers.push_back(value_at(type, p + 56 + i * size));
    // The number is kept beside the value because a variable attribute's entries may skip
    // variables; their place in the chain does not tell which variable they describe.
    entries->push_back({be_int(p + 28), v});
    at = get_be64(p + 12);
  }
  return n;
}

// The highest entry number of entries, -1 for none.
int max_number(const std::vector<std::pair<int, cdf_value>>& entries) {
  int m = -1;
  for (const auto& e : entries) m = std::max(m, e.first);
  return m;
}

// Walks the ADR chain, reading both entry chains of an attribute before checking its counts. Since
// an ADR's number must equal its place, a chain that loops back stops at the first repeated
// record.
void read_attributes(walk* w, uint64_t head, int declared) {
  int n = 0;
  for (uint64_t at = head; at != 0 && w->problem.empty(); ++n) {
    const uint8_t* p = record_at(w, at, 4, "ADR");
    if (!p || !sized(w, p, at, 324)) return;
    if (be_int(p + 32) != n) {
      fail(w, "numbering", at,
           "attribute number " + std::to_string(be_int(p + 32)) + " in place " +
               std::to_string(n));
      return;
    }
    // The name field is 256 bytes, from 68 to the record's end at 324. A name that fills it has no
    // closing zero, hence strnlen.
    const std::string name(reinterpret_cast<const char*>(p + 68),
                           strnlen(reinterpret_cast<const char*>(p + 68), 256));
    std::vector<std::pair<int, cdf_value>> g;
    std::vector<std::pair<int, cdf_value>> z;
    const int ng = read_entries(w, get_be64(p + 20), 5, n, &g);
    const int nz = read_entries(w, get_be64(p + 48), 9, n, &z);
    // After a problem the counts may be cut short, so they are not compared.
    if (!w->problem.empty()) return;
    if (ng != be_int(p + 36) || nz != be_int(p + 56))
      fail(w, "count", at,
           "entry counts " + std::to_string(be_int(p + 36)) + "/" +
               std::to_string(be_int(p + 56)) + ", chains " +
               std::to_string(ng) + "/" + std::to_string(nz));
    // Three entries numbered 0, 1 and 2 have count 3 but highest number 2; an empty chain must
    // declare -1.
    if (max_number(g) != be_int(p + 40) || max_number(z) != be_int(p + 60))
      fail(w, "count", at, "highest entry numbers do not match the chains");
    const int scope = be_int(p + 28);
    // Scope 1 is a global attribute, whose entries must run 0, 1, 2 without holes because the
    // header keeps just their order. Scope 2 is a variable attribute, accepted here with zEntries
    // alone.
    if (scope == 1) {
      for (size_t i = 0; i < g.size(); ++i)
        if (g[i].first != static_cast<int>(i))
          fail(w, "numbering", at,
               "gEntry " + std::to_string(g[i].first) + " in place " +
                   std::to_string(i));
      cdf_global_attribute a{name, {}};
      for (const auto& e : g) a.entries.push_back(e.second);
      w->out->header.globals.push_back(a);
    } else if (scope == 2 && ng == 0) {
      cdf_variable_attribute a{name, {}};
      for (const auto& e : z) a.entries.push_back({e.first, e.second});
      w->out->header.attributes.push_back(a);
    } else {
      fail(w, "descriptor", at, "attribute scope " + std::to_string(scope));
    }
    at = get_be64(p + 12);
  }
  if (w->problem.empty() && n != declared)
    fail(w, "count", head,
         "GDR NumAttr " + std::to_string(declared) + ", chain " +
             std::to_string(n));
}

// Reads the VXR chain of variable v and its VVRs' values.
void read_index(walk* w, const uint8_t* vdr, uint64_t vdr_at,
                const cdf_variable& var, cdf_read_variable* rv) {
  // Bytes in one record: a 4-byte type with one element and dims {2} gives 4 * 2 = 8.
  const long record_bytes = [&var] {
    long n = var.elements * cdf_type_bytes(var.type);
    for (int d : var.dims) n *= d;
    return n;
  }();
  int32_t next_record = 0;
  uint64_t last_vxr = 0;
  for (uint64_t at = get_be64(vdr + 28); at != 0 && w->problem.empty();) {
    const uint8_t* p = record_at(w, at, 6, "VXR");
    if (!p) return;
    cdf_read_vxr x;
    x.offset = at;
    x.entries = be_int(p + 20);
    x.used = be_int(p + 24);
    // At least one used entry is required, so each VXR moves next_record forward and a chain that
    // loops back fails the check on first.
    if (x.entries < 1 || x.used < 1 || x.used > x.entries) {
      fail(w, "index", at,
           "NusedEntries " + std::to_string(x.used) + " of " +
               std::to_string(x.entries));
      return;
    }
    if (!sized(w, p, at, 28 + 16 * static_cast<uint64_t>(x.entries))) return;
    for (int i = 0; i < x.used && w->problem.empty(); ++i) {
      // The three arrays are sized by the entries allotted, not those used. With 10 allotted,
      // entry 1 has its first record at byte 32, its last at 72 and its VVR offset at 116.
      const int32_t first = be_int(p + 28 + 4 * i);
      const int32_t last = be_int(p + 28 + 4 * (x.entries + i));
      const uint64_t vvr = get_be64(p + 28 + 8 * x.entries + 8 * i);
      if (first != next_record || last < first) {
        fail(w, "index", at,
             "entry " + std::to_string(i) + " holds records " +
                 std::to_string(first) + "-" + std::to_string(last) +
                 ", next is " + std::to_string(next_record));
        return;
      }
      const uint8_t* r = record_at(w, vvr, 7, "VVR");
      if (!r) return;
      const uint64_t bytes =
          static_cast<uint64_t>(last - first + 1) * record_bytes;
      // Has to precede the copy, which trusts this length. With 8-byte records, an entry for
      // records 0-1 needs a VVR of 12 + 16 = 28 bytes, and the next entry must then start at
      // record 2.
      if (!sized(w, r, vvr, 12 + bytes)) return;
      rv->values.insert(rv->values.end(), r + 12, r + 12 + bytes);
      x.first.push_back(first);
      x.last.push_back(last);
      x.vvr.push_back(vvr);
      next_record = last + 1;
    }
    rv->vxrs.push_back(x);
    last_vxr = at;
    at = get_be64(p + 12);
  }
  if (!w->problem.empty()) return;
  // A variable without records passes with MaxRec -1: next_record is still 0, and the tail must be
  // 0 like last_vxr. One that does not vary may hold record 0 at most.
  if (next_record - 1 != rv->max_rec)
    fail(w, "index", vdr_at,
         "MaxRec " + std::to_string(rv->max_rec) + ", records indexed " +
             std::to_string(next_record));
  else if (get_be64(vdr + 36) != last_vxr)
    fail(w, "index", vdr_at, "VXRtail is not the chain's last VXR");
  else if (!var.varies && rv->max_rec > 0)
    fail(w, "index", vdr_at,
         "a variable that does not vary has " +
             std::to_string(rv->max_rec + 1) + " records");
}

// Walks the zVDR chain, checking a descriptor before read_index uses it to size the records. As
// with attributes, the number must equal the place in the chain.
void read_variables(walk* w, uint64_t head, int declared) {
  int n = 0;
  for (uint64_t at = head; at != 0 && w->problem.empty(); ++n) {
    const uint8_t* p = record_at(w, at, 8, "zVDR");
    if (!p) return;
    const int dims = be_int(p + 340);
    // Limits the count before it enters the size sum and the loop over dimensions, which reads 8
    // bytes for each: a 4-byte size and a 4-byte variance.
    if (dims < 0 || dims > kCdfMaxDims ||
        at + 344 + 8 * dims > w->bytes->size()) {
      fail(w, "record size", at, std::to_string(dims) + " dimensions");
      return;
    }
    const int flags = be_int(p + 44);
    if (!sized(w, p, at, 344 + 8 * static_cast<uint64_t>(dims))) return;
    if (be_int(p + 68) != n) {
      fail(w, "numbering", at,
           "variable number " + std::to_string(be_int(p + 68)) + " in place " +
               std::to_string(n));
      return;
    }
    // Bit 0 of the flags says whether the variable varies by record; no other bit may be set. The
    // 64-bit field must be all ones, meaning it points to nothing.
    if ((flags & ~1) != 0 || be_int(p + 48) != 0 ||
        get_be64(p + 72) != ~uint64_t{0}) {
      fail(w, "descriptor", at, "compression, sparse records or a pad value");
      return;
    }
    cdf_variable var;
    var.name.assign(reinterpret_cast<const char*>(p + 84),
                    strnlen(reinterpret_cast<const char*>(p + 84), 256));
    var.type = be_int(p + 20);
    var.elements = be_int(p + 64);
    var.varies = flags & 1;
    // The sizes come first, then the variances. With one dimension the size is at 344, the
    // variance at 348, and the record is 352 bytes long.
    for (int d = 0; d < dims; ++d) {
      var.dims.push_back(be_int(p + 344 + 4 * d));
      if (be_int(p + 344 + 4 * (dims + d)) != -1)
        fail(w, "descriptor", at, "a dimension that does not vary");
    }
    // An unknown type has size 0, which would make the record length in read_index 0 as well.
    if (cdf_type_bytes(var.type) == 0) {
      fail(w, "descriptor", at, "data type " + std::to_string(var.type));
      return;
    }
    cdf_read_variable rv;
    rv.vdr_offset = at;
    rv.max_rec = be_int(p + 24);
    read_index(w, p, at, var, &rv);
    // Both vectors grow together, so one index finds a variable's description and its values;
    // cdf_read_value relies on that.
    w->out->header.variables.push_back(var);
    w->out->variables.push_back(rv);
    at = get_be64(p + 12);
  }
  if (w->problem.empty() && n != declared)
    fail(w, "count", head,
         "GDR NzVars " + std::to_string(declared) + ", chain " +
             std::to_string(n));
}

// Checks that the records reached, in offset order, follow each other
// from the CDR to eof with no gap and no overlap.
void check_tiling(walk* w) {
  // Sorts the caller's list in place, so after a clean read record_offsets is in file order, not
  // in the order the links were followed.
  std::vector<uint64_t>& offsets = w->out->record_offsets;
  std::sort(offsets.begin(), offsets.end());
  uint64_t expected = 8;
  for (uint64_t at : offsets) {
    if (at != expected) {
      fail(w, "tiling", at,
           at < expected ? "overlaps the record before"
                         : "follows a gap from " + std::to_string(expected));
      return;
    }
    // The CDR at 8 is 312 bytes long, so the next record must start at 320. A smaller offset is an
    // overlap, a larger one a gap.
    expected = at + get_be64(w->bytes->data() + at);
  }
  if (expected != w->bytes->size())
    fail(w, "tiling", expected, "bytes after the last record");
}

}  // namespace

std::string cdf_read(const std::vector<uint8_t>& bytes, cdf_read_file* out) {
  *out = cdf_read_file();
  // The early returns below use the comma operator: fail runs first and fills w.problem, which is
  // then returned.
  walk w{&bytes, out, ""};
  if (bytes.size() < 8 || get_be32(bytes.data()) != 0xCDF30001 ||
      get_be32(bytes.data() + 4) != 0x0000FFFF)
    return fail(&w, "magic", 0, "not CDF3 0001 0000 FFFF"), w.problem;
  const uint8_t* cdr = record_at(&w, 8, 1, "CDR");
  if (!cdr || !sized(&w, cdr, 8, 312)) return w.problem;
  out->release = be_int(cdr + 24);
  out->encoding = be_int(cdr + 28);
  out->flags = be_int(cdr + 32);
  if (be_int(cdr + 20) != 3 || out->encoding != 6 || out->flags != 3)
    return fail(&w, "descriptor", 8, "version, encoding or flags"), w.problem;
  const uint64_t gdr_at = get_be64(cdr + 12);
  const uint8_t* gdr = record_at(&w, gdr_at, 2, "GDR");
  if (!gdr) return w.problem;
  // A negative count is taken as 0, as its unsigned form would give a meaningless size.
  const int r_dims = be_int(gdr + 56);
  if (!sized(&w, gdr, gdr_at,
             84 + 4 * static_cast<uint64_t>(r_dims < 0 ? 0 : r_dims)))
    return w.problem;
  out->eof = get_be64(gdr + 36);
  if (out->eof != bytes.size())
    return fail(&w, "eof", gdr_at,
                "eof " + std::to_string(out->eof) + ", file " +
                    std::to_string(bytes.size())),
           w.problem;
  // Both the count and the chain head of rVariables must be 0, since the walk follows zVariables
  // alone.
  if (be_int(gdr + 44) != 0 || get_be64(gdr + 12) != 0)
    return fail(&w, "descriptor", gdr_at, "rVariables"), w.problem;
  read_attributes(&w, get_be64(gdr + 28), be_int(gdr + 48));
  if (w.problem.empty())
    read_variables(&w, get_be64(gdr + 20), be_int(gdr + 60));
  // Makes sense after a complete walk only; records not reached because of an earlier problem
  // would show up as gaps.
  if (w.problem.empty()) check_tiling(&w);
  return w.problem;
}

// Here i counts single values across all records, not records: with two values a record, the
// second value of record 1 is i = 3. The caller must keep variable and i in range.
double cdf_read_value(const cdf_read_file& file, int variable, long i) {
  const int type = file.header.variables[variable].type;
  return value_at(
      type, file.variables[variable].values.data() + i * cdf_type_bytes(type));
}
