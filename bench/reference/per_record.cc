// The straightforward archive loop, record by record.
//
// No static state: the packet buffer belongs to the call.
#include "bench/reference/per_record.h"

#include <cstdint>

#include "input/archive_record.h"
#include "quorl/packet.h"

int per_record_proc_arx(FILE* file) {
  uint8_t packet[kMaxPacketBytes];
  for (;;) {
    double time = 0.0;  // [s]
    const int length =
        read_archive_record(file, kMaxPacketBytes, packet, &time);
    if (length <= 0) return length;
    if (!hand_on_archive_packet(packet, length, time)) return 0;
  }
}
