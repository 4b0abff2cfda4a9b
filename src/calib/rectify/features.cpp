/*
 * Finds blob features in two 8-bit images and pairs them up. matchImagePair derives one response
 * threshold from the first image's area and runs detectFeatures on both; each run builds an
 * integral image, searches a coarse grid band by band, refines and thins the maxima, and describes
 * the survivors from the same integral. matchFeatures then looks for each first feature's nearest
 * partner and keeps the pair if no rival is as close to that partner. Tasks write to rows or
 * ranges of their own, and results are gathered in band or index order, whatever order the tasks
 * ran in.
 */
#include "calib/rectify/features.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "runtime/bands.h"
#include "runtime/numeric.h"
#include "runtime/thread.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::calib {
namespace {

// The detector has a single scale: a filter of 33 pixels, tried at every third pixel.
constexpr int kLobe = 11;
constexpr int kFilterBorder = 16;
constexpr float kFeatureScale = 4;
constexpr int kGridStep = 3;
constexpr int kEdgeMargin = 50;  // leaves room for the descriptor's window
constexpr int kMaxBandCandidates = 2499;
// Bounds the sum over all bands by kMaxRectFeatures, the room detectFeatures reserves before it
// appends.
constexpr int kMaxBandFeatures = kMaxRectFeatures / kBandCount;

// 0.9 with 12 fractional bits: it balances the box filter for Dxy against those for Dxx and Dyy.
constexpr int kMixedWeight = 3686;
constexpr int kMixedWeightBits = 12;

constexpr int kRegionsPerSide = 3;
constexpr int kSamplesPerSide = 5;
constexpr int32_t kGaussianWeights[kSamplesPerSide][kSamplesPerSide] = {
    {54, 69, 75, 69, 54}, {69, 88, 96, 88, 69}, {75, 96, 104, 96, 75}, {69, 88, 96, 88, 69}, {54, 69, 75, 69, 54}};
constexpr int kDescriptorShift = 12;
// The descriptor's window, in steps from the feature. It lies off centre, alike in both images.
constexpr int kWindowStart = -10;
// Three regions of five samples start at steps -10 to 4, and the last sample's square is two steps
// wide, so the window ends at 6.
constexpr int kWindowEnd = 6;

constexpr float kMaxMatchDistancePixels = 192;  // |dx| + |dy|
constexpr int kUnmatched = -1;

BlobCandidate detectorHessian(IntegralImage sums, int x, int y) { return boxHessian(sums, x, y, kLobe, kFilterBorder); }

// The best pixel around a maximum of the grid; the last of equals wins.
BlobCandidate refineMaximum(IntegralImage sums, int gridX, int gridY) {
  // Starting from the grid point means the response cannot fall. Two maxima are at least two grid
  // steps, six pixels, apart, so their search windows do not overlap and a band yields no pixel
  // twice.
  BlobCandidate best = detectorHessian(sums, gridX, gridY);
  for (int y = gridY - 2; y <= gridY + 2; ++y) {
    for (int x = gridX - 2; x <= gridX + 1; ++x) {
      const BlobCandidate candidate = detectorHessian(sums, x, y);
      if (candidate.response >= best.response) best = candidate;
    }
  }
  return best;
}

int gridPoints(int span) { return span / kGridStep + 1; }

// Searches the rows from band.begin to band.end inclusive and returns the number of candidates kept. `responses` holds
// three rolling rows of the grid.
int detectBandWorker(IntegralImage sums, RowRange band, int32_t threshold, Plane<int32_t> responses,
                     BlobCandidate* candidates) {
  const int columns = responses.width;
  int count = 0;
  for (int row = 0; row < gridPoints(band.size()) && count < kMaxBandCandidates; ++row) {
    const int y = band.begin + row * kGridStep;
    // The new row overwrites the oldest of the three. A row can be judged only once the one below
    // it is filled: in a band starting at 50, row 2 at y = 56 judges y = 53.
    int32_t* below = responses.row(row % 3);
    for (int i = 0; i < columns; ++i) below[i] = detectorHessian(sums, kEdgeMargin + i * kGridStep, y).response;
    if (row < 2) continue;

    const int32_t* above = responses.row((row - 2) % 3);
    const int32_t* middle = responses.row((row - 1) % 3);
    for (int i = 1; i < columns - 1 && count < kMaxBandCandidates; ++i) {
      const int32_t rival = std::max({threshold, above[i - 1], above[i], above[i + 1], middle[i - 1], middle[i + 1],
                                      below[i - 1], below[i], below[i + 1]});
      // Strictly above all eight neighbours and the threshold, so a plateau of equal responses
      // gives no candidate.
      if (middle[i] > rival) candidates[count++] = refineMaximum(sums, kEdgeMargin + i * kGridStep, y - kGridStep);
    }
  }
  return capFeatureCount({candidates, static_cast<size_t>(count)}, threshold, kMaxBandFeatures);
}

// `left` and `top` are the corner of the first sample's square, which is two steps wide and high.
void describeRegion(IntegralImage sums, int left, int top, int step, int32_t* words) {
  uint32_t totals[4] = {};  // they wrap at scales far above the detector's
  const auto magnitude = [](uint32_t value) { return static_cast<int32_t>(value) < 0 ? -value : value; };
  for (int i = 0; i < kSamplesPerSide; ++i) {
    for (int j = 0; j < kSamplesPerSide; ++j) {
      const int col = left + i * step, row = top + j * step;
      const uint32_t weight = kGaussianWeights[i][j];
      const uint32_t dx =
          weight * (boxSum(sums, row, col + step, 2 * step, step) - boxSum(sums, row, col, 2 * step, step));
      const uint32_t dy =
          weight * (boxSum(sums, row + step, col, step, 2 * step) - boxSum(sums, row, col, step, 2 * step));
      totals[0] += dx;
      totals[1] += dy;
      totals[2] += magnitude(dx);
      totals[3] += magnitude(dy);
    }
  }
  // At the detector's step of 4 a box difference is at most 255 * 32 = 8160 and the weights add up
  // to 1908, so a total stays within 15569280, or 3801 after the shift.
  for (int i = 0; i < 4; ++i) words[i] = static_cast<int32_t>(totals[i]) >> kDescriptorShift;
}

void describeBandWorker(IntegralImage sums, std::span<RectFeature> features) {
  for (RectFeature& feature : features) {
    const int step = truncateTo(feature.scale + 0.5);
    const int x = floorTo(feature.x + 0.5), y = floorTo(feature.y + 0.5);
    const auto fits = [&](int64_t centre, int length) {
      // Computed in 64 bits so that a large scale or position cannot overflow the test. A feature
      // that fails it keeps an all-zero descriptor.
      return centre + int64_t{kWindowStart} * step >= 1 && centre + int64_t{kWindowEnd} * step <= length;
    };
    feature.descriptor = {};
    if (step < 1 || !fits(x, sums.width) || !fits(y, sums.height)) continue;

    const auto regionStart = [&](int region) { return (kWindowStart + kSamplesPerSide * region) * step; };
    int32_t* words = feature.descriptor.data();
    for (int col = 0; col < kRegionsPerSide; ++col) {
      for (int row = 0; row < kRegionsPerSide; ++row, words += 4) {
        describeRegion(sums, x + regionStart(col), y + regionStart(row), step, words);
      }
    }
  }
}

int32_t descriptorDistance(const RectFeature& a, const RectFeature& b) {
  // Unsigned, so differences and squares wrap instead of overflowing. At the detector's scale the
  // sum stays below 1.4 billion, so the signed result is exact and not negative.
  uint32_t sum = 0;
  for (size_t i = 0; i < a.descriptor.size(); ++i) {
    const uint32_t difference = static_cast<uint32_t>(a.descriptor[i]) - static_cast<uint32_t>(b.descriptor[i]);
    sum += difference * difference;
  }
  return static_cast<int32_t>(sum);
}

int findPartner(const RectFeature& feature, std::span<const RectFeature> first, std::span<const RectFeature> second) {
  const RectFeature* best = nullptr;
  int32_t bestDistance = 0;
  for (const RectFeature& candidate : second) {
    const float apart = std::abs(feature.x - candidate.x) + std::abs(feature.y - candidate.y);
    if (!(apart < kMaxMatchDistancePixels) || candidate.sign != feature.sign) continue;
    const int32_t distance = descriptorDistance(feature, candidate);
    if (best == nullptr || distance < bestDistance) {
      best = &candidate;
      bestDistance = distance;
    }
  }
  if (best == nullptr) return kUnmatched;
  // Another first feature of the same sign that is as close to the partner voids the match,
  // wherever it lies and even on a tie, so no partner is used twice. `feature` must be an element
  // of `first`: a copy would meet its original as a rival and lose every match.
  for (const RectFeature& rival : first) {
    if (&rival != &feature && rival.sign == best->sign && descriptorDistance(rival, *best) <= bestDistance) {
      return kUnmatched;
    }
  }
  return static_cast<int>(best - second.data());
}

void matchFeaturesWorker(std::span<const RectFeature> first, std::span<const RectFeature> second, RowRange share,
                         int32_t* partners) {
  withWideVectors([&] {
    for (int i = share.begin; i < share.end; ++i) partners[i] = findPartner(first[i], first, second);
  });
}

// Falls with the image's area.
int32_t responseThreshold(int64_t area) {
  constexpr int64_t kThresholdTimesArea = 659706976;
  constexpr int kGain = 128;
  // A 640 x 480 image gives 2147, times 128 and over 4, so 68704. The gain is left out only for
  // areas below 40 pixels; an empty image gives 0.
  const int64_t base = area > 0 ? kThresholdTimesArea / area : 0;
  return static_cast<int32_t>((base <= INT32_MAX / kGain ? base * kGain : base) / 4);
}

}  // namespace

BlobCandidate boxHessian(IntegralImage sums, int x, int y, int lobe, int border) {
  const auto box = [&](int top, int left, int rows, int cols) { return boxSum(sums, y + top, x + left, rows, cols); };
  // For dxx and dyy the outer box spans three lobes and the middle lobe is taken off three times,
  // which leaves weights 1, -2, 1 and zero on a flat image. With lobe 11 the long side runs from
  // -16 to 16, so a border of 16 centres the filter.
  const int breadth = 2 * lobe - 1;
  const auto dxx =
      static_cast<int32_t>(box(1 - lobe, -border, breadth, 3 * lobe) - 3 * box(1 - lobe, -lobe / 2, breadth, lobe));
  const auto dyy =
      static_cast<int32_t>(box(-border, 1 - lobe, 3 * lobe, breadth) - 3 * box(-lobe / 2, 1 - lobe, lobe, breadth));
  const auto dxy = static_cast<int32_t>(box(-lobe, 1, lobe, lobe) + box(1, -lobe, lobe, lobe) -
                                        box(-lobe, -lobe, lobe, lobe) - box(1, 1, lobe, lobe));
  const int64_t mixed = int64_t{dxy} * kMixedWeight >> kMixedWeightBits;
  // A sum of zero or more marks a centre no brighter than its surroundings. With lobe 11 dxx can
  // reach 117810, whose square is far beyond 32 bits, hence the 64-bit product and the saturation.
  return {x, y, int64_t{dxx} + dyy >= 0, saturate<int32_t>(int64_t{dxx} * dyy - mixed * mixed)};
}

int capFeatureCount(std::span<BlobCandidate> candidates, int32_t threshold, int limit) {
  auto end = candidates.end();
  // The bar doubles until few enough are left: from a threshold of 100 it goes 200, 400, 800.
  // Starting from at least 1 makes it grow, and in 64 bits it passes the largest response, so the
  // loop ends even when all are equal, possibly with none left.
  for (int64_t bar = std::max(threshold, 1); end - candidates.begin() > std::max(limit, 0);) {
    bar *= 2;
    end = std::remove_if(candidates.begin(), end, [&](const BlobCandidate& c) { return c.response <= bar; });
  }
  return static_cast<int>(end - candidates.begin());
}

void describeFeatures(IntegralImage sums, std::span<RectFeature> features, TaskPool* pool) {
  runTasks(pool, kBandCount, [&](int task) {
    const RowRange share = equalBand({0, static_cast<int>(features.size())}, task);
    describeBandWorker(sums, features.subspan(share.begin, share.size()));
  });
}

Status detectFeatures(Plane<const uint8_t> image, int32_t threshold, Buffer<RectFeature>& features, TaskPool* pool) {
  features.clear();
  if (image.width <= 2 * kEdgeMargin || image.height <= 2 * kEdgeMargin) return Status::kOk;

  PlaneBuffer<uint32_t> sums;
  PlaneBuffer<int32_t> responses;
  PlaneBuffer<BlobCandidate> candidates;
  RETURN_IF_FAILED(features.reserve(kMaxRectFeatures));
  RETURN_IF_FAILED(sums.allocate(image.width, image.height));
  // Each band gets three response rows and one candidate row of its own, so the searching tasks
  // share no writable rows.
  RETURN_IF_FAILED(responses.allocate(gridPoints(image.width - 2 * kEdgeMargin), 3 * kBandCount));
  RETURN_IF_FAILED(candidates.allocate(kMaxBandCandidates, kBandCount));
  integralImage8u(image, sums.view());

  // Every band has its own grid and its own quota, so these band edges are part of the result.
  int counts[kBandCount];
  runTasks(pool, kBandCount, [&](int band) {
    const RowRange rows = proportionalBand({kEdgeMargin, image.height - kEdgeMargin}, band);
    withWideVectors([&] {
      counts[band] = detectBandWorker(sums.view(), rows, threshold, {responses.row(3 * band), responses.width(), 3},
                                      candidates.row(band));
    });
  });
  for (int band = 0; band < kBandCount; ++band) {
    for (const BlobCandidate& c : std::span(candidates.row(band), counts[band])) {
      features.appendReserved({static_cast<float>(c.x), static_cast<float>(c.y), kFeatureScale, 0, c.sign, c.response});
    }
  }
  describeFeatures(sums.view(), features, pool);
  return Status::kOk;
}

Status matchFeatures(MemHandle mem, std::span<const RectFeature> first, std::span<const RectFeature> second,
                     TaskPool* pool, Buffer<RectMatch>& matches) {
  const int count = static_cast<int>(first.size());
  matches.clear();
  Buffer<int32_t> partners(mem);
  RETURN_IF_FAILED(partners.allocate(count));
  // A first feature has at most one partner, so this room is enough for the appends below.
  RETURN_IF_FAILED(matches.reserve(count));
  runTasks(pool, kBandCount, [&](int task) {
    matchFeaturesWorker(first, second, equalBand({0, count}, task), partners.data());
  });
  for (int i = 0; i < count; ++i) {
    if (partners[i] == kUnmatched) continue;
    matches.appendReserved({first[i].x, first[i].y, second[partners[i]].x, second[partners[i]].y});
  }
  return Status::kOk;
}

Status matchImagePair(MemHandle mem, Plane<const uint8_t> first, Plane<const uint8_t> second, TaskPool* pool,
                      Buffer<RectMatch>& matches) {
  const int32_t threshold = responseThreshold(int64_t{first.width} * first.height);
  Buffer<RectFeature> firstFeatures(mem), secondFeatures(mem);
  // Side by side, one image's integral, which is serial, is summed while the other is searched.
  Status secondStatus = Status::kOk;
  Worker worker;
  worker.start([&] { secondStatus = detectFeatures(second, threshold, secondFeatures, pool); });
  const Status firstStatus = detectFeatures(first, threshold, firstFeatures, pool);
  // Must come before any return: the worker writes secondStatus and secondFeatures, which live in
  // this frame.
  worker.join();
  matches.clear();
  RETURN_IF_FAILED(firstStatus);
  RETURN_IF_FAILED(secondStatus);
  return matchFeatures(mem, firstFeatures, secondFeatures, pool, matches);
}

}  // namespace zelvorin::calib
