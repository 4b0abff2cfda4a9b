// Small frames that between them take every road through the library, and what the process holds meanwhile.
#pragma once

#include <cstdint>
#include <ostream>

#include "sim/phone/camera_session.h"

namespace zelvorin::test {

// About the smallest frames that take every stage of the fusion.
constexpr int kSmallWidth = 320;
constexpr int kSmallHeight = 240;

// A small phone whose wider cameras are soft, so that a fusion has something to add.
sim::Phone softPhone(double ratio = 2);

// A wall, which takes the light mask path.
sim::Shot wallShot(const sim::Phone& phone, double zoom = 1.6, sim::Pair pair = sim::Pair::kWideAndTele);

// A face and an object before the wall, which take the full mask path. It reports the face, and a false one.
sim::Shot portraitShot(const sim::Phone& phone, double zoom = 1.6, sim::Pair pair = sim::Pair::kWideAndTele);

// The frame that a handle makes of a shot. The test fails unless the status is 0.
sim::Frame outputOf(sim::CameraSession& session, const sim::Shot& shot);

// The same for a handle that serves nothing else.
sim::Frame outputOf(const sim::Phone& phone, const sim::Shot& shot);

bool sameBytes(const sim::Frame& a, const sim::Frame& b);

struct Holdings {
  int64_t heapBlocks = 0;  // of the library that is linked into the tests
  int threads = 0;
  int descriptors = 0;

  bool operator==(const Holdings&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Holdings& held);

Holdings currentHoldings();

}  // namespace zelvorin::test
