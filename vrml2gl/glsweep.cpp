#include "vrml2gl/glsweep.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <random>

namespace faceset::sweep {

SweepPoint crossingOf(const SweptEdge& a, const SweptEdge& b) {
  const long long ax = a.to.x - a.from.x, ay = a.to.y - a.from.y;
  const long long bx = b.to.x - b.from.x, by = b.to.y - b.from.y;
  long long d = ax * by - ay * bx;
  const long long t = static_cast<long long>(b.from.x - a.from.x) * by -
                      static_cast<long long>(b.from.y - a.from.y) * bx;
  Wide x = Wide(a.from.x) * d + Wide(t) * ax, y = Wide(a.from.y) * d + Wide(t) * ay;
  if (d < 0) x = -x, y = -y, d = -d;
  return {x, y, d};
}

namespace {

// A number of 256 bits in two's complement, for the turns of points where
// edges cross: their coordinates have about 75 bits and their denominators
// 50, so a product of three needs about 200.
struct Int256 {
  unsigned long long w[4] = {0, 0, 0, 0};  // least significant first

  Int256 operator+(const Int256& o) const {
    Int256 r;
    unsigned __int128 carry = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned __int128 s = static_cast<unsigned __int128>(w[i]) + o.w[i] + carry;
      r.w[i] = static_cast<unsigned long long>(s);
      carry = s >> 64;
    }
    return r;
  }
  Int256 operator-() const {
    Int256 r;
    for (int i = 0; i < 4; ++i) r.w[i] = ~w[i];
    Int256 one;
    one.w[0] = 1;
    return r + one;
  }
  Int256 operator-(const Int256& o) const { return *this + -o; }
  int sign() const {
    if (w[3] >> 63) return -1;
    return (w[0] | w[1] | w[2] | w[3]) != 0;
  }
};

// a * b, each within 127 bits.
Int256 product(Wide a, Wide b) {
  const bool negative = (a < 0) != (b < 0);
  using U = unsigned __int128;
  const U ua = a < 0 ? -static_cast<U>(a) : static_cast<U>(a);
  const U ub = b < 0 ? -static_cast<U>(b) : static_cast<U>(b);
  using Word = unsigned long long;
  const Word a0 = static_cast<Word>(ua), a1 = static_cast<Word>(ua >> 64);
  const Word b0 = static_cast<Word>(ub), b1 = static_cast<Word>(ub >> 64);
  const U p00 = U(a0) * b0, p01 = U(a0) * b1, p10 = U(a1) * b0, p11 = U(a1) * b1;
  Int256 r;
  r.w[0] = static_cast<unsigned long long>(p00);
  const U mid = (p00 >> 64) + static_cast<unsigned long long>(p01) + static_cast<unsigned long long>(p10);
  r.w[1] = static_cast<unsigned long long>(mid);
  const U high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<unsigned long long>(p11);
  r.w[2] = static_cast<unsigned long long>(high);
  r.w[3] = static_cast<unsigned long long>((high >> 64) + (p11 >> 64));
  return negative ? -r : r;
}

}  // namespace

int turn(const SweepPoint& a, const SweepPoint& b, const SweepPoint& c) {
  if (a.d == 1 && b.d == 1 && c.d == 1) {
    const auto ax = static_cast<long long>(a.x), ay = static_cast<long long>(a.y);
    const long long v = (static_cast<long long>(b.x) - ax) * (static_cast<long long>(c.y) - ay) -
                        (static_cast<long long>(b.y) - ay) * (static_cast<long long>(c.x) - ax);
    return (v > 0) - (v < 0);
  }
  // The determinant of the points in homogeneous coordinates, each term a
  // product of a coordinate and a product that fits in 128 bits.
  const Int256 v = product(b.y * c.d, a.x) - product(c.y * b.d, a.x) - product(b.x * c.d, a.y) +
                   product(c.x * b.d, a.y) + product(a.d * b.x, c.y) - product(a.d * c.x, b.y);
  return v.sign();
}

unsigned seedOf(unsigned seed) {
  if (seed != 0) return seed;
  static std::atomic<std::uint64_t> state{[] {
    try {
      return std::uint64_t{std::random_device{}()} << 32 ^ std::random_device{}();
    } catch (const std::exception&) {
      return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
  }()};
  std::uint64_t z = state.fetch_add(0x9E3779B97F4A7C15u) + 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return static_cast<unsigned>(z ^ (z >> 31)) | 1u;  // never 0, which xorshift keeps
}

SweepOrder::SweepOrder(int edges, unsigned seed)
    : left_(static_cast<std::size_t>(edges), -1),
      right_(static_cast<std::size_t>(edges), -1),
      priority_(static_cast<std::size_t>(edges)) {
  unsigned state = seed | 1u;
  for (unsigned& p : priority_) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    p = state;
  }
}

int SweepOrder::join(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  if (priority_[a] > priority_[b]) {
    right_[a] = join(right_[a], b);
    return a;
  }
  left_[b] = join(a, left_[b]);
  return b;
}

void SweepOrder::list(int t, std::vector<int>& out) const {
  if (t < 0) return;
  list(left_[t], out);
  out.push_back(t);
  list(right_[t], out);
}

void countSteps(std::size_t steps) { tessellationCounts().sweepSteps += steps; }

}  // namespace faceset::sweep

namespace faceset {

TessellationCounts& tessellationCounts() {
  static TessellationCounts counts;
  return counts;
}

}  // namespace faceset
