// Whole numbers of a fixed number of 64-bit words, for the exact turns of a
// face's outline whatever its floats: sums and differences within a width,
// products as wide as both factors together, and signs.
#pragma once
#include <cstdint>

namespace faceset {

// N words in two's complement, the least significant first.
template <int N>
struct Int {
  static_assert(N >= 1);
  std::uint64_t w[N];

  constexpr Int() : w{} {}
  constexpr Int(long long v) : w{} {  // NOLINT(google-explicit-constructor)
    w[0] = static_cast<std::uint64_t>(v);
    for (int i = 1; i < N; ++i) w[i] = v < 0 ? ~std::uint64_t{0} : 0;
  }
  template <int M>
    requires(M < N)
  constexpr Int(const Int<M>& o) : w{} {  // NOLINT(google-explicit-constructor)
    const std::uint64_t fill = o.negative() ? ~std::uint64_t{0} : 0;
    for (int i = 0; i < N; ++i) w[i] = i < M ? o.w[i] : fill;
  }

  constexpr bool negative() const { return w[N - 1] >> 63; }
  constexpr int sign() const {
    if (negative()) return -1;
    for (int i = 0; i < N; ++i)
      if (w[i] != 0) return 1;
    return 0;
  }
  friend constexpr bool operator==(const Int& a, const Int& b) {
    for (int i = 0; i < N; ++i)
      if (a.w[i] != b.w[i]) return false;
    return true;
  }
  friend constexpr bool operator<(const Int& a, const Int& b) {
    if (a.negative() != b.negative()) return a.negative();
    for (int i = N - 1; i >= 0; --i)
      if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
    return false;
  }
  friend constexpr Int operator+(const Int& a, const Int& b) {
    Int r;
    unsigned __int128 carry = 0;
    for (int i = 0; i < N; ++i) {
      carry += static_cast<unsigned __int128>(a.w[i]) + b.w[i];
      r.w[i] = static_cast<std::uint64_t>(carry);
      carry >>= 64;
    }
    return r;
  }
  friend constexpr Int operator-(const Int& a) {
    Int r;
    unsigned __int128 carry = 1;
    for (int i = 0; i < N; ++i) {
      carry += ~a.w[i];
      r.w[i] = static_cast<std::uint64_t>(carry);
      carry >>= 64;
    }
    return r;
  }
  friend constexpr Int operator-(const Int& a, const Int& b) { return a + -b; }
};

constexpr int widest(int n, int m) { return n > m ? n : m; }

// Sums, differences and comparisons of two widths, in the wider.
template <int N, int M>
  requires(N != M)
constexpr Int<widest(N, M)> operator+(const Int<N>& a, const Int<M>& b) {
  return Int<widest(N, M)>(a) + Int<widest(N, M)>(b);
}
template <int N, int M>
  requires(N != M)
constexpr Int<widest(N, M)> operator-(const Int<N>& a, const Int<M>& b) {
  return Int<widest(N, M)>(a) - Int<widest(N, M)>(b);
}
template <int N, int M>
  requires(N != M)
constexpr bool operator==(const Int<N>& a, const Int<M>& b) {
  return Int<widest(N, M)>(a) == Int<widest(N, M)>(b);
}
template <int N, int M>
  requires(N != M)
constexpr bool operator<(const Int<N>& a, const Int<M>& b) {
  return Int<widest(N, M)>(a) < Int<widest(N, M)>(b);
}

// The whole product.
template <int N, int M>
constexpr Int<N + M> mul(const Int<N>& a, const Int<M>& b) {
  const bool negative = a.negative() != b.negative();
  const Int<N> ua = a.negative() ? -a : a;
  const Int<M> ub = b.negative() ? -b : b;
  Int<N + M> r;
  for (int i = 0; i < N; ++i) {
    unsigned __int128 carry = 0;
    for (int j = 0; j < M; ++j) {
      carry += static_cast<unsigned __int128>(ua.w[i]) * ub.w[j] + r.w[i + j];
      r.w[i + j] = static_cast<std::uint64_t>(carry);
      carry >>= 64;
    }
    r.w[i + M] = static_cast<std::uint64_t>(carry);
  }
  return negative ? -r : r;
}

// The nearest long double (exact up to its 64 bits of mantissa).
template <int N>
long double toLongDouble(const Int<N>& v) {
  if (v.negative()) return -toLongDouble(-v);
  long double r = 0;
  for (int i = N - 1; i >= 0; --i) r = r * 18446744073709551616.0L + static_cast<long double>(v.w[i]);
  return r;
}

// The bits of a number that is not negative, up to the highest set.
template <int N>
int bitLength(const Int<N>& v) {
  for (int i = N - 1; i >= 0; --i)
    if (v.w[i] != 0) return 64 * i + 64 - __builtin_clzll(v.w[i]);
  return 0;
}

}  // namespace faceset
