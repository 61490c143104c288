// Writes the seed corpora of the fuzz targets: small valid inputs of every
// kind, built with the project's encoder library, in the layouts that the
// targets expect (fuzz_input.h and the banner of each target). Usage:
// make_seeds DIR writes DIR/<target>/seed-NN for every target.
//
// No static state.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/product_seeds.h"
#include "telemetry/archive_encoder.h"
#include "telemetry/calibration_writer.h"
#include "telemetry/fft_encoder.h"
#include "telemetry/ground_encoder.h"
#include "telemetry/srp_encoder.h"

using bytes = std::vector<uint8_t>;

constexpr double kT0 = 978343200.0;  // 2001-01-01T10:00:00Z [s]

static void append(bytes* to, const bytes& more) {
  to->insert(to->end(), more.begin(), more.end());
}

static bytes concat(const std::vector<bytes>& pieces) {
  bytes out;
  for (const bytes& p : pieces) append(&out, p);
  return out;
}

// An FFT packet of the given mode and FFT count with varied power and
// phase codes.
static bytes fft_packet(int mode, int fft_count, int hk_slot, int mc_count,
                        int frame_flag, int gain) {
  fft_packet_recipe r;
  r.mode = mode;
  r.fft_count = fft_count;
  r.hk_slot = hk_slot;
  r.mc_count = mc_count;
  r.frame_flag = frame_flag;
  r.gain = gain;
  for (int c = 0; c < 3; ++c) {
    for (int b = 0; b < kBands; ++b) {
      r.power[c][b] = static_cast<uint8_t>(20 + 7 * c + 3 * b);
      r.phase[c][b] = static_cast<uint8_t>(11 * b + 64 * c);
    }
  }
  return encode_fft_packet(r);
}

// An archive record at 10:00:second holding the payload of packet.
static bytes archive_record(int second, const bytes& packet, unsigned udef) {
  archive_fields f;
  f.hour = 10;
  f.second = second;
  f.millisecond = 250;
  f.master_clock = 0x2000 | 450;
  f.udef_flags = udef;
  f.word6 = 0x1234;
  f.word10 = 0xBEEF;
  f.payload.assign(packet.begin() + 4, packet.end());
  return encode_archive_record(f);
}

static bytes archive_file() {
  archive_fields empty;  // no payload, wrong version: passed over
  empty.version = 9;
  empty.payload_words = 0;
  archive_fields undefined;  // before 1970: undefined time
  undefined.year = 60;
  const bytes p0 = fft_packet(0, 5, 0, 0, 0, 0);
  undefined.payload.assign(p0.begin() + 4, p0.end());
  return concat({archive_record(0, p0, 1), encode_archive_record(empty),
                 archive_record(1, fft_packet(3, 5, 0, 0, 0, 0), 1),
                 encode_archive_record(undefined),
                 archive_record(2, fft_packet(1, 3, 0, 0, 1, 3), 3),
                 archive_record(3, fft_packet(0, 1, 0, 0, 1, 2), 1)});
}

// One science record of the given length class holding blocks in its
// first telemetry block and, when given, more in its second.
static bytes science_record(double time, const std::vector<bytes>& first,
                            const std::vector<bytes>& second, int blocks,
                            int block_length, int fill) {
  std::vector<bytes> tm;
  tm.push_back(encode_telemetry_block(first, block_length, fill));
  for (int i = 1; i < blocks; ++i)
    tm.push_back(encode_telemetry_block(i == 1 ? second : std::vector<bytes>{},
                                        block_length, fill));
  return encode_ground_record(time, encode_science_data(tm, 3));
}

static bytes hk_file(int records, int hk_mode) {
  bytes hk;
  for (int i = 0; i < records; ++i)
    append(&hk,
           encode_ground_record(kT0 + i * 5.152,
                                encode_hk_data(100 + i, hk_mode, 1024, 40)));
  return hk;
}

// Science records paired with hk_file: a split packet, a stray last block,
// correlator packets, single-block packets of several modes, and the 10-
// and 62-block record sizes.
static bytes sci_file() {
  std::vector<bytes> split = split_packet(fft_packet(0, 5, 4, 900, 0, 0), 40);
  split.push_back(sized_block(2, 1, 0, 70, 0));
  const bytes corr1 = encode_correlator_packet(4, 100, 3);
  const bytes corr2 = encode_correlator_packet(5, 100, 4);
  return concat(
      {science_record(kT0 - 5.0, split, {}, 1, 400, kFillMarker),
       science_record(kT0 + 0.152,
                      {fft_packet(3, 5, 5, 450, 1, 0), corr1,
                       fft_packet(1, 2, 5, 600, 0, 0)},
                      {corr2}, 10, 200, kFillZeros),
       science_record(kT0 + 5.304, {fft_packet(0, 5, 6, 20, 1, 0)},
                      {fft_packet(6, 0, 6, 30, 0, 1)}, 62, 306, kFillMarker)});
}

// Science records carrying the longest packet that re-assembly holds
// (4094 bytes), once in the largest blocks and once in 40-word blocks that
// run on through several telemetry blocks and records: seeds at the edge
// of the re-assembly buffer.
static bytes long_packet_sci_file() {
  const bytes body(4090, 0x3C);
  const bytes packet = encode_packet(1, kUdef0, 4, 100, body);
  const std::vector<bytes> large = split_packet(packet, 511);
  const std::vector<bytes> small = split_packet(packet, 40);
  std::vector<bytes> first_half(small.begin(), small.begin() + 30);
  std::vector<bytes> second_half(small.begin() + 30, small.end());
  std::vector<bytes> tm;
  for (size_t i = 0; i < 10; ++i)
    tm.push_back(encode_telemetry_block(
        std::vector<bytes>(first_half.begin() + 3 * i,
                           first_half.begin() + 3 * i + 3),
        300));
  bytes sci = encode_ground_record(kT0 - 5.0, encode_science_data(tm));
  tm.clear();
  for (size_t i = 0; i < 10; ++i) {
    const size_t from = std::min(3 * i, second_half.size());
    const size_t to = std::min(3 * i + 3, second_half.size());
    tm.push_back(
        encode_telemetry_block(std::vector<bytes>(second_half.begin() + from,
                                                  second_half.begin() + to),
                               300));
  }
  append(&sci, encode_ground_record(kT0 + 0.152, encode_science_data(tm)));
  tm.clear();
  for (const bytes& b : large) tm.push_back(encode_telemetry_block({b}, 1030));
  while (tm.size() < 10) tm.push_back(encode_telemetry_block({}, 1030));
  append(&sci, encode_ground_record(kT0 + 5.304, encode_science_data(tm)));
  return sci;
}

static bytes schk_file() {
  return concat({encode_srp_record(kT0, kT0 - 2.0, kT0 + 2.0),
                 encode_srp_record(kT0 + 8, kT0 + 6.0, kT0 + 10.0),
                 encode_srp_record(kT0 + 16, -1.0, kT0 + 14.0, 200)});
}

static bytes calibration_file(int version) {
  double rows[kBands][kCalFileColumns];
  for (int b = 0; b < kBands; ++b) {
    rows[b][0] = 1.0 + b * 0.01;
    rows[b][1] = 0.9;
    rows[b][2] = 0.1;
    rows[b][3] = 0.01 * b;
    rows[b][4] = -0.02;
  }
  const std::string text = calibration_file_text(rows, version);
  return bytes(text.begin(), text.end());
}

static bytes with_prefix(std::initializer_list<uint8_t> prefix,
                         const bytes& rest) {
  bytes out(prefix);
  append(&out, rest);
  return out;
}

// Writes one corpus directory. Returns 0, or -1 after naming what failed.
static int write_corpus(const std::string& dir, const std::string& target,
                        const std::vector<bytes>& seeds) {
  const std::string path = dir + "/" + target;
  mkdir(path.c_str(), 0755);
  for (size_t i = 0; i < seeds.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%02zu", i);
    FILE* f = std::fopen((path + name).c_str(), "wb");
    if (f == nullptr ||
        std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) !=
            seeds[i].size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "make_seeds: cannot write %s%s\n", path.c_str(),
                   name);
      return -1;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  const bytes arx = archive_file();
  const bytes hk = hk_file(3, 0);
  const bytes hk_mode1 = hk_file(3, 1);
  const bytes sci = sci_file();
  const bytes long_sci = long_packet_sci_file();
  const bytes schk = schk_file();
  const bytes cal = calibration_file(3);
  const std::string iso = srp_iso_text(kT0 + 0.125);

  int r = 0;
  r |= write_corpus(
      dir, "fuzz_archive_reader",
      {with_prefix({0x7F, 0}, arx), with_prefix({0x02, 42}, arx),
       with_prefix({0x00, 0}, bytes(arx.begin(), arx.begin() + 300))});
  r |= write_corpus(dir, "fuzz_ground_record",
                    {with_prefix({0xFE}, hk), with_prefix({0xFF}, sci),
                     with_prefix({0xFE}, schk), with_prefix({40}, hk)});
  r |= write_corpus(dir, "fuzz_hk_sci_merge",
                    {with_prefix({0x7F, 0x7F}, join_parts({hk, sci})),
                     with_prefix({0x10, 0x7F}, join_parts({hk_mode1, sci})),
                     with_prefix({0x00, 0x01}, join_parts({hk, sci})),
                     with_prefix({0x10, 0x7F}, join_parts({hk, long_sci}))});
  r |= write_corpus(dir, "fuzz_calibration", {cal, calibration_file(-4)});
  // quorl-batch: a plan with a list and a metadata file, a manifest, a
  // day record.
  const std::string plan =
      "# March 2001\noutput = out\nlist = list.txt\noptions = -t 2 -a "
      "4590:4610 -v 1\nnetcdf = yes\nwaves = 60\nbin-width = 7.8125\n"
      "metadata = meta.txt\ncdf = yes\n";
  const std::string list =
      "d1 -d list.txt\nsc1/d2 -h \"list.txt\" -n 'list.txt' -p list.txt\n";
  const std::string meta =
      "project = P\nplatform = S\nDiscipline = D\ninstrument = I\n"
      "product_version = 1\ncreator_name = N\ninstitution = A\n"
      "Instrument_type = T\nmission = M\n";
  const std::string manifest =
      "day,form,arx_file,exit_status,stderr_tail,warnings\n"
      "d1,arx,/a.arx,0,\"said \"\"no\"\", then\nstopped\",\n"
      "sc1/d2,hk_sci,,1,,\"x, y\"\n";
  const std::string record =
      "ROW\td1,arx,/a.arx,10,abc\nSUM\t/a.arx\t10:1.000000001:7\tabc\n"
      "DER\td1\tnetcdf\td1.nc\t20\tdef\t--bin-width 7.8125\t\t"
      "quorl-export 1.06\nEND\td1\n";
  auto text = [](const std::string& t) { return bytes(t.begin(), t.end()); };
  r |= write_corpus(dir, "fuzz_batch_plan",
                    {join_parts({text(plan), text(list), text(meta)})});
  r |= write_corpus(dir, "fuzz_batch_manifest", {text(manifest)});
  r |= write_corpus(dir, "fuzz_batch_record",
                    {text(record), text("SKIP\td1\nEND\td1\n")});
  r |= write_corpus(dir, "fuzz_srp_texts",
                    {with_prefix({0x02}, schk), with_prefix({0x00}, schk),
                     with_prefix({0x03}, bytes(iso.begin(), iso.end()))});
  r |= write_corpus(
      dir, "fuzz_quorl_run",
      {with_prefix({0, 0x7F, 4, 0}, arx),
       with_prefix({1, 0x27, 2, 0x3F}, join_parts({arx, schk})),
       with_prefix({2, 0x7F, 3, 0}, join_parts({hk, sci})),
       with_prefix({2, 0x10, 3, 0}, join_parts({hk, long_sci})),
       with_prefix({3, 0x1F, 4, 0x0C}, join_parts({hk, sci, schk})),
       with_prefix({4, 0x46, 0, 0x10}, join_parts({cal, arx})),
       with_prefix({5, 0x50, 1, 0x01}, join_parts({cal, hk_mode1, sci}))});
  const bytes product = product_seed_file();
  r |= write_corpus(dir, "fuzz_product_reader",
                    {product, bytes(product.begin(), product.begin() + 1020),
                     bytes(product.begin(), product.end() - 100)});
  const std::string mission =
      "# a data set's metadata file\n"
      "bin_width = 7.8125\n"
      "power_units = nT^2/Hz\n"
      "\tproject =  Wave studies \r\n"
      "institution = Universit\xc3\xa9 de Test\n"
      "PI_name = A. Scientist\n"
      "license = CC-BY-4.0";
  const std::string bad =
      "\xef\xbb\xbfplatfrom = x\nproject\n = y\nlicense = a\tb\n"
      "bin_width = 0x1p3\nproject = \xff\n";
  r |= write_corpus(
      dir, "fuzz_metadata_file",
      {bytes(mission.begin(), mission.end()), bytes(bad.begin(), bad.end())});
  // Request targets of quorl-serve: a data request with every key, the
  // old names, a redirect and a few faults.
  const char* const targets[] = {
      ("/hapi/data?dataset=out/sc1/spectra&start=2001-03-01T10:00:00.000Z&"
       "stop=2001-060T12Z&parameters=p11,frame&format=binary&include=header"),
      "/hapi/data?id=out/sc1/waves&time.min=2001Z&time.max=2002-01Z",
      "/hapi/info/?dataset=a%2Fb&parameters=",
      "/hapi/catalog?depth=all&resolve_references=false",
      "/hapi/data?dataset=d&start=2001-02-29&stop=2001-03-01T24:00:60"};
  std::vector<bytes> requests;
  for (const char* t : targets)
    requests.push_back(bytes(t, t + std::strlen(t)));
  r |= write_corpus(dir, "fuzz_serve_request", requests);
  return r == 0 ? 0 : 1;
}
