// The seed product file of the product reader's fuzz target.
//
// No static state.
#ifndef FUZZ_PRODUCT_SEEDS_H_
#define FUZZ_PRODUCT_SEEDS_H_

#include <cstdint>
#include <vector>

// Three entries of quorl's product writer: of frame code 0 with a spin
// phase, of frame code 2 (SR2) without one, and one without a time.
std::vector<uint8_t> product_seed_file();

#endif  // FUZZ_PRODUCT_SEEDS_H_
