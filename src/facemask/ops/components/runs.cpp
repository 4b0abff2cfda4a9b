/*
 * Cuts runs of face pixels that are too short out of a mask, in place. One scanner walks a line
 * with a given step, so it serves rows and columns alike, and the caller's test decides on each
 * run. The functions that work both ways finish all rows first, so the column pass measures what
 * the row pass has left.
 */
#include "facemask/ops/components/runs.h"

#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {
namespace {

// Clears the runs of a line of pixels for which cut(start, end) holds.
template <typename Cut>
void cutRunsAlong(uint8_t* line, ptrdiff_t step, int length, Cut cut) {
  for (int start = 0; start < length; ++start) {
    if (line[start * step] != kFace) continue;
    int end = start + 1;
    while (end < length && line[end * step] == kFace) ++end;
    if (cut(start, end)) {
      for (int i = start; i < end; ++i) line[i * step] = kBackground;
    }
    // The pixel at `end` is known not to be face, so the loop's own increment may skip it: after a
    // run over 3 to 5 the scan resumes at 7.
    start = end;
  }
}

// The tests are cutInRow(y, start, end) and cutInColumn(x, length).
template <typename CutInRow, typename CutInColumn>
void cutEnclosedRuns(Plane<uint8_t> mask, CutInRow cutInRow, CutInColumn cutInColumn) {
  if (mask.empty()) return;
  for (int y = 0; y < mask.height; ++y) {
    cutRunsAlong(mask.row(y), 1, mask.width,
                 [&](int start, int end) { return end < mask.width && cutInRow(y, start, end); });
  }
  for (int x = 0; x < mask.width; ++x) {
    cutRunsAlong(mask.data + x, mask.stride, mask.height,
                 [&](int start, int end) { return end < mask.height && cutInColumn(x, end - start); });
  }
}

// Between two cheek points, and from as far above the brow as the chin lies below it.
ProtectedZone zoneOfLandmarks(Point leftCheek, Point rightCheek, Point brow, Point chin) {
  // With the brow at row 60 and the chin at row 100 the zone starts at row 20.
  return {leftCheek.x, std::max(2 * brow.y - chin.y, 0), rightCheek.x};
}

}  // namespace

MaskStatus cutThinRuns(const MaskMatrix* mask, const ProtectedZone& zone, int minLength) {
  if (mask == nullptr) return MaskStatus::kBadValue;
  // A single pixel goes even inside the zone. With a minimum of 4, runs of 2 or 3 go only outside
  // it.
  const auto thin = [=](int length, bool outside) { return length == 1 || (length < minLength && outside); };
  cutEnclosedRuns(
      mask->plane(),
      [&](int y, int start, int end) {
        // `end` lies one past the run, so a run that ends right beside the zone's left column
        // still counts as inside. The zone has no lower limit, and the column test below ignores
        // its top.
        return thin(end - start, zone.right < start || y < zone.top || end < zone.left);
      },
      [&](int x, int length) { return thin(length, zone.right < x || x < zone.left); });
  return MaskStatus::kOk;
}

MaskStatus cutThinRunsByFace(const MaskMatrix* source, const ImageRect* face, LandmarkSet set, const Point* landmarks,
                             const MaskMatrix* destination) {
  if (source == nullptr || face == nullptr || destination == nullptr) return MaskStatus::kBadValue;
  if (source->totalBytes != destination->totalBytes) return MaskStatus::kBadValue;
  if (source->data != destination->data) std::copy_n(source->data, source->totalBytes, destination->data);
  switch (set) {
    case LandmarkSet::kNone:
      // A face 150 high with its top at row 100 protects from row 70 down.
      return cutThinRuns(destination, {face->left, std::max(face->top - face->height() / 5, 0), face->right}, 4);
    case LandmarkSet::kPoints16:
      // The copy has already been made here, so the destination is written even when this fails.
      if (landmarks == nullptr) return MaskStatus::kBadValue;
      return cutThinRuns(destination,
                         zoneOfLandmarks(landmarks[kFirstCheek], landmarks[kSecondCheek], landmarks[kFirstBrowInner],
                                         landmarks[kChin]),
                         5);
    case LandmarkSet::kPoints95:
      if (landmarks == nullptr) return MaskStatus::kBadValue;
      return cutThinRuns(destination, zoneOfLandmarks(landmarks[1], landmarks[17], landmarks[21], landmarks[9]), 5);
  }
  return MaskStatus::kOk;
}

MaskStatus cutShortRuns(const MaskMatrix* mask, int maxLength) {
  if (mask == nullptr) return MaskStatus::kNullArgument;
  // With a limit of 3, an upright stroke 3 wide and 40 tall disappears in the row pass, despite
  // its length.
  cutEnclosedRuns(
      mask->plane(), [=](int, int start, int end) { return end - start <= maxLength; },
      [=](int, int length) { return length <= maxLength; });
  return MaskStatus::kOk;
}

MaskStatus cutShortRowRuns(const MaskMatrix* mask, const ImageRect* face, int minLength) {
  if (mask == nullptr || face == nullptr) return MaskStatus::kNullArgument;
  for (int y = 0; y < mask->height; ++y) {
    // Uses the scanner directly, so a short run that touches the last column is cut too.
    cutRunsAlong(mask->row(y), 1, mask->width, [=](int start, int end) { return end - start < minLength; });
  }
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
