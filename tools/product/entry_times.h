// The time sampling of a product's entries: their cadence, and the step
// between neighbours that counts as a gap. quorl-dump reports the gaps
// by this rule and quorl-plot leaves them empty by it.
//
// No state. Times in milliseconds since 1970 (UTC).
#ifndef PRODUCT_ENTRY_TIMES_H_
#define PRODUCT_ENTRY_TIMES_H_

#include <cstdint>

// Two entries further apart than this many cadences have a gap between
// them: their columns end half a cadence after and before them.
constexpr double kGapCadences = 1.5;

// The cadence of n ascending times [ms]: the median of the positive
// differences of neighbours (the lower of the middle two), or fallback_ms
// when no two times differ.
double cadence_ms(const int64_t* t, int n, double fallback_ms);

#endif  // PRODUCT_ENTRY_TIMES_H_
