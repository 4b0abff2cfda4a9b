// Prints src/align/features/descriptor_pattern.h, the point pairs that the binary descriptors compare:
//
//   make_descriptor_pattern > src/align/features/descriptor_pattern.h
//
// The points are drawn from a seeded, roughly Gaussian spread. Only integers are used, so every machine prints the
// same table. No descriptor outlives the call that made it, so the pattern may be changed freely.
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kSeed = 1;
constexpr size_t kPairCount = 256;

// Turned by any angle, a point in this range stays within 18 pixels; the descriptors' border allows no more.
constexpr int kLowest = -13;
constexpr int kHighest = 12;

// The boxes are 5 pixels wide: closer points would mostly compare a box with itself.
constexpr int kMinPairLength = 5;
// A pair whose two ends both lie this close to those of another would nearly repeat its bit.
constexpr int kSamePointDistance = 2;

struct Point {
  int x;
  int y;
};

struct Pair {
  Point first;
  Point second;
};

// A sum of nine draws from -3 to 3, whose standard deviation is 6.
int drawCoordinate(std::mt19937& random) {
  for (;;) {
    int sum = 0;
    for (int draw = 0; draw < 9; ++draw) sum += static_cast<int>(random() % 7) - 3;
    if (sum >= kLowest && sum <= kHighest) return sum;
  }
}

Point drawPoint(std::mt19937& random) { return {drawCoordinate(random), drawCoordinate(random)}; }

int squaredDistance(Point a, Point b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

bool nearlyRepeats(const Pair& a, const Pair& b) {
  const auto same = [](Point p, Point q) { return squaredDistance(p, q) <= kSamePointDistance * kSamePointDistance; };
  return (same(a.first, b.first) && same(a.second, b.second)) || (same(a.first, b.second) && same(a.second, b.first));
}

std::vector<Pair> drawPattern() {
  std::mt19937 random(kSeed);
  std::vector<Pair> pairs;
  while (pairs.size() < kPairCount) {
    const Pair pair{drawPoint(random), drawPoint(random)};
    if (squaredDistance(pair.first, pair.second) < kMinPairLength * kMinPairLength) continue;
    if (std::any_of(pairs.begin(), pairs.end(), [&](const Pair& taken) { return nearlyRepeats(pair, taken); }))
      continue;
    pairs.push_back(pair);
  }
  return pairs;
}

constexpr char kOpening[] = R"(// Our own descriptor pattern, printed by tools/make_descriptor_pattern.cpp. Do not edit.
#pragma once

#include <cstdint>

namespace zelvorin::align {

struct PatternPoint {
  int8_t x;
  int8_t y;
};

// Bit k of a descriptor compares points 2k and 2k + 1.
// clang-format off
inline constexpr PatternPoint orbPattern[] = {)";

constexpr char kClosing[] = R"(
};
// clang-format on

}  // namespace zelvorin::align
)";

}  // namespace

int main() {
  constexpr int kPairsPerLine = 4;
  std::fputs(kOpening, stdout);
  int printed = 0;
  for (const auto& [first, second] : drawPattern()) {
    std::fputs(printed++ % kPairsPerLine == 0 ? "\n    " : "   ", stdout);
    std::printf("{%3d, %3d}, {%3d, %3d},", first.x, first.y, second.x, second.y);
  }
  std::fputs(kClosing, stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
