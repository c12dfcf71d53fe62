#pragma once
#include <cstdint>

namespace tq::connfile {

// The scramble's pseudo-random generator, our own and small enough to rewrite anywhere.
//
//   state    32 bits, unsigned.
//   Reset(v) state = Mix(v), then one draw, which is returned (the scramble discards it).
//   Seed(s)  state = state XOR Mix(s): the sequence after a reset and a seed depends on
//            nothing else.
//   Next()   a linear congruential step, state = state * 1664525 + 1013904223 (mod 2^32), and
//            r = (state >> 8) / 2^24: the top 24 bits, which a single-precision float holds
//            exactly, so 0 <= r < 1 always and r is never rounded up to 1.
//   Mix(x)   the 32-bit finaliser x ^= x >> 16; x *= 0x7FEB352D; x ^= x >> 15; x *= 0x846CA68B;
//            x ^= x >> 16, which spreads neighbouring seeds far apart.
class ScrambleGenerator {
 public:
  float Reset(int32_t value) {
    state_ = Mix(static_cast<uint32_t>(value));
    return Next();
  }
  void Seed(int32_t seed) { state_ ^= Mix(static_cast<uint32_t>(seed)); }
  float Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>(state_ >> 8) * (1.0f / 16777216.0f);
  }

 private:
  static uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
  }
  uint32_t state_ = 0;
};

}  // namespace tq::connfile
