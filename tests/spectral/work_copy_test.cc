// The work copy against the straightforward form, one byte pair at a time,
// byte for byte: every packet length from below the header to beyond the
// work copy, over random bytes and over a work copy full of old bytes.
#include "spectral/work_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "quorl/packet.h"

namespace {

// The straightforward work copy: zeros, the header, then each pair of the
// payload exchanged, as far as the work copy reaches.
void straightforward(const uint8_t* packet, int length, uint8_t* work) {
  std::memset(work, 0, kWorkCopyBytes);
  std::memcpy(work, packet, kFftHeaderBytes);
  for (int k = 0; kFftHeaderBytes + 2 * k + 1 < kWorkCopyBytes &&
                  kFftHeaderBytes + 2 * k + 1 < length;
       ++k) {
    work[kFftHeaderBytes + 2 * k] = packet[kFftHeaderBytes + 2 * k + 1];
    work[kFftHeaderBytes + 2 * k + 1] = packet[kFftHeaderBytes + 2 * k];
  }
}

TEST(WorkCopy, EveryLengthMatchesThePairByPairCopy) {
  constexpr int kPacketBytes = 400;
  uint64_t state = 99;
  for (int round = 0; round < 50; ++round)
    for (int length = 0; length <= kPacketBytes; ++length) {
      uint8_t packet[kPacketBytes];
      for (uint8_t& b : packet) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        b = static_cast<uint8_t>(state >> 56);
      }
      uint8_t fast[kWorkCopyBytes], straight[kWorkCopyBytes];
      std::memset(fast, 0xEE, sizeof fast);  // what an earlier packet left
      make_work_copy(packet, length, fast);
      straightforward(packet, length, straight);
      ASSERT_EQ(std::memcmp(fast, straight, sizeof fast), 0)
          << "length " << length << ", round " << round;
    }
}

}  // namespace
