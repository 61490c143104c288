// The work copy of an FFT packet: the packet's header as received, then its
// payload with the two bytes of every pair exchanged, zero-filled to 256
// bytes. The payload is copied and exchanged in one pass, in groups of
// eight pairs taken as 16-bit values turned by eight bits, which the
// compiler does sixteen bytes at a time.
//
// No static state.
#include "spectral/work_copy.h"

#include <cstring>

#include "quorl/packet.h"

constexpr int kGroupPairs = 8;  // byte pairs exchanged as one group

// Copies the first pairs byte pairs of from to to, the two bytes of each
// exchanged: in groups of eight pairs, then the pairs left one by one.
// Turning a 16-bit value by eight bits exchanges its two bytes in memory
// whatever the host's byte order.
static void copy_exchanged(const uint8_t* from, uint8_t* to, int pairs) {
  int k = 0;
  for (; k + kGroupPairs <= pairs; k += kGroupPairs) {
    uint16_t g[kGroupPairs];
    std::memcpy(g, from + 2 * k, sizeof g);
    for (int j = 0; j < kGroupPairs; ++j)
      g[j] = static_cast<uint16_t>((g[j] << 8) | (g[j] >> 8));
    std::memcpy(to + 2 * k, g, sizeof g);
  }
  for (; k < pairs; ++k) {
    to[2 * k] = from[2 * k + 1];
    to[2 * k + 1] = from[2 * k];
  }
}

void make_work_copy(const uint8_t* packet, int length, uint8_t* work) {
  int pairs = (length - kFftHeaderBytes) / 2;
  if (pairs > (kWorkCopyBytes - kFftHeaderBytes) / 2)
    pairs = (kWorkCopyBytes - kFftHeaderBytes) / 2;
  if (pairs < 0) pairs = 0;
  const int payload = 2 * pairs;  // bytes copied after the header [bytes]
  std::memcpy(work, packet, kFftHeaderBytes);
  copy_exchanged(packet + kFftHeaderBytes, work + kFftHeaderBytes, pairs);
  std::memset(work + kFftHeaderBytes + payload, 0,
              kWorkCopyBytes - kFftHeaderBytes - payload);
}
