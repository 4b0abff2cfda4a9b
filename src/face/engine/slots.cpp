/*
 * Packs the table of faces and turns it into the caller's boxes and codes. compactFaceSlots sets
 * the count that describeFaces and writeFaceResults then rely on. Both of these use translate,
 * which splits an internal code into a public direction code and a pose.
 */
#include "face/engine/slots.h"

#include "runtime/numeric.h"

namespace zelvorin::face {
namespace {

// By orientation.
constexpr std::array<int32_t, kOrientationCount> kCounterClockwiseCodes = {5, 7, 11, 9};
// Orientation 2 gives 6 here and 7 in the table above, its two neighbours in the circle of
// directions.
constexpr std::array<int32_t, kOrientationCount> kClockwiseCodes = {12, 6, 10, 8};

struct Translation {
  int32_t resultCode = 0;
  int32_t pose = kFrontal;

  bool rolled() const { return pose >= kRolledCounterClockwise; }
};

// Poses 5 to 8 are further rolled ones, for which this engine has no cascades.
Translation translate(int32_t code) {
  // A code outside this range yields result code 0 and the frontal pose.
  if (code < faceCode(kFrontalGroup, kUpright) || code > faceCode(8, kUpsideDown)) return {};
  const int orientation = (code - kFrontalGroup) / 16;
  const int pose = code - faceCode(0, orientation);
  if (pose <= kLookingLeft) return {orientation, std::max(pose, kFrontal)};
  if (pose > 8) return {};
  const bool counterClockwise = pose == kRolledCounterClockwise || pose == 5 || pose == 8;
  return {(counterClockwise ? kCounterClockwiseCodes : kClockwiseCodes)[orientation - 1], pose};
}

}  // namespace

Status FaceSlotTable::allocate(int faces) {
  maxFaces = faces;
  RETURN_IF_FAILED(slots.assign(faces + kSpareSlots, {}));
  RETURN_IF_FAILED(tracking.assign(faces + kSpareSlots, {}));
  // There are models for maxFaces faces, so fewer than there are slots.
  RETURN_IF_FAILED(modelInUse.assign(faces, false));
  return models.allocate(faces);
}

void FaceSlotTable::clear() {
  std::fill_n(slots.begin(), maxFaces, FaceSlot{});
  count = 0;
}

// If slots 0 and 3 of four hold faces, slot 3 moves to slot 1 and the count ends at 2. The order
// of the faces is not kept, and the slot moved from loses its status but not its other fields.
void compactFaceSlots(FaceSlotTable& table) {
  int last = table.maxFaces - 1;
  for (table.count = 0; table.count <= last; ++table.count) {
    FaceSlot& slot = table.slots[table.count];
    if (slot.holdsFace()) continue;
    while (last > table.count && !table.slots[last].holdsFace()) --last;
    if (last == table.count) return;
    slot = table.slots[last];
    table.slots[last].status = SlotStatus::kNone;
  }
}

void describeFaces(FaceList& result, const FaceSlotTable& table) {
  result.count = std::min(table.count, table.maxFaces);
  for (int i = 0; i < result.count; ++i) {
    const FaceSlot& slot = table.slots[i];
    const Translation translation = translate(slot.code);
    result.codes[i] = translation.resultCode;
    result.rects[i] = translation.rolled() ? slot.rect : squareBoxAroundCentre(slot.rect, 1.0f);
  }
}

void writeFaceResults(FaceList& result, FaceSlotTable& table) {
  // The results have to be written first, because the loop below replaces each code with its bare
  // pose.
  describeFaces(result, table);
  for (FaceSlot& slot : table.inUse()) {
    if (slot.status == SlotStatus::kConfirmed) slot.status = SlotStatus::kReported;
    slot.code = translate(slot.code).pose;
  }
}

FaceRect squareBoxAroundCentre(const FaceRect& rect, float factor) {
  const int x = (rect.left + rect.right + 1) >> 1;
  const int y = (rect.top + rect.bottom + 1) >> 1;
  // The height plays no part. A width of 20 gives a half of 10 and so a box of 21 pixels, as both
  // borders are inclusive.
  const int half = truncateTo(double{static_cast<float>(rect.width() >> 1) * factor} + 0.5);
  return {x - half, y - half, x + half, y + half};
}

void copyFaces(const FaceList& from, FaceList& to) {
  to.count = from.count;
  std::copy_n(from.rects, from.count, to.rects);
  std::copy_n(from.codes, from.count, to.codes);
}

}  // namespace zelvorin::face
