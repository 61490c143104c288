// The texts of the values of data responses: a product's single floats
// with the nine significant digits that printf's %.9g (and so quorl-dump)
// gives, by the fast path and its fallback alike, and doubles as the
// shortest text that reads back.
#include "serve/serve_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

std::string float_of(float v) {
  char text[kNumberText];
  return std::string(text, float_text(v, text));
}

std::string printf_of(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

TEST(ServeInfo, FloatsHaveTheDigitsOfPrintf) {
  const float cases[] = {0.0f,
                         -0.0f,
                         1.0f,
                         0.1f,
                         -0.1f,
                         1e-4f,
                         9.99999e-5f,
                         123456789.0f,
                         999999999.0f,
                         1e9f,
                         1e10f,
                         0.5f,
                         3.0517578e-05f,
                         1.3160851e-06f,
                         5.02589103e-07f,
                         std::numeric_limits<float>::min(),
                         std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::max(),
                         -std::numeric_limits<float>::max(),
                         16777216.0f,
                         8388607.5f,
                         0.000123456789f,
                         100000000.0f};
  for (const float v : cases) {
    SCOPED_TRACE(printf_of(v));
    EXPECT_EQ(float_of(v), printf_of(v));
  }
  // Random bit patterns over every exponent, and every float near powers
  // of ten, where the digits change length.
  std::mt19937 rng(29);
  for (int i = 0; i < 2000000; ++i) {
    uint32_t bits = rng();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    ASSERT_EQ(float_of(v), printf_of(v)) << bits;
  }
  for (int p = -45; p <= 38; ++p) {
    float v = std::pow(10.0f, static_cast<float>(p));
    for (int k = 0; k < 200; ++k) v = std::nextafter(v, 0.0f);
    for (int k = 0; k < 400;
         ++k, v = std::nextafter(v, std::numeric_limits<float>::infinity()))
      ASSERT_EQ(float_of(v), printf_of(v)) << p << " " << k;
  }
  EXPECT_EQ(float_of(std::nanf("")), "NaN");
  EXPECT_EQ(float_of(std::numeric_limits<float>::infinity()), "Infinity");
  EXPECT_EQ(float_of(-std::numeric_limits<float>::infinity()), "-Infinity");
}

TEST(ServeInfo, DoublesAreTheShortestTextThatReadsBack) {
  char text[kNumberText];
  const double cases[] = {0.1, 9.9692099683868690e+36, -1, 1e-300, 0.3};
  for (const double v : cases) {
    const std::string s(text, double_text(v, text));
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
  EXPECT_EQ(std::string(text, double_text(-1, text)), "-1");
  EXPECT_EQ(std::string(text, double_text(9.9692099683868690e+36, text)),
            "9.969209968386869e+36");
}

}  // namespace
