// Boxes, centres and distances of the regions of an 8-bit mask. Every mean is rounded down.
#pragma once

#include <cstdint>

#include "facemask/core/matrix.h"
#include "facemask/core/point.h"

namespace zelvorin::facemask {

// Of the pixels that are not 0. Without any it is the inverted box {width - 1, height - 1, 0, 0}.
MaskStatus maskBoundingBox(const MaskMatrix* mask, InclusiveRect* box);

// The mean position of the pixels that hold the value, or (-1, -1).
MaskStatus valueCentroid(const MaskMatrix* mask, int value, Point* centre);

// The centroid and, unless there is none, a measure of the region's size: the distances of its edge pixels from the
// centroid, summed and divided by the number of all its pixels; or the root mean square distance of them all.
MaskStatus valueCentroidEdgeDistance(const MaskMatrix* mask, Point* centre, int64_t* distance, int value);
MaskStatus valueCentroidRmsDistance(const MaskMatrix* mask, Point* centre, int64_t* distance, int value);

constexpr int32_t kUnreachedDistance = 1 << 30;

// Turns a map of zeros and kUnreachedDistance into the city-block distance to the nearest zero.
void spreadCityBlockDistance(Plane<int32_t> distances);

// Fills a 32-bit matrix of the mask's size with the distance to the edge of the value's region, negative inside. The
// edge is the region's pixels that touch another value, also diagonally, or the border.
MaskStatus signedCityBlockDistance(const MaskMatrix* mask, const MaskMatrix* distances, int value);

}  // namespace zelvorin::facemask
