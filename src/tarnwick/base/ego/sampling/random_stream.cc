/*
 * A seed spreads over four state words through SplitMix64, and next advances them. uniform, below
 * and permutation each draw from next, so the order of calls decides which numbers each one
 * receives.
 */
#include "tarnwick/base/ego/sampling/random_stream.h"

#include <utility>

namespace tarnwick::ego {

namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

RandomStream::RandomStream(long long seed) {
  std::uint64_t mixer = static_cast<std::uint64_t>(seed);
  for (std::uint64_t& word : state_) word = splitmix64(mixer);  // never all zero
}

std::uint64_t RandomStream::next() {
  // The output reads state_[1], and t is taken before state_[1] changes; each xor below uses a
  // word that the line above it changed.
  const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
  const std::uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = rotl(state_[3], 45);
  return result;
}

double RandomStream::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

std::uint64_t RandomStream::below(std::uint64_t bound) {
  // Rejects the top partial block of 2^64 so that every residue is equally likely.
  const std::uint64_t limit = -bound % bound;  // 2^64 mod bound
  for (;;) {
    const std::uint64_t value = next();
    if (value >= limit) return value % bound;
  }
}

std::vector<long long> RandomStream::permutation(long long size) {
  std::vector<long long> order(static_cast<std::size_t>(size));
  for (long long i = 0; i < size; ++i) order[static_cast<std::size_t>(i)] = i;
  for (long long i = size - 1; i > 0; --i)
    std::swap(order[static_cast<std::size_t>(i)], order[below(static_cast<std::uint64_t>(i) + 1)]);
  return order;
}

}  // namespace tarnwick::ego
