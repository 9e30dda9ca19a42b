/*
 * Tests the run-time library's checked integer helpers. SaturatingProduct stops at the top of its
 * type. CheckedProduct and CheckedSum return the exact result or raise EIntOverflow. CheckedCast
 * keeps a value in a narrower or differently signed type or raises ERangeError, and Fits answers
 * the same question as a bool. Raising cases are captureless lambdas gathered into RaisingCase
 * tables, and ExpectEachRaises checks both the exception type and its message. The values sit one
 * inside or one past each limit.
 */
#include "platform/rtl/CheckedMath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Pairs a trace label with a plain function pointer, so each case must be a lambda that captures
// nothing.
struct RaisingCase {
  const char* name;
  void (*fn)();
};

// Each case raises E with the run-time library's message text.
template <typename E, size_t N>
void ExpectEachRaises(const RaisingCase (&cases)[N], const char* message) {
  // FAIL returns from this function, so the first case that raises nothing skips the remaining
  // cases; a throw of another type escapes the catch and fails the test.
  for (const RaisingCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.fn();
      FAIL() << "no error";
    } catch (const E& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// Each pair is checked both ways round, so the result cannot depend on argument order. 2^32 times
// 2^31 is 2^63 and still fits, while 2^32 times 2^32 is 2^64, one past, and stops at UINT64_MAX. A
// zero factor gives 0 even against the top.
TEST(CheckedMath, SaturatingProductStopsAtTheTop) {
  struct Case {
    uint64_t a, b, want;
  } cases[] = {
      {0, UINT64_MAX, 0},
      {3, 7, 21},
      {uint64_t{1} << 32, uint64_t{1} << 31, uint64_t{1} << 63},
      {uint64_t{1} << 32, uint64_t{1} << 32, UINT64_MAX},
      {UINT64_MAX, 2, UINT64_MAX},
      {UINT64_MAX, 1, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " * " + std::to_string(c.b));
    EXPECT_EQ(rtl::SaturatingProduct(c.a, c.b), c.want);
    EXPECT_EQ(rtl::SaturatingProduct(c.b, c.a), c.want);
  }
  // The static_assert requires the function to be usable in constant expressions.
  static_assert(rtl::SaturatingProduct(6, 7) == 42);
}

TEST(CheckedMath, ProductsAndSumsAreExactOrRaise) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The largest products and sums that fit, exact.
  EXPECT_EQ(rtl::CheckedProduct(int64_t{1} << 31, int64_t{1} << 31), int64_t{1} << 62);
  EXPECT_EQ(rtl::CheckedProduct(kMax, int64_t{1}), kMax);
  EXPECT_EQ(rtl::CheckedProduct(kMin, int64_t{1}), kMin);
  EXPECT_EQ(rtl::CheckedProduct(-3, 4), -12);
  EXPECT_EQ(rtl::CheckedSum(kMax - 1, int64_t{1}), kMax);
  EXPECT_EQ(rtl::CheckedSum(kMin, int64_t{0}), kMin);
  EXPECT_EQ(rtl::CheckedSum(UINT64_MAX - 5, uint64_t{5}), UINT64_MAX);
  // A result type of the caller's choice, checked in that type.
  EXPECT_EQ(rtl::CheckedProduct<uint64_t>(4000000000u, 4000000000u), uint64_t{16000000000000000000u});
  EXPECT_EQ(rtl::CheckedProduct<size_t>(int64_t{3}, 5), size_t{15});

  // One past: each raises the run-time library's overflow error.
  const RaisingCase overflows[] = {
      {"int64 product", [] { (void)rtl::CheckedProduct(kMax / 2 + 1, int64_t{2}); }},
      {"int64 negative product", [] { (void)rtl::CheckedProduct(kMin, int64_t{-1}); }},
      {"uint64 product", [] { (void)rtl::CheckedProduct(uint64_t{1} << 32, uint64_t{1} << 32); }},
      {"int product", [] { (void)rtl::CheckedProduct(65536, 32768); }},
      {"into a narrower result", [] { (void)rtl::CheckedProduct<int32_t>(int64_t{65536}, int64_t{32768}); }},
      {"negative into unsigned", [] { (void)rtl::CheckedProduct<size_t>(-1, 1); }},
      {"int64 sum", [] { (void)rtl::CheckedSum(kMax, int64_t{1}); }},
      {"int64 negative sum", [] { (void)rtl::CheckedSum(kMin, int64_t{-1}); }},
      {"uint64 sum", [] { (void)rtl::CheckedSum(UINT64_MAX, uint64_t{1}); }},
  };
  // 65536 times 32768 is 2^31, one past INT32_MAX, so both the plain int product and the int32_t
  // result raise. kMin times -1 would be kMax + 1. -1 has no size_t value.
  ExpectEachRaises<rtl::EIntOverflow>(overflows, "Integer overflow");
}

TEST(CheckedMath, NarrowingKeepsTheValueOrRaises) {
  EXPECT_EQ(rtl::CheckedCast<int32_t>(int64_t{INT32_MAX}), INT32_MAX);
  EXPECT_EQ(rtl::CheckedCast<int32_t>(int64_t{INT32_MIN}), INT32_MIN);
  EXPECT_EQ(rtl::CheckedCast<uint32_t>(uint64_t{UINT32_MAX}), UINT32_MAX);
  EXPECT_EQ(rtl::CheckedCast<size_t>(int64_t{0}), size_t{0});
  EXPECT_EQ(rtl::CheckedCast<int64_t>(uint64_t{INT64_MAX}), INT64_MAX);
  // 255 is the top of uint8_t and 256 is one past it; -1 has no unsigned value; UINT64_MAX exceeds
  // INT64_MAX.
  EXPECT_TRUE(rtl::Fits<uint8_t>(255));
  EXPECT_FALSE(rtl::Fits<uint8_t>(256));
  EXPECT_FALSE(rtl::Fits<uint32_t>(-1));
  EXPECT_FALSE(rtl::Fits<int64_t>(UINT64_MAX));

  const RaisingCase outOfRange[] = {
      {"above int32", [] { (void)rtl::CheckedCast<int32_t>(int64_t{INT32_MAX} + 1); }},
      {"below int32", [] { (void)rtl::CheckedCast<int32_t>(int64_t{INT32_MIN} - 1); }},
      {"above uint32", [] { (void)rtl::CheckedCast<uint32_t>(uint64_t{UINT32_MAX} + 1); }},
      {"negative into size_t", [] { (void)rtl::CheckedCast<size_t>(int64_t{-1}); }},
      {"uint64 top into int64", [] { (void)rtl::CheckedCast<int64_t>(UINT64_MAX); }},
  };
  // Each value is one past the target's range, or negative for an unsigned target.
  ExpectEachRaises<rtl::ERangeError>(outOfRange, "Range check error");
}

}  // namespace
