/*
 * Finds corners in a reference image on a worker thread and follows them into a current image,
 * leaving one pair per corner in a MatchList. The start call stores the image and launches the
 * detection; both tracking calls join the worker before they read corners_, which no lock guards.
 * The forward pass predicts a corner from the dense flow, refines it and judges it. The backward
 * pass relies on pair i still belonging to corner i, so the list must not be reordered in between,
 * and it looks only at pairs marked undecided by then.
 */
#include "align/motion/feature_tracker.h"

#include <algorithm>
#include <cmath>

#include "qel/alloc.h"
#include "qel/features/gftt.h"
#include "qel/features/lkpyramid.h"
#include "qel/geometry/resize.h"
#include "qel/image_mat.h"
#include "qel/parallel.h"
#include "runtime/numeric.h"
#include "runtime/thread.h"

namespace zelvorin::align {
namespace {

using qel::Mat;
using qel::Point2f;
using Points = qel::Vector<Point2f>;
using Lut = std::span<const uint8_t, 256>;

// Corners are sought in a copy whose shorter side is at most this.
constexpr double kDetectionSidePixels = 1080;
constexpr int kMaxCorners = 3500;
constexpr qel::Size kDetectionCell{64, 64};
constexpr int kCornerSpacingPixels = 10;
constexpr int kDetectionBorderPixels = 16;

// The corner threshold falls from the strong to the weak one until there are enough corners.
constexpr int kStrongThreshold = 15;
constexpr int kWeakThreshold = 7;
constexpr int kThresholdStep = 2;
constexpr size_t kEnoughCorners = 100;

constexpr qel::Size kSmallWindow{7, 7};
constexpr qel::Size kLargeWindow{11, 11};

// A forward track stays near its prediction, and has a distinct corner or a close match to show for it.
constexpr float kMaxCorrectionPixels = 10;
constexpr double kDistinctEigenvalue = 0.01;
constexpr float kCloseMatchError = 20;

constexpr float kMaxReturnErrorPixels = 4;

// One entry per point, in the order of the points. storePair reads the status as a byte and the
// other two as floats; the backward pass drops all three.
struct TrackQuality {
  Mat status;
  Mat minEig;
  Mat err;
};

// Moves `estimates` to where the `points` of one image lie in the other. The estimates are good enough that one level
// and a short window do.
TrackQuality trackPoints(const Mat& from, const Mat& to, const Points& points, Points& estimates, float scale,
                         qel::Size window, Lut lut) {
  const qel::SharedPtr<qel::PyrLKTracker> tracker = qel::createPyrLKTracker();
  tracker->setMaxLevel(0);
  tracker->setScale(scale);
  tracker->setMargin({6, 6});
  tracker->setIntensityLut(lut.data());
  tracker->setWinSize(window);
  tracker->setTermCriteria({qel::TermCriteria::kCount | qel::TermCriteria::kAccuracy, 30, 0.05});
  // Starts the search at the estimates passed in, so callers must fill them beforehand: with the
  // flow's prediction going forward, with the corners coming back.
  tracker->setFlags(qel::PointTracker::kUseInitialGuess);
  tracker->setMinEigThreshold(1e-4);

  TrackQuality quality;
  // The number of points comes from the estimates, because corners_ can hold more points than the
  // list has room for.
  tracker->calc(from, to, static_cast<int>(estimates.size()), points.data(), estimates.data(), quality.status,
                quality.minEig, quality.err);
  return quality;
}

float ratio(int numerator, int denominator) { return static_cast<float>(numerator) / denominator; }

void discardMatch(MatchList& list, int i) {
  list.matchX[i] = list.refX[i];
  list.matchY[i] = list.refY[i];
}

Status checkTrackable(const PlanarImage& image) {
  if (!qel::hasGrayPlane(image.format)) return Status::kUnsupported;
  return image.bounds().empty() ? Status::kBadArgument : Status::kOk;
}

}  // namespace

class FeatureTracker {
 public:
  void startCornerDetection(const Mat& reference, bool modeFlag) {
    // An earlier detection may still be reading image_ and modeFlag_ and writing corners_, so it
    // has to end before they change.
    detection_.join();
    image_ = reference;
    modeFlag_ = modeFlag;
    detection_.start([this] { cornerDetectionThreadMain(this); });
  }

  void trackWithFlow(const Mat& current, Plane<const float> flowX, Plane<const float> flowY, MatchList& list, Lut lut) {
    detection_.join();
    const int count = std::min(static_cast<int>(corners_.size()), list.capacity());
    if (count == 0) return;

    const Point2f zoom{ratio(current.cols, image_.cols), ratio(current.rows, image_.rows)};
    Points predicted(count);
    for (int i = 0; i < count; ++i) predicted[i] = predict(corners_[i], flowX, flowY, zoom);
    // A copy, because tracking overwrites the estimates and the correction is measured from the
    // prediction.
    Points tracked = predicted;
    const TrackQuality quality =
        trackPoints(image_, current, corners_, tracked, scaleTo(current), modeFlag_ ? kLargeWindow : kSmallWindow, lut);

    for (int i = 0; i < count; ++i) {
      // Dividing by the zoom turns the correction into reference pixels, the unit of the limit in
      // storePair: 6 pixels in a current image twice as large count as 3.
      const Point2f correction{(tracked[i].x - predicted[i].x) / zoom.x, (tracked[i].y - predicted[i].y) / zoom.y};
      storePair(list, i, tracked[i], correction, quality);
    }
    list.count = count;
  }

  // A point that is lost on the way back stays at its corner, and so passes.
  void trackToMatchList(const Mat& current, MatchList& list, Lut lut) {
    detection_.join();
    qel::Vector<int> undecided;
    Points starts;
    Points returned;
    for (int i = 0; i < std::min(static_cast<int>(corners_.size()), list.count); ++i) {
      if (list.matchFlags[i] != kMatchUndecided) continue;
      undecided.push_back(i);
      starts.push_back({list.curX[i], list.curY[i]});
      returned.push_back(corners_[i]);
    }
    if (undecided.empty()) return;

    // The images swap roles, so the scale is inverted: a current image at half size gives 0.5
    // going forward and 2 coming back.
    trackPoints(current, image_, starts, returned, 1 / scaleTo(current), kSmallWindow, lut);
    // Verdicts go to backFlags alone; matchFlags stays as it is until resetMatchFlags merges the
    // two. Starting from a copy gives the pairs that were not tested a defined value.
    std::copy_n(list.matchFlags.begin(), list.count, list.backFlags.begin());
    for (size_t k = 0; k < undecided.size(); ++k) {
      const int i = undecided[k];
      // The limit holds per axis: a miss of 3.9 pixels on both passes, although the points then
      // lie about 5.5 apart.
      if (std::abs(corners_[i].x - returned[k].x) > kMaxReturnErrorPixels ||
          std::abs(corners_[i].y - returned[k].y) > kMaxReturnErrorPixels) {
        list.backFlags[i] = kMatchRejected;
        discardMatch(list, i);
      }
    }
  }

 private:
  static void cornerDetectionThreadMain(FeatureTracker* tracker) { tracker->detectCorners(); }

  void detectCorners() {
    const double scale = std::min(kDetectionSidePixels / std::min(image_.rows, image_.cols), 1.0);
    Mat small;
    if (scale < 1) {
      qel::resize(image_, small, {}, scale, scale, qel::INTER_LINEAR);
    } else {
      small = image_;
    }

    // From the strong threshold the tries are 15, 13, 11, 9 and 7; starting at the weak one leaves
    // a single try.
    int threshold = modeFlag_ ? kStrongThreshold : kWeakThreshold;
    do {
      qel::goodFeaturesToTrack_(corners_, kMaxCorners, small, {}, kDetectionCell, threshold, kCornerSpacingPixels,
                                kDetectionBorderPixels);
      threshold -= kThresholdStep;
    } while (corners_.size() < kEnoughCorners && threshold >= kWeakThreshold);

    // Maps pixel centres: at scale 0.5, position 10 becomes 10.5 / 0.5 - 0.5 = 20.5. Without the
    // halves the point would land half a pixel off, at 20.
    const auto toImage = [=](float position) { return static_cast<float>((position + 0.5) / scale - 0.5); };
    for (Point2f& corner : corners_) corner = {toImage(corner.x), toImage(corner.y)};
  }

  // Pixels of the current image per pixel of the reference.
  float scaleTo(const Mat& current) const { return ratio(current.rows + current.cols, image_.rows + image_.cols); }

  // The flow counts in map cells and is read at the nearest cell, without interpolation. For a
  // reference 1920 wide, a map 240 wide and a corner at x 100, the cell width is 8 and the column
  // 12; a flow of 0.5 then moves the point 4 pixels to 104, which a zoom of 2 makes 208.5.
  Point2f predict(Point2f corner, Plane<const float> flowX, Plane<const float> flowY, Point2f zoom) const {
    const double cellWidth = ratio(image_.cols, flowX.width);
    const double cellHeight = ratio(image_.rows, flowX.height);
    const int column = clampIndex(roundTo((corner.x + 0.5) / cellWidth - 0.5), flowX.width);
    const int row = clampIndex(roundTo((corner.y + 0.5) / cellHeight - 0.5), flowX.height);
    return {static_cast<float>((corner.x + cellWidth * flowX.at(column, row) + 0.5) * zoom.x - 0.5),
            static_cast<float>((corner.y + cellHeight * flowY.at(column, row) + 0.5) * zoom.y - 0.5)};
  }

  // The match holds the corner plus the correction alone, which leaves out the motion that the
  // flow already explained, while curX and curY keep the full position in the current image.
  void storePair(MatchList& list, int i, Point2f tracked, Point2f correction, const TrackQuality& quality) const {
    list.refX[i] = corners_[i].x;
    list.refY[i] = corners_[i].y;
    list.curX[i] = tracked.x;
    list.curY[i] = tracked.y;
    list.matchX[i] = corners_[i].x + correction.x;
    list.matchY[i] = corners_[i].y + correction.y;

    bool accepted = false;
    if (*quality.status.ptr(i) != qel::PointTracker::kLost) {
      list.trackErr[i] = *quality.err.ptr<float>(i);
      list.minEig[i] = *quality.minEig.ptr<float>(i);
      const float squaredCorrection = correction.x * correction.x + correction.y * correction.y;
      accepted = squaredCorrection < kMaxCorrectionPixels * kMaxCorrectionPixels &&
                 (list.minEig[i] >= kDistinctEigenvalue || list.trackErr[i] < kCloseMatchError);
    }
    list.matchFlags[i] = accepted ? kMatchAccepted : kMatchRejected;
    if (!accepted) discardMatch(list, i);
  }

  Mat image_;  // the reference, over the caller's pixels
  bool modeFlag_ = false;
  Points corners_;  // the detection's own until it is joined
  // Declared last, so that it is destroyed before the members that the detection uses.
  Worker detection_;
};

void createFeatureTracker(FeatureTracker** handle, MemHandle mem) {
  // Has to come first, so that the tracker's own memory is taken from this allocator.
  qel::setAllocator(allocateBytes, freeBlock, mem);
  *handle = new (qel::fastMalloc(sizeof(FeatureTracker))) FeatureTracker();
}

void destroyFeatureTracker(FeatureTracker** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  (*handle)->~FeatureTracker();
  qel::fastFree(std::exchange(*handle, nullptr));
}

Status featureTrackerStart(FeatureTracker* tracker, const PlanarImage& image, const ImageRect* rect, bool modeFlag) {
  if (tracker == nullptr) return Status::kBadArgument;
  RETURN_IF_FAILED(checkTrackable(image));
  // A rectangle of the image's size means the whole image, wherever it lies.
  const bool isWhole = rect == nullptr || (int64_t{rect->right} - rect->left == image.width &&
                                           int64_t{rect->bottom} - rect->top == image.height);
  const ImageRect area = isWhole ? image.bounds() : *rect;
  if (area.empty() || clipTo(area, image.bounds()) != area) return Status::kBadArgument;
  // Corners and pairs are counted from the rectangle's top left, not from the image's.
  tracker->startCornerDetection(Mat(qel::wrapAsMat(image), qel::toRect(area)), modeFlag);
  return Status::kOk;
}

Status featureTrackerTrackWithFlow(FeatureTracker* tracker, const PlanarImage& current, Plane<const float> flowX,
                                   Plane<const float> flowY, MatchList& list, Lut lut) {
  list.count = 0;
  if (tracker == nullptr) return Status::kOk;
  RETURN_IF_FAILED(checkTrackable(current));
  if (flowX.empty() || flowX.bounds() != flowY.bounds()) return Status::kBadArgument;
  tracker->trackWithFlow(qel::wrapAsMat(current), flowX, flowY, list, lut);
  return Status::kOk;
}

Status featureTrackerTrack(FeatureTracker* tracker, const PlanarImage& current, MatchList& list, Lut lut) {
  if (tracker == nullptr) return Status::kOk;
  RETURN_IF_FAILED(checkTrackable(current));
  tracker->trackToMatchList(qel::wrapAsMat(current), list, lut);
  return Status::kOk;
}

void releaseTrackerThreadPool() { qel::releaseThreadPool(); }

}  // namespace zelvorin::align
