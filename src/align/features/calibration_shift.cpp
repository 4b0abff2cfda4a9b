/*
 * Brings both images to one working size, matches features between them and averages the offsets
 * of the accepted matches. The match list carries the data through: extraction fills it, the model
 * fit receives its flags, and the averaging reads both.
 */
#include "align/features/calibration_shift.h"

#include "align/features/extraction.h"
#include "align/motion/ransac.h"
#include "align/resize/downscale.h"
#include "runtime/numeric.h"

namespace zelvorin::align {
namespace {

constexpr int kListCapacity = 2000;
constexpr int kGridShift = 7;

int32_t meanDifference(const MatchList& list, const Buffer<float>& from, const Buffer<float>& subtracted) {
  float sum = 0;
  int accepted = 0;
  for (int i = 0; i < list.count; ++i) {
    if (list.matchFlags[i] != kMatchAccepted) continue;
    sum += from[i] - subtracted[i];
    ++accepted;
  }
  // Truncation goes towards zero, so a mean of -3.5 gives -3. Without accepted matches the shift
  // is 0.
  return accepted > 0 ? truncateTo(sum / accepted) : 0;
}

}  // namespace

Status refineCalibrationFromMatches(const PlanarImage& narrower, const PlanarImage& wider, ImageRect widerRect,
                                    int width, int height, int32_t& shiftX, int32_t& shiftY) {
  OwnedImage widerWork;
  OwnedImage narrowerWork;
  RETURN_IF_FAILED(widerWork.create(width, height));
  RETURN_IF_FAILED(narrowerWork.create(width, height));
  RETURN_IF_FAILED(downscaleImage(kHeap, wider, *widerWork, &widerRect));
  RETURN_IF_FAILED(downscaleImage(kHeap, narrower, *narrowerWork));

  MatchList list;
  RETURN_IF_FAILED(createMatchList(kHeap, list, kListCapacity, width, height, kGridShift));
  RETURN_IF_FAILED(extractFeaturesParallel(kHeap, *widerWork, *narrowerWork, list));
  // Only borrows the list's arrays, so the list must stay alive and unresized during the fit.
  const PointPairs pairs{list.matchX.data(), list.matchY.data(), list.refX.data(), list.refY.data(), list.count};
  AffineModel model;
  RETURN_IF_FAILED(ransacFitC(pairs, list.matchFlags, model));

  // The outputs are set after the last step that can fail, so an early return leaves them
  // untouched.
  shiftX = meanDifference(list, list.refX, list.matchX);
  shiftY = meanDifference(list, list.refY, list.matchY);
  return Status::kOk;
}

}  // namespace zelvorin::align
