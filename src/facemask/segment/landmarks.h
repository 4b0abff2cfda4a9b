// The shapes that a face's landmarks define, in the pixels of its crop.
#pragma once

#include <array>
#include <cstdint>

#include "facemask/core/face_list.h"

namespace zelvorin::facemask {

using Landmarks16 = std::array<Point, 16>;

// The 16-point set of a face that has 16 or 95 landmarks, as they are.
Landmarks16 landmarks16Of(const FaceCropInfo& face);

// Reduces 95 points to the 16-point set and moves these onto pixels of an image of the given size.
MaskStatus landmarks95To16(const Point* points95, Point* points16, int width, int height);

// The mean of the four eye corners.
Point eyesCentre(const Point* points16);

// A large disc on the side of the mouth that faces away from the eyes, whose rim passes near the mouth's centre.
MaskStatus mouthDiscFromLandmarks(const Point* points16, Point* centre, int64_t* radius);

// The three points of an ellipse around the face: the first and last end an axis that runs along the cheek line, and
// the second lies beyond the chin. kBadValue when the cheeks coincide.
MaskStatus faceTriangleFromLandmarks(const Point* points16, Point* triangle);

}  // namespace zelvorin::facemask
