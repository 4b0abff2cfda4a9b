#pragma once

#include <cmath>
#include <cstdint>

namespace zelvorin::face_data {

// A SplitMix generator. Unlike the standard distributions it gives the same numbers with every library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t bits = state_ += 0x9E3779B97F4A7C15;
    bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9;
    bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EB;
    return bits ^ (bits >> 31);
  }

  int below(size_t count) { return static_cast<int>(((next() >> 32) * count) >> 32); }
  // Both ends are included.
  int between(int low, int high) { return low + below(high - low + 1); }
  double uniform(double low = 0, double high = 1) {
    return low + (high - low) * static_cast<double>(next() >> 11) * 0x1p-53;
  }
  double within(double reach) { return uniform(-reach, reach); }
  double logUniform(double low, double high) { return low * std::pow(high / low, uniform()); }
  bool chance(double probability) { return uniform() < probability; }

 private:
  uint64_t state_;
};

}  // namespace zelvorin::face_data
