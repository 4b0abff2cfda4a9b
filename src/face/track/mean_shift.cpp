/*
 * Climbs from a face's last box to where its colours are densest. trackObject hands the slot's box
 * to meanShiftStep, which adds a strip of neck, lets climb shift the window towards the centre of
 * its weights, takes the neck off again and asks stillMatches whether the colours there are still
 * the model's. The weight image and the table's scratch histogram are overwritten on the way.
 */
#include "face/track/mean_shift.h"

#include <cmath>
#include <cstdlib>

#include "face/track/colour_model.h"

namespace zelvorin::face {
namespace {

constexpr int kMaxShifts = 5;

// Moves the side below the chin outwards.
ImageRect extendedBelowChin(ImageRect box, int orientation, int pixels) {
  if (orientation == kUpright) box.bottom += pixels;
  if (orientation == kTopAtLeft) box.right += pixels;
  if (orientation == kTopAtRight) box.left -= pixels;
  if (orientation == kUpsideDown) box.top -= pixels;
  return box;
}

int roomBelowChin(const ImageRect& box, int orientation, const ImageRect& plane) {
  const int room[] = {plane.bottom - box.bottom, plane.right - box.right, box.left, box.top};
  // A box that reaches over the edge would give a negative room and pull the side in.
  return std::max(room[orientation - 1], 0);
}

// The middle of `length` columns counted from 1 is (length + 1) / 2. A window 40 wide with its
// mean at 23.2 is 2.7 off before truncation. `total` must not be 0.
int offCentre(int64_t moment, int64_t total, int length) {
  return truncateTo(
      std::fma(static_cast<float>(length + 1), -0.5f, static_cast<float>(moment) / static_cast<float>(total)));
}

// Back-projects what `to` covers and `from` did not.
void projectUncovered(const ImageRect& from, const ImageRect& to, Plane<uint8_t> weightImage, const FaceModel& model,
                      const YuvPlanes& planes) {
  // After a move by 3 to the right and 2 down, only the second and fourth strips have pixels: 3
  // columns and 2 rows. They overlap in a corner, where the same weights are written twice.
  const ImageRect strips[] = {{to.left, to.top, from.left, to.bottom},
                              {from.right, to.top, to.right, to.bottom},
                              {to.left, to.top, to.right, from.top},
                              {to.left, from.bottom, to.right, to.bottom}};
  for (const ImageRect& strip : strips) backProjectHist(clipTo(strip, to), weightImage, model.weights, planes);
}

// Only pixels under the window are ever read, and each has been projected by then.
ImageRect climb(ImageRect window, Plane<uint8_t> weightImage, const FaceModel& model, const YuvPlanes& planes) {
  const ImageRect start = window;
  const int width = window.width();
  const int height = window.height();
  backProjectHist(window, weightImage, model.weights, planes);
  for (int shifts = 0; shifts < kMaxShifts; ++shifts) {
    const Moments moments = windowMoments(weightImage, window);
    // Without any weight there is no centre to move to, and offCentre would divide by 0.
    if (moments.m00 < 1) break;
    const int left = std::clamp(window.left + offCentre(moments.m10, moments.m00, width), 0, planes.luma.width - width);
    const int top =
        std::clamp(window.top + offCentre(moments.m01, moments.m00, height), 0, planes.luma.height - height);
    const ImageRect moved{left, top, left + width, top + height};
    const int driftX = left - start.left;
    const int driftY = top - start.top;
    // The drift is measured from the start, not from the last place, and a move beyond half the
    // width is not made. At width 40 the limit is 400: a drift of (12, 16) is still taken, (13,
    // 16) is not.
    if (moved == window || driftX * driftX + driftY * driftY > (width * width) >> 2) break;
    projectUncovered(std::exchange(window, moved), moved, weightImage, model, planes);
  }
  return window;
}

// More than half of a small face's skin box must have the model's colours, and over 70 % of a large one's.
bool stillMatches(const FaceRect& face, const FaceModel& model, const FaceEngineContext& context, FaceSlotTable& table,
                  int slot) {
  const YuvPlanes planes = trackingPlanes(context);
  const ImageRect skin = clipTo(skinBox(face, face.width() >> 3, context.orientation, kFrontal), planes.luma.bounds());
  ColourHistogram& counts = table.scratchHistogram = {};
  histogramBuilder(context, table.tracking[slot])(skin, counts, planes);
  int64_t shared = 0;
  // A colour counts only as often as the model has it, so a surplus of one colour does not help.
  for (int bin = 0; bin < kColourBins; ++bin) shared += std::min(counts[bin], model.objectCounts[bin]);
  const int tenths = face.width() <= 20 ? 5 : face.width() <= 32 ? 6 : 7;
  // Away from the edges, a face of 30 x 30 has a skin box of 24 x 33 = 792 pixels, of which at
  // least 476 must be shared. An empty skin box never matches.
  return 10 * shared > int64_t{tenths} * skin.width() * skin.height();
}

}  // namespace

Moments windowMoments(Plane<const uint8_t> weightImage, const ImageRect& box) {
  Moments moments;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      const int64_t weight = weightImage.at(x, y);
      moments.m00 += weight;
      moments.m10 += (x - box.left + 1) * weight;
      moments.m01 += (y - box.top + 1) * weight;
    }
  }
  return moments;
}

bool meanShiftStep(FaceSlotTable& table, FaceRect& box, const FaceModel& model, const FaceEngineContext& context,
                   int slot) {
  const YuvPlanes planes = trackingPlanes(context);
  const ImageRect plane = planes.luma.bounds();
  const int orientation = context.orientation;
  const int side = std::min(box.width(), box.height());
  // The search window takes in the neck.
  const int neck = std::min(side >> 2, roomBelowChin(toExclusive(box), orientation, plane));
  const ImageRect start = clipTo(extendedBelowChin(toExclusive(box), orientation, neck), plane);
  if (start.empty()) return false;

  const ImageRect window = climb(start, context.images.trackWeights->view(), model, planes);
  const FaceRect face = toInclusive(extendedBelowChin(window, orientation, -neck));
  if (!stillMatches(face, model, context, table, slot)) return false;
  // A move of (1, 0) leaves the box as it is, (1, 1) is taken over. The size comes from `side`, as
  // the window may have been clipped at the plane's edge.
  if (std::abs(face.left - box.left) + std::abs(face.top - box.top) >= 2) {
    box = {face.left, face.top, face.left + side - 1, face.top + side - 1};
  }
  return true;
}

bool trackObject(FaceSlotTable& table, const FaceEngineContext& context, int slot, const FaceModel& model,
                 FaceRect& followed) {
  FaceRect box = table.slots[slot].rect;
  if (!meanShiftStep(table, box, model, context, slot)) return false;
  followed = box;
  return true;
}

}  // namespace zelvorin::face
