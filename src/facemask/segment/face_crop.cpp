/*
 * Works out which part of a frame to segment for one face, how far to shrink it, and how to lay
 * the crop's mask back over a larger one. measureFace yields the size that faceCropScale needs,
 * and faceCropBox yields the box that the scaling and the cutting take. Rolls are in whole
 * degrees: at 0 the chin points down, at 90 to the right. The methods keep no state between calls.
 */
#include "facemask/segment/face_crop.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "facemask/core/colour_convert.h"
#include "facemask/core/mask_math.h"
#include "facemask/core/point.h"
#include "facemask/core/resample.h"
#include "facemask/ops/geometry/rotate.h"

namespace zelvorin::facemask {
namespace {

// What the box adds above and below a face, as shares of its length.
constexpr double kForeheadMargin = 0.4;
constexpr double kNeckMargin = 0.6;

constexpr double kAimedFacePixels = 65;
constexpr double kLeastFacePixels = 45;
constexpr int kAimedBoxPixels = 300;

// The diagonals 45, 135, 225 and 315 count as upright. straightBox tests for the chin's side with
// limits at these same angles, so the two must change together.
bool liesOnItsSide(int64_t roll) { return (roll >= 46 && roll <= 134) || (roll >= 226 && roll <= 314); }

// Both limits are exclusive: a tolerance of 10 accepts 81 to 99 around 90, and a tolerance of 0
// accepts nothing, not even a roll of 0. The axis at 360 catches rolls just below a full turn.
bool nearAnAxis(int64_t roll, int tolerance) {
  for (int axis = 0; axis <= 360; axis += 90) {
    if (roll > axis - tolerance && roll < axis + tolerance) return true;
  }
  return false;
}

ImageRect straightBox(const ImageRect& face, int64_t roll) {
  const int width = face.width();
  const int height = face.height();
  // From 135 to 225 the chin is at the top and from 226 to 314 at the left, so there the neck's
  // larger margin belongs to the lower coordinate.
  const bool chinFirst = roll >= 135 && roll <= 314;
  const double before = chinFirst ? kNeckMargin : kForeheadMargin;
  const double after = chinFirst ? kForeheadMargin : kNeckMargin;
  if (liesOnItsSide(roll)) {
    return {truncateTo(face.left - before * width), face.top - height / 6, truncateTo(face.right + after * width),
            face.bottom + height / 6};
  }
  // An upright face of 60 x 100 at roll 0 grows by 10 on either side, by 40 at the top and by 60
  // at the bottom.
  return {face.left - width / 6, truncateTo(face.top - before * height), face.right + width / 6,
          truncateTo(face.bottom + after * height)};
}

// The length of the line that crosses the rectangle through its centre, along the face's axis.
float faceChord(const ImageRect& face, int64_t roll) {
  const auto width = static_cast<float>(face.width());
  const auto height = static_cast<float>(face.height());
  if (roll == 0 || roll == 180) return height;
  if (roll == 90 || roll == 270) return width;

  using std::numbers::pi;
  const float angle = toRadians(roll);
  // The angle from the vertical to a corner decides which sides the line meets. For 60 x 100 it is
  // about 31 degrees: at roll 45 the length is 60 / sin 45, about 85, and at roll 20 it is 100 /
  // cos 20, about 106.
  const float diagonal = maskAtan(width / height);
  const bool endsOnTheSides =
      (angle > diagonal && angle < pi - diagonal) || (angle > pi + diagonal && angle < 2 * pi - diagonal);
  return endsOnTheSides ? width / std::abs(maskSin(angle)) : height / std::abs(maskCos(angle));
}

// Stretches the rectangle by its chord towards the chin, and by a third of that the other way.
ImageRect slantedBox(const ImageRect& face, int64_t roll) {
  const float chord = faceChord(face, roll);
  const auto stretch = [chord](int32_t& low, int32_t& high, float towardsChin) {
    // The two offsets have opposite signs, so the smaller one moves the low side and the larger
    // one the high side, wherever the chin points. A face of 100 x 100 at roll 30 has a chord of
    // about 115; its left side moves by -19 and its right side by 57.
    const int64_t forehead = truncateTo(-double{chord} / 3 * towardsChin);
    const int64_t neck = truncateTo(chord * towardsChin);
    low = saturate<int32_t>(low + std::min(forehead, neck));
    high = saturate<int32_t>(high + std::max(forehead, neck));
  };
  ImageRect box = face;
  stretch(box.left, box.right, maskSin(toRadians(roll)));
  stretch(box.top, box.bottom, maskCos(toRadians(roll)));
  return box;
}

}  // namespace

MaskStatus measureFace(const ImageRect& rect, int64_t roll, int& size) {
  // The size is set before the checks, so it is also written when the call fails.
  size = liesOnItsSide(roll) ? rect.height() : rect.width();
  if (size <= 0) return MaskStatus::kEmpty;
  return rect.empty() ? MaskStatus::kBadValue : MaskStatus::kOk;
}

MaskStatus faceCropBox(const ImageRect* rect, int64_t roll, int imageWidth, int imageHeight, int tolerance,
                       ImageRect* box) {
  if (rect == nullptr || box == nullptr) return MaskStatus::kBadValue;
  // The clamping does not reorder the sides. A box wholly to the left or right of the image ends
  // with its right side below its left, which mergeScaledMask treats as having no width.
  const ImageRect wanted = nearAnAxis(roll, tolerance) ? straightBox(*rect, roll) : slantedBox(*rect, roll);
  *box = {std::max(wanted.left, 0), std::max(wanted.top, 0), std::min(wanted.right, imageWidth - 1),
          std::min(wanted.bottom, imageHeight - 1)};
  return MaskStatus::kOk;
}

MaskStatus faceCropScale(const ImageRect* box, int faceSize, int64_t roll, float* scale, int weight, float ratio) {
  if (box == nullptr || scale == nullptr) return MaskStatus::kBadValue;
  const float forLargeFace = std::max(static_cast<float>(faceSize / kAimedBoxPixels), 1.0f);
  const auto forSmallFace = static_cast<float>(faceSize / kAimedFacePixels);
  // A face of 650 pixels gives 2 and 10 here: weight 0 yields a factor of 10, weight 50 one of 6
  // and weight 100 one of 2.
  const float forFace =
      (forLargeFace * static_cast<float>(weight) + forSmallFace * static_cast<float>(100 - weight)) / 100.0f;

  int64_t width = box->width();
  int64_t height = box->height();
  // For a clearly tilted face, the extents of the rotated box count instead of those of the box
  // itself.
  if (roll >= 20 && roll <= 340) RETURN_IF_FAILED(rotatedExtents(width, height, roll, &width, &height));
  // Only the area matters, not the shape: 600 x 600 and 1200 x 300 both give about 2.
  const float forBox = fastSqrt(static_cast<float>(width * height) / (kAimedBoxPixels * kAimedBoxPixels));

  // The limit beats all three aims. A face of 130 pixels at weight 0 asks for 2 and a box of 900 x
  // 900 for 3, but 130 / 45 allows only about 2.9. Below 45 pixels the limit drops under 1, and
  // the outer maximum restores 1.
  const auto limit = static_cast<float>(faceSize / kLeastFacePixels);
  *scale = std::max(std::min(std::max({forFace, forBox, ratio}), limit), 1.0f);
  return MaskStatus::kOk;
}

MaskStatus cropFaceImage(MemHandle mem, const FaceMaskImage* image, const ImageRect* box, FaceMaskImage* crop,
                         float scale) {
  if (image == nullptr || box == nullptr || crop == nullptr) return MaskStatus::kNullArgument;
  if (!isPlanar(image->format)) return cropScaleMaskImage(mem, image, box, crop, scale);
  OwnedMaskImage planar(mem);
  // Shrinking comes first, so that the conversion handles only the small image.
  RETURN_IF_FAILED(cropScaleMaskImage(mem, image, box, planar.get(), scale));
  return convertIntoNewImage(mem, *planar, MaskFormat::kPacked422, *crop);
}

void mergeScaledMask(const MaskMatrix& faceMask, const ImageRect& box, int fractionBits, Plane<uint8_t> mask) {
  if (box.right <= box.left || faceMask.empty() || mask.empty()) return;
  const int64_t one = 1 << fractionBits;
  const float stretch = static_cast<float>(int64_t{box.right} - box.left) / static_cast<float>(faceMask.width);
  const int64_t step = truncateTo(static_cast<float>(one) / stretch);
  // Adding half a unit rounds to the nearest sample. With 16 fraction bits and a mask of 100
  // columns over a box of 200, the step is 32768, and the indices 0, 1, 2 and 3 read the samples
  // 0, 1, 1 and 2.
  const auto sourceOf = [&](int index) { return (one / 2 + index * step) >> fractionBits; };

  const ImageRect area = clampToImage(box, mask.width, mask.height);
  for (int y = 0; y < area.height() && sourceOf(y) < faceMask.height; ++y) {
    const uint8_t* from = faceMask.row(static_cast<int>(sourceOf(y)));
    uint8_t* to = mask.row(area.top + y) + area.left;
    // The test against the mask's width is needed because of that rounding: in the same example
    // index 199 would read sample 100, one past the last.
    for (int x = 0; x < area.width() && sourceOf(x) < faceMask.width; ++x) to[x] = std::max(to[x], from[sourceOf(x)]);
  }
}

}  // namespace zelvorin::facemask
