/*
 * Turns matches between the two rectified views into homographies, scale ratios, a disparity range
 * and seeds in the shared context. RANSAC and a scale correction first narrow and rewrite the
 * matches in place. If their rows then agree, identity homographies are kept; otherwise an
 * estimator fits new ones. A histogram of the inliers' disparities, taken after any warp, gives
 * the range. The temporal mode also saves its best fit and returns to it when a new one is no
 * better, while the per-frame mode falls back on identity.
 */
#include "calib/rectify/homography_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>

#include "calib/rectify/estimator.h"
#include "runtime/numeric.h"

namespace zelvorin::calib {
namespace {

// The first limit applies to the raw matches, the second to what RANSAC leaves of them.
constexpr size_t kMinMatches = 14;
constexpr size_t kMinInliers = 8;
constexpr int kFallbackMinDisparity = -60;
constexpr int kFallbackMaxDisparity = 20;

// The calibration needs no correction when more than this share of the inliers is less than so many rows apart.
constexpr double kAlignedShare = 0.98;
constexpr int kAlignedRows = 2;

constexpr double kMaxRatioVariance = 0.0001;
// The best error grows by this with every accepted fit, so that an old best gives way in time.
constexpr float kBestErrorAgeing = 0.5f;
// When a frame yields no homographies, the saved estimate may stand in while the best error is
// below this.
constexpr float kTrustedErrorPixels = 2;

constexpr int kRansacRounds = 100;
// Rounds count from 0, so the search cannot end early before its 22nd round.
constexpr int kRansacFirstStop = 21;
constexpr int kMaxDraws = 300;
constexpr double kInlierPixels = 1;

// A cluster is so many matches within five neighbouring disparities.
constexpr int kClusterRadius = 2;
constexpr int kClusterMatches = 3;
constexpr int kWarpedLowerClusterMatches = 6;
constexpr int kRangeMarginPixels = 15;

// Its state is its own 15-bit output, so it soon falls into a short cycle. The inlier masks depend on that sequence.
class IndexGenerator {
 public:
  // The count must not be zero, since next() takes a remainder by it.
  explicit IndexGenerator(size_t count) : count_(count) {}

  // The product wraps in 32 bits and the mask leaves 0 to 32767, so matches beyond the first 32768
  // are never drawn.
  size_t next() {
    state_ = ((state_ * 214013 + 2531011) >> 16) & 0x7FFF;
    return state_ % count_;
  }

  // The draws are limited because the cycle may hold no index besides a and b, as with fewer than
  // three matches. The caller then gives up the round.
  std::optional<size_t> nextOtherThan(size_t a, size_t b) {
    for (int draw = 0; draw < kMaxDraws; ++draw) {
      if (const size_t index = next(); index != a && index != b) return index;
    }
    return std::nullopt;
  }

 private:
  size_t count_;
  uint32_t state_ = 20151314;
};

// The coefficients of y2 = a x1 + b y1 + c through three random pairs.
std::optional<Vec3f> drawModel(IndexGenerator& generator, std::span<const Point2d> first,
                               std::span<const Point2d> second) {
  const size_t a = generator.next();
  const std::optional<size_t> b = generator.nextOtherThan(a, a);
  const std::optional<size_t> c = b ? generator.nextOtherThan(a, *b) : std::nullopt;
  if (!c) return std::nullopt;

  // Sums of p pT and p y2 over the points p = (x1, y1, 1). For three points that are not in line,
  // these normal equations give the plane through them, up to float rounding.
  Mat3f normal{};
  Vec3f target{};
  for (const size_t index : {a, *b, *c}) {
    const Vec3f point{static_cast<float>(first[index].x), static_cast<float>(first[index].y), 1};
    for (int i = 0; i < 9; ++i) normal[i] += point[i / 3] * point[i % 3];
    for (int i = 0; i < 3; ++i) target[i] += point[i] * static_cast<float>(second[index].y);
  }
  return mat3fMulVec(invert3x3(normal), target);
}

// Moves the inliers to the front, in order, and narrows `matches` to them.
Status keepInliers(MemHandle mem, std::span<RectMatch>& matches) {
  const auto count = static_cast<int64_t>(matches.size());
  Buffer<Point2d> first(mem), second(mem);
  Buffer<uint8_t> mask(mem);
  RETURN_IF_FAILED(first.reserve(count));
  RETURN_IF_FAILED(second.reserve(count));
  // ransacEstimate writes the mask only when a model gains support, so these zeros are the result
  // if none does.
  RETURN_IF_FAILED(mask.assign(count, 0));
  for (const RectMatch& match : matches) {
    first.appendReserved({match.x1, match.y1});
    second.appendReserved({match.x2, match.y2});
  }
  RETURN_IF_FAILED(ransacEstimate(mem, first, second, mask));

  size_t kept = 0;
  for (size_t i = 0; i < matches.size(); ++i) {
    // kept never passes i, so no match is overwritten before it is read.
    if (mask[i] != 0) matches[kept++] = matches[i];
  }
  matches = matches.first(kept);
  return Status::kOk;
}

// How much further apart the rows of distant matches are in the second image than in the first. A match counts only
// when the later ones agree on its ratio.
std::optional<float> verticalScaleRatio(std::span<const RectMatch> inliers, int minRowsApart) {
  double total = 0;
  int totalPairs = 0;
  for (size_t i = 0; i < inliers.size(); ++i) {
    double sum = 0, squares = 0;
    int pairs = 0;
    for (const RectMatch& later : inliers.subspan(i + 1)) {
      const double rowsApart = std::abs(inliers[i].y1 - later.y1);
      // Rows close together would magnify small position errors in the quotient. The test also
      // keeps the divisor above zero.
      if (rowsApart <= minRowsApart) continue;
      const double ratio = std::abs(inliers[i].y2 - later.y2) / rowsApart;
      sum += ratio;
      squares += ratio * ratio;
      ++pairs;
    }
    // The mean square less the squared mean is the variance. Ratios of 1.01 and 1.02 give 0.000025
    // and pass; 1.00 and 1.04 give 0.0004 and do not. A lone pair would always have variance 0,
    // hence the minimum of two.
    if (pairs >= 2 && squares / pairs - (sum / pairs) * (sum / pairs) < kMaxRatioVariance) {
      // Adding sums instead of means weighs each match by its number of pairs.
      total += sum;
      totalPairs += pairs;
    }
  }
  if (totalPairs == 0) return std::nullopt;
  return static_cast<float>(total / totalPairs);
}

// Divides the second points' distances from the view's centre by the ratio. With a centre row of
// 240 and a ratio of 1.02, y2 = 444 becomes 204 / 1.02 + 240 = 440. Without a ratio the context
// gets 1 and the matches stay as they are.
void compensateScale(StereoRectifyContext& context, std::span<RectMatch> inliers) {
  const Size view = context.rectifiedSize;
  const std::optional<float> ratio = verticalScaleRatio(inliers, view.height / 6);
  context.estimate.ratioAlong = context.estimate.ratioAcross = ratio.value_or(1);
  if (!ratio) return;
  Point2f centre{static_cast<float>(view.width / 2), static_cast<float>(view.height / 2)};
  // The matches have x along the baseline, whereas the view's size is in image axes.
  if (context.search.alongColumns()) std::swap(centre.x, centre.y);
  for (RectMatch& match : inliers) {
    match.x2 = (match.x2 - centre.x) / *ratio + centre.x;
    match.y2 = (match.y2 - centre.y) / *ratio + centre.y;
  }
}

// The inliers must not be empty. The share has to exceed the limit: 49 of 50 make exactly 0.98, so
// a single misaligned match among 50 already calls for a fit.
bool rowsAlreadyAgree(std::span<const RectMatch> inliers) {
  const auto aligned = std::count_if(inliers.begin(), inliers.end(), [](const RectMatch& match) {
    return std::abs(match.y1 - match.y2) < kAlignedRows;
  });
  return static_cast<double>(aligned) / static_cast<double>(inliers.size()) > kAlignedShare;
}

// Rounds the point to a grid cell and drops it when that lies outside. The swap follows the
// division because the divisors go with the match's axes. The disparity is stored as its low byte,
// so -3 becomes 253; of two matches in one cell the later one stays.
void plantSeed(const DisparitySeeds& seeds, const DisparitySearch& search, Point2d point, int disparity) {
  int col = truncateTo(point.x / search.columnDivisor + 0.5), row = truncateTo(point.y / search.rowDivisor + 0.5);
  if (search.alongColumns()) std::swap(col, row);
  if (!seeds.mask.bounds().contains(col, row)) return;
  seeds.mask.at(col, row) = 255;
  seeds.disparity.at(col, row) = static_cast<uint8_t>(disparity);
}

// Holds references, so the matrices must outlive it, and values written to them later show through
// it.
struct HomographyPair {
  const Mat3d& first;
  const Mat3d& second;
};

// `warp` is null for matches that are taken as they are.
Status measureRange(MemHandle mem, std::span<const RectMatch> matches, const HomographyPair* warp, int width,
                    DisparitySearch& search, const DisparitySeeds& seeds) {
  // With a width of 640, bins 0 to 640 stand for disparities -320 to 320.
  const int zeroBin = width / 2;
  Buffer<int32_t> histogram(mem);
  RETURN_IF_FAILED(histogram.assign(width + 1, 0));
  for (const RectMatch& match : matches) {
    const Point2d first = warp ? mapPointH(warp->first, {match.x1, match.y1}) : Point2d{match.x1, match.y1};
    const double shift = warp ? first.x - mapPointH(warp->second, {match.x2, match.y2}).x : match.x1 - match.x2;
    const int disparity = truncateTo(shift + 0.5);
    const int clamped = std::clamp(disparity, -zeroBin, zeroBin);
    plantSeed(seeds, search, first, warp ? clamped : disparity);
    ++histogram[zeroBin + clamped];
  }

  // No window touches the two outermost bins, which collect whatever was clamped.
  const auto findCluster = [&](int start, int direction, int minMatches) -> std::optional<int> {
    // Returns the centre of the first window with enough matches. Three matches at disparity 10
    // are first met by the window about 8 from below and by the one about 12 from above.
    for (int bin = start; bin > kClusterRadius && bin < width - kClusterRadius; bin += direction) {
      const int32_t* window = &histogram[bin - kClusterRadius];
      if (std::accumulate(window, window + 2 * kClusterRadius + 1, 0) >= minMatches) return bin - zeroBin;
    }
    return std::nullopt;
  };
  if (const auto lowest = findCluster(kClusterRadius + 1, 1, warp ? kWarpedLowerClusterMatches : kClusterMatches)) {
    search.minDisparity = *lowest - kRangeMarginPixels;
  }
  if (const auto highest = findCluster(width - kClusterRadius - 1, -1, kClusterMatches)) {
    search.maxDisparity = *highest + kRangeMarginPixels;
  }
  // The upper end counts as exclusive here: 8 - 15 = -7 and 12 + 15 = 27 give the 34 values from
  // -7 to 26. A range that is too long loses its upper part.
  search.maxDisparity = search.minDisparity + std::min(search.maxDisparity - search.minDisparity, kMaxRangeCount) - 1;
  return Status::kOk;
}

// Unlike the cut in measureRange, this trims both ends: with a limit of 120, the range -100 to 99
// becomes -60 to 59.
void limitRangeAboutItsCentre(DisparitySearch& search) {
  if (search.count() <= kMaxRangeCount) return;
  search.minDisparity = (search.minDisparity + search.maxDisparity + 1) / 2 - kMaxRangeCount / 2;
  search.maxDisparity = search.minDisparity + kMaxRangeCount - 1;
}

void setHomographies(HomographyEstimate& estimate, const Mat3d& narrower, const Mat3d& wider) {
  estimate.narrower = narrower;
  estimate.wider = wider;
  estimate.updateInverses();
}

// The adopt functions write homographies and a range into the context; they fail only when memory runs out.
Status adoptCalibration(StereoRectifyContext& context, std::span<const RectMatch> inliers) {
  setHomographies(context.estimate, mat3Identity(), mat3Identity());
  return matchDisparityRange(context.mem, inliers, context.rectifiedSize.width, context.search, context.seeds);
}

Status adoptFit(StereoRectifyContext& context, std::span<const RectMatch> inliers, const HomographyPair& fit) {
  setHomographies(context.estimate, fit.first, fit.second);
  return warpedMatchDisparityRange(context.mem, inliers, fit.first, fit.second, context.rectifiedSize.width,
                                   context.search, context.seeds);
}

// The estimate includes the scale ratios, so those that compensateScale has just written give way
// to the saved ones. Seeds are not saved and stay as they are.
void restoreSavedEstimate(StereoRectifyContext& context) {
  context.estimate = context.saved.estimate;
  context.search.minDisparity = context.saved.minDisparity;
  context.search.maxDisparity = context.saved.maxDisparity;
}

// The temporal mode keeps the best of its fits. `fit` is null when there are no homographies.
Status settleOnBestFit(StereoRectifyContext& context, std::span<const RectMatch> inliers, FitVerdict verdict,
                       const HomographyPair* fit) {
  if (verdict == FitVerdict::kRejected) {
    std::puts("Rectify matrix may be error!");
    return Status::kFailed;
  }
  if (fit == nullptr && !(context.bestError < kTrustedErrorPixels)) {
    std::puts("rectify homography estimation failed!");
    return Status::kFailed;
  }
  if (fit != nullptr && verdict == FitVerdict::kNewBest) {
    RETURN_IF_FAILED(adoptFit(context, inliers, *fit));
    // Saved only after the range was measured, so that homographies and range belong to the same
    // fit.
    context.saved = {context.estimate, context.search.minDisparity, context.search.maxDisparity};
  } else {
    // Reached by an accepted fit that is not the best, and by a missing one while the best error
    // is still low enough.
    restoreSavedEstimate(context);
  }
  // A frame without homographies does not age the best error.
  if (fit != nullptr) context.bestError += kBestErrorAgeing;
  context.estimatePending = false;
  return Status::kOk;
}

Status fitHomographies(StereoRectifyContext& context, std::span<const RectMatch> inliers) {
  const OwnedRectifyEstimator estimator(createRectifyEstimator(context.mem));
  if (!estimator) return Status::kOutOfMemory;
  const FitVerdict verdict = estimateRectification(estimator.get(), inliers, context.rectifiedSize, context.bestError);
  if (verdict == FitVerdict::kOutOfMemory) return Status::kOutOfMemory;
  Mat3d first, second;
  // Made before the matrices are filled; it sees the result because it refers to them.
  const HomographyPair fit{first, second};
  const bool fitted = verdict != FitVerdict::kRejected && getRectifyHomographies(*estimator, first, second);
  if (context.mode == RectifyMode::kTemporal) {
    return settleOnBestFit(context, inliers, verdict, fitted ? &fit : nullptr);
  }
  if (fitted) return adoptFit(context, inliers, fit);
  // The per-frame mode still gets identity homographies and a measured range along with the
  // failure.
  RETURN_IF_FAILED(adoptCalibration(context, inliers));
  return Status::kFailed;
}

// Always kFailed.
Status failForLackOfMatches(StereoRectifyContext& context) {
  // The temporal mode keeps its earlier homographies and range.
  if (context.mode == RectifyMode::kPerFrame) {
    setHomographies(context.estimate, mat3Identity(), mat3Identity());
    context.search.minDisparity = kFallbackMinDisparity;
    context.search.maxDisparity = kFallbackMaxDisparity;
  }
  return Status::kFailed;
}

}  // namespace

Status estimateRectifyHomography(StereoRectifyContext& context, Plane<const uint8_t> narrower,
                                 Plane<const uint8_t> wider) {
  Buffer<RectMatch> matches(context.mem);
  RETURN_IF_FAILED(matchImagePair(context.mem, narrower, wider, context.pool.get(), matches));
  return estimateFromMatches(context, matches);
}

Status estimateFromMatches(StereoRectifyContext& context, std::span<RectMatch> matches) {
  if (context.search.alongColumns()) {
    // The right side is built in full before the assignment, so the swap loses no coordinate.
    for (RectMatch& match : matches) match = {match.y1, match.x1, match.y2, match.x2, match.unused};
  }
  if (matches.size() < kMinMatches) {
    if (context.mode == RectifyMode::kTemporal) std::printf("Match Count = %d\n", static_cast<int>(matches.size()));
    return failForLackOfMatches(context);
  }
  std::span<RectMatch> inliers = matches;
  RETURN_IF_FAILED(keepInliers(context.mem, inliers));
  // This must precede the row test, because a mere difference in size moves rows apart and would
  // make a good calibration look wrong.
  compensateScale(context, inliers);
  if (inliers.size() < kMinInliers) return failForLackOfMatches(context);

  const bool calibrationHolds = rowsAlreadyAgree(inliers);
  RETURN_IF_FAILED(calibrationHolds ? adoptCalibration(context, inliers) : fitHomographies(context, inliers));
  // In the temporal mode settleOnBestFit clears the flag itself; a per-frame fit leaves it as it
  // was.
  if (calibrationHolds) context.estimatePending = false;
  limitRangeAboutItsCentre(context.search);
  return Status::kOk;
}

Status ransacEstimate(MemHandle mem, std::span<const Point2d> first, std::span<const Point2d> second,
                      std::span<uint8_t> mask) {
  const size_t count = mask.size();
  if (count == 0) return Status::kOk;
  Buffer<uint8_t> agreeing(mem);
  // Holds the votes of one round, so that a weaker model does not disturb the mask of the best.
  RETURN_IF_FAILED(agreeing.allocate(static_cast<int64_t>(count)));
  IndexGenerator generator(count);
  size_t best = 0;
  for (int round = 0; round < kRansacRounds; ++round) {
    const std::optional<Vec3f> model = drawModel(generator, first, second);
    if (!model) continue;
    const auto [a, b, c] = *model;
    size_t support = 0;
    for (size_t i = 0; i < count; ++i) {
      support += agreeing[i] = std::abs(a * first[i].x + b * first[i].y + c - second[i].y) < kInlierPixels;
    }
    // More support is required, not equal support, so the earliest of equally good models wins.
    if (support > best) {
      best = support;
      std::copy(agreeing.begin(), agreeing.end(), mask.begin());
    }
    // The bound is a whole number: for 14 pairs 28 / 3 is 9, so 10 must agree.
    if (round >= kRansacFirstStop && best > 2 * count / 3) break;
  }
  return Status::kOk;
}

Status matchDisparityRange(MemHandle mem, std::span<const RectMatch> matches, int width, DisparitySearch& search,
                           const DisparitySeeds& seeds) {
  return measureRange(mem, matches, nullptr, width, search, seeds);
}

Status warpedMatchDisparityRange(MemHandle mem, std::span<const RectMatch> matches, const Mat3d& first,
                                 const Mat3d& second, int width, DisparitySearch& search, const DisparitySeeds& seeds) {
  const HomographyPair warp{first, second};
  return measureRange(mem, matches, &warp, width, search, seeds);
}

}  // namespace zelvorin::calib
