// The work copy of an FFT packet: the packet's header as received, then its
// payload with the two bytes of every pair exchanged, zero-filled to 256
// bytes. The exchange runs in groups of eight pairs, which the compiler
// turns into wide moves.
//
// No static state.
#include "spectral/work_copy.h"

#include <cstring>

#include "quorl/packet.h"

constexpr int kGroupPairs = 8;  // byte pairs exchanged as one group

// Exchanges the two bytes of each of the first pairs byte pairs at bytes:
// in groups of eight pairs of a fixed count, which the compiler can
// exchange sixteen bytes at a time, then the pairs left one by one.
static void exchange_pairs(uint8_t* bytes, int pairs) {
  int k = 0;
  for (; k + kGroupPairs <= pairs; k += kGroupPairs) {
    uint8_t* g = bytes + 2 * k;
    for (int j = 0; j < 2 * kGroupPairs; j += 2) {
      const uint8_t first = g[j];
      g[j] = g[j + 1];
      g[j + 1] = first;
    }
  }
  for (; k < pairs; ++k) {
    const uint8_t first = bytes[2 * k];
    bytes[2 * k] = bytes[2 * k + 1];
    bytes[2 * k + 1] = first;
  }
}

void make_work_copy(const uint8_t* packet, int length, uint8_t* work) {
  int pairs = (length - kFftHeaderBytes) / 2;
  if (pairs > (kWorkCopyBytes - kFftHeaderBytes) / 2)
    pairs = (kWorkCopyBytes - kFftHeaderBytes) / 2;
  if (pairs < 0) pairs = 0;
  const int payload = 2 * pairs;  // bytes copied after the header [bytes]
  std::memcpy(work, packet, kFftHeaderBytes);
  std::memcpy(work + kFftHeaderBytes, packet + kFftHeaderBytes, payload);
  std::memset(work + kFftHeaderBytes + payload, 0,
              kWorkCopyBytes - kFftHeaderBytes - payload);
  exchange_pairs(work + kFftHeaderBytes, pairs);
}
