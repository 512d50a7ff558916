#pragma once
// The sampler's own pseudo-random stream: xoshiro256** seeded through
// SplitMix64 from any 64-bit integer (negative seeds included), so that a
// seed gives the same numbers on every platform and with every compiler.

#include <cstdint>
#include <vector>

namespace tarnwick::ego {

class RandomStream {
 public:
  explicit RandomStream(long long seed);

  std::uint64_t next();
  // Uniform in [0, 1), 53 random bits.
  double uniform();
  // Uniform integer in [0, bound), without modulo bias. Precondition: bound > 0.
  std::uint64_t below(std::uint64_t bound);
  // A uniformly random permutation of 0, 1, ..., size - 1 (Fisher-Yates).
  std::vector<long long> permutation(long long size);

 private:
  std::uint64_t state_[4];
};

// seed + offset in two's complement, wrapping instead of overflowing: the
// seeds derived from a base seed near the integer limits stay defined.
inline long long offset_seed(long long seed, long long offset) {
  return static_cast<long long>(static_cast<std::uint64_t>(seed) + static_cast<std::uint64_t>(offset));
}

}  // namespace tarnwick::ego
