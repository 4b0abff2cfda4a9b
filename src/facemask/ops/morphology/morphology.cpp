/*
 * Smooths masks by combining rank filters, box means and thresholds. As the results go back into
 * the caller's matrix, the filters take their input from a copy or put intermediate results in a
 * scratch matrix, so that no pixel is computed from a neighbour already changed in the same step.
 * The windowed loops run over an interior inset by the radius, which keeps their reads inside the
 * matrix. Filters with several passes refresh the copy at the start of each, so a pass builds on
 * the one before.
 */
#include "facemask/ops/morphology/morphology.h"

#include "facemask/ops/morphology/rank_filter.h"
#include "facemask/ops/pixels.h"
#include "runtime/box_sums.h"

namespace zelvorin::facemask {
namespace {

MaskStatus filterByCross(MemHandle mem, const MaskMatrix* mask, Rank rank, int radius) {
  if (mask == nullptr) return MaskStatus::kNullArgument;
  OwnedMatrix scratch(mem);
  RETURN_IF_FAILED(scratch.create(mask->width, mask->height));
  rankFilterInPlace(mask->plane(), scratch->plane(), rank, Window::kCross, radius);
  return MaskStatus::kOk;
}

MaskStatus boxMeanOfChannels(MemHandle mem, const MaskMatrix* matrix, int channels, int radius) {
  if (matrix == nullptr || matrix->data == nullptr) return MaskStatus::kBadValue;
  if (matrix->empty()) return MaskStatus::kOutOfMemory;
  const ImageRect area = interiorOf(matrix->bounds(), radius);
  if (area.empty()) return MaskStatus::kOk;

  // Holds one channel at a time. The sums still need original samples from rows that have already
  // been overwritten in the matrix.
  PlaneBuffer<uint8_t> copy(mem);
  RETURN_IF_FAILED(allocated(copy.allocate(matrix->width, matrix->height)));
  BoxSums<uint32_t> box(mem);
  for (int channel = 0; channel < channels; ++channel) {
    const Plane<uint8_t> samples = copy.view();
    for (int y = 0; y < samples.height; ++y) {
      const uint8_t* in = matrix->row(y) + channel;
      for (int x = 0; x < samples.width; ++x) samples.row(y)[x] = in[x * channels];
    }
    RETURN_IF_FAILED(allocated(box.start(samples, radius, area.top)));
    // An area of 9 gives 7281, so nine samples of 100 give 900 * 7281 >> 16 = 99. The product
    // cannot exceed 255 * 65536 and fits 32 bits.
    const uint32_t reciprocal = 65536 / box.area();
    for (int y = area.top; y < area.bottom; ++y) {
      // Each call moves on by one row, so it has to be made once for each y, in order, beginning
      // at area.top.
      const uint32_t* sums = box.nextRow();
      uint8_t* out = matrix->row(y) + channel;
      for (int x = area.left; x < area.right; ++x) out[x * channels] = static_cast<uint8_t>(sums[x] * reciprocal >> 16);
    }
  }
  return MaskStatus::kOk;
}

// One of the eight pixels `radius` away from (x, y) is 0.
bool nearsOutline(Plane<const uint8_t> inside, int x, int y, int radius) {
  bool near = false;
  // The offsets include (0, 0), which changes nothing because the caller has already found the
  // pixel itself to be inside.
  forEachPixel({-1, -1, 2, 2}, [&](int dx, int dy) { near |= inside.at(x + dx * radius, y + dy * radius) == 0; });
  return near;
}

// Each pixel on one side of the threshold takes the mean of those on the other side that lie in its disc.
void mixOneSide(Plane<const uint8_t> source, Plane<uint8_t> mask, int radius, int threshold, bool dark) {
  forEachPixel(interiorOf(mask.bounds(), radius), [&](int x, int y) {
    if ((source.at(x, y) < threshold) != dark) return;
    int64_t sum = 0;
    int64_t count = 0;
    forEachPixel({-radius, -radius, radius + 1, radius + 1}, [&](int dx, int dy) {
      const int value = source.at(x + dx, y + dy);
      // Drops the corners of the square and the values on the pixel's own side. With threshold
      // 128, a dark pixel with 200, 220 and 60 in its disc takes (200 + 220) / 2 = 210.
      if (dx * dx + dy * dy > radius * radius || (value < threshold) == dark) return;
      sum += value;
      ++count;
    });
    // Without a pixel of the other side in reach, the old value stays.
    if (count > 0) mask.at(x, y) = static_cast<uint8_t>(sum / count);
  });
}

}  // namespace

MaskStatus closeMatrix(MemHandle mem, const MaskMatrix& mask, int radius) {
  if (radius < 0) return MaskStatus::kBadValue;
  // Each of the two filters uses up a frame of `radius` pixels.
  const int64_t frame = 2 * int64_t{radius};
  OwnedMatrix padded(mem);
  OwnedMatrix dilated(mem);
  // With radius 2 and a mask of 10 by 10, padded is 18 wide and dilated 14. Each filter takes 2
  // pixels off each side, so the second result fits the mask exactly.
  RETURN_IF_FAILED(padded.create(mask.width + 2 * frame, mask.height + 2 * frame));
  RETURN_IF_FAILED(dilated.create(mask.width + frame, mask.height + frame));
  if (mask.empty()) return MaskStatus::kOk;

  // Nothing here writes the frame around the copy, so its zeros have to come from create.
  copyPlane(mask.plane(), padded->plane().crop(interiorOf(padded->bounds(), 2 * radius)));
  rankFilter(padded->plane(), interiorOf(padded->bounds(), radius), dilated->plane(), Rank::kMaximum, Window::kSquare,
             radius);
  rankFilter(dilated->plane(), interiorOf(dilated->bounds(), radius), mask.plane(), Rank::kMinimum, Window::kSquare,
             radius);
  return MaskStatus::kOk;
}

MaskStatus closeMatrixCross(MemHandle mem, const MaskMatrix* mask, int radius) {
  if (mask == nullptr) return MaskStatus::kBadValue;
  OwnedMatrix scratch(mem);
  RETURN_IF_FAILED(scratch.create(mask->width, mask->height));
  rankFilterInPlace(mask->plane(), scratch->plane(), Rank::kMaximum, Window::kCross, radius);
  // The erosion keeps to the pixels that were dilated.
  const ImageRect area = interiorOf(mask->bounds(), radius);
  // The erosion must read the finished dilation while it writes to the mask, so the dilated pixels
  // move to scratch first. With radius 3 it erodes by 1.
  copyPlane(mask->plane(), scratch->plane());
  rankFilter(scratch->plane(), area, mask->plane().crop(area), Rank::kMinimum, Window::kCross, radius / 2);
  return MaskStatus::kOk;
}

MaskStatus erodeMatrixCross(MemHandle mem, const MaskMatrix* mask, int radius) {
  return filterByCross(mem, mask, Rank::kMinimum, radius);
}

MaskStatus dilateMatrixCross(MemHandle mem, const MaskMatrix* mask, int radius) {
  return filterByCross(mem, mask, Rank::kMaximum, radius);
}

MaskStatus boxMeanMatrix(MemHandle mem, const MaskMatrix* matrix, int radius) {
  return boxMeanOfChannels(mem, matrix, 1, radius);
}

MaskStatus boxMeanMatrix3(MemHandle mem, const MaskMatrix* matrix, int radius) {
  // A null matrix passes this test and is reported by boxMeanOfChannels.
  if (matrix != nullptr && matrix->channels != 3) return MaskStatus::kBadValue;
  return boxMeanOfChannels(mem, matrix, 3, radius);
}

MaskStatus rethresholdMask(MemHandle mem, const MaskMatrix* mask, int radius, int passes, int low, int high) {
  if (mask == nullptr) return MaskStatus::kNullArgument;
  OwnedMatrix means(mem);
  RETURN_IF_FAILED(means.create(mask->width, mask->height));
  const Plane<uint8_t> pixels = mask->plane();
  // The box mean reports an error for an empty matrix, so the loop keeps empty masks away from it.
  for (int pass = 0; pass < passes && !pixels.empty(); ++pass) {
    copyPlane(pixels, means->plane());
    RETURN_IF_FAILED(boxMeanMatrix(mem, means.get(), radius));
    for (int y = 0; y < pixels.height; ++y) {
      const uint8_t* mean = means->row(y);
      uint8_t* out = pixels.row(y);
      // A mean from low to high, both included, keeps the pixel. With low 100 and high 150, a mean
      // of 151 sets it, 99 clears it and 120 leaves it.
      for (int x = 0; x < pixels.width; ++x) out[x] = mean[x] > high ? kFace : mean[x] < low ? kBackground : out[x];
    }
  }
  return MaskStatus::kOk;
}

MaskStatus fillDarkFromLocalMax(MemHandle mem, const MaskMatrix& mask, int radius, int passes, int threshold) {
  constexpr int kFourFifthsQ8 = 204;
  OwnedMatrix maxima(mem);
  RETURN_IF_FAILED(maxima.create(mask.width, mask.height, 8, mask.channels));
  for (int pass = 0; pass < passes; ++pass) {
    rankFilterInterior(mask.plane(), maxima->plane(), Rank::kMaximum, Window::kSquare, radius);
    forEachPixel(interiorOf(mask.bounds(), radius), [&](int x, int y) {
      // The maxima were taken before this loop changed anything, so brightness spreads by at most
      // one radius in each pass. A maximum of 250 gives 199; if that is still below the threshold,
      // the next pass replaces it again.
      if (mask.row(y)[x] < threshold) mask.row(y)[x] = static_cast<uint8_t>(maxima->row(y)[x] * kFourFifthsQ8 >> 8);
    });
  }
  return MaskStatus::kOk;
}

MaskStatus featherMaskEdges(MemHandle mem, const MaskMatrix& mask, int radius, int steps) {
  OwnedMatrix inside(mem);
  RETURN_IF_FAILED(inside.create(mask.width, mask.height));
  float weight = 0.4f;
  for (int step = 1; step < steps; ++step) {
    // What the last step dimmed falls below this threshold, so the outline moves inwards.
    RETURN_IF_FAILED(thresholdInto(&mask, inside.get(), truncateTo(weight * 255), ThresholdMode::kBoth));
    // In the first step 255 becomes 255 * 614 >> 10 = 152. The next step tests against 153, so
    // that ring now counts as outside. The cap of 0.9 keeps later steps dimming, as a weight of 1
    // would change nothing.
    weight = static_cast<float>(std::min(weight + 0.2, 0.9));
    const int factorQ10 = truncateTo(weight * 1024);
    forEachPixel(interiorOf(mask.bounds(), radius), [&](int x, int y) {
      // The outline is read from the thresholded copy, so pixels dimmed in this step do not shift
      // it until the next one.
      if (inside->row(y)[x] == 0 || !nearsOutline(inside->plane(), x, y, radius)) return;
      mask.row(y)[x] = static_cast<uint8_t>(mask.row(y)[x] * factorQ10 >> 10);
    });
  }
  return MaskStatus::kOk;
}

MaskStatus mixLevelsInDisc(MemHandle mem, const MaskMatrix* mask, int radius, int threshold) {
  if (mask == nullptr) return MaskStatus::kBadValue;
  OwnedMatrix before(mem);
  RETURN_IF_FAILED(before.create(mask->width, mask->height));
  // The order matters: the second round works on a new copy, in which the dark pixels that took a
  // mean in the first now count among the bright ones.
  for (const bool dark : {true, false}) {
    copyPlane(mask->plane(), before->plane());
    mixOneSide(before->plane(), mask->plane(), radius, threshold, dark);
  }
  return MaskStatus::kOk;
}

MaskStatus thresholdInto(const MaskMatrix* source, const MaskMatrix* destination, int threshold, ThresholdMode mode) {
  if (source == nullptr || destination == nullptr) return MaskStatus::kNullArgument;
  if (!sameSize(*source, *destination)) return MaskStatus::kBadValue;
  forEachPixel(source->bounds(), [&](int x, int y) {
    // A value equal to the threshold is not above it. The source pixel is read before its
    // counterpart is written, so a matrix can be thresholded into itself.
    const bool above = source->row(y)[x] > threshold;
    if (mode == ThresholdMode::kBoth || mode == (above ? ThresholdMode::kSetAbove : ThresholdMode::kClearOthers)) {
      destination->row(y)[x] = above ? kFace : kBackground;
    }
  });
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
