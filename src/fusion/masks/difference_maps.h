// Maps of where, and how, the two aligned images of a frame differ.
#pragma once

#include "fusion/frame_class.h"
#include "fusion/masks/mask.h"
#include "runtime/memory.h"

namespace zelvorin::fusion {

// In a detail-difference map: both images carry the same detail.
constexpr uint8_t kEqualDetail = 128;

// Whether a value of a detail-difference map says that one image has clearly more detail than the other.
constexpr bool detailDisagrees(uint8_t value) { return (value < 110) | (value >= 146); }

// Says for each pixel of `out`, which covers the two equally sized images at any scale, which of them carries more
// fine detail: above kEqualDetail where `b` does. Detail is measured against a window 8 pixels wide and `windowRows`
// high. Only the interior is written: not the 4 outer columns on each side, nor, with h = (windowRows - 1) / 2, the
// first h + 1 and the last h rows.
void detailDiffMapParallel(Plane<const uint8_t> a, Plane<const uint8_t> b, int windowRows, Mask out);

// The given rows of detailDiffMapParallel.
void detailDiffMap(Plane<const uint8_t> a, Plane<const uint8_t> b, int windowRows, Mask out, RowRange rows);

// The local-difference map: writes the difference of the two images' window means wherever it exceeds 2 grey levels,
// and leaves the other pixels as they are. Windows stop at the edges of the rectangle and of its four bands.
Status runBandsParallel4(MemHandle mem, Plane<const uint8_t> a, Plane<const uint8_t> b, Mask out, int radius,
                         const ImageRect* rect = nullptr);

// What is known about a difference map's pixels. All planes have its size.
struct DifferenceEvidence {
  ConstMask texture;        // set where the reference image has gradients
  ConstMask agreement;      // how much of the neighbourhood agrees in detail
  ConstMask flowVariation;  // how uneven the flow is
  ConstMask contrast;       // not 0 at depth edges
  ConstMask exceeded;       // how surely the difference exceeded its threshold
  FrameClass frameClass = kFewTracks;
};

// For each pixel of `values` that is not 0, writes it to `out`, or writes 0 when the evidence and the statistics of its
// window explain it away. The mean is that of `values` and the mean square that of `statistics`. Only the rectangle's
// columns are read, and all rows are filtered. Nothing is written when memory runs out.
Status filterDiffByLocalStats(MemHandle mem, ConstMask values, ConstMask statistics, Mask out,
                              const DifferenceEvidence& evidence, int radius, const ImageRect* rect = nullptr);

// Replaces each pixel by the share, 0 to 255, of mid-tones in its window. Mid-tones lie between 100 + 20 * strictness
// and 155 - 20 * strictness. Pixels outside the rectangle are neither read nor changed.
Status exposureMask(MemHandle mem, Mask image, int radius, float strictness, const ImageRect* rect = nullptr);

}  // namespace zelvorin::fusion
