#pragma once

#include "qel/alloc.h"
#include "qel/mat.h"

namespace zelvorin::qel {

// Replaces `corners` by at most `maxCorners` FAST corners spread evenly over a k8U image. `roi` (the whole image when
// a side is 0) less `border` pixels on every side is cut into cells of `block_sz`. Each cell keeps its strongest
// corners, up to its share by area, that lie more than `min_distance` apart. The order is cell by cell, row by row.
void goodFeaturesToTrack_(Vector<Point2f>& corners, int maxCorners, const Mat& image, const Rect& roi, Size block_sz,
                          int threshold, int min_distance, int border);

}  // namespace zelvorin::qel
