// Ground record reader. A ground record is a 15-byte header followed at
// once by its data bytes; records follow each other with nothing between
// them. Header bytes 0-7 are the day segmented time (day count since
// 1958-01-01, milliseconds of day, microseconds of the millisecond), bytes
// 10-11 the data length; all big-endian and unsigned.
//
// No static state: the header lives in the call, the file position alone
// carries the reading forward.
#include "input/ground_record.h"

#include "quorl/bytes.h"

constexpr int kGroundHeaderBytes = 15;     // [bytes]
constexpr int kDaysFrom1958To1970 = 4383;  // [days]

// Time tag of the header's time code [s since 1970]. The sum is formed byte
// by byte in a fixed order so that every host gives the same bits: the
// factors are the weights of each byte of the millisecond and microsecond
// fields, in seconds.
static double ground_record_time(const uint8_t* h) {
  double t =
      static_cast<double>(h[0] * 256 + h[1] - kDaysFrom1958To1970) * 86400.0;
  t += h[2] * 16777.216;
  t += h[3] * 65.536;
  t += h[4] * 0.256;
  t += h[5] * 0.001;
  t += h[6] * 0.000256;
  t += h[7] * 0.000001;
  return t;
}

int read_ground_record(FILE* file, int max_length, uint8_t* data,
                       double* time) {
  uint8_t header[kGroundHeaderBytes];
  if (std::fread(header, 1, kGroundHeaderBytes, file) !=
      static_cast<size_t>(kGroundHeaderBytes))
    return -1;
  const int length = static_cast<int>(get_be16(header + 10));  // [bytes]
  if (length > max_length) return -2;
  // A record must carry at least one data byte.
  if (length == 0) return -2;
  if (std::fread(data, 1, length, file) != static_cast<size_t>(length))
    return -2;
  *time = ground_record_time(header);
  return length;
}
