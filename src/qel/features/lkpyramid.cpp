#include "qel/features/lkpyramid.h"

#include <array>
#include <cmath>

#include "qel/features/lk_window.h"
#include "qel/features/search_region.h"
#include "qel/filter/pyramids.h"
#include "qel/kernel_support.h"
#include "runtime/prefetch.h"

namespace zelvorin::qel {
namespace {

// No image is large enough to hold a window of a coarser level, so any such level would be skipped.
constexpr int kCoarsestLevel = 30;

constexpr float kUnmeasuredError = std::numeric_limits<float>::max();

Point2f operator+(Point2f a, Point2f b) { return {a.x + b.x, a.y + b.y}; }
Point2f operator-(Point2f a, Point2f b) { return {a.x - b.x, a.y - b.y}; }
Point2f operator*(Point2f point, float factor) { return {point.x * factor, point.y * factor}; }

Point2f toPoint(Size size) { return {static_cast<float>(size.width), static_cast<float>(size.height)}; }
GrayView grayView(const Mat& image) { return {image.data, image.cols, image.rows, image.step}; }
float spacingOf(int level) { return static_cast<float>(1 << level); }

// How a window lies in one image at one level.
struct WindowGeometry {
  WindowGeometry() = default;
  // `intervals` is the distance from the window's first sample to its last, in samples.
  WindowGeometry(const Mat& source, Point2f intervals, float sampleSpacing)
      : image(grayView(source)), spacing(sampleSpacing), half(intervals * sampleSpacing * 0.5f) {
    // The magnitude keeps even a negative scale from admitting an image that is too small to interpolate.
    const Point2f extent = toPoint(source.size()) - intervals * std::abs(spacing) - Point2f{2, 2};
    lower = half + Point2f{1, 1};
    upper = lower + extent;
  }

  // Whether the window around `centre` keeps a pixel's distance from the edges. Never so for NaN.
  bool holds(Point2f centre) const {
    return centre.x >= lower.x && centre.x < upper.x && centre.y >= lower.y && centre.y < upper.y;
  }

  GrayView image;
  float spacing = 0;  // pixels from sample to sample
  Point2f half;       // pixels from the first sample to the centre
  Point2f lower;
  Point2f upper;
};

struct LevelEntry {
  LevelEntry() = default;
  LevelEntry(Size winSize, const Mat& im_ref, float referenceSpacing, const Mat& im_cur, float currentSpacing)
      : reference(im_ref, toPoint(winSize) + Point2f{1, 1}, referenceSpacing),
        current(im_cur, toPoint(winSize) - Point2f{1, 1}, currentSpacing) {}

  WindowGeometry reference;  // with its border of one sample
  WindowGeometry current;
};

using LevelTable = std::array<LevelEntry, kCoarsestLevel + 1>;

int topLevelOf(const PointTracker& tracker) { return std::min(tracker.getMaxLevel(), kCoarsestLevel); }

// One point on its way from the coarsest level to the finest.
struct Track {
  Point2f origin;  // in the reference image
  Point2f estimate;
  bool tracked = true;
  float minEigenvalue = 0;
  float error = kUnmeasuredError;

  // Trouble at a coarser level only costs that level.
  void failAt(int level) { tracked = tracked && level > 0; }
};

// The steps that all trackers take at a level, with the scratch of one stripe of points.
class LevelSolver {
 public:
  explicit LevelSolver(const PointTracker& tracker)
      : criteria_(tracker.getTermCriteria()),
        minEigThreshold_(tracker.getMinEigThreshold()),
        windows_(tracker.getWinSize()) {}

  WindowMatcher& windows() { return windows_; }

  // Differentiates the sampled reference window. False when it has too little texture to be tracked.
  bool analyseReference(float& minEigenvalue) {
    windows_.calcScharrDeriv();
    const double eigenvalue = windows_.minEigenvalue();
    minEigenvalue = static_cast<float>(eigenvalue);
    return windows_.isSolvable() && !(eigenvalue < minEigThreshold_);
  }

  struct Outcome {
    bool stayedInside = true;
    float error = kUnmeasuredError;  // of the last comparison
  };

  // Moves `estimate` until it settles. sampleCurrent(window, estimate) returns false where it cannot fill the window.
  template <typename Sampler>
  Outcome iterate(Point2f& estimate, float spacing, const Sampler& sampleCurrent) {
    constexpr double kOscillationPixels = 0.01;
    Outcome outcome;
    Point2f previousStep;
    for (int iteration = 0; iteration < criteria_.maxCount; ++iteration) {
      outcome.stayedInside = sampleCurrent(windows_.current(), estimate);
      if (!outcome.stayedInside) break;
      const WindowMatch match = windows_.compare();
      outcome.error = saturateToFloat(match.meanError);
      const Point2f step = match.step * spacing;
      estimate = estimate + step;
      if (double{step.x} * step.x + double{step.y} * step.y <= criteria_.epsilon) break;

      const Point2f net = step + previousStep;
      if (iteration > 0 && std::abs(net.x) < kOscillationPixels && std::abs(net.y) < kOscillationPixels) {
        estimate = estimate - step * 0.5f;
        break;
      }
      previousStep = step;
    }
    return outcome;
  }

  // The same, sampling straight from the current image.
  Outcome iterateOnImage(Point2f& estimate, const WindowGeometry& current) {
    return iterate(estimate, current.spacing, [&](Window window, Point2f centre) {
      if (!current.holds(centre)) return false;
      sampleWindow(current.image, window, centre - current.half, roundTo(current.spacing));
      return true;
    });
  }

 private:
  TermCriteria criteria_;
  double minEigThreshold_;
  WindowMatcher windows_;
};

// The arrays of one call. An output that is not wanted is null.
class TrackList {
 public:
  TrackList(const PointTracker& tracker, int count, const Point2f* pts_ref, Point2f* pts_cur, Mat& status, Mat& min_eig,
            Mat& err)
      : count_(count),
        origins_(pts_ref),
        guesses_(tracker.getFlags() & PointTracker::kUseInitialGuess ? pts_cur : pts_ref),
        estimates_(pts_cur),
        status_(createColumn(status, k8U)),
        minEigenvalues_(createColumn(min_eig, k32F)),
        errors_(createColumn(err, k32F)) {}

  // Gives each stripe of points a Body of its own, made from `args`, and runs it on each of the stripe's tracks.
  template <typename Body, typename... Args>
  void follow(const Args&... args) {
    constexpr double kPointsPerStripe = 500;
    // As many for each thread, so that none is left working alone.
    const int threads = getNumThreads();
    const int stripes =
        std::min(alignUp(std::max(roundTo(count_ / kPointsPerStripe), 1), threads), std::max(count_, 1));
    parallelStripes({0, count_}, stripes, [&](Range points) {
      Body body(args...);
      for (int i = points.start; i < points.end; ++i) {
        if constexpr (requires { body.prefetch(Track{}); }) {
          if (i + 1 < points.end) body.prefetch({origins_[i + 1], guesses_[i + 1]});
        }
        Track track{origins_[i], guesses_[i]};
        body(track);
        store(i, track);
      }
    });
  }

 private:
  Mat* createColumn(Mat& output, int type) const {
    if (output.isUnwanted()) return nullptr;
    output.create(count_, 1, type);
    return &output;
  }

  void store(int index, const Track& track) {
    estimates_[index] = track.estimate;
    if (status_) *status_->ptr(index) = track.tracked ? PointTracker::kTracked : PointTracker::kLost;
    if (minEigenvalues_) *minEigenvalues_->ptr<float>(index) = track.minEigenvalue;
    if (errors_) *errors_->ptr<float>(index) = track.error;
  }

  int count_;
  const Point2f* origins_;
  const Point2f* guesses_;
  Point2f* estimates_;
  Mat* status_;
  Mat* minEigenvalues_;
  Mat* errors_;
};

class PyrLKTrackBody {
 public:
  PyrLKTrackBody(const PyrLKTracker& tracker, const LevelTable& levelTable, const uint8_t* intensityLut)
      : levelTable_(levelTable),
        topLevel_(topLevelOf(tracker)),
        margin_(toPoint(tracker.getMargin())),
        intensityLut_(intensityLut),
        solver_(tracker),
        searchRegion_(regionSize(tracker.getWinSize(), tracker.getMargin())) {}

  void operator()(Track& track) {
    for (int level = topLevel_; level >= 0; --level) {
      const LevelEntry& entry = levelTable_[level];
      if (!prepareReference(track, entry.reference, level)) {
        track.failAt(level);
        continue;
      }
      // This ends the point at any level, though it counts as lost only at the finest.
      if (!entry.current.holds(track.estimate)) return track.failAt(level);

      prepareSearchRegion(track, entry);
      const auto outcome = solver_.iterate(track.estimate, entry.current.spacing, [&](Window window, Point2f centre) {
        return searchRegion_.sample(window, centre - entry.current.half);
      });
      if (!outcome.stayedInside) track.failAt(level);
      if (level == 0) track.error = outcome.error;
    }
  }

  // Starts loading the pixels that a track will need at the finest level.
  void prefetch(const Track& track) const {
    const auto load = [this](const WindowGeometry& window, Point2f centre) {
      const Point2f reach = reachOf(window);
      prefetchPatch(window.image, {truncateTo(centre.x - reach.x), truncateTo(centre.y - reach.y),
                                   truncateTo(centre.x + reach.x + 2), truncateTo(centre.y + reach.y + 2)});
    };
    load(levelTable_[0].reference, track.origin);
    load(levelTable_[0].current, track.estimate);
  }

 private:
  Point2f reachOf(const WindowGeometry& window) const { return margin_ * window.spacing + window.half; }

  static Size regionSize(Size winSize, Size margin) {
    return {saturate<int>(winSize.width + int64_t{2} * margin.width),
            saturate<int>(winSize.height + int64_t{2} * margin.height)};
  }

  bool prepareReference(Track& track, const WindowGeometry& reference, int level) {
    if (!reference.holds(track.origin)) return false;
    sampleWindowBoxes(reference.image, solver_.windows().reference(), track.origin - reference.half, level);
    return solver_.analyseReference(track.minEigenvalue);
  }

  void prepareSearchRegion(const Track& track, const LevelEntry& entry) {
    searchRegion_.resample(entry.current.image, track.estimate, reachOf(entry.current), entry.current.spacing);
    if (intensityLut_) searchRegion_.applyLut(intensityLut_);
    searchRegion_.matchBrightness(entry.reference.image, track.origin, reachOf(entry.reference),
                                  roundTo(entry.reference.spacing));
  }

  const LevelTable& levelTable_;
  int topLevel_;
  Point2f margin_;
  const uint8_t* intensityLut_;
  LevelSolver solver_;
  SearchRegion searchRegion_;
};

class DirectTrackBody {
 public:
  // The error is measured afresh at the final estimate, which loses a point that has just left the image. With
  // `errorWanted` false neither happens.
  DirectTrackBody(const PointTracker& tracker, const LevelTable& levelTable, int channels, bool errorWanted)
      : levelTable_(levelTable),
        topLevel_(topLevelOf(tracker)),
        channels_(channels),
        errorWanted_(errorWanted),
        solver_(tracker) {}

  void operator()(Track& track) {
    for (int level = topLevel_; level >= 0; --level) {
      if (!refine(track, levelTable_[level])) track.failAt(level);
    }
    if (topLevel_ >= 0 && track.tracked && errorWanted_) measureError(track, levelTable_[0].current);
  }

 private:
  bool refine(Track& track, const LevelEntry& entry) {
    const WindowGeometry& reference = entry.reference;
    if (!reference.holds(track.origin)) return false;
    sampleWindowScaled(reference.image, solver_.windows().reference(), track.origin - reference.half,
                       reference.spacing);
    return solver_.analyseReference(track.minEigenvalue) &&
           solver_.iterateOnImage(track.estimate, entry.current).stayedInside;
  }

  void measureError(Track& track, const WindowGeometry& current) {
    if (!current.holds(track.estimate)) return track.failAt(0);
    sampleWindow(current.image, solver_.windows().current(), track.estimate - current.half);
    track.error = saturateToFloat(solver_.windows().compare().meanError / channels_);
  }

  const LevelTable& levelTable_;
  int topLevel_;
  int channels_;
  bool errorWanted_;
  LevelSolver solver_;
};

class LayeredTrackBody {
 public:
  LayeredTrackBody(const PointTracker& tracker, const LevelTable& levelTable)
      : levelTable_(levelTable), topLevel_(topLevelOf(tracker)), solver_(tracker) {}

  void operator()(Track& track) {
    for (int level = topLevel_; level >= 0; --level) {
      if (!refine(track, level)) track.failAt(level);
    }
  }

 private:
  bool refine(Track& track, int level) {
    const LevelEntry& entry = levelTable_[level];
    const float toLevel = 1 / spacingOf(level);
    const Point2f origin = track.origin * toLevel;
    if (!entry.reference.holds(origin)) return false;
    sampleWindow(entry.reference.image, solver_.windows().reference(), origin - entry.reference.half);
    float minEigenvalue = 0;
    if (!solver_.analyseReference(level == 0 ? track.minEigenvalue : minEigenvalue)) return false;

    Point2f estimate = track.estimate * toLevel;
    const auto outcome = solver_.iterateOnImage(estimate, entry.current);
    track.estimate = estimate * spacingOf(level);
    if (level == 0) track.error = outcome.error;
    return outcome.stayedInside;
  }

  const LevelTable& levelTable_;
  int topLevel_;
  LevelSolver solver_;
};

}  // namespace

void PointTracker::setTermCriteria(TermCriteria criteria) {
  check(criteria, /*defaultMaxCount=*/30, /*maxMaxCount=*/100, /*defaultEps=*/0.01, /*maxEps=*/10.0);
  criteria.epsilon *= criteria.epsilon;
  criteria_ = criteria;
}

SharedPtr<PyrLKTracker> createPyrLKTracker() { return makeShared<PyrLKTracker>(); }

void PyrLKTracker::calc(const Mat& im_ref, const Mat& im_cur, int num_pts, const Point2f* pts_ref, Point2f* pts_cur,
                        Mat& status, Mat& min_eig, Mat& err) {
  QEL_ASSERT(num_pts > 0 && pts_ref && pts_cur);
  QEL_ASSERT(im_ref.type() == 0 && im_cur.type() == 0);
  QEL_ASSERT(!getWinSize().empty() && margin_.width >= 0 && margin_.height >= 0);
  const auto scale = static_cast<float>(getScale());
  LevelTable levelTable;
  for (int level = 0; level <= topLevelOf(*this); ++level) {
    levelTable[level] = {getWinSize(), im_ref, spacingOf(level), im_cur, scale * spacingOf(level)};
  }
  TrackList(*this, num_pts, pts_ref, pts_cur, status, min_eig, err)
      .follow<PyrLKTrackBody>(*this, levelTable, intensityLut_);
}

void PyrLKTrackerB::calc(const Mat& im_ref, const Mat& im_cur, int num_pts, const Point2f* pts_ref, Point2f* pts_cur,
                         Mat& status, Mat& min_eig, Mat& err) {
  QEL_ASSERT(num_pts > 0 && pts_ref && pts_cur);
  QEL_ASSERT(!getWinSize().empty());
  const auto scale = static_cast<float>(getScale());
  LevelTable levelTable;
  for (int level = 0; level <= topLevelOf(*this); ++level) {
    levelTable[level] = {getWinSize(), im_ref, scale * spacingOf(level), im_cur, spacingOf(level)};
  }
  TrackList(*this, num_pts, pts_ref, pts_cur, status, min_eig, err)
      .follow<DirectTrackBody>(*this, levelTable, im_ref.channels(), !err.isUnwanted());
}

void PyrLKTrackerC::calc(const Mat& im_ref, const Mat& im_cur, int num_pts, const Point2f* pts_ref, Point2f* pts_cur,
                         Mat& status, Mat& min_eig, Mat& err) {
  QEL_ASSERT(num_pts > 0 && pts_ref && pts_cur);
  QEL_ASSERT(im_ref.type() == 0 && im_cur.type() == 0);
  QEL_ASSERT(!getWinSize().empty());
  std::array<Mat, kCoarsestLevel + 1> referencePyramid;
  std::array<Mat, kCoarsestLevel + 1> currentPyramid;
  buildPyramid(im_ref, referencePyramid, topLevelOf(*this), BorderType::kReflect101);
  buildPyramid(im_cur, currentPyramid, topLevelOf(*this), BorderType::kReflect101);
  LevelTable levelTable;
  for (int level = 0; level <= topLevelOf(*this); ++level) {
    levelTable[level] = {getWinSize(), referencePyramid[level], 1, currentPyramid[level], 1};
  }
  TrackList(*this, num_pts, pts_ref, pts_cur, status, min_eig, err).follow<LayeredTrackBody>(*this, levelTable);
}

}  // namespace zelvorin::qel
