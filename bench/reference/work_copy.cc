// Yardstick of make bench: the work copy one byte pair at a time, in place
// of src/spectral/work_copy.cc in quorl-reference.
//
// No static state.
#include "spectral/work_copy.h"

#include <cstring>

#include "quorl/packet.h"

void make_work_copy(const uint8_t* packet, int length, uint8_t* work) {
  std::memset(work, 0, kWorkCopyBytes);
  std::memcpy(work, packet, kFftHeaderBytes);
  int pairs = (length - kFftHeaderBytes) / 2;
  if (pairs > (kWorkCopyBytes - kFftHeaderBytes) / 2)
    pairs = (kWorkCopyBytes - kFftHeaderBytes) / 2;
  for (int k = 0; k < pairs; ++k) {
    work[kFftHeaderBytes + 2 * k] = packet[kFftHeaderBytes + 1 + 2 * k];
    work[kFftHeaderBytes + 1 + 2 * k] = packet[kFftHeaderBytes + 2 * k];
  }
}
