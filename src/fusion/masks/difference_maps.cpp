/*
 * Builds and refines maps of how two images differ: by local detail, by window means, and by
 * filtering an existing map against other evidence; a further routine rates the mid-tones around
 * each pixel. The work on two planes is split into bands that run as parallel jobs. All but the
 * detail map rely on sliding window sums, which yield one row per call and so must be read
 * strictly in order from the row they were started at. These routines can fail for lack of memory
 * and return a status, while the detail map allocates nothing.
 */
#include "fusion/masks/difference_maps.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <type_traits>

#include "runtime/bands.h"
#include "runtime/box_sums.h"
#include "runtime/numeric.h"
#include "runtime/plane_copy.h"

namespace zelvorin::fusion {
namespace {

// The detail window runs from 3 columns left of its centre to 4 right of it: one 8-byte load a row.
constexpr int kDetailColumns = 8;
constexpr int kDetailColumnsLeft = 3;
constexpr int kDetailMargin = 4;
constexpr int kDetailGain = 5;
constexpr int kUsualDetailRows = 5;

// The bytes of a word added in pairs, into four 16-bit lanes.
constexpr uint64_t pairSums(uint64_t bytes) {
  // Each lane receives two bytes, at most 510 per word, which leaves room to add up several rows
  // before a lane overflows.
  constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FF;
  return (bytes & kEvenBytes) + ((bytes >> 8) & kEvenBytes);
}

// The image's edges repeat outward.
int detailWindowSum(Plane<const uint8_t> image, const ImageRect& window) {
  int sum = 0;
  for (int y = window.top; y < window.bottom; ++y) {
    const uint8_t* row = image.row(clampIndex(y, image.height));
    for (int x = window.left; x < window.right; ++x) sum += row[clampIndex(x, image.width)];
  }
  return sum;
}

// How far a pixel lies from the mean of its window, times the window's area.
inline int detailAt(Plane<const uint8_t> image, int x, int y, int windowRows) {
  // This is 65535 / 2040 = 32 rows. The limit applies to the whole window, not to one lane,
  // because the four lanes are finally added into 16 bits: 32 rows of white come to 65280.
  constexpr int kMostRowsInLanes = UINT16_MAX / (kDetailColumns * 255);
  const int reach = (windowRows - 1) / 2;
  const int left = x - kDetailColumnsLeft;
  const ImageRect window{left, y - reach, left + kDetailColumns, y + reach + 1};
  // Scaling the pixel by the window's area, instead of dividing the sum, keeps the comparison in
  // exact integers.
  const int centre = kDetailColumns * windowRows * image.at(x, y);
  // The fast path reads 8 bytes a row without clamping, so a window that crosses an edge, or is
  // too tall for the lanes, takes the slow one.
  if (left < 0 || window.top < 0 || window.right > image.width || window.bottom > image.height ||
      windowRows > kMostRowsInLanes) {
    return std::abs(centre - detailWindowSum(image, window));
  }
  const uint8_t* corner = image.row(window.top) + left;
  uint64_t lanes = 0;
  for (int row = 0; row <= 2 * reach; ++row) lanes += pairSums(loadUnaligned<uint64_t>(corner + row * image.stride));
  // The multiplication gathers the sum of all four lanes in the top 16 bits, and the shift brings
  // it down: lanes of 1, 2, 3 and 4 give 10.
  return std::abs(centre - static_cast<int>((lanes * 0x0001000100010001) >> 48));
}

// `Count` is a plain int or a compile-time constant. Flattening inlines the window code here, so
// that a constant height reaches its loop.
template <typename Count>
[[gnu::flatten]] void compareDetail(Plane<const uint8_t> a, Plane<const uint8_t> b, Count windowRows, Mask out,
                                    RowRange rows) {
  // 16.16 fixed point.
  const int64_t stepX = (int64_t{a.width} << 16) / out.width + 1;
  // The 1 makes up for the truncated quotient. From 100 rows to 300 the quotient is 21845, and row
  // 3 would read source row 0; with 21846 it reads row 1. The minimum below catches an overshoot
  // at the far end.
  const int64_t stepY = (int64_t{a.height} << 16) / out.height + 1;
  // Takes the window's area back out and weights the result by 5. For 5 rows it is 65536 / 40 * 5
  // = 8190, so a surplus of 400, or 10 grey levels, gives 49 and a map value of 177. A negative
  // surplus rounds down: -400 gives -50 and 78.
  const int gain = 65536 / (kDetailColumns * windowRows) * kDetailGain;
  for (int y = rows.begin; y < rows.end; ++y) {
    const int sourceY = std::min(static_cast<int>((y * stepY) >> 16), a.height - 1);
    for (int x = kDetailMargin; x < out.width - kDetailMargin; ++x) {
      const int sourceX = std::min(static_cast<int>((x * stepX) >> 16), a.width - 1);
      const int surplus = detailAt(b, sourceX, sourceY, windowRows) - detailAt(a, sourceX, sourceY, windowRows);
      out.at(x, y) = clampToByte(kEqualDetail + ((gain * surplus) >> 16));
    }
  }
}

void detailDiffThread(Plane<const uint8_t> a, Plane<const uint8_t> b, int windowRows, Mask out, RowRange band) {
  const int reach = (windowRows - 1) / 2;
  // For 5 window rows and a map 100 high, the bands together cover rows 3 to 96. A band left
  // without rows gets an end at or before its beginning, and the loop does nothing.
  detailDiffMap(a, b, windowRows, out, {std::max(band.begin, reach + 1), std::min(band.end, out.height - reach)});
}

// The quotient of a window sum of pixels, by a division that vectorises. It is exact for areas below 65536.
inline int32_t windowMean(int32_t sum, int32_t area) {
  return static_cast<int32_t>(static_cast<float>(sum) / static_cast<float>(area));
}

Status diffBandWorker(MemHandle mem, Plane<const uint8_t> a, Plane<const uint8_t> b, Mask out, int radius) {
  constexpr int kNoiseLevels = 2;
  BoxSums<> sumsA(mem);
  BoxSums<> sumsB(mem);
  RETURN_IF_FAILED(sumsA.start(a, radius));
  RETURN_IF_FAILED(sumsB.start(b, radius));
  const auto rule = [area = sumsA.area()](uint8_t previous, uint32_t sumA, uint32_t sumB) {
    // The unsigned subtraction may wrap; read as a signed number it is the true difference again,
    // so 1000 - 1010 becomes -10 and then 10.
    const int32_t difference = std::abs(static_cast<int32_t>(sumA - sumB));
    const int32_t mean = windowMean(difference, area);
    // The test uses the sum, not the truncated mean. With an area of 9, a difference of 18 leaves
    // the pixel alone, while 19 passes and writes 2.
    return difference > kNoiseLevels * area ? mean : previous;
  };
  withWideVectors([&] {
    for (int y = 0; y < out.height; ++y) updateRow(out.row(y), out.width, rule, sumsA.nextRow(), sumsB.nextRow());
  });
  return Status::kOk;
}

// Decides, pixel by pixel, whether a difference is explained by something other than a real mismatch.
class DifferenceJudge {
 public:
  // `lenient_` relies on the order of FrameClass: each class from kSingleSurface on gets the wider
  // limits. Where it holds, `flat_` has no effect.
  DifferenceJudge(const DifferenceEvidence& evidence, int windowArea)
      : evidence_(evidence),
        area_(windowArea),
        lenient_(evidence.frameClass >= kSingleSurface),
        flat_(evidence.frameClass == kFlat) {}

  // The rules are tried in order and the first that applies decides, so moving one changes the
  // result. True means the caller clears the difference.
  bool explains(int x, int y, int value, int mean, int variance) const {
    const int unevenness = evidence_.flowVariation.at(x, y);
    const int agreement = evidence_.agreement.at(x, y);
    const bool textured = evidence_.texture.at(x, y) != kMaskClear;
    const int exceeded = evidence_.exceeded.at(x, y);
    // A faint neighbourhood in fairly even flow is dismissed whatever the texture says.
    if (mean <= 9 && unevenness <= 3 && exceeded < 80) return true;
    // This must come before the rules below, which would otherwise still be able to excuse such a
    // pixel.
    if (!textured && agreement > 180) return false;
    const bool calm = lenient_ ? unevenness <= 3 && evidence_.contrast.at(x, y) == 0 : unevenness == 0 && exceeded == 0;
    if (calm && surroundedByTexture(x, y)) return true;

    // A peak in a busy window is the work of texture. The lower the peak, the less it takes to believe that, and the
    // more uneven the flow may be.
    const auto isPeak = [&](int maxValue, int minVariance, int excessDivisor, int maxUnevenness) {
      // The margin over the mean is rounded down: a value of 12 with a divisor of 3 needs 4, so
      // the mean may be 8 at most.
      return value <= maxValue && variance > minVariance && value - mean >= value / excessDivisor &&
             unevenness <= maxUnevenness + (lenient_ ? 1 : 0);
    };
    if (isPeak(12, area_ / 2, 3, 5)) return true;
    if (!textured) return false;
    // A value of 100 in a lenient class can pass the second test: it needs a variance above 16
    // times the area, a mean of 75 or less and an unevenness of at most 2.
    return (isPeak(144, 20 * area_, 2, 0) && agreement < 97) || isPeak(byClass(112, 96, 80), 16 * area_, 4, 1) ||
           isPeak(byClass(80, 72, 64), 8 * area_, 6, 2) ||
           (isPeak(lenient_ ? 48 : 36, 2 * area_, 8, 3) && agreement >= 128) ||
           isPeak(lenient_ ? 32 : 24, area_, 10, 4);
  }

 private:
  int byClass(int lenient, int flat, int other) const { return lenient_ ? lenient : flat_ ? flat : other; }

  bool surroundedByTexture(int x, int y) const {
    const ConstMask& texture = evidence_.texture;
    // Pixels on the border lack a full ring of neighbours, and reading it would leave the plane.
    if (x == 0 || y == 0 || x == texture.width - 1 || y == texture.height - 1) return false;
    // The loop also visits the pixel itself, so starting at -1 cancels it and leaves only the
    // eight neighbours.
    int neighbours = texture.at(x, y) == kMaskSet ? -1 : 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) neighbours += texture.at(x + dx, y + dy) == kMaskSet;
    }
    return neighbours >= byClass(7, 7, 8);
  }

  DifferenceEvidence evidence_;
  int area_;
  bool lenient_;
  bool flat_;
};

struct WindowStatistics {
  BoxSums<uint32_t, PixelValue> sums;
  BoxSums<uint32_t, PixelSquare> squareSums;
};

// `rows` has to begin at the row the windows were started at, or sums and pixels would belong to
// different rows.
void filterDifferenceRows(ConstMask values, Mask out, const DifferenceEvidence& evidence, WindowStatistics& windows,
                          RowRange rows) {
  const uint32_t area = windows.sums.area();
  const DifferenceJudge judge(evidence, windows.sums.area());
  for (int y = rows.begin; y < rows.end; ++y) {
    const uint32_t* sums = windows.sums.nextRow();
    const uint32_t* squareSums = windows.squareSums.nextRow();
    const uint8_t* row = values.row(y);
    for (int x = 0; x < values.width; ++x) {
      // Zeros are skipped and not copied, so `out` keeps its old value there.
      if (row[x] == 0) continue;
      const auto mean = static_cast<int>(sums[x] / area);
      // Mean and mean square come from different planes, so this can be negative. The peak rules
      // then fail, as their limits are never below 0.
      const int variance = static_cast<int>(squareSums[x] / area) - mean * mean;
      out.at(x, y) = judge.explains(x, y, row[x], mean, variance) ? 0 : row[x];
    }
  }
}

// Yields 1 for a pixel below `first` or from `end` on, so a window's sum is a count of such
// pixels.
struct OutsideMidTones {
  int first;
  int end;
  uint32_t operator()(uint8_t pixel) const { return (pixel < first) | (pixel >= end); }
};

}  // namespace

void detailDiffMap(Plane<const uint8_t> a, Plane<const uint8_t> b, int windowRows, Mask out, RowRange rows) {
  // An empty map or a height below 1 would lead to a division by zero in the steps or the gain.
  if (a.empty() || out.empty() || windowRows < 1) return;
  // With a constant height the window's rows unroll.
  if (windowRows == kUsualDetailRows)
    return compareDetail(a, b, std::integral_constant<int, kUsualDetailRows>(), out, rows);
  compareDetail(a, b, windowRows, out, rows);
}

void detailDiffMapParallel(Plane<const uint8_t> a, Plane<const uint8_t> b, int windowRows, Mask out) {
  runBands(out.rows(), [&](RowRange band) { detailDiffThread(a, b, windowRows, out, band); });
}

Status runBandsParallel4(MemHandle mem, Plane<const uint8_t> a, Plane<const uint8_t> b, Mask out, int radius,
                         const ImageRect* rect) {
  const ImageRect area = areaOf(a, rect);
  return tryJobs(kBandCount, [&](int index) {
    const RowRange rows = equalBand(area.rows(), index);
    const ImageRect band{area.left, rows.begin, area.right, rows.end};
    // Cropping before the sums start is what keeps windows inside their band. With few rows a band
    // can be empty, which counts as success.
    return band.empty() ? Status::kOk : diffBandWorker(mem, a.crop(band), b.crop(band), out.crop(band), radius);
  });
}

Status filterDiffByLocalStats(MemHandle mem, ConstMask values, ConstMask statistics, Mask out,
                              const DifferenceEvidence& evidence, int radius, const ImageRect* rect) {
  const ImageRect requested = areaOf(statistics, rect);
  const ImageRect area{requested.left, 0, requested.right, statistics.height};
  if (area.empty()) return Status::kOk;
  const DifferenceEvidence cropped{evidence.texture.crop(area),       evidence.agreement.crop(area),
                                   evidence.flowVariation.crop(area), evidence.contrast.crop(area),
                                   evidence.exceeded.crop(area),      evidence.frameClass};
  std::array<WindowStatistics, kBandCount> windows;
  for (int band = 0; band < kBandCount; ++band) {
    const int firstRow = proportionalBand(area.rows(), band).begin;
    windows[band] = {BoxSums<uint32_t, PixelValue>(mem), BoxSums<uint32_t, PixelSquare>(mem)};
    // All sums are set up before any job runs, so a failure here leaves `out` untouched. They
    // start on the whole area, not on a crop of the band, so windows reach across band borders.
    // The jobs must divide the rows in the same way as this loop.
    RETURN_IF_FAILED(windows[band].sums.start(values.crop(area), radius, firstRow));
    RETURN_IF_FAILED(windows[band].squareSums.start(statistics.crop(area), radius, firstRow));
  }
  runJobs(kBandCount, [&](int band) {
    const RowRange rows = proportionalBand(area.rows(), band);
    withWideVectors([&] { filterDifferenceRows(values.crop(area), out.crop(area), cropped, windows[band], rows); });
  });
  return Status::kOk;
}

Status exposureMask(MemHandle mem, Mask image, int radius, float strictness, const ImageRect* rect) {
  const Mask area = image.crop(areaOf(image, rect));
  if (area.empty()) return Status::kOk;
  // The result overwrites the image, while windows of later rows still need the old pixels above
  // them, so the sums read a copy.
  PlaneBuffer<uint8_t> original(mem);
  RETURN_IF_FAILED(copyIntoBuffer(area, original));

  const int low = truncateTo(100 + 20 * strictness);
  const int high = truncateTo(155 - 20 * strictness);
  // A strictness of 0 gives 100 to 154 as mid-tones and 1 gives 120 to 134. At 2 the limits cross,
  // 140 and 115, and are swapped.
  BoxSums<uint32_t, OutsideMidTones> counts(mem, {std::min(low, high), std::max(low, high)});
  RETURN_IF_FAILED(counts.start(original.view(), radius));
  const auto rule = [windowArea = static_cast<float>(counts.area())](uint8_t, uint32_t outside) {
    // With 2 of 9 pixels outside the mid-tones, 7 / 9 * 255 is cut to 198.
    return static_cast<int32_t>((1 - static_cast<float>(static_cast<int32_t>(outside)) / windowArea) * 255);
  };
  withWideVectors([&] {
    for (int y = 0; y < area.height; ++y) updateRow(area.row(y), area.width, rule, counts.nextRow());
  });
  return Status::kOk;
}

}  // namespace zelvorin::fusion
