/*
 * Grows, shrinks and feathers masks by turning them into distance maps, in place and in 8 bits.
 * Pixels first become 0 at the seeds and a cap elsewhere, spreadDistances lowers them to the
 * number of horizontal and vertical steps to the nearest seed, and a last pass maps distances to
 * mask values. The cap is the smallest distance that no longer matters, and it also sets the
 * number of passes along each row.
 */
#include "fusion/masks/morphology.h"

#include <algorithm>
#include <array>
#include <utility>

#include "runtime/numeric.h"

namespace zelvorin::fusion {
namespace {

constexpr int kMaxDistance = 254;
constexpr int kMaxRadius = 250;
constexpr int kMaxInsideFeather = 253;
constexpr int kMaxOutsideFeather = 127;

// The smaller of a pixel's own distance and that of a neighbour `steps` away. Stays within 8 bits throughout.
constexpr uint8_t shorter(uint8_t own, uint8_t neighbour, uint8_t steps) {
  // Limiting before adding avoids wrapping: 250 with 128 steps becomes 127 + 128 = 255, not 122.
  const uint8_t limited = std::min(neighbour, static_cast<uint8_t>(255 - steps));
  return std::min(own, static_cast<uint8_t>(limited + steps));
}

// Carries distances along a row. Going pixel by pixel would be serial, so they travel 1, 2, 4... pixels at a time, in
// passes that vectorise, until the step reaches the cap.
class RowCarrier {
 public:
  explicit RowCarrier(int cap) : cap_(cap) {
    for (Lane& lane : lanes_) lane.fill(kFar);
  }

  // Successive chunks share a pixel, which hands the distance on.
  void carryRight(uint8_t* row, int count) {
    // A row of 2000 goes as pixels 0 to 1023, then 1023 to 1999. The chunks must follow the
    // direction of travel, or the shared pixel would not yet hold its distance.
    for (int begin = 0; begin < count - 1; begin += kChunk - 1) carry(row + begin, std::min(kChunk, count - begin), 1);
  }
  void carryLeft(uint8_t* row, int count) {
    for (int end = count; end > 1; end -= kChunk - 1) carry(row + std::max(end - kChunk, 0), std::min(kChunk, end), -1);
  }

 private:
  static constexpr int kChunk = 1024;
  static constexpr int kLongestStep = 128;
  static constexpr int kVectorBytes = 32;
  static constexpr uint8_t kFar = 255;
  using Lane = std::array<uint8_t, kLongestStep + kChunk + kLongestStep>;

  void carry(uint8_t* pixels, int count, int direction) {
    uint8_t* from = lanes_[0].data() + kLongestStep;
    uint8_t* to = lanes_[1].data() + kLongestStep;
    const int padded = alignUp(count, kVectorBytes);
    std::copy_n(pixels, count, from);
    // The padding must read as far, or pixels left over from a longer chunk would act as seeds
    // when distances travel left.
    std::fill(from + count, from + padded + kLongestStep, kFar);
    std::fill_n(to + padded, kLongestStep, kFar);
    // Steps 1, 2 and 4 together carry any distance up to 7, as 5 = 1 + 4. Stopping at the cap
    // suffices: with cap 4, steps 1 and 2 reach 3, and a pixel farther off already holds 4.
    for (int step = 1; step < cap_; step *= 2) {
      const auto rule = [steps = static_cast<uint8_t>(step)](uint8_t, uint8_t own, uint8_t neighbour) {
        return shorter(own, neighbour, steps);
      };
      updateRow(to, padded, rule, from, from - direction * step);
      std::swap(from, to);
    }
    std::copy_n(from, count, pixels);
  }

  int cap_;
  alignas(kVectorBytes) std::array<Lane, 2> lanes_;
};

// Whether the outermost pixels of a plane take part in a distance transform, or only feed it.
enum class Rim { kUpdated, kFixed };

// The two-pass transform: down and to the right, then up and to the left. No pixel it updates may start above `cap`.
void spreadDistances(Mask distances, int cap, Rim rim) {
  const int margin = rim == Rim::kFixed ? 1 : 0;
  const int innerWidth = distances.width - 2 * margin;
  if (innerWidth <= 0) return;
  withWideVectors([&] {
    RowCarrier carrier(cap);
    const auto takeFromRow = [&](int y, int neighbourY) {
      if (neighbourY < 0 || neighbourY >= distances.height) return;
      const auto rule = [](uint8_t own, uint8_t neighbour) { return shorter(own, neighbour, 1); };
      updateRow(distances.row(y) + margin, innerWidth, rule, distances.row(neighbourY) + margin);
    };
    for (int y = margin; y < distances.height - margin; ++y) {
      takeFromRow(y, y - 1);
      // With a fixed rim the span starts on the left rim pixel, which feeds the row but cannot
      // change, since only far padding lies before it. carryLeft does the same from the right.
      carrier.carryRight(distances.row(y), innerWidth + margin);
    }
    for (int y = distances.height - margin - 1; y >= margin; --y) {
      takeFromRow(y, y + 1);
      carrier.carryLeft(distances.row(y) + margin, innerWidth + margin);
    }
  });
}

void replaceNonZero(Mask plane, int value) {
  updatePixels(plane, [byte = clampToByte(value)](uint8_t pixel) { return pixel != 0 ? byte : uint8_t{0}; });
}

void cappedDistanceToZero(Mask plane, int cap) {
  if (plane.empty()) return;
  replaceNonZero(plane, cap);
  // Counts everything outside the plane as zero, so a nonzero pixel on the edge is one step from
  // it.
  const auto touchOutside = [&](int x, int y) { plane.at(x, y) = std::min<uint8_t>(plane.at(x, y), 1); };
  for (int x = 0; x < plane.width; ++x) {
    touchOutside(x, 0);
    touchOutside(x, plane.height - 1);
  }
  for (int y = 0; y < plane.height; ++y) {
    touchOutside(0, y);
    touchOutside(plane.width - 1, y);
  }
  spreadDistances(plane, cap, Rim::kUpdated);
}

void cappedDistanceToFull(Mask plane, int cap) {
  // Only exactly 255 is a seed, so undecided pixels count as background here, while
  // cappedDistanceToZero takes any nonzero pixel as inside.
  updatePixels(plane, [far = clampToByte(cap)](uint8_t pixel) { return pixel == kMaskSet ? uint8_t{0} : far; });
  spreadDistances(plane, cap, Rim::kUpdated);
}

// The first distance beyond the radius. Morphology need not tell larger ones apart, which saves passes.
uint8_t distanceBeyond(int radius) { return static_cast<uint8_t>(std::clamp(radius, 0, kMaxRadius) + 1); }

void applyFeatherRamp(Mask distances, int maxDistance, FeatherSide side) {
  const int full = maxDistance + 1;
  std::array<uint8_t, 256> ramp;
  for (int distance = 0; distance < 256; ++distance) {
    const int capped = std::min(distance, full);
    const int level = side == FeatherSide::kInside ? capped : full - capped;
    // Rounds to nearest. With maxDistance 3, full is 4, and distances 0 to 4 give 0, 64, 128, 191
    // and 255 inside, and the reverse outside.
    ramp[distance] = static_cast<uint8_t>((255 * level + full / 2) / full);
  }
  updatePixels(distances, [&ramp](uint8_t distance) { return ramp[distance]; });
}

}  // namespace

void distanceToZero(Mask plane) { cappedDistanceToZero(plane, kMaxDistance); }

void distanceToFull(Mask plane) { cappedDistanceToFull(plane, kMaxDistance); }

void maskErode(Mask plane, int radius) {
  const uint8_t beyond = distanceBeyond(radius);
  cappedDistanceToZero(plane, beyond);
  // Radius 2 caps at 3, so pixels 1 or 2 steps from a zero or from outside the plane go, and those
  // that still hold 3 stay.
  updatePixels(plane, [beyond](uint8_t distance) { return setIf(distance == beyond); });
}

void maskDilate(Mask plane, int radius) {
  const uint8_t beyond = distanceBeyond(radius);
  cappedDistanceToFull(plane, beyond);
  updatePixels(plane, [beyond](uint8_t distance) { return setIf(distance != beyond); });
}

void markDilationRing(Mask plane, int radius) {
  const uint8_t beyond = distanceBeyond(radius);
  cappedDistanceToFull(plane, beyond);
  updatePixels(plane, [beyond](uint8_t distance) {
    return distance == 0 ? kMaskSet : distance != beyond ? kMaskRing : kMaskClear;
  });
}

bool featherMask(Mask plane, int maxDistance, const ImageRect* rect) {
  if (maxDistance < 1 || maxDistance > kMaxInsideFeather) return false;
  ImageRect area = areaOf(plane, rect);
  if (rect != nullptr) area = {area.left & ~1, area.top & ~1, area.right & ~1, area.bottom & ~1};
  const Mask distances = plane.crop(area);
  if (distances.width > 2 && distances.height > 2) {
    // The rim keeps its values, which are read as distances: 255 there counts as far, so a region
    // that runs out of the area stays full, while 1 makes it fade towards the edge.
    replaceNonZero(distances.crop({1, 1, distances.width - 1, distances.height - 1}), maxDistance + 1);
    spreadDistances(distances, maxDistance + 1, Rim::kFixed);
  }
  applyFeatherRamp(distances, maxDistance, FeatherSide::kInside);
  return true;
}

Status featherMaskOutside(Mask plane, int maxDistance, const ImageRect* rect) {
  if (maxDistance < 0 || maxDistance > kMaxOutsideFeather) return Status::kBadArgument;
  const Mask distances = plane.crop(areaOf(plane, rect));
  replaceNonZero(distances, maxDistance + 1);
  spreadDistances(distances, maxDistance + 1, Rim::kUpdated);
  applyFeatherRamp(distances, maxDistance, FeatherSide::kOutside);
  return Status::kOk;
}

Status buildFeatherMask(ConstMask source, Mask destination, int maxDistance, FeatherSide side, const ImageRect* rect) {
  if (source.data == nullptr || destination.data == nullptr) return Status::kOk;
  if (source.bounds() != destination.bounds()) return Status::kBadArgument;
  const ImageRect area = areaOf(source, rect);
  const Mask seeds = destination.crop(area);
  copyPlane(source.crop(area), seeds);
  if (side == FeatherSide::kInside) {
    replaceNonZero(seeds, 1);
    featherMask(destination, maxDistance, rect);
  } else {
    const auto far = static_cast<uint8_t>(std::clamp(maxDistance, 0, kMaxDistance) + 1);
    // Swaps zero and nonzero, because featherMaskOutside fades away from the pixels that are 0.
    // The clamp keeps far between 1 and 255, so it cannot wrap to 0.
    updatePixels(seeds, [far](uint8_t pixel) { return pixel != 0 ? uint8_t{0} : far; });
    (void)featherMaskOutside(destination, maxDistance, rect);
  }
  return Status::kOk;
}

void featherThreadMain(const FeatherJob& job) {
  (void)buildFeatherMask(job.source, job.destination, job.maxDistance, job.side, job.rect);
}

void startMaskThread(const FeatherJob& job, Worker& thread) {
  // The thread holds its own copy of the job, so the caller's may go out of scope, but the pixels
  // and the rectangle it points to must live until the work ends.
  thread.start([job] { featherThreadMain(job); });
}

}  // namespace zelvorin::fusion
