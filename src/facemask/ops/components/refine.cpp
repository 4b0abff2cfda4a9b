/*
 * Reduces a face mask to one main component and the pieces that belong with it. Thin strokes are
 * cut and the rest is labelled; the main component is the one of the three largest on the face
 * that covers most of it. Every component is then judged against the main one in a frame turned
 * upright, while the pixels are cleared in the mask's own frame. A last pass over the border deals
 * with the pixels that labelling treats as background.
 */
#include "facemask/ops/components/refine.h"

#include <cstdlib>

#include "facemask/ops/components/components.h"
#include "facemask/ops/components/runs.h"
#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {
namespace {

using Candidates = std::array<const ComponentRecord*, 3>;

// The three largest components that overlap the face. Places that they leave free may hold the first component.
Candidates largestOnFace(const Components& components, const ImageRect& face) {
  // The list must not be empty, which refineFaceMask checks first. A newcomer climbs from the last
  // place while it is larger: with counts 500, 300 and 100, one of 400 passes 100 and 300 and
  // stops, leaving 500, 400 and 300. Equal counts keep the earlier component ahead.
  Candidates places = {nullptr, &components[0], &components[0]};
  std::array<int, 3> counts = {};
  for (const ComponentRecord& component : components) {
    const InclusiveRect& box = component.box;
    if (box.left >= face.right || box.right <= face.left || box.top >= face.bottom || box.bottom <= face.top) continue;
    for (int place = 2; place >= 0 && component.count > counts[place]; --place) {
      if (place < 2) {
        places[place + 1] = places[place];
        counts[place + 1] = counts[place];
      }
      places[place] = &component;
      counts[place] = component.count;
    }
  }
  return places;
}

const ComponentRecord& mainComponent(const MaskComponents& components, const ImageRect& face) {
  const ComponentRecord* best = &components.records()[0];
  int64_t bestCover = 0;
  for (const ComponentRecord* candidate : largestOnFace(components.records(), face)) {
    // The null starts in the first place and is pushed down by each insertion, so it can sit in
    // any place until three components have been inserted.
    if (candidate == nullptr) continue;
    // The last column and row of its box do not count.
    const InclusiveRect& box = candidate->box;
    const int64_t cover = components.countInside(*candidate, clipTo(face, {box.left, box.top, box.right, box.bottom}));
    // On equal cover the candidate in the earlier place wins. If none covers anything, the first
    // component remains the choice.
    if (cover > bestCover) {
      best = candidate;
      bestCover = cover;
    }
  }
  return *best;
}

// Judges pieces against the main component, in the frame where the face stands upright.
class PieceJudge {
 public:
  PieceJudge(const MaskMatrix& mask, const FaceCropInfo& face, const ComponentRecord& main, PieceSelection selection)
      : roll_(face.roll),
        width_(mask.width),
        height_(mask.height),
        selection_(selection),
        hasLandmarks_(landmarkSetOf(face) != LandmarkSet::kNone),
        main_(upright(main)),
        face_{face.rect.left, face.rect.top, face.rect.right, face.rect.bottom},
        landmarkBox_{mask.width, mask.height, 0, 0} {
    // The box starts inverted, so the first point sets its sides. Without landmarks it stays
    // inverted, and keeps() then never consults it.
    for (int i = 0; hasLandmarks_ && i < face.landmarkCount; ++i) {
      growToCover(landmarkBox_, face.points[i].x, face.points[i].y);
    }
    orientRectAndPoint(roll_, width_, height_, &face_, nullptr);
    orientRectAndPoint(roll_, width_, height_, &landmarkBox_, nullptr);
  }

  bool keeps(const ComponentRecord& component) const {
    if (component.label == main_.label) {
      // The range test matters because the selection may hold a number outside the enumerators.
      return hasLandmarks_ || (selection_ >= PieceSelection::kMainOnly && selection_ <= PieceSelection::kWithinFace);
    }
    const ComponentRecord piece = upright(component);
    return isSelected(piece) || (hasLandmarks_ && liesAmongLandmarks(piece));
  }

 private:
  ComponentRecord upright(ComponentRecord component) const {
    orientRectAndPoint(roll_, width_, height_, &component.box, &component.centre);
    return component;
  }

  bool isSelected(const ComponentRecord& piece) const {
    constexpr int kMinPixels = 20;
    constexpr int kMaxGapAbove = 11;
    if (piece.count < kMinPixels) return false;
    const int faceWidth = face_.right - face_.left;
    const int faceHeight = face_.bottom - face_.top;
    const int offAxis = std::abs(piece.centre.x - main_.centre.x);
    // For an upright face of 120 x 150, the piece's centre must be less than 40 columns off the
    // main one's, and its top less than 15 rows below the main bottom.
    if (selection_ == PieceSelection::kBelowMain) {
      return main_.box.bottom <= piece.centre.y && offAxis < faceWidth / 3 &&
             piece.box.top - main_.box.bottom < faceHeight / 10;
    }
    // Only the gap above is limited: with the main top at row 100, a piece that ends at row 89
    // passes and one that ends at 88 does not. Under kMainOnly both tests fail, so no piece is
    // selected.
    return selection_ == PieceSelection::kWithinFace && face_.left < piece.centre.x && piece.centre.x < face_.right &&
           offAxis < faceWidth / 2 && main_.box.top - piece.box.bottom <= kMaxGapAbove;
  }

  bool liesAmongLandmarks(const ComponentRecord& piece) const {
    constexpr int kMaxSpeckPixels = 10;
    constexpr int kReachAbove = 11;
    constexpr int kReachAside = 9;
    const InclusiveRect& marks = landmarkBox_;
    // Only the piece's bottom is held to the landmarks' height; its top may reach further up.
    return piece.count > kMaxSpeckPixels && piece.count < main_.count / 2 &&
           marks.top - kReachAbove <= piece.box.bottom && piece.box.bottom < marks.bottom &&
           marks.left - kReachAside <= piece.box.left && piece.box.right <= marks.right + kReachAside &&
           marks.left < piece.centre.x && piece.centre.x < marks.right;
  }

  // These three must stay declared ahead of main_, because members are initialised in this order
  // and upright() reads them to build main_.
  int64_t roll_;
  int width_;
  int height_;
  PieceSelection selection_;
  bool hasLandmarks_;
  ComponentRecord main_;
  InclusiveRect face_;
  InclusiveRect landmarkBox_;
};

void clearUnsupportedBorder(Plane<uint8_t> mask) {
  const auto clearUnless = [](uint8_t& border, uint8_t inner) {
    if (border == kFace && inner != kFace) border = kBackground;
  };
  // A line of one pixel has no inner neighbour and is skipped. The columns go first, so the rows
  // see their result, and a corner is tested in both directions.
  for (int y = 0; y < mask.height && mask.width > 1; ++y) {
    clearUnless(mask.at(0, y), mask.at(1, y));
    clearUnless(mask.at(mask.width - 1, y), mask.at(mask.width - 2, y));
  }
  for (int x = 0; x < mask.width && mask.height > 1; ++x) {
    clearUnless(mask.at(x, 0), mask.at(x, 1));
    clearUnless(mask.at(x, mask.height - 1), mask.at(x, mask.height - 2));
  }
}

}  // namespace

void orientRectAndPoint(int64_t roll, int width, int height, InclusiveRect* rect, Point* point) {
  // A small negative roll becomes a huge unsigned number and so causes no turn. Rolls from 46 to
  // 135 give one turn, up to 225 two, and up to 315 three.
  const auto degrees = static_cast<uint32_t>(roll);
  if (degrees < 46 || degrees > 315) return;
  for (uint32_t turn = 0; turn <= (degrees - 46) / 90; ++turn) {
    // Each turn is clockwise. In a crop of 100 x 200 the point (10, 30) moves to (169, 10). The
    // old bottom becomes the new left, which keeps the sides in order, and the swap gives the next
    // turn the size of the turned crop.
    if (rect != nullptr) *rect = {height - 1 - rect->bottom, rect->left, height - 1 - rect->top, rect->right};
    if (point != nullptr) *point = {height - 1 - point->y, point->x};
    std::swap(width, height);
  }
}

MaskStatus refineFaceMask(MemHandle mem, const MaskMatrix* mask, PieceSelection selection, LandmarkSet set,
                          const FaceCropInfo* face) {
  if (mask == nullptr || face == nullptr) return MaskStatus::kNullArgument;
  MaskComponents components(mem);
  RETURN_IF_FAILED(components.reserve(mask->width, mask->height));  // a mask without room is left as it came
  RETURN_IF_FAILED(cutThinRunsByFace(mask, &face->rect, set, face->points, mask));
  RETURN_IF_FAILED(components.label(*mask));
  if (components.empty()) return MaskStatus::kOk;

  const PieceJudge judge(*mask, *face, mainComponent(components, face->rect), selection);
  for (const ComponentRecord& component : components.records())
    components.setDropped(component, !judge.keeps(component));
  const Plane<uint8_t> pixels = mask->plane();
  forEachPixel(pixels.bounds(), [&](int x, int y) {
    if (pixels.at(x, y) == kFace && components.isDropped(x, y)) pixels.at(x, y) = kBackground;
  });
  // Must follow the removal: pixels in the first row and column have no component, so those of a
  // removed piece survive until they are found here without support.
  clearUnsupportedBorder(pixels);
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
