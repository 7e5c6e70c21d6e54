// Lanes: a few numbers side by side in one vector register, as a small value type over the
// compilers' vector extensions. A function that uses them is compiled for its processor
// (target_clones, or target("avx2") behind a check), and the compiler lowers the same operations
// to narrower vectors, or to plain scalar code, where the processor lacks the wide ones; so the
// algorithms that use lanes name no instruction set of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Every operation is inlined into the function that uses it, so no lane value crosses a call;
// arguments go by reference all the same, since a 32-byte value passed by value in code built
// without AVX draws a note about the calling convention from GCC.

namespace turtles {

namespace lanes_detail {

// The signed integer as wide as T: the element of a comparison's mask.
template <typename T>
using MaskElement = std::conditional_t<
    sizeof(T) == 8, std::int64_t,
    std::conditional_t<sizeof(T) == 4, std::int32_t,
                       std::conditional_t<sizeof(T) == 2, std::int16_t, std::int8_t>>>;

}  // namespace lanes_detail

// N values of type T, operated on all at once.
template <typename T, std::size_t N>
struct Lanes {
  using Element = T;
  typedef T Vector __attribute__((vector_size(N * sizeof(T))));
  // All ones in the lanes where a comparison holds, zeros elsewhere.
  using Mask = Lanes<lanes_detail::MaskElement<T>, N>;

  Vector v;

  [[gnu::always_inline]] static Lanes all(T value) { return {Vector{} + value}; }
  [[gnu::always_inline]] static Lanes load(const void* from) {
    Lanes lanes;
    std::memcpy(&lanes.v, from, sizeof lanes.v);
    return lanes;
  }
  [[gnu::always_inline]] void store(void* to) const { std::memcpy(to, &v, sizeof v); }
  [[gnu::always_inline]] T operator[](std::size_t lane) const { return v[lane]; }

  [[gnu::always_inline]] friend Lanes operator+(const Lanes& a, const Lanes& b) {
    return {a.v + b.v};
  }
  [[gnu::always_inline]] friend Lanes operator-(const Lanes& a, const Lanes& b) {
    return {a.v - b.v};
  }
  [[gnu::always_inline]] friend Lanes operator*(const Lanes& a, const Lanes& b) {
    return {a.v * b.v};
  }
  [[gnu::always_inline]] friend Lanes operator-(const Lanes& a) { return {-a.v}; }
  [[gnu::always_inline]] friend Lanes operator&(const Lanes& a, const Lanes& b) {
    return {a.v & b.v};
  }
  [[gnu::always_inline]] friend Lanes operator|(const Lanes& a, const Lanes& b) {
    return {a.v | b.v};
  }
  [[gnu::always_inline]] friend Lanes operator^(const Lanes& a, const Lanes& b) {
    return {a.v ^ b.v};
  }
  [[gnu::always_inline]] friend Lanes operator~(const Lanes& a) { return {~a.v}; }
  [[gnu::always_inline]] friend Lanes operator<<(const Lanes& a, int k) { return {a.v << k}; }
  [[gnu::always_inline]] friend Lanes operator>>(const Lanes& a, int k) { return {a.v >> k}; }
  [[gnu::always_inline]] friend Mask operator<(const Lanes& a, const Lanes& b) {
    // The comparison gives the mask's vector type in all but name.
    return {(typename Mask::Vector)(a.v < b.v)};
  }
  [[gnu::always_inline]] friend Mask operator>=(const Lanes& a, const Lanes& b) {
    return {(typename Mask::Vector)(a.v >= b.v)};
  }
  [[gnu::always_inline]] friend Mask operator==(const Lanes& a, const Lanes& b) {
    return {(typename Mask::Vector)(a.v == b.v)};
  }
};

// The same bits as lanes of another type.
template <typename To, typename T, std::size_t N>
[[gnu::always_inline]] inline To bitCast(const Lanes<T, N>& from) {
  static_assert(sizeof(typename To::Vector) == sizeof(from.v));
  return {(typename To::Vector)from.v};
}

// The bits of a where the mask's bits are set, those of b elsewhere: a mask may select parts of
// a lane.
template <typename T, std::size_t N>
[[gnu::always_inline]] inline Lanes<T, N> select(const Lanes<T, N>& mask, const Lanes<T, N>& a,
                                                 const Lanes<T, N>& b) {
  return (mask & a) | (~mask & b);
}

template <typename T, std::size_t N>
[[gnu::always_inline]] inline Lanes<T, N> min(const Lanes<T, N>& a, const Lanes<T, N>& b) {
  return {a.v < b.v ? a.v : b.v};
}

template <typename T, std::size_t N>
[[gnu::always_inline]] inline Lanes<T, N> max(const Lanes<T, N>& a, const Lanes<T, N>& b) {
  return {a.v < b.v ? b.v : a.v};
}

template <typename T, std::size_t N>
[[gnu::always_inline]] inline Lanes<T, N> abs(const Lanes<T, N>& a) {
  return {a.v < 0 ? -a.v : a.v};
}

// Whether any bit of any lane is set.
template <typename T, std::size_t N>
[[gnu::always_inline]] inline bool anyBitSet(const Lanes<T, N>& a) {
  T any = 0;
  for (std::size_t lane = 0; lane < N; ++lane) any |= a.v[lane];
  return any != 0;
}

using U8x32 = Lanes<std::uint8_t, 32>;
using I16x16 = Lanes<std::int16_t, 16>;
using I16x32 = Lanes<std::int16_t, 32>;
using U16x16 = Lanes<std::uint16_t, 16>;
using U32x8 = Lanes<std::uint32_t, 8>;
using U64x2 = Lanes<std::uint64_t, 2>;
using U64x4 = Lanes<std::uint64_t, 4>;
using U64x8 = Lanes<std::uint64_t, 8>;
using F64x4 = Lanes<double, 4>;
using F64x8 = Lanes<double, 8>;

// A few operations that the vector extensions cannot say in one instruction, and GCC would build
// from several. On x86-64 each is that instruction: the two-lane product in any code, the others
// only in code built for AVX2, which TURTLES_LANES_AVX2 marks. Elsewhere each is the plain
// expression.
#if defined(__x86_64__)

#define TURTLES_LANES_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

// Each lane's low 32 bits times the low 32 bits of the same lane of b, in 64 bits.
[[gnu::always_inline]] inline U64x2 productOfLow32(const U64x2& a, const U64x2& b) {
  return {(U64x2::Vector)_mm_mul_epu32((__m128i)a.v, (__m128i)b.v)};
}
TURTLES_LANES_AVX2 U64x4 productOfLow32(const U64x4& a, const U64x4& b) {
  return {(U64x4::Vector)_mm256_mul_epu32((__m256i)a.v, (__m256i)b.v)};
}

// Each lane rounded down to a whole number.
TURTLES_LANES_AVX2 F64x4 floor(const F64x4& a) {
  // The builtin rather than _mm256_round_pd, whose aliasing vector type sends GCC's result
  // through memory.
  return {__builtin_ia32_roundpd256(a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)};
}

// select() for a mask whose every byte is all ones or all zeros.
TURTLES_LANES_AVX2 U64x2 selectBytes(const U64x2& mask, const U64x2& a, const U64x2& b) {
  return {(U64x2::Vector)_mm_blendv_epi8((__m128i)b.v, (__m128i)a.v, (__m128i)mask.v)};
}
TURTLES_LANES_AVX2 U64x4 selectBytes(const U64x4& mask, const U64x4& a, const U64x4& b) {
  return {(U64x4::Vector)_mm256_blendv_epi8((__m256i)b.v, (__m256i)a.v, (__m256i)mask.v)};
}

// The same at eight lanes, in code built for AVX-512F, which TURTLES_LANES_AVX512 marks. Its
// select() needs nothing of its own: GCC and Clang make one ternary-logic instruction of it.
#define TURTLES_LANES_AVX512 [[gnu::target("avx512f"), gnu::always_inline]] inline

// The zero-masked forms, with every lane chosen: GCC 12's plain ones start from an undefined
// vector that draws a false warning of an uninitialized value.
TURTLES_LANES_AVX512 U64x8 productOfLow32(const U64x8& a, const U64x8& b) {
  return {(U64x8::Vector)_mm512_maskz_mul_epu32(0xFF, (__m512i)a.v, (__m512i)b.v)};
}

TURTLES_LANES_AVX512 F64x8 floor(const F64x8& a) {
  return {(F64x8::Vector)_mm512_maskz_roundscale_pd(0xFF, (__m512d)a.v, _MM_FROUND_TO_NEG_INF)};
}

TURTLES_LANES_AVX512 U64x8 selectBytes(const U64x8& mask, const U64x8& a, const U64x8& b) {
  return select(mask, a, b);
}

#else

#define TURTLES_LANES_AVX2 [[gnu::always_inline]] inline
#define TURTLES_LANES_AVX512 [[gnu::always_inline]] inline

template <std::size_t N>
[[gnu::always_inline]] inline Lanes<std::uint64_t, N> productOfLow32(
    const Lanes<std::uint64_t, N>& a, const Lanes<std::uint64_t, N>& b) {
  const auto low = Lanes<std::uint64_t, N>::all(0xFFFFFFFFU);
  return (a & low) * (b & low);
}

template <std::size_t N>
[[gnu::always_inline]] inline Lanes<double, N> floor(const Lanes<double, N>& a) {
  Lanes<double, N> down;
  for (std::size_t lane = 0; lane < N; ++lane) down.v[lane] = __builtin_floor(a.v[lane]);
  return down;
}

template <typename T, std::size_t N>
[[gnu::always_inline]] inline Lanes<T, N> selectBytes(const Lanes<T, N>& mask, const Lanes<T, N>& a,
                                                      const Lanes<T, N>& b) {
  return select(mask, a, b);
}

#endif

// a + b in each lane, or 255 where that is more; ~a is 255 − a.
[[gnu::always_inline]] inline U8x32 saturatingAdd(const U8x32& a, const U8x32& b) {
  return a + min(b, ~a);
}

// The two lanes in the other order.
[[gnu::always_inline]] inline U64x2 swapped(const U64x2& a) {
  return {__builtin_shufflevector(a.v, a.v, 1, 0)};
}

namespace lanes_detail {

// Lanes are passed and returned whole, never as bare vectors, which GCC would note as an ABI
// change in code built without AVX.
template <typename T, std::size_t N, std::size_t... K>
[[gnu::always_inline]] inline Lanes<T, N> lowHalves(const Lanes<T, N>& a, const Lanes<T, N>& b,
                                                    std::index_sequence<K...>) {
  // Lane 2i of the result is a's lane 2i, lane 2i + 1 is b's lane 2i.
  return {__builtin_shufflevector(a.v, b.v, (K % 2 == 0 ? K : N + K - 1)...)};
}

}  // namespace lanes_detail

// In every lane the low 32 bits of a's lane, with the low 32 bits of b's lane above them.
template <std::size_t N>
[[gnu::always_inline]] inline Lanes<std::uint64_t, N> lowHalvesOf(
    const Lanes<std::uint64_t, N>& a, const Lanes<std::uint64_t, N>& b) {
  using Halves = Lanes<std::uint32_t, 2 * N>;
  const Halves a32 = bitCast<Halves>(a);
  const Halves b32 = bitCast<Halves>(b);
  return bitCast<Lanes<std::uint64_t, N>>(
      lanes_detail::lowHalves(a32, b32, std::make_index_sequence<2 * N>()));
}

// Lane k of a and lane k of b side by side, for each k, within each 128-bit block: the even
// lanes' pairs in `first` (lanes 0, 2, … in its blocks 0, 1, …), the odd lanes' in `second`, a's
// value first in each pair.
template <std::size_t N>
struct PairsOf {
  Lanes<std::uint64_t, N> first;   // a0 b0 | a2 b2 | …
  Lanes<std::uint64_t, N> second;  // a1 b1 | a3 b3 | …
};
using LanePairs = PairsOf<4>;

namespace lanes_detail {

template <std::size_t Odd, typename T, std::size_t N, std::size_t... K>
[[gnu::always_inline]] inline Lanes<T, N> pairsOf(const Lanes<T, N>& a, const Lanes<T, N>& b,
                                                  std::index_sequence<K...>) {
  return {__builtin_shufflevector(a.v, b.v, (K - K % 2 + Odd + (K % 2 == 0 ? 0 : N))...)};
}

}  // namespace lanes_detail

template <std::size_t N>
[[gnu::always_inline]] inline PairsOf<N> pairLanes(const Lanes<std::uint64_t, N>& a,
                                                   const Lanes<std::uint64_t, N>& b) {
  return {lanes_detail::pairsOf<0>(a, b, std::make_index_sequence<N>()),
          lanes_detail::pairsOf<1>(a, b, std::make_index_sequence<N>())};
}

// Lanes 2m and 2m + 1 of a.
template <std::size_t M, std::size_t N>
[[gnu::always_inline]] inline U64x2 pairAt(const Lanes<std::uint64_t, N>& a) {
  static_assert(2 * M + 1 < N);
  return {__builtin_shufflevector(a.v, a.v, 2 * M, 2 * M + 1)};
}

// In every lane, 16-bit piece k (from the lowest) of the same lane of qk.
[[gnu::always_inline]] inline U64x4 piecesOf(const U64x4& q0, const U64x4& q1, const U64x4& q2,
                                             const U64x4& q3) {
  const U16x16 p0 = bitCast<U16x16>(q0);
  const U16x16 p1 = bitCast<U16x16>(q1);
  const U16x16 p2 = bitCast<U16x16>(q2);
  const U16x16 p3 = bitCast<U16x16>(q3);
  // Pieces 0 and 1 from p0 and p1, pieces 2 and 3 from p2 and p3, then the two halves together.
  const U16x16 low{
      __builtin_shufflevector(p0.v, p1.v, 0, 17, 2, 3, 4, 21, 6, 7, 8, 25, 10, 11, 12, 29, 14, 15)};
  const U16x16 high{
      __builtin_shufflevector(p2.v, p3.v, 0, 1, 2, 19, 4, 5, 6, 23, 8, 9, 10, 27, 12, 13, 14, 31)};
  return bitCast<U64x4>(U16x16{__builtin_shufflevector(low.v, high.v, 0, 1, 18, 19, 4, 5, 22, 23, 8,
                                                       9, 26, 27, 12, 13, 30, 31)});
}

// The low and the high half of four lanes.
[[gnu::always_inline]] inline U64x2 lowHalf(const U64x4& a) {
  return pairAt<0>(a);
}
[[gnu::always_inline]] inline U64x2 highHalf(const U64x4& a) {
  return pairAt<1>(a);
}

}  // namespace turtles
