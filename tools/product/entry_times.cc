// The cadence of a product's entry times.
//
// No state. Times in ms since 1970 (UTC).
#include "product/entry_times.h"

#include <algorithm>
#include <vector>

double cadence_ms(const int64_t* t, int n, double fallback_ms) {
  std::vector<int64_t> steps;
  for (int i = 1; i < n; ++i)
    if (t[i] > t[i - 1]) steps.push_back(t[i] - t[i - 1]);
  if (steps.empty()) return fallback_ms;
  const size_t middle = (steps.size() - 1) / 2;
  std::nth_element(steps.begin(), steps.begin() + middle, steps.end());
  return static_cast<double>(steps[middle]);
}
