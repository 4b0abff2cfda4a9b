// Sparse point tracking by iterative Lucas-Kanade refinement, coarse to fine.
#pragma once

#include <cstdint>

#include "qel/features/term_criteria.h"
#include "qel/mat.h"
#include "qel/shared_ptr.h"

namespace zelvorin::qel {

// The settings and the call that all trackers share. One tracker runs one call at a time.
class PointTracker {
 public:
  static constexpr int kUseInitialGuess = 4;  // a flag: start from pts_cur instead of pts_ref
  static constexpr uint8_t kTracked = 255;
  static constexpr uint8_t kLost = 0;

  virtual ~PointTracker() = default;

  // Finds the points `pts_ref` of im_ref in im_cur, both k8U, and writes the estimates to `pts_cur`. There must be at
  // least one point. Unless it is Mat::unwanted(), each output becomes a column with a row for each point:
  //   status   k8U, kTracked or kLost
  //   min_eig  k32F, the smaller eigenvalue of the reference window's gradient tensor, per sample
  //   err      k32F, the mean absolute difference of the last two windows; the float maximum when none was measured
  virtual void calc(const Mat& im_ref, const Mat& im_cur, int num_pts, const Point2f* pts_ref, Point2f* pts_cur,
                    Mat& status, Mat& min_eig, Mat& err) = 0;

  Size getWinSize() const { return winSize_; }
  void setWinSize(Size winSize) { winSize_ = winSize; }
  // The coarsest level; each level doubles the sample spacing.
  int getMaxLevel() const { return maxLevel_; }
  void setMaxLevel(int maxLevel) { maxLevel_ = maxLevel; }
  // The setter takes epsilon as a step length; the getter returns its square, which is what is stored.
  TermCriteria getTermCriteria() const { return criteria_; }
  void setTermCriteria(TermCriteria criteria);
  int getFlags() const { return flags_; }
  void setFlags(int flags) { flags_ = flags; }
  // Points whose min_eig is lower are lost.
  double getMinEigThreshold() const { return minEigThreshold_; }
  void setMinEigThreshold(double minEigThreshold) { minEigThreshold_ = minEigThreshold; }

 private:
  Size winSize_{3, 3};
  int maxLevel_ = 3;
  TermCriteria criteria_{TermCriteria::kCount | TermCriteria::kAccuracy, 30, 0.01};
  int flags_ = 0;
  double minEigThreshold_ = 1e-4;
};

// A tracker that builds no pyramids but reads every level from the images themselves, whose resolutions may differ.
class ScalingPointTracker : public PointTracker {
 public:
  double getScale() const { return scale_; }
  void setScale(double scale) { scale_ = static_cast<float>(scale); }
  virtual Size getMargin() const = 0;
  virtual void setMargin(Size margin) = 0;
  virtual void setIntensityLut(const uint8_t* lut) = 0;

 private:
  float scale_ = 1;
};

// For each point and level it resamples a search region of im_cur once, evens out its brightness with the reference,
// and iterates inside it. The scale is in pixels of im_cur per pixel of im_ref; pts_cur are pixels of im_cur.
// A point that leaves im_cur at a level above 0 ends there, and still counts as tracked.
// At any scale but 1 the estimates are off by about margin * (1 - scale) / (window + 2 * margin) pixels on each axis.
class PyrLKTracker final : public ScalingPointTracker {
 public:
  void calc(const Mat& im_ref, const Mat& im_cur, int num_pts, const Point2f* pts_ref, Point2f* pts_cur, Mat& status,
            Mat& min_eig, Mat& err) override;

  // How many samples the search region adds on each side of the window.
  Size getMargin() const override { return margin_; }
  void setMargin(Size margin) override { margin_ = margin; }
  // 256 entries that are applied to the samples of im_cur, or null. The table is not copied.
  void setIntensityLut(const uint8_t* lut) override { intensityLut_ = lut; }

 private:
  Size margin_{10, 10};
  const uint8_t* intensityLut_ = nullptr;
};

SharedPtr<PyrLKTracker> createPyrLKTracker();

// Iterates straight on im_cur: no search region, table or brightness offset. Here the scale is in pixels of im_ref
// per pixel of im_cur.
class PyrLKTrackerB final : public ScalingPointTracker {
 public:
  void calc(const Mat& im_ref, const Mat& im_cur, int num_pts, const Point2f* pts_ref, Point2f* pts_cur, Mat& status,
            Mat& min_eig, Mat& err) override;

  Size getMargin() const override { return {}; }
  void setMargin(Size) override {}
  void setIntensityLut(const uint8_t*) override {}
};

// The classic form, on Gaussian pyramids of both images.
class PyrLKTrackerC final : public PointTracker {
 public:
  void calc(const Mat& im_ref, const Mat& im_cur, int num_pts, const Point2f* pts_ref, Point2f* pts_cur, Mat& status,
            Mat& min_eig, Mat& err) override;
};

}  // namespace zelvorin::qel
