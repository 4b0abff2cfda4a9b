// The 8-connected components of a mask with 32-bit elements, or with "64" one with 64-bit elements.
#pragma once

#include <cstdint>

#include "facemask/core/matrix.h"
#include "facemask/core/point.h"

namespace zelvorin::facemask {

struct ComponentRecord {
  int32_t label = 0;  // from 1
  InclusiveRect box;
  // These two leave out the mask's last row and column. Without other pixels the centre is (0, 0).
  int32_t count = 0;
  Point centre;
};

using Components = Buffer<ComponentRecord>;

// Fills a label map of the source's size and type, and one record a component. The first row and column count as
// background, and the background's label is its own value. The last row and column keep provisional labels, which are
// never below the final ones. A source too speckled for the table of provisional labels has no components.
MaskStatus labelComponents(MemHandle mem, const MaskMatrix* source, uint32_t background, const MaskMatrix* labels,
                           Components* components);
// Also overwrites the source's first row and column with the background. Its centres are summed in floats.
MaskStatus labelComponents64(MemHandle mem, const MaskMatrix* source, uint64_t background, const MaskMatrix* labels,
                             Components* components);

// Sets to 255 every region of values other than 255 - `value` that stays two pixels from the edges.
MaskStatus fillEnclosedHoles(MemHandle mem, const MaskMatrix* mask, int value);
// Only where the 8-bit `allowed` is 255.
MaskStatus fillEnclosedHolesMasked(MemHandle mem, const MaskMatrix* mask, int value, const MaskMatrix* allowed);

struct KeptComponent {
  int64_t pixels = 0;  // 0 when no component qualifies; the mask is then unchanged
  InclusiveRect box;
};

// Sets one component to 255 and all else to 0, or in the 64-bit form to 64. The largest wins unless one of similar
// size lies nearer to the middle of the face.
MaskStatus keepBestComponent(MemHandle mem, const MaskMatrix& mask, uint32_t background, KeptComponent& kept,
                             const ImageRect& face);
MaskStatus keepBestComponent64(MemHandle mem, const MaskMatrix& mask, uint64_t background, KeptComponent& kept,
                               const ImageRect& face);

// The components of the pixels of an 8-bit mask that are not 0, each of which can be marked for removal.
class MaskComponents {
 public:
  explicit MaskComponents(MemHandle mem) : mem_(mem), widened_(mem), labels_(mem), records_(mem), dropped_(mem) {}

  // Takes the working matrices for masks of this size ahead of label(), so that a caller can run out of memory before
  // it has changed anything.
  MaskStatus reserve(int width, int height);
  // None is marked afterwards.
  MaskStatus label(const MaskMatrix& mask);

  bool empty() const { return records_.empty(); }
  const Components& records() const { return records_; }
  // The component's pixels in a rectangle, which may be anything.
  int64_t countInside(const ComponentRecord& component, const ImageRect& rect) const;

  void setDropped(const ComponentRecord& component, bool dropped = true) { dropped_[component.label - 1] = dropped; }
  // The pixel carries the number of a marked component.
  bool isDropped(int x, int y) const {
    const uint32_t index = labels_->row<uint32_t>(y)[x] - 1;
    return index < dropped_.size() && dropped_[index];
  }
  // Null for the background, and for a provisional label that no component has as its number.
  const ComponentRecord* at(int x, int y) const {
    const uint32_t index = labels_->row<uint32_t>(y)[x] - 1;
    return index < records_.size() ? &records_[index] : nullptr;
  }

 private:
  MemHandle mem_;
  OwnedMatrix widened_;  // the mask, as labelComponents reads it
  OwnedMatrix labels_;
  Components records_;
  Buffer<bool> dropped_;
};

}  // namespace zelvorin::facemask
