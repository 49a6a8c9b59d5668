// "%.12f" without printf: the clipping points file holds three such numbers
// per point, and converting them took most of a clipping run. For the
// magnitudes a tool has (below 1e7 length units) the digits come from exact
// integer arithmetic; beyond that the library converts.
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace kpx::projection::detail {

// Writes v as printf's "%.12f" does: the exact binary value rounded to
// twelve decimals, halves to even, and "-" for every value with its sign
// bit set (so -0.0 and tiny negatives print "-0.000000000000"). Needs room
// for 330 characters in general, 22 for |v| < 1e7.
// Writes n (below 1e6) as exactly six digits.
inline char* WriteSixDigits(char* at, uint32_t n) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  for (int i = 2; i >= 0; --i) {
    const uint32_t pair = n % 100;
    n /= 100;
    at[2 * i] = kPairs[2 * pair];
    at[2 * i + 1] = kPairs[2 * pair + 1];
  }
  return at + 6;
}

inline char* WriteFixed12(char* at, char* end, double v) {
  if (!(std::fabs(v) < 1e7)) return std::to_chars(at, end, v, std::chars_format::fixed, 12).ptr;
  if (std::signbit(v)) *at++ = '-';
  // |v| = mantissa / 2^shift exactly, from the bits (subnormals included).
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const uint64_t mantissa = biased == 0 ? fraction : fraction | (uint64_t{1} << 52);
  const int shift = biased == 0 ? 1074 : 1075 - biased;  // above 28 below 1e7
  constexpr uint64_t kScale = 1000000000000ULL;
  uint64_t scaled = 0;  // |v| * 1e12, rounded half to even
  if (shift < 128) {
    const unsigned __int128 n = static_cast<unsigned __int128>(mantissa) * kScale;
    const unsigned __int128 one = 1;
    const unsigned __int128 rest = n & ((one << shift) - 1);
    const unsigned __int128 half = one << (shift - 1);
    scaled = static_cast<uint64_t>(n >> shift);
    if (rest > half || (rest == half && (scaled & 1) != 0)) ++scaled;
  }  // else below 2^-75: it rounds to zero
  at = std::to_chars(at, end, scaled / kScale).ptr;
  *at++ = '.';
  const uint64_t decimals = scaled % kScale;
  at = WriteSixDigits(at, static_cast<uint32_t>(decimals / 1000000));
  return WriteSixDigits(at, static_cast<uint32_t>(decimals % 1000000));
}

}  // namespace kpx::projection::detail
