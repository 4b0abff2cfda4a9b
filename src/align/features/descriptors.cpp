/*
 * Computes oriented binary descriptors from box sums. Each call builds an integral image,
 * refreshes the table of turned pattern offsets if the row length has changed, and drops keypoints
 * too close to the edge. Each remaining point then gets an orientation from its surrounding disc,
 * which selects the table row that describe compares boxes with. The config keeps the disc and the
 * table between calls, so one config must not serve two threads at once.
 */
#include "align/features/descriptors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "align/features/descriptor_pattern.h"
#include "qel/image_mat.h"
#include "runtime/numeric.h"

namespace zelvorin::align {
namespace {

constexpr int kOrientations = 30;
// Two points for each bit of the descriptor, 512 in all.
constexpr int kPatternPoints = 2 * 8 * kDescriptorBytes;
constexpr int kBoxRadius = 2;
constexpr uint32_t kOtherLumaFirstPacked = 0x502;

static_assert(std::size(orbPattern) == kPatternPoints);

// Entry (x, y) is the sum of the pixels above and to the left of pixel (x, y).
Status buildIntegral(const PlanarImage& image, PlaneBuffer<uint32_t>& integral) {
  // The extra first row and column stay 0, so boxes at the top and left need no special case. For
  // unreadable formats all entries stay 0, which acts as a black image.
  RETURN_IF_FAILED(integral.assign(image.width + 1, image.height + 1, 0));
  const bool isPacked = image.format == ZQ_COLOR_FMT_YUYV || image.format == kOtherLumaFirstPacked;
  if (!isPacked && !qel::hasGrayPlane(image.format)) return Status::kOk;

  const int step = isPacked ? 2 : 1;
  const Plane<const uint8_t> luma = image.luma();
  for (int y = 0; y < luma.height; ++y) {
    const uint8_t* pixels = luma.row(y);
    const uint32_t* above = integral.row(y);
    uint32_t* sums = integral.row(y + 1);
    uint32_t rowSum = 0;
    for (int x = 0; x < luma.width; ++x) {
      rowSum += pixels[x * step];
      // For pixels 1, 2 above 3, 4 the last entry is 3 + 7 = 10. The unsigned sums may wrap on
      // huge images; box sums still come out right, because their differences wrap back.
      sums[x + 1] = above[x + 1] + rowSum;
    }
  }
  return Status::kOk;
}

// The integral image as seen from one pixel.
struct Patch {
  const uint32_t* centre;
  ptrdiff_t stride;

  // The sum of the box that reaches so far to each side of the pixel `offset` entries from the centre.
  int32_t boxSum(ptrdiff_t offset, int halfWidth, int halfHeight) const {
    const uint32_t* top = centre + offset - halfHeight * stride;
    // An entry leaves out its own pixel's row and column, so the far sides of the box need one
    // step more.
    const uint32_t* bottom = centre + offset + (halfHeight + 1) * stride;
    return static_cast<int32_t>(top[-halfWidth] - top[halfWidth + 1] + bottom[halfWidth + 1] - bottom[-halfWidth]);
  }
};

// The direction of (x, y) from 0 to 360, by a rational approximation.
double angleInDegrees(double x, double y) {
  const auto fromAxis = [&](double along, double across) {  // both squared, `along` the larger
    // Keeps the division defined when both moments are 0; the angle is then 0.
    constexpr double kTiny = 2.220446049250313e-16;
    return x * y * (180 / std::numbers::pi) * (along + 0.43157974 * across) /
           (along * along + across * (0.76443945 * along + 0.05831938 * across) + kTiny);
  };
  // The approximation holds up to 45 degrees from an axis, so steeper directions are measured from
  // the vertical one. The sign of x * y makes the correction add or subtract: (-1, 1) gives 180 -
  // 45 = 135.
  if (y * y > x * x) return (y < 0 ? 270 : 90) - fromAxis(y * y, x * x);
  return fromAxis(x * x, y * y) + (x < 0 ? 180 : y < 0 ? 360 : 0);
}

int orientationOf(const Patch& patch, const OrbConfig& config) {
  int momentX = 0;
  int momentY = 0;
  // Sums the disc in strips one pixel wide, each weighted by its distance, and sets opposite sides
  // against each other. The centre strip has weight 0 and is left out.
  for (int distance = 1; distance <= OrbConfig::kPatchRadius; ++distance) {
    const int half = config.halfWidths[distance];
    const ptrdiff_t rows = distance * patch.stride;
    momentX += distance * (patch.boxSum(distance, 0, half) - patch.boxSum(-distance, 0, half));
    momentY += distance * (patch.boxSum(rows, half, 0) - patch.boxSum(-rows, half, 0));
  }
  constexpr float kOrientationsPerDegree = kOrientations / 360.0f;
  const auto angle = static_cast<float>(angleInDegrees(momentX, momentY));
  // An angle just below 360 can round up to 360 as a float, which would give orientation 30; the
  // clamp keeps it at 29.
  return clampIndex(floorTo(angle * kOrientationsPerDegree), kOrientations);
}

Status refreshPattern(OrbConfig& config, int rowLength) {
  PatternCache& cache = config.pattern;
  if (cache.rowLength == rowLength) return Status::kOk;
  // Clearing also resets the row length to 0, so if the allocation below fails the next call
  // builds the table again.
  freePatternCache(cache);
  RETURN_IF_FAILED(allocDescMatrix(cache.offsets, kOrientations, kPatternPoints, config.mem));
  for (int orientation = 0; orientation < kOrientations; ++orientation) {
    const auto angle = static_cast<float>(2 * std::numbers::pi * (static_cast<float>(orientation) / kOrientations));
    const auto cosine = static_cast<float>(std::cos(double{angle}));
    const auto sine = static_cast<float>(std::sin(double{angle}));
    int32_t* offsets = cache.offsets.row(orientation);
    for (const PatternPoint point : orbPattern) {
      // The turned coordinates are truncated towards zero. For a row length of 641, the point (3,
      // -2) at orientation 0 becomes -2 * 641 + 3 = -1279.
      const int x = static_cast<int>(cosine * point.x - sine * point.y);
      const int y = static_cast<int>(sine * point.x + cosine * point.y);
      *offsets++ = y * rowLength + x;
    }
  }
  cache.rowLength = rowLength;
  return Status::kOk;
}

// The boxes are read without bounds checks, so the keypoint must have passed dropNearBorder, and
// the offsets must belong to this integral image's row length.
void describe(const Patch& patch, const int32_t* offsets, uint8_t* descriptor) {
  for (int byte = 0; byte < kDescriptorBytes; ++byte) {
    unsigned bits = 0;
    for (int bit = 0; bit < 8; ++bit, offsets += 2) {
      const int32_t first = patch.boxSum(offsets[0], kBoxRadius, kBoxRadius);
      const int32_t second = patch.boxSum(offsets[1], kBoxRadius, kBoxRadius);
      // The first comparison of each group of eight ends up in the highest bit. Equal sums give 0.
      bits = bits << 1 | (first < second);
    }
    descriptor[byte] = static_cast<uint8_t>(bits);
  }
}

void dropNearBorder(Buffer<Keypoint>& keypoints, const PlanarImage& image) {
  constexpr int kBorder = OrbConfig::kBorder;
  const ImageRect inner{kBorder + 1, kBorder + 1, image.width - kBorder, image.height - kBorder};
  // Survivors move to the front in their old order, so descriptor rows match the shortened list.
  const Keypoint* end = std::remove_if(keypoints.begin(), keypoints.end(),
                                       [&](Keypoint point) { return !inner.contains(point.x, point.y); });
  keypoints.truncate(end - keypoints.begin());
}

// The steep half of the outline mirrors the flat half, so the disc is the same by rows as by columns.
void traceDisc(std::array<int, OrbConfig::kPatchRadius + 1>& halfWidths) {
  constexpr int kRadius = OrbConfig::kPatchRadius;
  constexpr double kDiagonal = kRadius * std::numbers::sqrt2 / 2;
  // Goes one row past the diagonal, to row 12, because the loop below compares each entry with its
  // successor.
  for (int row = 0; row <= floorTo(kDiagonal + 1); ++row) {
    halfWidths[row] = roundTo(std::sqrt(static_cast<double>(kRadius * kRadius - row * row)));
  }
  // For each steep row, finds the last column that still has the next larger half-width. Columns 0
  // to 3 have half-width 16, so row 16 gets 3; columns 4 to 6 have 15, so row 15 gets 6.
  for (int row = kRadius, column = 0; row >= ceilTo(kDiagonal); --row) {
    while (halfWidths[column] == halfWidths[column + 1]) ++column;
    halfWidths[row] = column++;
  }
}

}  // namespace

Status createOrbConfig(Owned<OrbConfig>& config, MemHandle mem) {
  config = makeOwned<OrbConfig>(mem);
  if (config == nullptr) return Status::kOutOfMemory;
  config->mem = mem;
  traceDisc(config->halfWidths);
  return Status::kOk;
}

Status allocDescMatrix(DescMatrix& matrix, int rows, int cols, MemHandle mem) {
  // The fresh matrix brings in the memory handle, which assign does not take. Note that assign
  // wants the width first.
  matrix = DescMatrix(mem);
  return matrix.assign(cols, rows, 0);
}

Status allocDescriptorArray(const OrbConfig* config, DescriptorArray& descriptors, int count, int size) {
  if (config == nullptr) return Status::kBadArgument;
  descriptors = DescriptorArray(config->mem);
  return descriptors.assign(size, count, 0);
}

Status computeOrbDescriptors(OrbConfig* config, const PlanarImage& image, Buffer<Keypoint>* keypoints,
                             DescriptorArray* descriptors) {
  if (config == nullptr || keypoints == nullptr || descriptors == nullptr) return Status::kBadArgument;
  if (descriptors->width() != kDescriptorBytes) return Status::kUnsupported;
  if (descriptors->height() < keypoints->count()) return Status::kBadArgument;

  PlaneBuffer<uint32_t> integral(config->mem);
  RETURN_IF_FAILED(buildIntegral(image, integral));
  RETURN_IF_FAILED(refreshPattern(*config, integral.width()));
  // Keypoints are dropped only after the steps that can fail, so an error leaves the caller's list
  // as it was.
  dropNearBorder(*keypoints, image);
  for (int i = 0; i < keypoints->count(); ++i) {
    const Keypoint point = (*keypoints)[i];
    // The row length is the image width plus 1, the same value that the pattern offsets were built
    // for.
    const Patch patch{integral.row(point.y) + point.x, integral.width()};
    describe(patch, config->pattern.offsets.row(orientationOf(patch, *config)), descriptors->row(i));
  }
  return Status::kOk;
}

}  // namespace zelvorin::align
