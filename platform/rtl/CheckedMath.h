// Size arithmetic on numbers that come from outside (a file's header, a
// stream's length): products and sums that raise or saturate instead of
// wrapping, and narrowing that raises instead of truncating. A wrapped size
// lets a reader allocate too little and then write past the end. Two 32-bit
// factors multiplied in 64 bits cannot wrap and need none of this; a product
// with a third factor or a 64-bit one, a sum of positions, and a size
// narrowed for an allocation or a file's field go through one of these
// rather than a check written at the spot. A reader that refuses bad input
// with its own family's error compares a SaturatingProduct against what is
// there (or asks Fits). CheckedProduct, CheckedSum and CheckedCast raise the
// run-time library's own errors: in its own code (a stream's position), and
// elsewhere for sizes that earlier checks already bound, where an overflow
// would be this program's fault.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/rtl/SysUtils.h"

namespace rtl {

// Raise EIntOverflow and ERangeError with their message texts; out of line
// so that the templates below stay small where they are inlined.
[[noreturn]] void RaiseIntOverflow();
[[noreturn]] void RaiseRangeError();

// The product of two sizes, or the largest value where it does not fit: a
// need that large is never met, so comparing it against what is there
// refuses the input without a separate overflow test.
constexpr uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

namespace checked_detail {
template <typename R, typename A, typename B>
using Result = std::conditional_t<std::is_void_v<R>, std::common_type_t<A, B>, R>;
}

// a * b in R (by default the common type of the operands), exact or
// EIntOverflow: the test is on the mathematical result, so mixed signs and
// a narrower R are checked too.
template <typename R = void, typename A, typename B>
requires std::is_integral_v<A> && std::is_integral_v<B>
constexpr checked_detail::Result<R, A, B> CheckedProduct(A a, B b) {
  checked_detail::Result<R, A, B> result{};
  if (__builtin_mul_overflow(a, b, &result)) RaiseIntOverflow();
  return result;
}

// a + b in R, exact or EIntOverflow.
template <typename R = void, typename A, typename B>
requires std::is_integral_v<A> && std::is_integral_v<B>
constexpr checked_detail::Result<R, A, B> CheckedSum(A a, B b) {
  checked_detail::Result<R, A, B> result{};
  if (__builtin_add_overflow(a, b, &result)) RaiseIntOverflow();
  return result;
}

// Whether v has the same value as a To: for callers that refuse the input
// with an error of their own family.
template <typename To, typename From>
requires std::is_integral_v<To> && std::is_integral_v<From>
constexpr bool Fits(From v) {
  return std::in_range<To>(v);
}

// v as a To, or ERangeError where the value would change (a negative value
// into an unsigned type included).
template <typename To, typename From>
requires std::is_integral_v<To> && std::is_integral_v<From>
constexpr To CheckedCast(From v) {
  if (!std::in_range<To>(v)) RaiseRangeError();
  return static_cast<To>(v);
}

}  // namespace rtl
