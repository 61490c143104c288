// Encoders of ground records and of what travels inside them: instrument
// housekeeping records, instrument blocks, telemetry blocks and science
// records. Test fixtures and the simulator build their files with these.
#ifndef TELEMETRY_GROUND_ENCODER_H_
#define TELEMETRY_GROUND_ENCODER_H_

#include <cstdint>
#include <vector>

// The 8-byte day segmented time code of a time tag [s since 1970]:
// day count since 1958-01-01, milliseconds of day, microseconds of the
// millisecond, big-endian, rounded to the nearest microsecond.
void encode_ground_time(double time, uint8_t out[8]);

// A whole ground record: 15-byte header (time, data length in bytes
// 10-11) followed by the data.
std::vector<uint8_t> encode_ground_record(double time,
                                          const std::vector<uint8_t>& data);

#endif  // TELEMETRY_GROUND_ENCODER_H_
